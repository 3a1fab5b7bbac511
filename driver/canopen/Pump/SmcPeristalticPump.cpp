/*
 * Drives a peristaltic pump from the axis of an SMC stepper drive. The constructor switches the
 * axis to revolution units. connectToDevice checks the drive type, reads both velocity-mode ramps
 * into the private block and resets the position before the base connection runs.
 * calcDosageDurationMsecs turns a volume and a flow into a time using those stored ramps. The
 * ramps are read and written only under the device access guard.
 */
#include <driver/canopen/Pump/SmcPeristalticPump.h>
#include <driver/canopen/Pump/SmcPeristalticPumpPrivate.h>

#include <driver/canopen/Axis/AxisCANopenDS402.h>

#include <common/Exceptions.h>
#include <common/SiUnits.h>
#include <core/DeviceAccessInterlock.h>
#include <core/IObjectDictionaryInterface.h>
#include <device/axis/AxisSiUnits.h>
#include <device/axis/IAxisInterface.h>
#include <device/pump/PumpSiUnits.h>

#include <opalio/driver/ds402/SmcDrive.h>
#include <opalio/profiles/ds402/DS402Types.h>
#include <opalio/profiles/ds402/HomingMode.h>

#include <boost/property_tree/ptree.hpp>

#include <cmath>
#include <cstdint>

