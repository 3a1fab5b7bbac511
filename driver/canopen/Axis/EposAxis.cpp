/*
 * Drives an EPOS axis on top of the EPOS axis base. The constructor builds the position marker and
 * the I/O devices in the private part. connectToDevice reads the enable-input mask, the brake keys
 * and the minimum velocity from the configuration and, when asked, the axis geometry and unit
 * factors from the drive. enable and disable tie the drive state to the brake output and to the
 * enable input, whose mask counts only once connectToDevice has read it. readAxisCfgFromDevice
 * fills the private axis configuration, the SI unit factors and the position polarity, so it needs
 * the drive connected.
 */
#include <driver/canopen/Axis/EposAxis.h>

#include <driver/canopen/Axis/AxisErrors.h>
#include <driver/canopen/Axis/EposAxisIo.h>
#include <driver/canopen/Axis/EposAxisPositionMarker.h>
#include <driver/canopen/Axis/EposAxisPrivate.h>

#include <core/DeviceAccessInterlock.h>
#include <device/axis/AxisSiUnits.h>

#include <opalio/driver/ds402/EposDrive.h>
#include <opalio/driver/ds402/EposHomingMode.h>
#include <opalio/driver/ds402/EposIo.h>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <boost/optional.hpp>

#include <cctype>
#include <cstdlib>
#include <limits>
#include <string>

namespace Vxl {

namespace {

// Object index of the digital input functions; its sub-index SUB_DIG_IN_MASK holds the mask that
// connectToDevice stores as DigitalInputMask.
const uint16_t H2071_DIGITAL_IN_FUNC = 0x2071;
const uint8_t SUB_DIG_IN_MASK = 2;
const uint16_t H607C_HOME_OFFSET = 0x607C;
const uint16_t H607F_MAX_PROFILE_VELOCITY = 0x607F;
const uint16_t H2210_POS_SENSOR_CFG = 0x2210;
const uint16_t H608B_VELOCITY_NOTATION_INDEX = 0x608B;
const uint16_t H608D_ACCELERATION_NOTATION_INDEX = 0x608D;
// Bit of DigitalInputMask that isEnableInputMaskEnabled tests.
const uint16_t DIG_IN_DEVICE_ENABLE = 0x0010;
// Highest brake channel brakeOutputChannel accepts; anything above it is a configuration error.
const int MaxBrakeChannel = 15;
// 10^4 is the largest power of ten of a 16-bit factor.
const int MaxNotationIndex = 4;

// The function-local static is created on first use and then shared by every call.
const log4cplus::Logger& cfgLogger()
{
    static const log4cplus::Logger Logger = log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("CfgLogger"));
    return Logger;
}

// Logs through logExceptionThrown before throwing, so each device-access failure of this file is
// recorded on its way out.
[[noreturn]] void throwDeviceAccess(const std::string& Message)
{
    logExceptionThrown("Vxl::CDeviceAccessException", Message);
    throw CDeviceAccessException(Message);
}

// Strips spaces, tabs and line breaks at both ends, e.g. " 7 " gives "7"; a text of whitespace
// only gives an empty string.
std::string trimmed(const std::string& Text)
{
    const auto First = Text.find_first_not_of(" \t\r\n");
    if (First == std::string::npos)
        return std::string();
    const auto Last = Text.find_last_not_of(" \t\r\n");
    return Text.substr(First, Last - First + 1);
}

// Multiplies up from 1, e.g. 3 gives 1000; callers pass at most MaxNotationIndex, so the largest
// result, 10000, fits in 16 bits.
uint16_t powerOfTen(int Exponent)
{
    uint16_t Value = 1;
    for (int i = 0; i < Exponent; ++i)
        Value = static_cast<uint16_t>(Value * 10);
    return Value;
}

// The sign is dropped, e.g. -3 and 3 both give 3; a magnitude above MaxNotationIndex, such as -5,
// raises CDeviceAccessException before powerOfTen could overflow.
int notationMagnitude(int8_t Index)
{
    const int Magnitude = Index < 0 ? -static_cast<int>(Index) : Index;
    if (Magnitude > MaxNotationIndex)
        throwDeviceAccess("Invalid notation index " + std::to_string(Index) + " read from device");
    return Magnitude;
}

} // namespace

// ---------------------------------------------------------------------------
// Configuration

