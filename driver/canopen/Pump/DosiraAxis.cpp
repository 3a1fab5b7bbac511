/*
 * Drive axis of the Dosira pump on an EPOS drive that takes its travel, velocity limit and unit
 * factors from the pump's customer memory on the drive. readAxisCfgFromDevice first runs
 * readCommonAxisCfgFromDevice, which stores the configuration word. The word's layout bit then
 * chooses between the layout-1 table decode and the layout-2 numerator/denominator read, and both
 * of these set the shared Gear. The SI unit factors, all scaled by Gear, are written only after
 * both notation indices pass the check. The factory builds the axis on an EPOS drive node and
 * hands the node to the axis.
 */
#include <driver/canopen/Pump/DosiraAxis.h>

#include <driver/canopen/Axis/AxisErrors.h>
#include <driver/canopen/CANopenDeviceCreation.h>
#include <driver/canopen/Pump/DosiraAxisPrivate.h>

#include <core/Environment.h>
#include <core/IDeviceFactory.h>
#include <device/axis/AxisSiUnits.h>
#include <device/axis/IHomingInterface.h>

#include <opalio/driver/ds402/EposDrive.h>
#include <opalio/driver/ds402/EposHomingMode.h>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <boost/optional.hpp>
#include <boost/property_tree/ptree.hpp>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>

