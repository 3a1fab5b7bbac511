/*
 * Exposes an EPOS drive's digital inputs, digital outputs and analog inputs as I/O devices. They
 * reach the drive through the I/O object found via their axis at construction; when it is missing,
 * each drive access raises. The inputs become listeners of that object in connectToDevice and
 * leave it on destruction. They turn its events into channel events on the stack's event thread,
 * logging failures instead of throwing. Outputs go through a 16-bit shadow loaded from the drive
 * on first use.
 */
#include <driver/canopen/Axis/EposAxisIo.h>

#include <driver/canopen/Axis/AxisErrors.h>
#include <driver/canopen/Axis/EposAxis.h>

#include <core/DeviceAccessInterlock.h>

#include <opalio/driver/ds402/EposDrive.h>
#include <opalio/driver/ds402/EposIo.h>

#include <log4cplus/loggingmacros.h>

#include <exception>
#include <stdexcept>
#include <string>

namespace Vxl {

namespace {

const uint16_t DigitalChannels = 16;
const uint16_t AnalogChannels = 2;
const uint16_t AnalogInObject = 0x207C;

std::string axisName(CEposAxis* pAxis)
{
    return pAxis ? pAxis->getName() : std::string();
}

Kelvo::Epos::CEposIo* eposIoOf(CEposAxis* pAxis)
{
    Kelvo::Epos::CEposDrive* pDrive = pAxis ? pAxis->eposCANopenDrive() : nullptr;
    return pDrive ? pDrive->ioInterface() : nullptr;
}

Kelvo::Epos::CEposIo* requireIo(Kelvo::Epos::CEposIo* pIo)
{
    VXL_AXIS_THROW_IF_NULL(pIo, "EPOS drive I/O interface not available.");
    return pIo;
}

[[noreturn]] void throwRangeError(const std::string& Message)
{
    logExceptionThrown("std::range_error", Message);
    throw std::range_error(Message);
}

// A null axis is how callers say the device was destroyed during the event: nothing is logged
// then, since the logger belongs to the axis.
void logEventFailure(CEposAxis* pAxis, const char* What)
{
    if (pAxis == nullptr)
        return;
    LOG4CPLUS_ERROR(pAxis->deviceLogger(), "Input event of device " << pAxis->getName() << " failed: " << What);
}

} // namespace

// ---------------------------------------------------------------------------
// CEposDigitalIn

CEposDigitalIn::CEposDigitalIn(CEposAxis* EposAxis)
    : IDigitalInInterface(axisName(EposAxis) + "DigitalIn"), m_pEposDev(EposAxis), m_EposIo(eposIoOf(EposAxis))
{
}

CEposDigitalIn::~CEposDigitalIn()
{
    if (m_EposIo != nullptr)
        m_EposIo->clearDigitalInEventListener(this);
}

void CEposDigitalIn::connectToDevice()
{
    requireIo(m_EposIo)->setDigitalInEventListener(this);
}

bool CEposDigitalIn::isOn(uint8_t Channel) const
{
    // The inputs are read before the channel is checked, so even an out-of-range channel costs a
    // drive read; bits 16 to 31 are always zero, since the drive gives 16 bits.
    const uint32_t Inputs = getInputs();
    return Channel < 32 && ((Inputs >> Channel) & 1u) != 0;
}

uint32_t CEposDigitalIn::getInputs() const
{
    uint16_t States = 0;
    VXL_AXIS_CHECK(requireIo(m_EposIo)->readDigInputs(States));
    return States;
}

uint16_t CEposDigitalIn::getNoOfChannels() const
{
    return DigitalChannels;
}

IDeviceInterface* CEposDigitalIn::device()
{
    return m_pEposDev;
}

void CEposDigitalIn::deviceEvent(int EventId)
{
    // A channel listener may destroy this device (the axis with it): then
    // it is left at once, and a failure goes unlogged by the axis.
    const Kelvo::CDeliverySlot<bool>::CHold Life = m_Life.hold();
    // Runs on the stack's event thread: nothing may leave it.
    try {
        // XOR against the kept inputs gives the changed bits: kept 0b0101 and read 0b0110 give
        // Changed 0b0011, so channels 0 and 1 are emitted. The cache starts at 0, so the first
        // event reports every input that is on.
        const uint16_t Inputs = static_cast<uint16_t>(getInputs());
        const uint16_t Changed = static_cast<uint16_t>(m_InputCache ^ Inputs);
        // Kept before any emit, since the device may already be gone after an emitChannelEvent
        // call.
        m_InputCache = Inputs;
        for (uint16_t Bit = 0; Bit < DigitalChannels; ++Bit) {
            if (((Changed >> Bit) & 1u) == 0)
                continue;
            emitChannelEvent(Bit, EventId);
            if (Life.slotGone())
                return;
        }
    } catch (const std::exception& e) {
        logEventFailure(Life.slotGone() ? nullptr : m_pEposDev, e.what());
    } catch (...) {
        logEventFailure(Life.slotGone() ? nullptr : m_pEposDev, "unknown exception");
    }
}

// ---------------------------------------------------------------------------
// CEposDigitalOut

CEposDigitalOut::CEposDigitalOut(CEposAxis* EposAxis)
    : IDigitalOutInterface(axisName(EposAxis) + "DigitalOut"), m_pEposDev(EposAxis), m_EposIo(eposIoOf(EposAxis))
{
}

CEposDigitalOut::~CEposDigitalOut() = default;

void CEposDigitalOut::writeOutput(uint8_t Channel, bool On)
{
    if (Channel >= getNoOfChannels())
        throwRangeError("EPOS digital output channel index out of range");
    // Channel 3 gives Bit 0x8; masking only that bit leaves the other 15 outputs as the shadow
    // holds them.
    const uint32_t Bit = 1u << Channel;
    writeOutputs(Bit, On ? Bit : 0u);
}

void CEposDigitalOut::writeOutputs(uint32_t OutputMask, uint32_t States)
{
    CDeviceAcessGuard Guard(device());
    initializeShadowRegister();
    // Shadow 0x00F0, mask 0x0003 and states 0x0001 give (0x00F0 & ~0x0003) | 0x0001 = 0x00F1; bits
    // 16 to 31 of mask and states are dropped by the cast.
    const uint16_t New = static_cast<uint16_t>((m_DigOutShadow.load() & ~OutputMask) | (States & OutputMask));
    VXL_AXIS_CHECK(requireIo(m_EposIo)->writeDigOutputs(New));
    // The shadow changes only after the drive accepted the write, so it does not take a value the
    // drive refused.
    m_DigOutShadow = New;
    m_DigOutShadowInitialized = true;
}

uint32_t CEposDigitalOut::readOutputs()
{
    // No device lock here: the atomic shadow is read as the last completed write left it.
    initializeShadowRegister();
    return m_DigOutShadow.load();
}

bool CEposDigitalOut::isOn(uint8_t Channel) const
{
    // The shadow is loaded before the range check, so an invalid channel can still trigger the
    // first drive read.
    initializeShadowRegister();
    if (Channel >= getNoOfChannels())
        throwRangeError("EPOS digital output channel index out of range");
    return ((m_DigOutShadow.load() >> Channel) & 1u) != 0;
}

uint16_t CEposDigitalOut::getNoOfChannels() const
{
    return DigitalChannels;
}

IDeviceInterface* CEposDigitalOut::device()
{
    return m_pEposDev;
}

void CEposDigitalOut::initializeShadowRegister() const
{
    if (m_DigOutShadowInitialized)
        return;
    uint16_t States = 0;
    VXL_AXIS_CHECK(requireIo(m_EposIo)->readDigOutputs(States));
    m_DigOutShadow = States;
    m_DigOutShadowInitialized = true;
}

// ---------------------------------------------------------------------------
// CEposAnalogIn

CEposAnalogIn::CEposAnalogIn(CEposAxis* EposAxis)
    : IAnalogInInterface(axisName(EposAxis) + "AnalogIn"), m_pEposDev(EposAxis), m_EposIo(eposIoOf(EposAxis))
{
}

CEposAnalogIn::~CEposAnalogIn()
{
    if (m_EposIo != nullptr)
        m_EposIo->clearAnalogInEventListener(this);
}

void CEposAnalogIn::connectToDevice()
{
    requireIo(m_EposIo)->setAnalogInEventListener(this);
}

double CEposAnalogIn::readInput(uint8_t Channel)
{
    if (Channel >= getNoOfChannels())
        throwRangeError("EPOS analog input channel index out of range");
    int16_t Value = 0;
    VXL_AXIS_CHECK(requireIo(m_EposIo)->readAnalogIn(Channel, Value));
    return static_cast<double>(Value);
}

uint32_t CEposAnalogIn::readStatus(uint8_t)
{
    return 0;
}

void CEposAnalogIn::startCalibration(uint8_t) {}

uint16_t CEposAnalogIn::getNoOfChannels() const
{
    return AnalogChannels;
}

IDeviceInterface* CEposAnalogIn::device()
{
    return m_pEposDev;
}

void CEposAnalogIn::deviceEvent(int EventId)
{
    // The channel's listener may destroy this device (the axis with it).
    const Kelvo::CDeliverySlot<bool>::CHold Life = m_Life.hold();
    // Runs on the stack's event thread: nothing may leave it.
    try {
        // The drive's event id carries the channel in bits 8 to 15: 0x0101 gives channel 1,
        // reported as channel event 1 whatever the low byte holds.
        emitChannelEvent(static_cast<uint16_t>((EventId >> 8) & 0xFF), 1);
    } catch (const std::exception& e) {
        logEventFailure(Life.slotGone() ? nullptr : m_pEposDev, e.what());
    } catch (...) {
        logEventFailure(Life.slotGone() ? nullptr : m_pEposDev, "unknown exception");
    }
}

Kelvo::CObjDicIndex CEposAnalogIn::channelObjDicIndex(uint8_t Channel)
{
    // Sub-indices count from 1: channel 0 maps to 0x207C sub-index 1 and channel 1 to sub-index 2;
    // no range check is made here.
    return Kelvo::CObjDicIndex(AnalogInObject, static_cast<uint8_t>(Channel + 1));
}

} // namespace Vxl