int8_t EposAxisConfig::brakeOutputChannel(const boost::property_tree::ptree& Properties)
{
    // An absent attribute means no brake rather than an error.
    const boost::optional<std::string> Text = Properties.get_optional<std::string>("Brake.<xmlattr>.DigitalOutChannel");
    if (!Text)
        return -1;
    const std::string Value = trimmed(*Text);
    size_t Pos = 0;
    bool Negative = false;
    // One leading sign is accepted; a lone sign such as "+" returns -1 at the next check.
    if (Pos < Value.size() && (Value[Pos] == '+' || Value[Pos] == '-'))
        Negative = Value[Pos++] == '-';
    if (Pos == Value.size())
        return -1;
    // Any non-digit after the sign, inner spaces included as in "1 2", means no integer and so no
    // brake.
    for (size_t i = Pos; i < Value.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(Value[i])))
            return -1;
    // The sign is judged only after the digit scan, so "-3" returns -1 instead of raising a
    // configuration error.
    if (Negative)
        return -1;
    const std::string Digits = Value.substr(Pos);
    // Leading zeros go before the range test, e.g. "007" becomes "7" and "000" becomes "0", so
    // zero padding never counts against the two-digit limit.
    const auto Significant = Digits.find_first_not_of('0');
    const std::string Number = Significant == std::string::npos ? std::string("0") : Digits.substr(Significant);
    // The length test comes before atoi, so a long digit string cannot overflow it; "16" fails the
    // value test and "123" the length test, both with the trimmed text, sign included, in the
    // message.
    if (Number.size() > 2 || std::atoi(Number.c_str()) > MaxBrakeChannel) {
        const std::string Message =
            "BrakeOutputChannel " + Value + " out of range." + "Maximum channel number is 15.";
        logExceptionThrown("CConfigurationException", Message);
        throw CConfigurationException(Message);
    }
    return static_cast<int8_t>(std::atoi(Number.c_str()));
}

// ---------------------------------------------------------------------------
// CEposAxisPrivate

CEposAxisPrivate::CEposAxisPrivate() = default;

// Nulling the marker keeps this deletion harmless after the CEposAxis destructor has already
// released the same members.
CEposAxisPrivate::~CEposAxisPrivate()
{
    delete PositionMarker;
    PositionMarker = nullptr;
    AnalogIn.reset();
    DigOut.reset();
    DigIn.reset();
}

// ---------------------------------------------------------------------------
// CEposAxis

CEposAxis::CEposAxis(Kelvo::Epos::CEposDrive* CANopenDrive, const std::string& Name, CEposAxisPrivate* d)
    : CEposAxisBase(CANopenDrive, Name, d ? d : new CEposAxisPrivate())
{
    // Runs once the base constructor has installed the private part, whether made here or handed
    // in, so the devices below have somewhere to live.
    privConstr();
}

CEposAxis::~CEposAxis()
{
    // The timer goes first: a tick still running could otherwise touch the members released below.
    destroyContinueMoveTimer();
    CEposAxisPrivate* const d = d_func();
    delete d->PositionMarker;
    d->PositionMarker = nullptr;
    d->AnalogIn.reset();
    d->DigOut.reset();
    d->DigIn.reset();
}

void CEposAxis::privConstr()
{
    CEposAxisPrivate* const d = d_func();
    // The marker is a raw pointer deleted by the destructors; the I/O devices are shared pointers,
    // handed out as plain pointers by digitalIn, digitalOut and analogIn.
    d->PositionMarker = new CEposAxisPositionMarker(this);
    d->DigIn = std::make_shared<CEposDigitalIn>(this);
    d->DigOut = std::make_shared<CEposDigitalOut>(this);
    d->AnalogIn = std::make_shared<CEposAnalogIn>(this);
}

CEposAxisPrivate* CEposAxis::d_func()
{
    // The static cast holds because the constructor only ever installs a CEposAxisPrivate, its own
    // or the one handed in.
    return static_cast<CEposAxisPrivate*>(d_ptr);
}

const CEposAxisPrivate* CEposAxis::d_func() const
{
    return static_cast<const CEposAxisPrivate*>(d_ptr);
}

Kelvo::Epos::CEposDrive* CEposAxis::eposCANopenDrive() const
{
    // dynamic_cast yields null when the CiA 402 drive is no EPOS drive; the callers here check for
    // that before use.
    return dynamic_cast<Kelvo::Epos::CEposDrive*>(ds402CANopenDrive());
}

CEposAxisPositionMarker* CEposAxis::positionMarker() const
{
    return d_func()->PositionMarker;
}

IDigitalInInterface* CEposAxis::digitalIn() const
{
    return d_func()->DigIn.get();
}

IDigitalOutInterface* CEposAxis::digitalOut() const
{
    return d_func()->DigOut.get();
}

IAnalogInInterface* CEposAxis::analogIn() const
{
    return d_func()->AnalogIn.get();
}

bool CEposAxis::isEnableInputMaskEnabled() const
{
    // Tests only the mask cached by connectToDevice; no drive access.
    return (d_func()->DigitalInputMask & DIG_IN_DEVICE_ENABLE) != 0;
}