namespace Vxl {

namespace {

const uint16_t H200C_CUSTOMER_MEMORY = 0x200C;
const uint16_t H2071_DIGITAL_IN_FUNC = 0x2071;
const uint8_t SUB_DIG_IN_MASK = 2;
const uint16_t H607C_HOME_OFFSET = 0x607C;
const uint16_t H607F_MAX_PROFILE_VELOCITY = 0x607F;
const uint16_t H608B_VELOCITY_NOTATION_INDEX = 0x608B;
const uint16_t H608D_ACCELERATION_NOTATION_INDEX = 0x608D;

// Homing on the positive limit switch.
const int DefaultHomingMethod = 18;
// Layout-1 gear factors are kept as numerator / 100000.
const uint32_t V1GearDenominator = 100000;
// 10^4 is the largest power of ten of a 16-bit factor.
const int MaxNotationIndex = 4;
// A "revolution" of this axis is one millimetre of travel.
const double DosiraRevolutionsPerMeter = 1000.0;

const uint32_t LayoutFlag = 0x80000000u;

// Gear ratio and spindle slope of the layout-1 table indices.
const double V1GearRatio[8] = {1.0, 14.0625, 23.676923076923, 29.16, 33.0625, 0.0, 0.0, 0.0};
const double V1SpindleSlope[8] = {0.7058835, 1.0, 1.5, 2.0, 2.5, 0.0, 0.0, 0.0};

const log4cplus::Logger& cfgLogger()
{
    // This function-local static looks up the logger once, on first use. C++ makes that
    // initialization thread-safe.
    static const log4cplus::Logger Logger = log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("CfgLogger"));
    return Logger;
}

[[noreturn]] void throwDeviceAccess(const std::string& Message)
{
    // Logs before throwing, so each failure raised through this helper also reaches the log.
    logExceptionThrown("Vxl::CDeviceAccessException", Message);
    throw CDeviceAccessException(Message);
}

// Saturates instead of wrapping. Example: 3000000000 becomes 2147483647, and -3000000000 becomes
// -2147483648.
int32_t clampToInt32(int64_t Value)
{
    if (Value < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    if (Value > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(Value);
}

// Called only with results of notationMagnitude, which are 0 to 4. So the largest value is 10^4 =
// 10000, which fits in uint16_t, and 0 gives 1.
uint16_t powerOfTen(int Exponent)
{
    uint16_t Value = 1;
    for (int i = 0; i < Exponent; ++i)
        Value = static_cast<uint16_t>(Value * 10);
    return Value;
}

// The sign is dropped, so -3 and 3 both give 3 and the factor 1000. Widening to int first keeps
// -128 as 128, which is then refused.
int notationMagnitude(int8_t Index)
{
    const int Magnitude = Index < 0 ? -static_cast<int>(Index) : Index;
    if (Magnitude > MaxNotationIndex)
        throwDeviceAccess("Invalid notation index " + std::to_string(Index) + " read from device");
    return Magnitude;
}

} // namespace

// ---------------------------------------------------------------------------
// CDosiraCfgBitfield

bool CDosiraCfgBitfield::isV2() const
{
    return (m_Word & LayoutFlag) != 0;
}

bool CDosiraCfgBitfield::hasValve() const
{
    // Layout 2 keeps the valve flag in bit 0, layout 1 in bit 9.
    return isV2() ? (m_Word & 0x1u) != 0 : ((m_Word >> 9) & 0x1u) != 0;
}

uint8_t CDosiraCfgBitfield::productType() const
{
    // Layout 2 yields 0 to 127, while layout 1 yields only 0 or 1.
    return isV2() ? static_cast<uint8_t>((m_Word >> 10) & 0x7Fu) : static_cast<uint8_t>((m_Word >> 23) & 0x1u);
}

unsigned CDosiraCfgBitfield::v1_gearTypeIndex() const
{
    // Three bits give 0 to 7, which matches the eight entries of each table, so the lookup stays
    // inside the array.
    return (m_Word >> 3) & 0x7u;
}

unsigned CDosiraCfgBitfield::v1_spindleTypeIndex() const
{
    return (m_Word >> 6) & 0x7u;
}

double CDosiraCfgBitfield::v1_gearRatio() const
{
    return V1GearRatio[v1_gearTypeIndex()];
}

double CDosiraCfgBitfield::v1_spindleSlope() const
{
    return V1SpindleSlope[v1_spindleTypeIndex()];
}

double CDosiraCfgBitfield::v1_gearFactor() const
{
    // The result is non-finite when the spindle slope is 0.0, which is why
    // readLegacyAxisCfgFromDevice checks both indices before calling this.
    return v1_gearRatio() / v1_spindleSlope();
}

// ---------------------------------------------------------------------------
// CDosiraAxis

CDosiraAxis::CDosiraAxis(Kelvo::Epos::CEposDrive* CANopenDrive, const boost::property_tree::ptree& Properties)
    : CDosiraAxis(CANopenDrive, IDeviceFactory::deviceNameFromProperties(Properties), Properties)
{
}

// The base receives a CDosiraAxisPrivate, which is what makes the static_cast in d_func valid.
CDosiraAxis::CDosiraAxis(Kelvo::Epos::CEposDrive* CANopenDrive, const std::string& Name,
                         const boost::property_tree::ptree& Properties)
    : CEposAxis(CANopenDrive, Name, new CDosiraAxisPrivate())
{
    // A missing or non-boolean ValveInstalled gives false. readCommonAxisCfgFromDevice later
    // overwrites it from the configuration word.
    d_func()->ValveInstalled = Properties.get_optional<bool>("ValveInstalled").value_or(false);
}

CDosiraAxis::~CDosiraAxis()
{
    destroyContinueMoveTimer();
}

CDosiraAxisPrivate* CDosiraAxis::d_func()
{
    return static_cast<CDosiraAxisPrivate*>(CEposAxis::d_func());
}

const CDosiraAxisPrivate* CDosiraAxis::d_func() const
{
    return static_cast<const CDosiraAxisPrivate*>(CEposAxis::d_func());
}

void CDosiraAxis::setProperties(const boost::property_tree::ptree& Properties)
{
    CEposAxis::setProperties(Properties);
    // Without a homing interface this throws before any default method is set.
    IHomingInterface* const Homing = homingInterface();
    VXL_AXIS_THROW_IF_NULL(Homing, "Axis " + getName() + " has no homing interface");
    Homing->setDefaultHomingMethod(Properties.get_optional<int>("HomingMethod").value_or(DefaultHomingMethod));
}

void CDosiraAxis::readAxisCfgFromDevice()
{
    // The common part runs first because it fills doSIRAAxisConf, and the layout choice below
    // reads it.
    readCommonAxisCfgFromDevice();
    CDosiraAxisPrivate* const d = d_func();
    if (d->doSIRAAxisConf.isV2())
        readNewAxisCfgFromDevice();
    else
        readLegacyAxisCfgFromDevice();

    // Both notation indices are checked before any unit factor changes.
    CEposAxisPrivate::tAxisConf& Conf = d->AxisConf;
    int8_t VelocityNotation = 0;
    readObjDicEntry(&VelocityNotation, sizeof(VelocityNotation), H608B_VELOCITY_NOTATION_INDEX, 0, true);
    const int VelocityMagnitude = notationMagnitude(VelocityNotation);
    int8_t AccelerationNotation = 0;
    readObjDicEntry(&AccelerationNotation, sizeof(AccelerationNotation), H608D_ACCELERATION_NOTATION_INDEX, 0, true);
    const uint16_t AccelerationFactor = powerOfTen(notationMagnitude(AccelerationNotation));
    // Example: velocity notation -1 gives wRevDivider 10, and with Gear 7.03125 that is 70.3125
    // velocity units per rpm.
    Conf.wRevDivider = powerOfTen(VelocityMagnitude);

    CAxisSiUnits* const Units = siUnits();
    // Encoder counts per motor revolution times motor revolutions per millimetre gives counts per
    // axis revolution. Example: 500 pulses give 2000 counts, and 2000 × 7.03125 = 14062.5.
    Units->setDevPosUnitsPerRevolution(Conf.EncoderRes * d->Gear);
    Units->setDevVelocityUnitsPerRPM(Conf.wRevDivider * d->Gear);
    Units->setDevAccelUnitsPerRevPerSquareSecond(AccelerationFactor * d->Gear * 60.0);
    d->RevolutionsPerMeter = DosiraRevolutionsPerMeter;
}

void CDosiraAxis::readCommonAxisCfgFromDevice()
{
    CDosiraAxisPrivate* const d = d_func();
    CEposAxisPrivate::tAxisConf& Conf = d->AxisConf;
    Kelvo::Epos::CEposDrive* const pDrive = eposCANopenDrive();
    // Throws before any read when the axis has no EPOS drive.
    VXL_AXIS_THROW_IF_NULL(pDrive, "EPOS drive not available.");

    readObjDicEntry(&Conf.dwPosOffsetMin, sizeof(Conf.dwPosOffsetMin), H607C_HOME_OFFSET, 0, true);
    // One home offset serves both ends, so the range shrinks by twice that offset.
    Conf.dwPosOffsetMax = Conf.dwPosOffsetMin;

    uint32_t MaxVelocity = 0;
    readObjDicEntry(&MaxVelocity, sizeof(MaxVelocity), H607F_MAX_PROFILE_VELOCITY, 0, true);
    d->VelMax = MaxVelocity;

    readObjDicEntry(&Conf.dwAxisLen, sizeof(Conf.dwAxisLen), H200C_CUSTOMER_MEMORY, H200C_SUB_02_CUST_MEM_AXIS_LEN,
                    true);

    // The home offset (a signed drive value) is taken off both ends of the
    // travel; computed wide so that no difference wraps.
    const int64_t AxisLength = Conf.dwAxisLen;
    const int64_t OffsetMin = static_cast<int32_t>(Conf.dwPosOffsetMin);
    const int64_t OffsetMax = static_cast<int32_t>(Conf.dwPosOffsetMax);
    Kelvo::Epos::CEposHomingMode* const pHoming = pDrive->homingMode();
    // Without a homing mode the polarity counts as positive.
    const int Polarity = pHoming ? positionPolarityFromHomingMethod(pHoming->defaultHomingMethod()) : 1;
    // Example: length 100000 and offset 500. Negative polarity gives PosMin 500 + 500 - 100000 =
    // -99000 and PosMax 0. Positive polarity gives PosMin 0 and PosMax 99000.
    if (Polarity < 0) {
        d->PosMax = 0;
        d->PosMin = clampToInt32(OffsetMin + OffsetMax - AxisLength);
    } else {
        d->PosMin = 0;
        d->PosMax = clampToInt32(AxisLength - OffsetMin - OffsetMax);
    }

    uint32_t Word = 0;
    readObjDicEntry(&Word, sizeof(Word), H200C_CUSTOMER_MEMORY, H200C_SUB_03_CUST_MEM_AXIS_CONF, true);
    d->doSIRAAxisConf = CDosiraCfgBitfield(Word);
    // This overwrites the constructor's ValveInstalled with the word's valve flag.
    setProductType(d->doSIRAAxisConf.productType());
    d->ValveInstalled = d->doSIRAAxisConf.hasValve();

    uint32_t Pulses = 0;
    // A negative stack result throws CDeviceAccessException, and EncoderRes is then left
    // unchanged.
    VXL_AXIS_CHECK(pDrive->readEncoderPulseNumber(Pulses));
    // Four counts per pulse, so 500 pulses give 2000.
    Conf.EncoderRes = Pulses * 4;

    uint16_t Mask = 0;
    readObjDicEntry(&Mask, sizeof(Mask), H2071_DIGITAL_IN_FUNC, SUB_DIG_IN_MASK, true);
    d->DigitalInputMask = Mask;
    LOG4CPLUS_INFO(cfgLogger(), "DigIN func. mask  " << Mask);
}

void CDosiraAxis::readLegacyAxisCfgFromDevice()
{
    CDosiraAxisPrivate* const d = d_func();
    const CDosiraCfgBitfield& Word = d->doSIRAAxisConf;
    // The table indices without a mechanism would give a gear of 0 or a
    // non-finite one.
    if (Word.v1_gearTypeIndex() >= CDosiraCfgBitfield::V1TableEntries)
        throwDeviceAccess("Invalid gear type index " + std::to_string(Word.v1_gearTypeIndex()) + " read from device");
    if (Word.v1_spindleTypeIndex() >= CDosiraCfgBitfield::V1TableEntries)
        throwDeviceAccess("Invalid spindle type index " + std::to_string(Word.v1_spindleTypeIndex()) +
                          " read from device");
    const double Factor = Word.v1_gearFactor();
    d->AxisConf.dwGearDenominator = V1GearDenominator;
    // Truncates toward zero. Example: 7.03125 × 100000 = 703125 exactly, while any part below
    // 1/100000 is lost.
    d->AxisConf.dwGearNumerator = static_cast<uint32_t>(Factor * V1GearDenominator);
    // Gear keeps the unrounded factor for the unit factors, while the drive conversion gets the
    // truncated numerator.
    d->Gear = Factor;
}

void CDosiraAxis::readNewAxisCfgFromDevice()
{
    CDosiraAxisPrivate* const d = d_func();
    CEposAxisPrivate::tAxisConf& Conf = d->AxisConf;
    readObjDicEntry(&Conf.dwGearNumerator, sizeof(Conf.dwGearNumerator), H200C_CUSTOMER_MEMORY,
                    H200C_SUB_01_CUST_MEM_NEW_CONV_NUMERATOR, true);
    // Both zero checks run before the division, so Gear is always finite and nonzero.
    if (Conf.dwGearNumerator == 0)
        throwDeviceAccess("Invalid gear numerator of value 0 read from device");
    readObjDicEntry(&Conf.dwGearDenominator, sizeof(Conf.dwGearDenominator), H200C_CUSTOMER_MEMORY,
                    H200C_SUB_04_CUST_MEM_NEW_CONV_DENOMINATOR, true);
    if (Conf.dwGearDenominator == 0)
        throwDeviceAccess("Invalid gear denominator of value 0 read from device");
    d->Gear = static_cast<double>(Conf.dwGearNumerator) / static_cast<double>(Conf.dwGearDenominator);
}

// ---------------------------------------------------------------------------
// CDosiraAxisFactory

std::string CDosiraAxisFactory::getTypeName() const
{
    return "Dosira::CDosiraAxis";
}

const char* CDosiraAxisFactory::simulatedTypeName() const
{
    return "Dosira::CDosiraSimAxis";
}

IDeviceInterface* CDosiraAxisFactory::createObjectImpl(const boost::property_tree::ptree& Properties)
{
    return createCANopenDeviceWith<Kelvo::Epos::CEposDrive>(
        Properties, "Kelvo::Epos::CEposDrive",
        [&Properties](const std::string&, Kelvo::Epos::CEposDrive* pDrive,
                      std::shared_ptr<Kelvo::CRemoteDevice> Node) {
            // unique_ptr frees the axis if keepCANopenNode throws.
            std::unique_ptr<CDosiraAxis> Axis(new CDosiraAxis(pDrive, Properties));
            // The node's shared ownership moves into the axis.
            Axis->keepCANopenNode(std::move(Node));
            return Axis;
        });
}

void CDosiraAxisFactory::registerDeviceFactory()
{
    // The registry shares ownership of the new factory.
    CEnvironment::getInstance()->getDeviceFactoryRegistry().put(std::make_shared<CDosiraAxisFactory>());
}

} // namespace Vxl
