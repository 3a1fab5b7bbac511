#pragma once
// Buffered analog input: a device that samples its inputs by itself and
// hands each channel's blocks to a sample buffer, and the analog input
// channel for it, which hands its scaling to the device instead of applying
// it.
#include <common/NameServerRegistrator.h>
#include <common/ScalingInterface.h>
#include <device/controller/ValueRange.h>
#include <device/io/AnalogInChannel.h>
#include <device/io/AnalogInInterface.h>
#include <device/io/SampleBuffer.h>
#include <kelvo/HasFlags.h>

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace Vxl {

class IBufferedAnalogInInterface;
class CBufferedAnalogInChannel;
typedef CNameServer<IBufferedAnalogInInterface*> tBufferedAnalogInNameServer;
typedef CNameServer<CBufferedAnalogInChannel*> tBufferedAnalogInChannelNameServer;

// Capabilities of a buffered device; the bits are the device's.
class CBufferedAnalogInDeviceFlags : public Kelvo::CHasFlags<unsigned int> {
public:
    explicit CBufferedAnalogInDeviceFlags(uint32_t Flags = 0) : Kelvo::CHasFlags<unsigned int>(Flags) {}
};

class IBufferedAnalogInInterface
    : public IAnalogInInterface,
      public CNameServerRegistrator<IBufferedAnalogInInterface*, tBufferedAnalogInNameServer> {
public:
    // All named buffered analog input devices; lives as long as the process.
    static tBufferedAnalogInNameServer& NameServer;

    // On no name server.
    IBufferedAnalogInInterface() {}
    // Registers the device under Name as an analog input device and then as
    // a buffered one; a name taken on either fails and undoes the first.
    explicit IBufferedAnalogInInterface(const std::string& Name)
        : IAnalogInInterface(Name)
        , CNameServerRegistrator<IBufferedAnalogInInterface*, tBufferedAnalogInNameServer>(NameServer, Name, this)
    {
    }
    ~IBufferedAnalogInInterface() override {}

    // The buffer that receives the channel's blocks from now on (shared).
    virtual void setBuffer(std::shared_ptr<ISampleBufferInterface> Buffer, uint8_t Channel) = 0;
    virtual std::shared_ptr<ISampleBufferInterface> buffer(uint8_t Channel) const = 0;
    // Samples per channel in the last block.
    virtual int64_t samplesPerChannel() const = 0;
    virtual const tSampleTimePoint& timeStamp() const = 0;
    // The scaling the device applies to the channel's samples and readings;
    // it stays owned by the channel that passes it.
    virtual void setInputScaling(uint8_t Channel, IScalingInterface* Scaling) = 0;
    // Input range in raw device units.
    virtual void setChannelRange(uint8_t Channel, CDoubleRange Range) = 0;
    virtual const CBufferedAnalogInDeviceFlags& flags() const = 0;
    virtual void setSampleRate_Hz(double SampleRate_Hz) = 0;
    virtual double sampleRate_Hz() const = 0;
    virtual CDoubleRange sampleRateRange_Hz() const = 0;
};

class CBufferedAnalogInChannel
    : public CAnalogInChannel,
      public CNameServerRegistrator<CBufferedAnalogInChannel*, tBufferedAnalogInChannelNameServer> {
public:
    // All named buffered analog input channels; lives as long as the process.
    static tBufferedAnalogInChannelNameServer& NameServer;

    CBufferedAnalogInChannel(IBufferedAnalogInInterface* pAnalogInDevice, uint16_t ChannelNr);
    // Registered on the analog input channels' name server and then on the
    // buffered ones'.
    CBufferedAnalogInChannel(const std::string& Name, IBufferedAnalogInInterface* pAnalogInDevice,
                             uint16_t ChannelNr);
    ~CBufferedAnalogInChannel() override;

    // The filtered device value, not scaled again: the device scaled it.
    double readInput() override;
    // Then hands the default scaling to the device.
    void resetDefaultScaling() override;
    // Makes Scaling current and hands it to the device; of a user scaling
    // only its device scaling is installed (and owned from then on), the
    // user-scaling object stays with its creator.
    void setScaling(IScalingInterface* Scaling) override;
    // Hands the default scaling to the device, then detaches the current one.
    IScalingInterface* removeScaling() override;

    IBufferedAnalogInInterface* bufferedAnalogInDevice() const;
    void setBuffer(std::shared_ptr<ISampleBufferInterface> Buffer);
    std::shared_ptr<ISampleBufferInterface> sampleBuffer() const;
    void setInputRangeRaw(double Min, double Max);
    // Hands the current scaling to the device again.
    void onScalingChanged();

private:
    IBufferedAnalogInInterface* requireBufferedDevice() const;
    void followScaling(IScalingInterface* Scaling);

    // onScalingChanged's connection to the current scaling's changed signal.
    boost::signals2::connection m_ScalingConnection;
};

class CBufferedAnalogInChannelFactory : public IIoChannelFactory {
public:
    std::string getTypeName() const override { return "Vxl::CBufferedAnalogInChannel"; }
    // As the analog input channel factory, with the device looked up among
    // buffered analog input devices.
    IIoChannelInterface* createObjectImpl(const boost::property_tree::ptree& Properties) override;
    virtual CBufferedAnalogInChannel* createAnalogInChannel(const std::string& Name,
                                                            IBufferedAnalogInInterface* Device, uint16_t ChannelNr);
};

} // namespace Vxl