bool CEposAxis::isEnableInputActive()
{
    CDeviceAcessGuard Guard(this);
    // With the enable function not configured the input cannot block, and the drive is not read.
    if (!isEnableInputMaskEnabled())
        return true;
    Kelvo::Epos::CEposDrive* pDrive = eposCANopenDrive();
    VXL_AXIS_THROW_IF_NULL(pDrive, "EPOS drive not available.");
    bool Active = false;
    VXL_AXIS_CHECK(pDrive->ioInterface()->readDigInActive(Kelvo::Epos::CEposIo::DIG_IN_DEVICE_ENABLE, Active));
    return Active;
}

void CEposAxis::enable()
{
    CDeviceAcessGuard Guard(this);
    // Checked before the drive is enabled, so a refusal leaves drive and brake untouched.
    if (!isEnableInputActive())
        throwDeviceAccess("Enabling drive is not possible because enable input is not set. Either the emergency "
                          "stop button is still pressed or the safety cover is not present or not closed.");
    CAxisCANopenDS402::enable();
    // The brake is released only after the CiA 402 enable has returned without throwing.
    setBrakeOn(false);
}

void CEposAxis::disable()
{
    CDeviceAcessGuard Guard(this);
    setBrakeOn(true);
    // Forced, so a long move cannot send another segment to the drive being disabled.
    d_func()->stopContinueMoveTimer(true);
    CAxisCANopenDS402::disable();
}

void CEposAxis::setBrakeOn(bool DoBrake)
{
    CDeviceAcessGuard Guard(this);
    CEposAxisPrivate* const d = d_func();
    // A negative channel is how brakeOutputChannel reports no brake.
    if (d->BrakeOutputChannel < 0 || !d->DigOut)
        return;
    // The level is DoBrake XOR BrakeInverted, e.g. braking with an inverted brake writes false and
    // releasing it writes true.
    d->DigOut->writeOutput(static_cast<uint8_t>(d->BrakeOutputChannel), DoBrake != d->BrakeInverted);
}

uint32_t CEposAxis::getEncoderResolution()
{
    return d_func()->AxisConf.EncoderRes;
}

void CEposAxis::connectToDevice()
{
    CAxisCANopenDS402::connectToDevice();
    const boost::property_tree::ptree Properties = properties();
    const boost::optional<bool> ReadConfig = Properties.get_optional<bool>("ReadAxisConfigFromDevice");
    // Only an explicit true reads the configuration from the drive; absent or false keeps it as it
    // stands.
    if (ReadConfig && *ReadConfig)
        readAxisCfgFromDevice();

    CEposAxisPrivate* const d = d_func();
    uint16_t Mask = 0;
    // Read on every connect, so isEnableInputMaskEnabled follows the drive's current input
    // functions.
    readObjDicEntry(&Mask, sizeof(Mask), H2071_DIGITAL_IN_FUNC, SUB_DIG_IN_MASK, true);
    d->DigitalInputMask = Mask;
    LOG4CPLUS_INFO(cfgLogger(), "DigIN func. mask  " << Mask);

    // An out-of-range channel leaves the axis without a brake.
    d->BrakeOutputChannel = -1;
    d->BrakeOutputChannel = EposAxisConfig::brakeOutputChannel(Properties);
    const boost::optional<bool> Inverted = Properties.get_optional<bool>("Brake.<xmlattr>.Inverted");
    // An absent key means a non-inverted brake.
    d->BrakeInverted = Inverted ? *Inverted : false;

    const boost::optional<long long> MinimumVelocity = Properties.get_optional<long long>("MinimumAbsoluteVelocity");
    // A value outside 0 to 4294967295 keeps the previous minimum velocity instead of being wrapped
    // into 32 bits.
    if (MinimumVelocity && *MinimumVelocity >= 0 && *MinimumVelocity <= std::numeric_limits<uint32_t>::max())
        d->MinimumAbsoluteVelocity = static_cast<uint32_t>(*MinimumVelocity);

    d->DigIn->connectToDevice();
    d->AnalogIn->connectToDevice();
}

