/*
 * Adapts I/O channels and pumps to the loop's input and output interfaces. CAnalogChannelLoopIn
 * keeps the last input value, refreshed either by the channel's events or by a read when no event
 * came. It also forgets its channel when that channel signals destruction. The output elements
 * pass each value through CNonFiniteFilter before writing. The single-channel elements write an
 * analog value, an on/off state, a PWM duty cycle or a clamped pump flow. The two-quadrant
 * elements write a digital pattern chosen by the value's sign and then the magnitude to their
 * channel.
 */
#include <driver/local/controller/LoopElements.h>

#include <device/io/AnalogInChannel.h>
#include <device/io/AnalogOutChannel.h>
#include <device/io/DigitalOutChannel.h>
#include <device/io/DigitalOutInterface.h>
#include <device/pump/IPumpInterface.h>

#include <common/Exceptions.h>

#include <boost/property_tree/ptree.hpp>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <cmath>
#include <stdexcept>

namespace Vxl {

bool CNonFiniteFilter::accept(double Value, const char* ElementType)
{
    // Any finite value ends a run of non-finite ones, so the next NaN or infinity is warned about
    // again.
    if (std::isfinite(Value)) {
        m_InRun = false;
        return true;
    }
    // Only the first value of a run is logged: for NaN, NaN, 5, inf, there are two warnings and
    // two writes dropped besides.
    if (!m_InRun) {
        m_InRun = true;
        LOG4CPLUS_WARN(log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("LocalLogger")),
                       ElementType << ": control value " << Value << " not written");
    }
    return false;
}

// CAnalogChannelLoopIn

CAnalogChannelLoopIn::CAnalogChannelLoopIn(CAnalogInChannel* Channel)
    : m_Channel(nullptr), m_FilteredInputValue(0.0), m_EventSinceRead(false)
{
    // A null channel leaves the element detached; channel() then throws on the first read or init.
    if (Channel) {
        setAnalogInputChannel(Channel);
    }
}

CAnalogChannelLoopIn::CAnalogChannelLoopIn(const boost::property_tree::ptree& Properties)
    : CAnalogChannelLoopIn(CAnalogInChannel::NameServer.getObject(Properties.get<std::string>("Channel")))
{
}

CAnalogChannelLoopIn::~CAnalogChannelLoopIn()
{
    detach();
}

void CAnalogChannelLoopIn::detach()
{
    // The pointer is taken and cleared under the lock, so a concurrent deviceEvent sees null and
    // skips its read; the listener is removed after the guard is released.
    CAnalogInChannel* Channel = nullptr;
    {
        Kelvo::CGuard Guard(m_AnalogValueAccessLock);
        Channel = m_Channel;
        m_Channel = nullptr;
        m_ChannelDestroyed.disconnect();
    }
    if (Channel) {
        Channel->removeEventListener(this);
    }
}

void CAnalogChannelLoopIn::setAnalogInputChannel(CAnalogInChannel* Channel)
{
    // Detaching first drops the previous channel's listener and destroyed connection, so an
    // element is attached to at most one channel.
    detach();
    if (!Channel) {
        return;
    }
    Kelvo::CGuard Guard(m_AnalogValueAccessLock);
    m_Channel = Channel;
    // The channel may die first (the environment releases channels in name
    // order): then the element forgets it.
    m_ChannelDestroyed = Channel->destroyed().connect([this] {
        Kelvo::CGuard Guard(m_AnalogValueAccessLock);
        m_Channel = nullptr;
    });
    // Registered last, after m_Channel is set, so an event arriving now finds the channel.
    Channel->addEventListener(this);
}

CAnalogInChannel* CAnalogChannelLoopIn::channel()
{
    // Also reached after the channel's destroyed signal has cleared m_Channel.
    if (!m_Channel) {
        const std::string Message = "Loop input Vxl::CAnalogChannelLoopIn has no analog input channel";
        logExceptionThrown("std::logic_error", Message);
        throw std::logic_error(Message);
    }
    return m_Channel;
}

