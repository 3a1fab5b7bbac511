#pragma once
// Channel object that fronts one input of an analog input device: raw value,
// then input filter, then scaling. And its factory.
#include <common/NameServerRegistrator.h>
#include <core/IIoChannelFactory.h>
#include <core/IIoChannelInterface.h>
#include <device/io/AnalogInInterface.h>
#include <device/io/IoDeviceInterface.h>
#include <device/io/Scalable.h>
#include <kelvo/EventListener.h>

#include <cstdint>
#include <string>

namespace Vxl {

class IAnalogInFilterInterface;
class CAnalogInChannel;
typedef CNameServer<CAnalogInChannel*> tAnalogInChannelNameServer;

class CAnalogInChannel : public IIoChannelInterface,
                         public IRemoteIoChannel,
                         public IScalable,
                         public CNameServerRegistrator<CAnalogInChannel*, tAnalogInChannelNameServer>,
                         public Kelvo::IEventListener {
public:
    // All named analog input channels; lives as long as the process.
    static tAnalogInChannelNameServer& NameServer;

    // Unnamed channel on input ChannelNr of the device (which must not be null).
    CAnalogInChannel(IAnalogInInterface* pAnalogInDevice, uint16_t ChannelNr);
    // Named channel; a taken name throws CConfigurationException and leaves
    // no trace.
    CAnalogInChannel(const std::string& Name, IAnalogInInterface* pAnalogInDevice, uint16_t ChannelNr);
    ~CAnalogInChannel() override;

    // Stores the tree, then installs Filter, the default scaling from
    // ScalingFactor and ScalingOffset (both), then the one Scaling describes;
    // a failing step skips the later ones.
    void setProperties(const boost::property_tree::ptree& Properties) override;
    // The device's value for the channel (low 8 bits of its number).
    virtual double readRawDeviceInput();
    // Raw value through the filter, then scaled.
    virtual double readInput();
    virtual uint32_t readStatus();
    virtual void startCalibration();
    // Makes the default scaling current again and reconfigures it from the
    // stored tree.
    void resetDefaultScaling() override;
    // Forwards the device's event id unchanged to the channel's listeners.
    void deviceEvent(int EventId) override;

    // Takes ownership of Filter (null throws CNullPointerException) and
    // deletes the previous one; the filter already held changes nothing.
    void setFilter(IAnalogInFilterInterface* Filter);
    // Back to a pass-through filter.
    void clearFilter();
    IAnalogInInterface* analogInDevice() const;

protected:
    uint8_t deviceChannel() const { return static_cast<uint8_t>(getChannelNr() & 0xFF); }
    IAnalogInInterface* requireAnalogInDevice() const;

    IAnalogInFilterInterface* m_Filter;

private:
    // The device as given to the constructor, valid while IoInterface() is
    // not null (the device clears that when it is destroyed); spares the
    // run-time cast on every reading.
    IAnalogInInterface* m_pAnalogInDevice;
};

class CAnalogInChannelFactory : public IIoChannelFactory {
public:
    std::string getTypeName() const override { return "Vxl::CAnalogInChannel"; }
    // Reads Device, the channel name and ChannelNo in this order, looks the
    // device up among the analog input devices and builds the channel with
    // createAnalogInChannel.
    IIoChannelInterface* createObjectImpl(const boost::property_tree::ptree& Properties) override;
    virtual CAnalogInChannel* createAnalogInChannel(const std::string& Name, IAnalogInInterface* Device,
                                                    uint16_t ChannelNr);
};

} // namespace Vxl
