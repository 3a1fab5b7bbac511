/*
 * Simulates digital inputs as one atomic 32-bit word, bit n being channel n. Reads (isOn,
 * getInputs) first make the connection check of the simulated bus the owning device sits on; the
 * setters make none, so inputs can be set while disconnected. setOn changes one bit atomically and
 * then emits an input-changed event. CSimDigitalInDevice is device and input in one object and
 * passes itself as the owning device.
 */
#include <driver/sim/DigitalIn/SimDigitalIn.h>

#include <driver/sim/Bus/SimBus.h>

#include <common/Exceptions.h>

#include <boost/property_tree/ptree.hpp>

#include <sstream>
#include <stdexcept>

namespace Vxl {

namespace {

// Bit of a channel; channels beyond the word select no bit.
uint32_t channelBit(uint8_t Channel)
{
    // Shifting a 32-bit value by 32 or more is undefined, so such channels get no bit. Example:
    // channel 3 gives 0x8, channel 40 gives 0.
    return Channel < 32 ? (uint32_t(1) << Channel) : 0;
}

} // namespace

CSimDigitalIn::CSimDigitalIn(const std::string& Name, IDeviceInterface* Device)
    : IDigitalInInterface(Name), m_Device(Device), m_SimulatedInputs(0)
{
}

CSimDigitalIn::~CSimDigitalIn() = default;

bool CSimDigitalIn::isOn(uint8_t Channel) const
{
    // Without an owning device the check gets a null bus and an empty name.
    CSimBus::checkConnection(simBus(), m_Device ? m_Device->getName() : std::string());
    const uint16_t Count = getNoOfChannels();
    if (Channel >= Count) {
        std::ostringstream Message;
        Message << "Digital input channel " << unsigned(Channel) << " out of range (" << Count << ")";
        logExceptionThrown("std::out_of_range", Message.str());
        throw std::out_of_range(Message.str());
    }
    // One atomic load, so the bit is read from a whole word even while a setter runs.
    return (m_SimulatedInputs.load() & channelBit(Channel)) != 0;
}

uint32_t CSimDigitalIn::getInputs() const
{
    CSimBus::checkConnection(simBus(), m_Device ? m_Device->getName() : std::string());
    return m_SimulatedInputs.load();
}

uint16_t CSimDigitalIn::getNoOfChannels() const
{
    return 32;
}

IDeviceInterface* CSimDigitalIn::device()
{
    return m_Device;
}

void CSimDigitalIn::setInputs(uint32_t Inputs)
{
    m_SimulatedInputs = Inputs;
}

void CSimDigitalIn::setOn(uint8_t Channel, bool On)
{
    const uint32_t Bit = channelBit(Channel);
    if (On) {
        // fetch_or and fetch_and change just this bit atomically, so concurrent setOn calls on
        // other channels are not lost; the event follows every call, also when the bit already had
        // that state.
        m_SimulatedInputs.fetch_or(Bit);
    } else {
        m_SimulatedInputs.fetch_and(~Bit);
    }
    emitChannelEvent(Channel, IRemoteIoChannel::EVENT_INPUT_CHANGED);
}

void CSimDigitalIn::setInputsFromProperties(const boost::property_tree::ptree& Properties)
{
    // The default "0x0" makes an absent key give 0.
    setInputs(parseInputStates(Properties.get<std::string>("DigitalInStates", "0x0")));
}

uint32_t CSimDigitalIn::parseInputStates(const std::string& Text)
{
    // Formatted input leaves 0 when no number begins the text and the
    // largest value when the number does not fit.
    std::istringstream Stream(Text);
    uint32_t Value = 0;
    // With std::hex, "0x5" gives 5 and "ff" gives 255; the 0x prefix is optional.
    Stream >> std::hex >> Value;
    return Value;
}

CSimBus* CSimDigitalIn::simBus() const
{
    // Null when there is no owning device or its bus is not a CSimBus.
    return m_Device ? dynamic_cast<CSimBus*>(m_Device->getBus().get()) : nullptr;
}

// CSimDeviceInterface is the first base, so it is built before CSimDigitalIn stores the this
// pointer as its device.
CSimDigitalInDevice::CSimDigitalInDevice(const std::string& Name)
    : CSimDeviceInterface(Name), CSimDigitalIn(Name, this)
{
}

CSimDigitalInDevice::~CSimDigitalInDevice() = default;

std::string CSimDigitalInDeviceFactory::getTypeName() const
{
    return "Vxl::CSimDigitalInDevice";
}

IDeviceInterface* CSimDigitalInDeviceFactory::createSimDevice(const std::string& Name)
{
    return new CSimDigitalInDevice(Name);
}

} // namespace Vxl
