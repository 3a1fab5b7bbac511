#pragma once
// Simulated buffered analog input of 8 channels: a thread of its own
// produces, every 200 ms, one block of noisy samples per channel at the
// configured rate, stamps it, hands each channel's block to that channel's
// sample buffer and tells every channel listener that new values are there.
#include <device/io/BufferedAnalogIn.h>
#include <driver/sim/AnalogIn/SimAnalogInInterface.h>
#include <driver/sim/SimDeviceFactory.h>
#include <driver/sim/SimDeviceInterface.h>

#include <cstdint>
#include <memory>
#include <string>

namespace Vxl {

class CBufferedSimAnalogInPrivate;
class CBufferedSimAnalogInDevicePrivate;

class CBufferedSimAnalogIn : public IBufferedAnalogInInterface, public ISimAnalogInInterface {
public:
    // Registers under Name on both analog-input name servers. Device is not
    // owned; its device-access lock guards the acquisition.
    CBufferedSimAnalogIn(const std::string& Name, IDeviceInterface* Device);
    // Stops a running acquisition first.
    ~CBufferedSimAnalogIn() override;

    // The last sample of the channel's current block; before the first
    // block CDeviceAccessException.
    double readInput(uint8_t Channel) override;
    // A null buffer throws CNullPointerException.
    void setBuffer(std::shared_ptr<ISampleBufferInterface> Buffer, uint8_t Channel) override;
    std::shared_ptr<ISampleBufferInterface> buffer(uint8_t Channel) const override;
    int64_t samplesPerChannel() const override;
    const tSampleTimePoint& timeStamp() const override;
    // Only a CLinearScaling is taken (held, not owned); null or another kind
    // keeps the current one.
    void setInputScaling(uint8_t Channel, IScalingInterface* Scaling) override;
    // An unordered or non-finite range throws COutOfRangeException.
    void setChannelRange(uint8_t Channel, CDoubleRange Range) override;
    const CBufferedAnalogInDeviceFlags& flags() const override;
    // A rate outside sampleRateRange_Hz() throws COutOfRangeException and
    // changes nothing; a running acquisition restarts with the new rate.
    void setSampleRate_Hz(double SampleRate_Hz) override;
    double sampleRate_Hz() const override;
    CDoubleRange sampleRateRange_Hz() const override;
    // Stores the value clamped into the channel's range; no event.
    void setSimulatedInput(uint8_t Channel, double Value) override;
    // Channel0..Channel7 below "AnalogInValues"; no event.
    void setInputsFromProperties(const boost::property_tree::ptree& Properties) override;
    uint16_t getNoOfChannels() const override;
    IDeviceInterface* device() override;
    // Waits for an emission under way, so that no listener it took is
    // called after the slot has been changed.
    void setChannelEventListener(uint16_t Channel, Kelvo::IEventListener* Listener) override;

    // Reseeds the generator and starts the acquisition thread; nothing when
    // it runs already.
    void startDataAquisition();
    // Ends the acquisition thread and waits for it; nothing when stopped.
    // Must not be called with the device-access lock held.
    void stopDataAquisition();

private:
    friend class CBufferedSimAnalogInPrivate;
    CBufferedSimAnalogInPrivate* d_ptr;
};

class CBufferedSimAnalogInDevice : public CSimDeviceInterface, public CBufferedSimAnalogIn {
public:
    explicit CBufferedSimAnalogInDevice(const std::string& Name);
    ~CBufferedSimAnalogInDevice() override;

    // Starts the acquisition; no connection check.
    void connectToDevice() override;
    void disconnectFromDevice() override;

private:
    CBufferedSimAnalogInDevicePrivate* d_ptr;
};

class CBufferedSimAnalogInDeviceFactory : public CSimDeviceFactory {
public:
    std::string getTypeName() const override;
    IDeviceInterface* createSimDevice(const std::string& Name) override;
};

} // namespace Vxl
