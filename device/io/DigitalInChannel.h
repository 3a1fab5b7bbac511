#pragma once
// Channel object that fronts one input of a digital input device, optionally
// inverted, and its factory.
#include <common/NameServerRegistrator.h>
#include <core/IIoChannelFactory.h>
#include <core/IIoChannelInterface.h>
#include <device/io/IoDeviceInterface.h>
#include <kelvo/EventListener.h>

#include <cstdint>
#include <string>

namespace Vxl {

class IDigitalInInterface;
class CDigitalInChannel;
typedef CNameServer<CDigitalInChannel*> tDigitalInChannelNameServer;

class CDigitalInChannel : public IIoChannelInterface,
                          public IRemoteIoChannel,
                          public CNameServerRegistrator<CDigitalInChannel*, tDigitalInChannelNameServer>,
                          public Kelvo::IEventListener {
public:
    // All named digital input channels; lives as long as the process.
    static tDigitalInChannelNameServer& NameServer;

    // Named channel on input Channel of the device (which must not be null);
    // a taken name throws CConfigurationException and leaves no trace.
    CDigitalInChannel(const std::string& Name, IDigitalInInterface* pDigInDevice, uint16_t Channel, bool bInvert);
    // The same without a name and without name-server registration.
    CDigitalInChannel(IDigitalInInterface* pDigInDevice, uint16_t Channel, bool bInvert);
    // A channel without a device that always reports value.
    CDigitalInChannel(const bool& value, bool bInvert);
    ~CDigitalInChannel() override;

    // Forwards the device's event id unchanged to the channel's listeners.
    void deviceEvent(int EventId) override;

    // The device's state of the input exclusive-or the inversion; a channel
    // without a device reports its constant value.
    bool isOn() const;
    bool isInverted() const { return m_bInvert; }

protected:
    bool readState() const;

private:
    bool m_bInvert;
    bool m_Value;
};

class CDigitalInChannelFactory : public IIoChannelFactory {
public:
    std::string getTypeName() const override { return "Vxl::CDigitalInChannel"; }
    // Reads Device, the channel name, ChannelNo and Inverted in this order,
    // then looks the device up among the digital input devices.
    IIoChannelInterface* createObjectImpl(const boost::property_tree::ptree& Properties) override;
};

} // namespace Vxl