double CAnalogChannelLoopIn::readInputValue()
{
    Kelvo::CGuard Guard(m_AnalogValueAccessLock);
    // A value taken by deviceEvent since the last read is returned as it is. Otherwise the channel
    // is read now. Either way the flag is cleared, so two reads without an event read the channel
    // twice.
    if (!m_EventSinceRead) {
        m_FilteredInputValue = channel()->readInput();
    }
    m_EventSinceRead = false;
    return m_FilteredInputValue;
}

void CAnalogChannelLoopIn::init()
{
    Kelvo::CGuard Guard(m_AnalogValueAccessLock);
    // Seeds the cached value without touching the event flag.
    m_FilteredInputValue = channel()->readInput();
}

void CAnalogChannelLoopIn::deviceEvent(int EventId)
{
    if (EventId != 1) {
        return;
    }
    try {
        Kelvo::CGuard Guard(m_AnalogValueAccessLock);
        // The destroyed handler may have cleared the channel; then the event is ignored.
        if (m_Channel) {
            m_FilteredInputValue = m_Channel->readInput();
            m_EventSinceRead = true;
        }
    } catch (const std::exception& Error) {
        // The emitter's thread is not ours to fail: the next read reads the
        // channel again.
        LOG4CPLUS_WARN(log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("LocalLogger")),
                       "Vxl::CAnalogChannelLoopIn: reading the channel on its event failed: " << Error.what());
    }
}

// CAbstractTwoQuadrantLoopOut

CAbstractTwoQuadrantLoopOut::CAbstractTwoQuadrantLoopOut(const boost::property_tree::ptree& Properties)
    : m_IoDevice(IDigitalOutInterface::NameServer.getObject(Properties.get<std::string>("DigitalOut.<xmlattr>.Device"))),
      m_OutputMask(0),
      m_NegativeValueState(intFromHexString(Properties.get<std::string>("DigitalOut.<xmlattr>.Negative"))),
      m_PositiveValueState(intFromHexString(Properties.get<std::string>("DigitalOut.<xmlattr>.Positive"))),
      m_DigOutStateCache(0),
      m_DigOutWritten(false)
{
    // The mask covers the bits of both patterns, so writeOutputs changes only those bits. With
    // Negative 0x2 and Positive 0x1, the mask is 0x3.
    m_OutputMask = m_NegativeValueState | m_PositiveValueState;
}

CAbstractTwoQuadrantLoopOut::~CAbstractTwoQuadrantLoopOut() = default;

void CAbstractTwoQuadrantLoopOut::init() {}

uint32_t CAbstractTwoQuadrantLoopOut::intFromHexString(const std::string& Text)
{
    size_t Position = 0;
    // The 0x or 0X prefix is optional: "1F" and "0x1F" both give 31.
    if (Text.size() >= 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X')) {
        Position = 2;
    }
    uint64_t Value = 0;
    for (; Position < Text.size(); ++Position) {
        const char C = Text[Position];
        unsigned Digit;
        if (C >= '0' && C <= '9') {
            Digit = static_cast<unsigned>(C - '0');
        } else if (C >= 'a' && C <= 'f') {
            Digit = static_cast<unsigned>(C - 'a' + 10);
        } else if (C >= 'A' && C <= 'F') {
            Digit = static_cast<unsigned>(C - 'A' + 10);
        } else {
            // Parsing stops at the first non-hex character and keeps what came before: "12G" gives
            // 18, and "" gives 0.
            break;
        }
        Value = Value * 16 + Digit;
        // Values above 32 bits saturate: "1FFFFFFFF" gives 0xFFFFFFFF.
        if (Value > 0xFFFFFFFFu) {
            return 0xFFFFFFFFu;
        }
    }
    return static_cast<uint32_t>(Value);
}

void CAbstractTwoQuadrantLoopOut::writeDigitalOut(double Value)
{
    // Zero counts as negative, so 0.0 selects the negative pattern.
    const uint32_t Pattern = Value > 0.0 ? m_PositiveValueState : m_NegativeValueState;
    // The device is written on the first call and then only when the pattern changes, so a steady
    // sign costs no writes.
    if (!m_DigOutWritten || Pattern != m_DigOutStateCache) {
        m_IoDevice->writeOutputs(m_OutputMask, Pattern);
        m_DigOutStateCache = Pattern;
        m_DigOutWritten = true;
    }
}

