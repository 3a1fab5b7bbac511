#pragma once
// Channel object that fronts one output of a digital output device,
// optionally inverted and optionally driven as a software PWM, and its
// factory.
#include <common/NameServerRegistrator.h>
#include <core/IIoChannelFactory.h>
#include <core/IIoChannelInterface.h>
#include <device/io/DigitalOutInterface.h>
#include <device/io/IoDeviceInterface.h>
#include <kelvo/EventListener.h>

#include <cstdint>
#include <string>

namespace Vxl {

class CDigitalOutPWMTimer;
class CDigitalOutChannel;
typedef CNameServer<CDigitalOutChannel*> tDigitalOutChannelNameServer;

class CDigitalOutChannel : public IIoChannelInterface,
                           public IRemoteIoChannel,
                           public CNameServerRegistrator<CDigitalOutChannel*, tDigitalOutChannelNameServer>,
                           public Kelvo::IEventListener {
public:
    // All named digital output channels; lives as long as the process.
    static tDigitalOutChannelNameServer& NameServer;

    // Named channel on output ChannelNr of the device (which must not be
    // null); a taken name throws CConfigurationException and leaves no trace.
    CDigitalOutChannel(const std::string& Name, IDigitalOutInterface* pDigOutDevice, uint16_t ChannelNr,
                       bool bInvert);
    // The same without a name and without name-server registration.
    CDigitalOutChannel(IDigitalOutInterface* pDigOutDevice, uint16_t ChannelNr, bool bInvert);
    ~CDigitalOutChannel() override;

    // Reads PWMCycleDuration_ms (100) and PWMOnDuration_ms (0), then stores
    // the tree. Writes nothing to the output.
    void setProperties(const boost::property_tree::ptree& Properties) override;
    // Writes On exclusive-or the inversion; takes no lock and leaves PWM
    // mode alone (the next PWM switch overwrites it).
    virtual void writeOn(bool On);
    virtual bool isOn() const;
    // The device as a digital output device; null without one.
    virtual IDigitalOutInterface* digitalOutInterface() const;
    IDigitalOutInterface* IoInterface() const override;
    // Forwards the device's event id unchanged to the channel's listeners.
    void deviceEvent(int EventId) override;

    // PWM operations; each holds the device-access lock of the channel's
    // device while it works.
    void setPWMCycleDuration(uint32_t PWMCycleDuration_ms);
    void setPWMOnDuration(uint32_t PWMOnDuration_ms);
    void setPWMDutyCycle(uint32_t DutyCycle);
    void safeWritePWMDutyCycle(uint32_t DutyCycle);
    void setPWMMode(bool Enabled);
    bool pwmModeActive() const;
    void pulse(uint32_t Duration_ms, uint32_t PulseCount, uint32_t Distance_ms);

private:
    template <class Operation>
    auto underDeviceLock(Operation Op) const -> decltype(Op());

    bool m_bInvert;
    CDigitalOutPWMTimer* m_PWMTimer;
};

class CDigitalOutChannelFactory : public IIoChannelFactory {
public:
    std::string getTypeName() const override { return "Vxl::CDigitalOutChannel"; }
    // Reads Device, the channel name, ChannelNo and Inverted in this order,
    // then looks the device up among the digital output devices.
    IIoChannelInterface* createObjectImpl(const boost::property_tree::ptree& Properties) override;
};

} // namespace Vxl