namespace Vxl {

namespace {

// The longest dosing the pump's volume timer runs, in milliseconds.
const double MAXIMUM_DOSAGE_MSECS = 2147483647.0;
// Taken off the duration of every profile.
const double DOSAGE_LEAD_MSECS = 120.0;
// Device acceleration units of the SMC per revolution per second squared.
const double SMC_ACCELERATION_UNITS_PER_RPS2 = 800.0;

} // namespace

CSmcPeristalticPump::CSmcPeristalticPump(IAxisInterface* Drive, const std::string& Name)
    : CPeristalticPump(Drive, Name), d(new SmcPeristalticPumpPrivate())
{
    CAxisSiUnits* Units = drive()->siUnits();
    Units->setVelocityUnit(SiUnits::CUnit(SiUnits::UNIT, SiUnits::REVOLUTIONS, SiUnits::PER_SECOND));
    Units->setAccelerationUnit(SiUnits::CUnit(SiUnits::UNIT, SiUnits::REVOLUTIONS, SiUnits::PER_SECOND2));
    Units->setDevAccelUnitsPerRevPerSquareSecond(SMC_ACCELERATION_UNITS_PER_RPS2);
}

CSmcPeristalticPump::~CSmcPeristalticPump() = default;

double CSmcPeristalticPump::acceleration() const
{
    CDeviceAcessGuard Lock(constDevice());
    return d->Acceleration;
}

double CSmcPeristalticPump::deceleration() const
{
    CDeviceAcessGuard Lock(constDevice());
    return d->Deceleration;
}

double CSmcPeristalticPump::calcDosageDurationMsecs(double Volume, double Flow)
{
    const CAxisSiUnits* DriveUnits = drive()->siUnits();
    CPumpSiUnits* PumpUnits = siUnits();
    // The profile is the same in both directions: a negative volume (or
    // flow) must not shorten it by the ramps.
    const double DevPosition = std::fabs(DriveUnits->toDevicePositionUnit(PumpUnits->volumeToDeviceUnit(Volume)));
    // Both values go from pump unit to axis unit to device unit, so the profile is computed in
    // drive increments and device velocity units.
    const double DevVelocity = std::fabs(DriveUnits->toDeviceVelocityUnit(PumpUnits->flowToDeviceUnit(Flow)));
    double Acceleration = 0.0;
    double Deceleration = 0.0;
    {
        CDeviceAcessGuard Lock(device());
        // Copied under the same guard that connectToDevice holds while it writes them; the lock is
        // released before the calculation.
        Acceleration = d->Acceleration;
        Deceleration = d->Deceleration;
    }
    const double Seconds =
        AxisMath::calculateTrapezodialProfileDuration(DevPosition, DevVelocity, Acceleration, Deceleration);
    // fabs keeps the duration positive, then the lead is taken off. For example, a 0.1 s profile
    // gives 100 - 120 = -20 ms, which the return turns into 0.
    const double Msecs = std::fabs(Seconds * 1000.0) - DOSAGE_LEAD_MSECS;
    if (!std::isfinite(Msecs)) {
        // Ramps of 0 (not connected yet) or a flow of 0 give no duration.
        const std::string Message = "Dosage duration of pump " + getName() + " out of range.";
        logOutOfRangeThrown("COutOfRangeException", Msecs, 0.0, MAXIMUM_DOSAGE_MSECS, Message);
        throw COutOfRangeException(0.0, Msecs, MAXIMUM_DOSAGE_MSECS, Message);
    }
    // A profile shorter than the lead time doses nothing.
    return Msecs < 0.0 ? 0.0 : Msecs;
}

void CSmcPeristalticPump::connectToDevice()
{
    CDeviceAcessGuard Lock(device());
    // Both casts must succeed. A non-DS402 axis, or a DS402 axis on another CANopen device, leaves
    // SmcDrive null.
    CAxisCANopenDS402* Axis = dynamic_cast<CAxisCANopenDS402*>(drive());
    Kelvo::Nanotec::CSmcDrive* SmcDrive =
        Axis ? dynamic_cast<Kelvo::Nanotec::CSmcDrive*>(Axis->getCANopenDevice()) : nullptr;
    const std::string DriveName = drive()->device()->getName();
    if (SmcDrive == nullptr) {
        const std::string Message = getName() + " caused exception: drive " + DriveName + " is no axis on an SMC drive";
        logExceptionThrown("CConfigurationException", Message);
        throw CConfigurationException(Message);
    }

    IObjectDictionaryInterface* Dictionary = drive()->device()->getObjectDictionaryInterface();
    // Sub-index 1 holds the delta speed (32 bit) and sub-index 2 the delta time (16 bit); the
    // sizes of the variables are the transfer sizes.
    const auto readRamp = [Dictionary](uint16_t Index, uint32_t& DeltaSpeed, uint16_t& DeltaTime) {
        Dictionary->readObjDicEntry(&DeltaSpeed, sizeof(DeltaSpeed), Index, 1, true);
        Dictionary->readObjDicEntry(&DeltaTime, sizeof(DeltaTime), Index, 2, true);
    };
    const auto rampOf = [&DriveName](uint32_t DeltaSpeed, uint16_t DeltaTime) {
        if (DeltaTime == 0) {
            const std::string Message = "Invalid velocity-mode ramp of drive " + DriveName;
            logExceptionThrown("Vxl::CDeviceAccessException", Message);
            throw CDeviceAccessException(Message);
        }
        // For example, delta speed 3000 over delta time 2 gives a ramp of 1500.
        return static_cast<double>(DeltaSpeed) / static_cast<double>(DeltaTime);
    };
    uint32_t DeltaSpeed = 0;
    uint16_t DeltaTime = 0;
    readRamp(Kelvo::DS402::ObjDicEntry::H6048_VL_VELOCITY_ACCELERATION, DeltaSpeed, DeltaTime);
    // The acceleration ramp is checked before the deceleration is read, so an invalid one throws
    // with nothing stored.
    const double Acceleration = rampOf(DeltaSpeed, DeltaTime);
    try {
        readRamp(Kelvo::DS402::ObjDicEntry::H6049_VL_VELOCITY_DECELERATION, DeltaSpeed, DeltaTime);
    } catch (...) {
        // A failed transfer keeps the ramp read before it.
        d->Acceleration = Acceleration;
        throw;
    }
    // An invalid ramp leaves both as they were.
    const double Deceleration = rampOf(DeltaSpeed, DeltaTime);
    d->Acceleration = Acceleration;
    d->Deceleration = Deceleration;

    // The current position becomes the home position. A drive that refuses
    // the homing still connects.
    Kelvo::DS402::CHomingMode* Homing = SmcDrive->homingMode();
    // Without a homing mode the position is left as it is and the connection continues.
    if (Homing != nullptr) {
        Homing->resetPosition();
    }
    // The base connection runs last, still under the guard, after the ramps and the home position
    // are in place.
    CPeristalticPump::connectToDevice();
}

std::string CSmcPeristalticPumpFactory::getTypeName() const
{
    return "Vxl::CSmcPeristalticPump";
}

IDeviceInterface* CSmcPeristalticPumpFactory::createObjectImpl(const boost::property_tree::ptree& Properties)
{
    const std::string Name = deviceNameFromProperties(Properties);
    // get<std::string> throws when DriveDevice is missing; the pump object is built without
    // contacting the drive.
    IAxisInterface* Drive = IAxisInterface::NameServer.getObject(Properties.get<std::string>("DriveDevice"));
    return new CSmcPeristalticPump(Drive, Name);
}

} // namespace Vxl