void CAbstractTwoQuadrantLoopOut::writeOutputValue(double Value)
{
    // A non-finite value writes neither the pattern nor the magnitude.
    if (!m_NonFinite.accept(Value, "Two-quadrant loop output")) {
        return;
    }
    writeDigitalOut(Value);
    // The sign is carried only by the digital pattern: -30 selects the negative pattern and writes
    // 30.
    writeOuputChannel(std::fabs(Value));
}

CAnalogTwoQuadrantLoopOut::CAnalogTwoQuadrantLoopOut(const boost::property_tree::ptree& Properties)
    : CAbstractTwoQuadrantLoopOut(Properties),
      m_Channel(CAnalogOutChannel::NameServer.getObject(Properties.get<std::string>("Channel")))
{
}

void CAnalogTwoQuadrantLoopOut::writeOuputChannel(double Magnitude)
{
    m_Channel->safeWriteOutput(Magnitude);
}

CPWMTwoQuadrantLoopOut::CPWMTwoQuadrantLoopOut(const boost::property_tree::ptree& Properties)
    : CAbstractTwoQuadrantLoopOut(Properties),
      m_Channel(CDigitalOutChannel::NameServer.getObject(Properties.get<std::string>("Channel")))
{
}

void CPWMTwoQuadrantLoopOut::init()
{
    m_Channel->setPWMMode(true);
}

void CPWMTwoQuadrantLoopOut::writeOuputChannel(double Magnitude)
{
    // Magnitudes are clamped to 0..100 as whole percent: 130 gives 100 and 42.7 gives 42.
    m_Channel->safeWritePWMDutyCycle(CPWMLoopOut::dutyCycleOf(Magnitude));
}

// Single-channel outputs

CAnalogChannelLoopOut::CAnalogChannelLoopOut(CAnalogOutChannel* Channel) : m_Channel(Channel) {}

CAnalogChannelLoopOut::CAnalogChannelLoopOut(const boost::property_tree::ptree& Properties)
    : m_Channel(CAnalogOutChannel::NameServer.getObject(Properties.get<std::string>("Channel")))
{
}

void CAnalogChannelLoopOut::setAnalogOutputChannel(CAnalogOutChannel* Channel)
{
    m_Channel = Channel;
}

void CAnalogChannelLoopOut::writeOutputValue(double Value)
{
    // Non-finite values are dropped before the null check, so they never throw, even on an element
    // without a channel.
    if (m_NonFinite.accept(Value, "Vxl::CAnalogChannelLoopOut")) {
        CNullPointerException::throwIfNull(m_Channel, "Loop output Vxl::CAnalogChannelLoopOut has no channel");
        m_Channel->safeWriteOutput(Value);
    }
}

void CAnalogChannelLoopOut::init() {}

CDigitalChannelLoopOut::CDigitalChannelLoopOut(CDigitalOutChannel* Channel) : m_Channel(Channel) {}

CDigitalChannelLoopOut::CDigitalChannelLoopOut(const boost::property_tree::ptree& Properties)
    : m_Channel(CDigitalOutChannel::NameServer.getObject(Properties.get<std::string>("Channel")))
{
}

void CDigitalChannelLoopOut::writeOutputValue(double Value)
{
    if (m_NonFinite.accept(Value, "Vxl::CDigitalChannelLoopOut")) {
        CNullPointerException::throwIfNull(m_Channel, "Loop output Vxl::CDigitalChannelLoopOut has no channel");
        // Any nonzero value switches on, including negative ones.
        m_Channel->writeOn(Value != 0.0);
    }
}

void CDigitalChannelLoopOut::init() {}

CPWMLoopOut::CPWMLoopOut(CDigitalOutChannel* Channel) : m_Channel(Channel) {}

CPWMLoopOut::CPWMLoopOut(const boost::property_tree::ptree& Properties)
    : m_Channel(CDigitalOutChannel::NameServer.getObject(Properties.get<std::string>("Channel")))
{
}

void CPWMLoopOut::writeOutputValue(double Value)
{
    if (m_NonFinite.accept(Value, "Vxl::CPWMLoopOut")) {
        CNullPointerException::throwIfNull(m_Channel, "Loop output Vxl::CPWMLoopOut has no channel");
        m_Channel->safeWritePWMDutyCycle(CPWMLoopOut::dutyCycleOf(Value));
    }
}