void CEposAxis::readAxisCfgFromDevice()
{
    CEposAxisPrivate* const d = d_func();
    CEposAxisPrivate::tAxisConf& Conf = d->AxisConf;
    Kelvo::Epos::CEposDrive* pDrive = eposCANopenDrive();
    VXL_AXIS_THROW_IF_NULL(pDrive, "EPOS drive not available.");
    LOG4CPLUS_TRACE(cfgLogger(), "Reading axis " << getName() << " param");

    readObjDicEntry(&Conf.dwPosOffsetMin, sizeof(Conf.dwPosOffsetMin), H607C_HOME_OFFSET, 0, true);
    LOG4CPLUS_INFO(cfgLogger(), "Home offset " << Conf.dwPosOffsetMin);
    // The home offset serves as both the minimum and the maximum position offset.
    Conf.dwPosOffsetMax = Conf.dwPosOffsetMin;

    uint32_t MaxVelocity = 0;
    readObjDicEntry(&MaxVelocity, sizeof(MaxVelocity), H607F_MAX_PROFILE_VELOCITY, 0, true);
    d->VelMax = MaxVelocity;
    LOG4CPLUS_INFO(cfgLogger(), "Max. velocity " << MaxVelocity);

    VXL_AXIS_CHECK(pDrive->readCustomPersistentMemory(CEposAxisPrivate::CUST_MEM_AXIS_LEN, Conf.dwAxisLen));
    // PosMax is the axis length less the home offset, e.g. length 100000 and offset 2000 give
    // 98000.
    d->PosMax = static_cast<int32_t>(Conf.dwAxisLen - Conf.dwPosOffsetMin);
    LOG4CPLUS_INFO(cfgLogger(), "Axis length " << Conf.dwAxisLen << " max pos. " << d->PosMax);

    uint32_t Pulses = 0;
    readObjDicEntry(&Pulses, sizeof(Pulses), H2210_POS_SENSOR_CFG, 1, true);
    // Four times the sensor's pulse count, e.g. 500 pulses give an encoder resolution of 2000.
    Conf.EncoderRes = Pulses * 4;
    LOG4CPLUS_INFO(cfgLogger(), "Encoder resolution " << Conf.EncoderRes);

    VXL_AXIS_CHECK(
        pDrive->readCustomPersistentMemory(CEposAxisPrivate::CUST_MEM_GEAR_NUMERATOR, Conf.dwGearNumerator));
    // A zero numerator is refused here, before it would make every unit factor below zero.
    if (Conf.dwGearNumerator == 0)
        throwDeviceAccess("Invalid gear numerator of value 0 read from device");
    LOG4CPLUS_INFO(cfgLogger(), "Gear numerator " << Conf.dwGearNumerator);

    VXL_AXIS_CHECK(
        pDrive->readCustomPersistentMemory(CEposAxisPrivate::CUST_MEM_GEAR_DENOMINATOR, Conf.dwGearDenominator));
    // A zero denominator would divide by zero in the gear ratio below.
    if (Conf.dwGearDenominator == 0)
        throwDeviceAccess("Invalid gear denominator of value 0 read from device");
    LOG4CPLUS_INFO(cfgLogger(), "Gear denominator " << Conf.dwGearDenominator);

    int8_t VelocityNotation = 0;
    readObjDicEntry(&VelocityNotation, sizeof(VelocityNotation), H608B_VELOCITY_NOTATION_INDEX, 0, true);
    // The velocity notation index becomes a power-of-ten divider, e.g. index -2 gives 100.
    Conf.wRevDivider = powerOfTen(notationMagnitude(VelocityNotation));
    LOG4CPLUS_INFO(cfgLogger(), "Revolution divider " << Conf.wRevDivider);

    int8_t AccelerationNotation = 0;
    readObjDicEntry(&AccelerationNotation, sizeof(AccelerationNotation), H608D_ACCELERATION_NOTATION_INDEX, 0, true);
    const uint16_t AccelerationFactor = powerOfTen(notationMagnitude(AccelerationNotation));

    // Example: resolution 2000, gear 3/1, divider 100 and acceleration factor 10 give 6000
    // position units per revolution, 300 velocity units per rpm and 1800 acceleration units per
    // rev/s squared.
    const double Gear = static_cast<double>(Conf.dwGearNumerator) / static_cast<double>(Conf.dwGearDenominator);
    CAxisSiUnits* Units = siUnits();
    Units->setDevPosUnitsPerRevolution(Conf.EncoderRes * Gear);
    Units->setDevVelocityUnitsPerRPM(Conf.wRevDivider * Gear);
    Units->setDevAccelUnitsPerRevPerSquareSecond(AccelerationFactor * Gear * 60.0);

    // E.g. gear 3/1 gives 3000 revolutions per meter.
    d->RevolutionsPerMeter = Conf.dwGearNumerator * 1000.0 / Conf.dwGearDenominator;
    LOG4CPLUS_INFO(cfgLogger(), "Revolutions per meter " << d->RevolutionsPerMeter);

    adjustPosPolarityToHomingMethod();
}

void CEposAxis::adjustPosPolarityToHomingMethod()
{
    Kelvo::Epos::CEposDrive* pDrive = eposCANopenDrive();
    Kelvo::Epos::CEposHomingMode* pHoming = pDrive ? pDrive->homingMode() : nullptr;
    // Without the drive's homing mode there is no method to go by.
    if (pHoming == nullptr)
        return;
    // A method missing from the table gives +1, which sets the polarity back to non-inverted and
    // replaces any earlier inversion.
    const int Polarity = positionPolarityFromHomingMethod(pHoming->defaultHomingMethod());
    setPositionPolarityInverted(Polarity < 0);
}

} // namespace Vxl
