/*
 * Implements a digital input channel that reads its state from a digital input device, inverts it
 * by exclusive-or when configured, and relays the device's events to its own listeners after
 * registering as the device's listener for its input. A channel built from a constant value has no
 * device and reports that value. The factory reads the configuration and looks the device up by
 * name.
 */
#include <device/io/DigitalInChannel.h>

#include <common/Exceptions.h>
#include <device/io/ChannelProperties.h>
#include <device/io/DigitalInInterface.h>

namespace Vxl {

tDigitalInChannelNameServer& CDigitalInChannel::NameServer = *new tDigitalInChannelNameServer();

CDigitalInChannel::CDigitalInChannel(const std::string& Name, IDigitalInInterface* pDigInDevice, uint16_t Channel,
                                     bool bInvert)
    : IIoChannelInterface(Name)
    , IRemoteIoChannel(pDigInDevice, Channel)
    , CNameServerRegistrator<CDigitalInChannel*, tDigitalInChannelNameServer>(NameServer, Name, this)
    , m_bInvert(bInvert)
    , m_Value(bInvert)
{
    // The listener registration is undone by releaseChannelEventListener in the destructor.
    pDigInDevice->setChannelEventListener(Channel, this);
    establish();
}

CDigitalInChannel::CDigitalInChannel(IDigitalInInterface* pDigInDevice, uint16_t Channel, bool bInvert)
    : IRemoteIoChannel(pDigInDevice, Channel)
    , m_bInvert(bInvert)
    , m_Value(bInvert)
{
    pDigInDevice->setChannelEventListener(Channel, this);
    establish();
}

CDigitalInChannel::CDigitalInChannel(const bool& value, bool bInvert)
    : m_bInvert(bInvert)
    , m_Value(value)
{
}

CDigitalInChannel::~CDigitalInChannel()
{
    releaseChannelEventListener(this);
    removeFromNameServer();
}

void CDigitalInChannel::deviceEvent(int EventId)
{
    emitEvent(EventId);
}

bool CDigitalInChannel::isOn() const
{
    return readState();
}

bool CDigitalInChannel::readState() const
{
    IIoDeviceInterface* Device = IoInterface();
    if (!Device) {
        return m_Value;
    }
    auto* DigIn = dynamic_cast<IDigitalInInterface*>(Device);
    CNullPointerException::throwIfNull(DigIn, "Digital input channel " + getName() + " has no digital input device");
    // Only the low 8 bits of the channel number reach the device: channel 260 reads input 4.
    // Example: device on and inverted gives false.
    return DigIn->isOn(static_cast<uint8_t>(getChannelNr() & 0xFF)) != m_bInvert;
}

IIoChannelInterface* CDigitalInChannelFactory::createObjectImpl(const boost::property_tree::ptree& Properties)
{
    const std::string DeviceName = Properties.get<std::string>("Device");
    const std::string ChannelName = channelNameFromProperties(Properties);
    const uint16_t ChannelNo = ChannelProperties::readChannelNo(Properties);
    // An absent Inverted key means not inverted.
    const bool Inverted = ChannelProperties::readFlag(Properties, "Inverted");
    IDigitalInInterface* Device = IDigitalInInterface::NameServer.getObject(DeviceName);
    return new CDigitalInChannel(ChannelName, Device, ChannelNo, Inverted);
}

} // namespace Vxl
