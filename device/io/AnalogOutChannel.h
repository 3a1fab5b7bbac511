#pragma once
// Channel object that fronts one output of an analog output device: scaled
// values checked against a raw range, written while the channel is on, and
// the last value remembered. And its factory.
#include <atomic>
#include <common/NameServerRegistrator.h>
#include <core/IIoChannelFactory.h>
#include <core/IIoChannelInterface.h>
#include <device/io/AnalogOutInterface.h>
#include <device/io/IoDeviceInterface.h>
#include <device/io/Scalable.h>

#include <cstdint>
#include <string>

namespace Vxl {

class CAnalogOutChannel;
typedef CNameServer<CAnalogOutChannel*> tAnalogOutChannelNameServer;

class CAnalogOutChannel : public IIoChannelInterface,
                          public IRemoteIoChannel,
                          public IScalable,
                          public CNameServerRegistrator<CAnalogOutChannel*, tAnalogOutChannelNameServer> {
public:
    // All named analog output channels; lives as long as the process.
    static tAnalogOutChannelNameServer& NameServer;

    // Named channel on output ChannelNr of the device (which must not be
    // null); a taken name throws CConfigurationException and leaves no trace.
    CAnalogOutChannel(const std::string& Name, IAnalogOutInterface* pAnalogOutDevice, uint16_t ChannelNr);
    ~CAnalogOutChannel() override;

    // Takes the output's value and on-state from the device; no event.
    void connectToDevice() override;
    // Stores the tree, configures the current scaling from it and sets both
    // limits (OutputValueMax, else the largest double; OutputValueMin, else 0).
    void setProperties(const boost::property_tree::ptree& Properties) override;
    // Scaled value: checked against the raw limits (1e-5 relative tolerance,
    // never clipped; NaN and infinities refused), written while the channel
    // is on, cached and announced with EVENT_VALUE_CHANGED.
    virtual void writeOutput(double fValue);
    // The last value accepted, without asking the device.
    virtual double getOutputValue() const;
    void resetDefaultScaling() override;

    // Limits fValue to the scaled range and writes it; NaN passes on (and is
    // refused by writeOutput).
    void safeWriteOutput(double fValue);
    double maxOutputValue() const;
    double minOutputValue() const;
    // Writes the cached value (on) or 0 (off), switches the device output and
    // announces EVENT_ON_STATE_CHANGED, also when the state is unchanged.
    void setOn(bool On);
    bool isOn() const;
    IAnalogOutInterface* analogOutDevice() const;
    // For drivers that learn the output's state from the device; no lock.
    void updateCache(bool On, double UnscaledValue, bool EmitChangeEvent);

protected:
    void writeUnscaledOutput(double UnscaledValue);

private:
    IAnalogOutInterface* requireAnalogOutDevice() const;
    IDeviceInterface* requireDevice() const;
    [[noreturn]] void throwOutOfRange(double fValue, const char* Relation) const;

    // Written by a control loop's thread, read by the application.
    std::atomic<double> m_fScaledOutCache;
    double m_OutputValueMax;
    double m_OutputValueMin;
    bool m_On;
};

class CAnalogOutChannelFactory : public IIoChannelFactory {
public:
    std::string getTypeName() const override { return "Vxl::CAnalogOutChannel"; }
    // Reads Device, the channel name and ChannelNo in this order, then looks
    // the device up among the analog output devices.
    IIoChannelInterface* createObjectImpl(const boost::property_tree::ptree& Properties) override;
};

} // namespace Vxl
