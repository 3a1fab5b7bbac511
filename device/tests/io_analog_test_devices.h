/*
 * Test doubles for the analog channel tests, each built on CountingLockDevice and one of the
 * analog device interfaces under a single name. They record what channel code asks of them in
 * public fields that tests read and clear directly. FailReads and FailWrites turn calls into
 * std::runtime_error. RecordingBufferedAnalogIn logs each buffer, scaling and range it is handed
 * in call order, so tests can check which scaling reached it last. ProbeScaling behaves as a
 * CLinearScaling with offset zero, and also counts setProperties calls and, through an optional
 * caller-owned counter, its own destruction.
 */
#pragma once
// Recording analog input, analog output and buffered input devices and a
// probe scaling for the analog channel tests.
#include "io_test_devices.h"

#include <common/LinearScaling.h>
#include <device/io/AnalogInInterface.h>
#include <device/io/AnalogOutInterface.h>
#include <device/io/BufferedAnalogIn.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace VxlIoTest {

class RecordingAnalogIn : public CountingLockDevice, public Vxl::IAnalogInInterface {
public:
    // Both bases get the same Name. The channel count is only reported and is never checked
    // against the channels read.
    explicit RecordingAnalogIn(const std::string& Name, uint16_t Channels = 8)
        : CountingLockDevice(Name), Vxl::IAnalogInInterface(Name), m_Channels(Channels)
    {
    }
    uint16_t getNoOfChannels() const override { return m_Channels; }
    Vxl::IDeviceInterface* device() override { return this; }

    double readInput(uint8_t Channel) override
    {
        // The channel is logged before the failure check, so a read that throws still shows up in
        // Asked.
        Asked.push_back(Channel);
        if (FailReads) {
            throw std::runtime_error("analog read failed");
        }
        // A channel never set reads 0.0, and std::map::operator[] then adds it to Values.
        return Values[Channel];
    }

    std::map<uint8_t, double> Values;
    std::vector<uint8_t> Asked;
    bool FailReads = false;

private:
    uint16_t m_Channels;
};

// An analog input device with status words and calibration.
class CalibratingAnalogIn : public RecordingAnalogIn {
public:
    using RecordingAnalogIn::RecordingAnalogIn;
    // The status word carries the channel, so channel 3 reads back as 0x103.
    uint32_t readStatus(uint8_t Channel) override { return 0x100u + Channel; }
    void startCalibration(uint8_t Channel) override { Calibrated.push_back(Channel); }

    std::vector<uint8_t> Calibrated;
};

class RecordingAnalogOut : public CountingLockDevice, public Vxl::IAnalogOutInterface {
public:
    explicit RecordingAnalogOut(const std::string& Name, uint16_t Channels = 8)
        : CountingLockDevice(Name), Vxl::IAnalogOutInterface(Name), m_Channels(Channels)
    {
    }
    uint16_t getNoOfChannels() const override { return m_Channels; }
    Vxl::IDeviceInterface* device() override { return this; }

    void writeOutput(uint32_t Channel, double Value) override
    {
        // The failure check comes first, so a failed write leaves Calls, Written and Outputs
        // unchanged.
        if (FailWrites) {
            throw std::runtime_error("analog write failed");
        }
        // Writes and switchings share one Calls list as "write N", "on N" or "off N", so tests can
        // check their relative order.
        Calls.push_back("write " + std::to_string(Channel));
        Written.push_back(Value);
        Outputs[Channel] = Value;
    }
    void writeOn(uint32_t Channel, bool On) override
    {
        Calls.push_back(std::string(On ? "on " : "off ") + std::to_string(Channel));
        States[Channel] = On;
    }
    // A channel that was never switched reports on; count() avoids inserting it into States.
    bool isOn(uint32_t Channel) override { return States.count(Channel) ? States[Channel] : true; }
    // A channel that was never written reads 0.0 and is added to Outputs.
    double readOutput(uint32_t Channel) override { return Outputs[Channel]; }

    std::vector<std::string> Calls;
    std::vector<double> Written;
    std::map<uint32_t, double> Outputs;
    std::map<uint32_t, bool> States;
    bool FailWrites = false;

private:
    uint16_t m_Channels;
};

