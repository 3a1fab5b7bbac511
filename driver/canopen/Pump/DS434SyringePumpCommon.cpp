/*
 * Shared private part of the CiA 434 pump driver. bind wires it to the pump, the device and the
 * node proxy, and routes the proxy's emergencies through a shared gate to the device's emergency
 * signal. Values bound for the module pass through the unit conversion and toDeviceInt32 or
 * toDeviceUint32, so a value that does not fit raises before anything is sent. The module's units
 * are read before the syringe and the limits. Dosing calls check the flow against the limits,
 * which requireLimits loads on demand. The cached flow and the flow-mode state are touched only
 * under the device-access lock.
 */
#include <driver/canopen/Pump/DS434SyringePumpCommonPrivate.h>

#include <driver/canopen/CANopenDeviceImpl.h>
#include <driver/canopen/IO/IoDriverSupport.h>

#include <common/Exceptions.h>
#include <core/IBus.h>
#include <device/pump/PumpExceptions.h>
#include <device/pump/Syringe.h>

#include <opalio/common/CANopenSiUnit.h>
#include <opalio/controller/CANController.h>
#include <opalio/emcy/EmcyMsg.h>
#include <opalio/profiles/ds434/DS434SyringePumpProxy.h>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <cmath>
#include <cstdlib>
#include <exception>
#include <chrono>
#include <limits>
#include <sstream>
#include <thread>