uint32_t CPWMLoopOut::dutyCycleOf(double Value)
{
    // Zero, negatives and NaN all give 0, because the comparison with NaN is false.
    if (!(Value > 0.0)) {
        return 0;
    }
    // The fraction is truncated rather than rounded: 99.9 gives 99.
    return Value >= 100.0 ? 100u : static_cast<uint32_t>(Value);
}

void CPWMLoopOut::init()
{
    CNullPointerException::throwIfNull(m_Channel, "Loop output Vxl::CPWMLoopOut has no channel");
    m_Channel->setPWMMode(true);
}

CPumpLoopOut::CPumpLoopOut(IPumpInterface* Pump) : m_Pump(Pump) {}

CPumpLoopOut::CPumpLoopOut(const boost::property_tree::ptree& Properties)
    : m_Pump(IPumpInterface::NameServer.getObject(Properties.get<std::string>("Pump")))
{
}

void CPumpLoopOut::writeOutputValue(double Value)
{
    if (!m_NonFinite.accept(Value, "Vxl::CPumpLoopOut")) {
        return;
    }
    CNullPointerException::throwIfNull(m_Pump, "Loop output Vxl::CPumpLoopOut has no pump");
    // The flow is clamped symmetrically to the pump's maximum: with a maximum of 5, a value of -7
    // becomes -5 and a value of 3 passes unchanged.
    const double Maximum = m_Pump->maximumFlow();
    double Flow = Value;
    if (Flow > Maximum) {
        Flow = Maximum;
    }
    if (Flow < -Maximum) {
        Flow = -Maximum;
    }
    m_Pump->generateFlow(Flow);
}

// Factories

std::string CAnalogChannelLoopInFactory::getTypeName() const
{
    // Each getTypeName returns the string that a configuration's Type must match to select this
    // factory.
    return "Vxl::CAnalogChannelLoopIn";
}

ILoopIn* CAnalogChannelLoopInFactory::createObjectImpl(const boost::property_tree::ptree& Properties)
{
    return new CAnalogChannelLoopIn(Properties);
}

std::string CAnalogChannelLoopOutFactory::getTypeName() const
{
    return "Vxl::CAnalogChannelLoopOut";
}

ILoopOut* CAnalogChannelLoopOutFactory::createObjectImpl(const boost::property_tree::ptree& Properties)
{
    return new CAnalogChannelLoopOut(Properties);
}

std::string CPWMLoopOutFactory::getTypeName() const
{
    return "Vxl::CPWMLoopOut";
}

ILoopOut* CPWMLoopOutFactory::createObjectImpl(const boost::property_tree::ptree& Properties)
{
    return new CPWMLoopOut(Properties);
}

std::string CDigitalChannelLoopOutFactory::getTypeName() const
{
    return "Vxl::CDigitalChannelLoopOut";
}

ILoopOut* CDigitalChannelLoopOutFactory::createObjectImpl(const boost::property_tree::ptree& Properties)
{
    return new CDigitalChannelLoopOut(Properties);
}

std::string CAnalogTwoQuadrantLoopOutFactory::getTypeName() const
{
    return "Vxl::CAnalogTwoQuadrantLoopOut";
}

ILoopOut* CAnalogTwoQuadrantLoopOutFactory::createObjectImpl(const boost::property_tree::ptree& Properties)
{
    return new CAnalogTwoQuadrantLoopOut(Properties);
}

std::string CPWMTwoQuadrantLoopOutFactory::getTypeName() const
{
    return "Vxl::CPWMTwoQuadrantLoopOut";
}

ILoopOut* CPWMTwoQuadrantLoopOutFactory::createObjectImpl(const boost::property_tree::ptree& Properties)
{
    return new CPWMTwoQuadrantLoopOut(Properties);
}

std::string CPumpLoopOutFactory::getTypeName() const
{
    return "Vxl::CPumpLoopOut";
}

ILoopOut* CPumpLoopOutFactory::createObjectImpl(const boost::property_tree::ptree& Properties)
{
    return new CPumpLoopOut(Properties);
}

} // namespace Vxl