// An analog output device that cannot switch its outputs.
class PlainAnalogOut : public CountingLockDevice, public Vxl::IAnalogOutInterface {
public:
    explicit PlainAnalogOut(const std::string& Name) : CountingLockDevice(Name), Vxl::IAnalogOutInterface(Name) {}
    uint16_t getNoOfChannels() const override { return 4; }
    Vxl::IDeviceInterface* device() override { return this; }
    // The channel is ignored, and each value is only appended.
    void writeOutput(uint32_t, double Value) override { Written.push_back(Value); }
    double readOutput(uint32_t) override { return 2.5; }

    std::vector<double> Written;
};

class RecordingBufferedAnalogIn : public CountingLockDevice, public Vxl::IBufferedAnalogInInterface {
public:
    explicit RecordingBufferedAnalogIn(const std::string& Name)
        : CountingLockDevice(Name), Vxl::IBufferedAnalogInInterface(Name)
    {
    }
    uint16_t getNoOfChannels() const override { return 8; }
    Vxl::IDeviceInterface* device() override { return this; }
    // Every channel reads 10.0, which lets tests see that the channel does not apply its scaling
    // itself.
    double readInput(uint8_t) override { return 10.0; }

    void setBuffer(std::shared_ptr<Vxl::ISampleBufferInterface> Buffer, uint8_t Channel) override
    {
        // A later buffer for the same channel replaces the earlier one.
        Buffers[Channel] = std::move(Buffer);
    }
    std::shared_ptr<Vxl::ISampleBufferInterface> buffer(uint8_t Channel) const override
    {
        const auto It = Buffers.find(Channel);
        // nullptr for a channel that was never given a buffer.
        return It == Buffers.end() ? nullptr : It->second;
    }
    int64_t samplesPerChannel() const override { return 0; }
    const Vxl::tSampleTimePoint& timeStamp() const override { return m_TimeStamp; }
    void setInputScaling(uint8_t Channel, Vxl::IScalingInterface* Scaling) override
    {
        // Every hand-over is appended, including repeats of the same pointer, so tests can count
        // them. Nothing here deletes the pointers.
        InputScalings.emplace_back(Channel, Scaling);
    }
    void setChannelRange(uint8_t Channel, Vxl::CDoubleRange Range) override
    {
        // Kept as a (min, max) pair, so tests can compare it with std::make_pair.
        Ranges.emplace_back(Channel, std::make_pair(Range.m_Min, Range.m_Max));
    }
    const Vxl::CBufferedAnalogInDeviceFlags& flags() const override { return m_Flags; }
    void setSampleRate_Hz(double Rate) override { m_Rate = Rate; }
    double sampleRate_Hz() const override { return m_Rate; }
    // A fixed range of 1 to 100 Hz; setSampleRate_Hz stores any value without checking it against
    // this range.
    Vxl::CDoubleRange sampleRateRange_Hz() const override { return Vxl::CDoubleRange(1.0, 100.0); }

    Vxl::IScalingInterface* lastInputScaling() const
    {
        // nullptr when nothing has been handed over yet, or after a test cleared InputScalings.
        return InputScalings.empty() ? nullptr : InputScalings.back().second;
    }

    std::map<uint8_t, std::shared_ptr<Vxl::ISampleBufferInterface>> Buffers;
    std::vector<std::pair<uint8_t, Vxl::IScalingInterface*>> InputScalings;
    std::vector<std::pair<uint8_t, std::pair<double, double>>> Ranges;

private:
    Vxl::tSampleTimePoint m_TimeStamp{};
    Vxl::CBufferedAnalogInDeviceFlags m_Flags{0};
    double m_Rate = 10.0;
};

// A linear scaling that counts its configurations and its destruction.
class ProbeScaling : public Vxl::CLinearScaling {
public:
    // The Destroyed counter is optional and must outlive the probe.
    ProbeScaling(double Factor, int* Destroyed = nullptr) : Vxl::CLinearScaling(Factor, 0.0), m_Destroyed(Destroyed) {}
    ~ProbeScaling() override
    {
        if (m_Destroyed) {
            ++*m_Destroyed;
        }
    }
    void setProperties(const boost::property_tree::ptree& Properties) override
    {
        // Counts the call first, then delegates, so the linear behaviour stays unchanged.
        ++SetPropertiesCalls;
        Vxl::CLinearScaling::setProperties(Properties);
    }

    int SetPropertiesCalls = 0;

private:
    int* m_Destroyed;
};

} // namespace VxlIoTest