namespace Vxl {

using SiUnits::CUnit;
namespace DS434 = Kelvo::DS434;
namespace DS434Pump = Kelvo::DS434Pump;

namespace {

const char DEVICE_RANGE_TEXT[] = "Value out of device range.";
// fsaChange waits at most this many milliseconds for the module to report the requested state.
const uint32_t FSA_TIMEOUT_MS = 1000;

// Logs the out-of-range value with its bounds before raising, so every refusal of a device value
// appears in the log.
[[noreturn]] void throwOutOfDeviceRange(double Min, double Value, double Max)
{
    logOutOfRangeThrown("COutOfRangeException", Value, Min, Max, DEVICE_RANGE_TEXT);
    throw COutOfRangeException(Min, Value, Max, DEVICE_RANGE_TEXT);
}

// "Nothing to do" when start and target lie within 1e-5 of the larger one;
// never for a target that is not finite (its conversion refuses it).
bool withinTolerance(double Start, double Target)
{
    if (!std::isfinite(Start) || !std::isfinite(Target))
        return false;
    // Relative to the larger magnitude: Start 100 and Target 100.0005 differ by 0.0005, within
    // 0.001, so nothing to do. Both 0 gives 0 <= 0, also nothing to do. Start 0 and Target 1e-9 do
    // not match.
    return std::fabs(Start - Target) <= 0.00001 * std::max(std::fabs(Start), std::fabs(Target));
}

// Holds the device-access lock of the pump's device for its scope.
class CDeviceAccessLock {
public:
    // Locks on construction and unlocks on destruction; copying is deleted so each lock is
    // released exactly once.
    explicit CDeviceAccessLock(const IDeviceInterface* Device) : m_Device(Device) { m_Device->lockDeviceAccess(); }
    ~CDeviceAccessLock() { m_Device->unlockDeviceAccess(); }
    CDeviceAccessLock(const CDeviceAccessLock&) = delete;
    CDeviceAccessLock& operator=(const CDeviceAccessLock&) = delete;

private:
    const IDeviceInterface* m_Device;
};

} // namespace

// The conversion object is owned here and deleted in the destructor.
CDS434SyringePumpCommonPrivate::CDS434SyringePumpCommonPrivate() : SiUnitConversion(new CDS434PumpSiUnits())
{
}

CDS434SyringePumpCommonPrivate::~CDS434SyringePumpCommonPrivate()
{
    // Detaches the emergency gate before the conversion object goes, so a late emergency no longer
    // reaches this object.
    unbind();
    delete SiUnitConversion;
}

// Without a proxy only the three pointers are stored: no emergency connection and no event
// forwarder.
void CDS434SyringePumpCommonPrivate::bind(ISyringePumpInterface* ThePump, CCANopenDeviceImpl* TheDevice,
                                          DS434Pump::CSyringePumpProxy* TheProxy)
{
    Pump = ThePump;
    Device = TheDevice;
    Proxy = TheProxy;
    if (Proxy == nullptr)
        return;
    // Target is set before connecting, so the first emergency already finds this object.
    m_Gate->Target = this;
    std::shared_ptr<EmergencyGate> Gate = m_Gate;
    // The lambda holds its own share of the gate, so the gate outlives this object while the
    // connection lasts; Target is read under the gate's mutex.
    m_EmergencyConnection = Proxy->signalEmergency.connect([Gate](const Kelvo::CEmcyMsg& Msg) {
        std::lock_guard<std::recursive_mutex> Lock(Gate->Mutex);
        if (Gate->Target != nullptr)
            Gate->Target->on_EmergencyEvent(Msg);
    });
    EventForwarder.reset(new CDriveEventForwarder(Device, Proxy));
}

// Clearing Target under the gate's mutex means a handler on another thread either finishes first
// or then sees null. Because the mutex is recursive, the same thread may call this from inside the
// handler without deadlocking.
void CDS434SyringePumpCommonPrivate::unbind()
{
    {
        std::lock_guard<std::recursive_mutex> Lock(m_Gate->Mutex);
        m_Gate->Target = nullptr;
    }
    m_EmergencyConnection.disconnect();
    EventForwarder.reset();
}

void CDS434SyringePumpCommonPrivate::on_EmergencyEvent(const Kelvo::CEmcyMsg& Msg)
{
    if (Device == nullptr)
        return;
    // Runs on the stack's event thread: nothing may leave it.
    try {
        // The signal gets the message and the device it came from.
        Device->emergencyOccurred()(Msg, Device);
    } catch (const std::exception& e) {
        LOG4CPLUS_ERROR(Device->deviceLogger(),
                        "Emergency handler of device " << Device->getName() << " failed: " << e.what());
    } catch (...) {
        LOG4CPLUS_ERROR(Device->deviceLogger(), "Emergency handler of device " << Device->getName() << " failed");
    }
}

void CDS434SyringePumpCommonPrivate::check(TErrCode Result)
{
    // Zero and positive results pass; only negative codes raise.
    if (Result < 0)
        CANopenIo::throwDeviceAccessCode(Result);
}

// Truncates toward zero: 2.9 gives 2 and -2.9 gives -2. 2147483647.7 truncates into range,
// 2147483648.0 does not. NaN and infinities raise.
int32_t CDS434SyringePumpCommonPrivate::toDeviceInt32(double DeviceValue)
{
    const double Min = std::numeric_limits<int32_t>::min();
    const double Max = std::numeric_limits<int32_t>::max();
    const double Truncated = std::trunc(DeviceValue);
    if (!std::isfinite(DeviceValue) || Truncated < Min || Truncated > Max)
        throwOutOfDeviceRange(Min, DeviceValue, Max);
    return static_cast<int32_t>(Truncated);
}

uint32_t CDS434SyringePumpCommonPrivate::toDeviceUint32(double DeviceValue)
{
    const double Max = std::numeric_limits<uint32_t>::max();
    const double Truncated = std::trunc(DeviceValue);
    // -0.5 truncates to -0.0, which is not below 0.0, so it yields 0 rather than raising.
    if (!std::isfinite(DeviceValue) || Truncated < 0.0 || Truncated > Max)
        throwOutOfDeviceRange(0.0, DeviceValue, Max);
    return static_cast<uint32_t>(Truncated);
}

// The pump-side units the conversion works from; the module's own units come from
// readFlowAndVolumeUnits.
void CDS434SyringePumpCommonPrivate::setPumpUnits()
{
    SiUnitConversion->setVolumeUnit(CUnit(SiUnits::MICRO, SiUnits::LITRES, SiUnits::PER_SECOND));
    SiUnitConversion->setFlowUnit(CUnit(SiUnits::MICRO, SiUnits::LITRES, SiUnits::PER_SECOND));
    SiUnitConversion->setFlowChangeRateUnit(CUnit(SiUnits::MICRO, SiUnits::LITRES, SiUnits::PER_SECOND2));
}

void CDS434SyringePumpCommonPrivate::readFlowAndVolumeUnits()
{
    uint32_t Word = 0;
    // One word is reused for both reads: flow is decoded as a derived unit, the accumulated volume
    // as a base unit.
    Device->readObjDicEntry(&Word, sizeof(Word), DS434Pump::ObjDicEntry::H6041_CURRENT_FLOW_SI_UNIT, 0, true);
    const CUnit FlowUnit(Kelvo::CCANopenSiUnit(Word), CUnit::DERIVED);
    Device->readObjDicEntry(&Word, sizeof(Word), DS434Pump::ObjDicEntry::H6043_ACCUMULATED_VOL_SI_UNIT, 0, true);
    const CUnit VolumeUnit(Kelvo::CCANopenSiUnit(Word), CUnit::BASE);
    SiUnitConversion->setDeviceFlowUnit(FlowUnit);
    SiUnitConversion->setDeviceVolumeUnit(VolumeUnit);
}

// Needs the device volume unit, so readFlowAndVolumeUnits must have run first. The conversion
// factor's subindex 1 is the numerator and 2 the denominator; the volume comes from the caller's
// index. pReported may be null.
CSyringe CDS434SyringePumpCommonPrivate::readSyringe(uint16_t VolumeIndex, std::string* pReported)
{
    uint32_t Numerator = 0;
    uint32_t Denominator = 0;
    uint32_t Volume = 0;
    const uint16_t Factor = DS434Pump::ObjDicEntry::H6023_CONTAINER_VOL_CONV_FACTOR;
    Device->readObjDicEntry(&Numerator, sizeof(Numerator), Factor, 1, true);
    Device->readObjDicEntry(&Denominator, sizeof(Denominator), Factor, 2, true);
    Device->readObjDicEntry(&Volume, sizeof(Volume), VolumeIndex, 0, true);
    const double Volume_ml = SiUnits::CValueWithUnit(static_cast<double>(Volume), SiUnitConversion->deviceVolumeUnit())
                                 .convertTo(CUnit(SiUnits::MILLI, SiUnits::LITRES, 1));
    const double MilliLitersPerMillimeter = static_cast<double>(Numerator) / static_cast<double>(Denominator);
    if (pReported != nullptr) {
        std::ostringstream Text;
        Text << "module's millilitres per millimetre " << Numerator << "/" << Denominator << ", maximum volume "
             << Volume_ml << " ml";
        *pReported = Text.str();
    }
    return CSyringe::fromMaximumVolume(MilliLitersPerMillimeter, Volume_ml);
}

// Writes the module's current device units into its target-volume and flow-rate unit objects, the
// units in which this class sends volumes and flows.
void CDS434SyringePumpCommonPrivate::writeUnitObjects()
{
    const uint32_t VolumeWord = SiUnitConversion->deviceVolumeUnit().toCANopenUnit(CUnit::BASE).data();
    const uint32_t FlowWord = SiUnitConversion->deviceFlowUnit().toCANopenUnit(CUnit::DERIVED).data();
    Device->writeObjDicEntry(&VolumeWord, sizeof(VolumeWord), DS434Pump::ObjDicEntry::H6051_TARGET_VOLUME_SI_UNIT, 0,
                             true);
    Device->writeObjDicEntry(&FlowWord, sizeof(FlowWord), DS434Pump::ObjDicEntry::H6053_FLOW_RATE_SI_UNIT, 0, true);
}

// Each read is checked as it comes, so a failure raises with the earlier limits already replaced.
void CDS434SyringePumpCommonPrivate::readFlowAndVolumeLimits()
{
    uint32_t Value = 0;
    check(Proxy->readMaximumFlow(Value));
    DeviceMaximumFlow = Value;
    Value = 0;
    check(Proxy->readMinimumFlow(Value));
    DeviceMinimumAbsoluteFlow = Value;
    Value = 0;
    check(Proxy->readMaximumVolume(Value));
    DeviceMaximumVolume = Value;
    uint32_t MicroMeters = 0;
    check(Proxy->readMaximumActuatorPosition(MicroMeters));
    // Micrometres to millimetres: 25000 gives 25.0.
    ActuatorTravelRange_mm = static_cast<double>(MicroMeters) / 1000.0;
}

// Example: ChangesBegun is 3 when the read starts and a change begins during it, making it 4; the
// limits stay unknown. A throwing read also leaves them unknown.
void CDS434SyringePumpCommonPrivate::reloadLimits()
{
    // A read that fails leaves the limits unknown, not stale; so does a
    // syringe change that began or ran meanwhile, which reads them itself
    // once it is over.
    LimitsKnown = false;
    // A change counts itself under way before it counts itself begun.
    const uint32_t Begun = ChangesBegun;
    const bool Quiet = ChangesUnderWay == 0;
    readLimitsFromDevice();
    LimitsKnown = Quiet && ChangesUnderWay == 0 && ChangesBegun == Begun;
}

// LimitsMutex serialises the reload against any other reader of the limits.
void CDS434SyringePumpCommonPrivate::readLimits()
{
    std::lock_guard<std::mutex> Lock(LimitsMutex);
    reloadLimits();
}

// The flag is checked once without the mutex and once again under it, so concurrent callers reload
// only once. A failed read raises again with the pump's name and the same code. A change that is
// under way, or began during the read, raises CAN_ERR_BUSY.
void CDS434SyringePumpCommonPrivate::requireLimits()
{
    if (LimitsKnown)
        return;
    std::string Cause;
    if (ChangesUnderWay == 0) {
        std::lock_guard<std::mutex> Lock(LimitsMutex);
        if (LimitsKnown)
            return;
        try {
            reloadLimits();
        } catch (const CDeviceAccessException& e) {
            const std::string Message =
                "The limits of pump " + Device->getName() + " could not be read from the module: " + e.what();
            logExceptionThrown("CDeviceAccessException", Message);
            throw CDeviceAccessException(static_cast<TErrCode>(e.getErrorCode()), Message);
        }
        if (LimitsKnown)
            return;
    }
    const std::string Message = "The limits of pump " + Device->getName() +
                                " could not be read from the module: a syringe change is under way.";
    logExceptionThrown("CDeviceAccessException", Message);
    throw CDeviceAccessException(Kelvo::CAN_ERR_BUSY, Message);
}

// Best effort: a failure is only logged as a warning and the limits stay unknown.
void CDS434SyringePumpCommonPrivate::readUnknownLimits()
{
    if (LimitsKnown)
        return;
    try {
        requireLimits();
    } catch (const std::exception& e) {
        LOG4CPLUS_WARN(Device->deviceLogger(), e.what());
    }
}

// Sends the pump back to direct execution only if it has left it; any failure is logged, never
// raised.
void CDS434SyringePumpCommonPrivate::recoverFromFailedChange()
{
    try {
        if (fsaStatus() != DS434::FSA_STATUS_DIRECT_EXEC)
            reenterDirectExecution();
    } catch (const std::exception& e) {
        LOG4CPLUS_WARN(Device->deviceLogger(), "Pump " << Device->getName()
                                                   << " could not return to direct execution: " << e.what());
    }
}

// Does nothing when the limits are already known. A read that fails becomes Failure only when the
// change itself did not fail.
void CDS434SyringePumpCommonPrivate::readLimitsAfterChange(std::exception_ptr& Failure)
{
    if (LimitsKnown)
        return;
    try {
        readLimits();
    } catch (const std::exception& e) {
        // The change's own failure is the one raised.
        if (!Failure)
            Failure = std::current_exception();
        else
            LOG4CPLUS_WARN(Device->deviceLogger(), "The limits of pump " << Device->getName()
                                                       << " could not be read from the module: " << e.what());
    }
}

bool CDS434SyringePumpCommonPrivate::busConnected() const
{
    const std::shared_ptr<IBus> Bus = Device->getBus();
    // A device without a bus counts as not connected.
    return Bus && Bus->isConnected();
}

// Example: a module fill level of 300 in device units is returned as -300 converted to pump units.
double CDS434SyringePumpCommonPrivate::accumulatedVolume()
{
    int32_t Volume = 0;
    check(Proxy->readAccumulatedVolume(Volume));
    // The module counts the fill level; the pump model counts dispensing up.
    return -SiUnitConversion->deviceToVolumeUnit(static_cast<double>(Volume));
}

// Signed and not checked against the limits; this is the value kept in the flow cache.
int32_t CDS434SyringePumpCommonPrivate::deviceFlow(double Flow)
{
    return toDeviceInt32(SiUnitConversion->flowToDeviceUnit(Flow));
}

// Limits are required before the range check, so an unreadable limit raises a device-access error
// first. Flow 0 passes any sign rule. !(Magnitude <= max) also catches NaN. Example: device
// maximum 1000 and a converted magnitude of 1000.7 truncates to 1000 and is accepted.
int32_t CDS434SyringePumpCommonPrivate::moduleFlow(double Flow, bool NegativeAllowed, bool PositiveAllowed)
{
    // The module reads its dosing flow as an unsigned magnitude: the sign
    // is the caller's to check, and what lies above the module's maximum it
    // cannot take.
    const double Magnitude = std::trunc(SiUnitConversion->flowToDeviceUnit(std::fabs(Flow)));
    const bool SignAllowed = Flow < 0.0 ? NegativeAllowed : (Flow > 0.0 ? PositiveAllowed : true);
    requireLimits();
    const uint32_t DeviceMaximum = DeviceMaximumFlow;
    if (!std::isfinite(Flow) || !SignAllowed || !(Magnitude <= static_cast<double>(DeviceMaximum))) {
        const double Maximum = SiUnitConversion->deviceToFlowUnit(static_cast<double>(DeviceMaximum));
        const double Min = NegativeAllowed ? -Maximum : 0.0;
        const double Max = PositiveAllowed ? Maximum : 0.0;
        const std::string Message = "Flow of pump " + Device->getName() + " out of range.";
        logOutOfRangeThrown("CFlowOutOfRangeException", Flow, Min, Max, Message);
        throw CFlowOutOfRangeException(Min, Flow, Max, Message);
    }
    return toDeviceInt32(Magnitude);
}

// Results are discarded: this only raises, with the flow checked before the negated volume.
void CDS434SyringePumpCommonPrivate::checkDoseRelative(double Volume, double Flow)
{
    moduleFlow(Flow, false, true);
    toDeviceInt32(SiUnitConversion->volumeToDeviceUnit(-Volume));
}

// The checks run before the module's accumulated volume is read, so a bad argument costs no bus
// access.
void CDS434SyringePumpCommonPrivate::doseRelative(double Volume, double Flow)
{
    checkDoseRelative(Volume, Flow);
    const double Start = accumulatedVolume();
    const double Target = Start + Volume;
    // Example: Start 100 and Volume 0 give Target 100, so no command is sent, but beginDosing
    // still records the pair.
    const bool NothingToDo = withinTolerance(Start, Target);
    int32_t DeviceVolume = 0;
    int32_t DeviceFlowValue = 0;
    if (!NothingToDo) {
        // Converted before anything is stored: a value the module cannot
        // take leaves the pump as it was.
        DeviceFlowValue = moduleFlow(Flow, false, true);
        DeviceVolume = toDeviceInt32(SiUnitConversion->volumeToDeviceUnit(-Volume));
    }
    {
        CDeviceAccessLock Lock(Device);
        beginDosing(Start, Target);
    }
    if (NothingToDo)
        return;
    // The cached flow changes only after the module accepted the dose.
    check(proxyDoseRelative(DeviceVolume, DeviceFlowValue));
    setCachedFlow(Flow);
}

// Example: fill level 200 gives Target -200 in the pump's counting; with the module already at
// 200, the accumulated volume is -200 and nothing is sent. The module itself receives +200 in
// device units.
void CDS434SyringePumpCommonPrivate::doseAbsolute(double SyringeFillLevel, double Flow)
{
    // The flow is refused whatever the fill level, as with a relative dose.
    const int32_t DeviceFlowValue = moduleFlow(Flow, false, true);
    const double Start = accumulatedVolume();
    const double Target = -SyringeFillLevel;
    const bool NothingToDo = withinTolerance(Start, Target);
    int32_t DeviceLevel = 0;
    if (!NothingToDo)
        DeviceLevel = toDeviceInt32(SiUnitConversion->volumeToDeviceUnit(SyringeFillLevel));
    {
        CDeviceAccessLock Lock(Device);
        beginDosing(Start, Target);
    }
    if (NothingToDo)
        return;
    check(proxyDoseAbsolute(DeviceLevel, DeviceFlowValue));
    setCachedFlow(Flow);
}

void CDS434SyringePumpCommonPrivate::generateFlow(double Flow)
{
    // Both values are checked before the flow mode is entered. The sign
    // chooses the level the module runs to; it doses at the magnitude.
    const int32_t DeviceFlowValue = moduleFlow(Flow, true, true);
    // An emptying flow runs to the minimum volume, a filling flow or 0 to the maximum; these
    // getters may load the limits first.
    const double Level = Flow > 0.0 ? Pump->minimumVolume() : Pump->maximumVolume();
    const int32_t DeviceLevel = toDeviceInt32(SiUnitConversion->volumeToDeviceUnit(Level));
    prepareFlowMode(Flow);
    check(proxyDoseAbsolute(DeviceLevel, DeviceFlowValue));
}

void CDS434SyringePumpCommonPrivate::changeFlow(double Flow)
{
    // The module goes on towards the target it doses to at the new
    // magnitude: a flow against the running direction, which it cannot
    // take, is refused. A dose and an emptying flow take 0 and above, a
    // filling flow 0 and below.
    bool Fills = false;
    {
        CDeviceAccessLock Lock(Device);
        // Only flow mode has equal start and target, so a dose always counts as emptying.
        Fills = AccumulatedVolumeStart == AccumulatedVolumeTarget && FlowModeFills;
    }
    // Example: a filling flow mode with Flow -3 passes, since only non-positive flows are allowed,
    // and the module gets the magnitude 3 converted.
    check(proxyChangeFlow(moduleFlow(Flow, Fills, !Fills)));
    setCachedFlow(Flow);
}

void CDS434SyringePumpCommonPrivate::stopPumping()
{
    check(proxyStopDosage());
}

void CDS434SyringePumpCommonPrivate::stopPumpingQuickly()
{
    // Both ramps are set to the module's maximum acceleration before the stop is sent, so the stop
    // uses the steepest ramp.
    const uint32_t Ramp = toDeviceUint32(deviceMaximumFlowAcceleration());
    check(Proxy->writeFlowAcceleration(Ramp));
    check(Proxy->writeFlowDeceleration(Ramp));
    check(proxyStopDosage());
}

void CDS434SyringePumpCommonPrivate::setFlowProfile(double FlowAcceleration, double FlowDeceleration)
{
    // Both values are converted before either is written, so a value out of range writes neither
    // ramp.
    const uint32_t Acceleration = toDeviceUint32(SiUnitConversion->flowAccelerationToDeviceUnit(FlowAcceleration));
    const uint32_t Deceleration = toDeviceUint32(SiUnitConversion->flowDecelerationToDeviceUnit(FlowDeceleration));
    check(Proxy->writeFlowAcceleration(Acceleration));
    check(Proxy->writeFlowDeceleration(Deceleration));
}

double CDS434SyringePumpCommonPrivate::actualFlow(int ReadMode)
{
    // The lock is held across the module read, so the pumping check and the reading form one step.
    CDeviceAccessLock Lock(Device);
    if (!Pump->isPumping())
        return 0.0;
    if (ReadMode == ACTUAL_FLOW_CACHED)
        return cachedFlow();
    int32_t Flow = 0;
    check(Proxy->readCurrentFlow(Flow));
    return SiUnitConversion->deviceToFlowUnit(static_cast<double>(Flow));
}

double CDS434SyringePumpCommonPrivate::targetFlow()
{
    CDeviceAccessLock Lock(Device);
    return cachedFlow();
}

void CDS434SyringePumpCommonPrivate::setCachedFlow(double Flow)
{
    // Converted before locking: a flow that does not fit raises and leaves the cache as it was.
    const int32_t Value = deviceFlow(Flow);
    CDeviceAccessLock Lock(Device);
    FlowCacheInDeviceUnits = Value;
}

double CDS434SyringePumpCommonPrivate::cachedFlow()
{
    int32_t Value = 0;
    {
        CDeviceAccessLock Lock(Device);
        Value = FlowCacheInDeviceUnits;
    }
    // Converted outside the lock; only the copy of the integer needs it.
    return SiUnitConversion->deviceToFlowUnit(static_cast<double>(Value));
}

void CDS434SyringePumpCommonPrivate::prepareFlowMode(double Flow)
{
    // The flow is converted and the volume read before locking, so a failure in either leaves the
    // flow-mode state unchanged.
    const int32_t Value = deviceFlow(Flow);
    const double Present = accumulatedVolume();
    CDeviceAccessLock Lock(Device);
    beginDosing(Present, Present);
    FlowCacheInDeviceUnits = Value;
    // Only a positive flow empties; 0 counts as filling.
    FlowModeFills = !(Flow > 0.0);
}

uint8_t CDS434SyringePumpCommonPrivate::fsaStatus()
{
    DS434::CStatusWord Status;
    check(Proxy->readFSAStatus(Status));
    return Status.FSAStatus();
}

void CDS434SyringePumpCommonPrivate::fsaChange(uint8_t Command, uint8_t Status)
{
    check(Proxy->executeFSACommand(Command));
    // Fails if the command is refused or the status is not reached within FSA_TIMEOUT_MS.
    check(Proxy->waitForFSAStatus(Status, FSA_TIMEOUT_MS));
}

bool CDS434SyringePumpCommonPrivate::pumpStatusBit(unsigned Bit)
{
    DS434Pump::CStatusWord Status;
    check(Proxy->readPumpStatus(Status));
    return Status.isBitNoSet(Bit);
}

int64_t CDS434SyringePumpCommonPrivate::readPositionCounter()
{
    int32_t Counter = 0;
    check(Proxy->readActuatorPositionCounter(Counter));
    // The module's 32-bit counter is widened to the interface's 64-bit result.
    return Counter;
}

} // namespace Vxl
