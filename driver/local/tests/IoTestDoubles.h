/*
 * Fake analog and digital I/O devices that tests build in place of hardware and inspect
 * afterwards. Each fake owns a PlainDevice and hands it out from device(), so the code under test
 * always finds a device whose access hooks do nothing. The analog fakes keep eight raw values
 * indexed by channel modulo 8. The input counts its reads, and the output logs every value it is
 * given. RecordingDigitalOut keeps one 32-bit output word and logs single and masked writes under
 * a mutex, so a control-loop thread can write while the test reads.
 */
#pragma once
// I/O devices for the loop-element and channel tests, registered on the
// device model's name servers.
#include <core/IDeviceInterface.h>
#include <device/io/AnalogInInterface.h>
#include <device/io/AnalogOutInterface.h>
#include <device/io/DigitalOutInterface.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace VxlLoopTest {

// Device base whose lock, unlock and connect do nothing, which always reports error 0 with an
// empty message, and which has no object dictionary.
class PlainDevice : public Vxl::IDeviceInterface {
public:
    explicit PlainDevice(const std::string& Name) : Vxl::IDeviceInterface(Name) {}
    void lockDeviceAccess() const override {}
    void unlockDeviceAccess() const override {}
    void connectToDevice() override {}
    uint32_t readLastDevErr() override { return 0; }
    std::string getDevErrMsg(uint32_t) override { return std::string(); }
    Vxl::IObjectDictionaryInterface* getObjectDictionaryInterface() override { return nullptr; }
};

class FakeAnalogIn : public Vxl::IAnalogInInterface {
public:
    explicit FakeAnalogIn(const std::string& Name) : Vxl::IAnalogInInterface(Name), m_Device(Name) {}
    uint16_t getNoOfChannels() const override { return 8; }
    Vxl::IDeviceInterface* device() override { return &m_Device; }
    double readInput(uint8_t Channel) override
    {
        ++Reads;
        // The channel is wrapped modulo 8, so channel 9 reads Raw[1] instead of running past the
        // array.
        return Raw[Channel % 8];
    }

    double Raw[8] = {};
    // Incremented once per readInput call, so a test can tell how often a loop sampled the input.
    int Reads = 0;

private:
    PlainDevice m_Device;
};

class FakeAnalogOut : public Vxl::IAnalogOutInterface {
public:
    explicit FakeAnalogOut(const std::string& Name) : Vxl::IAnalogOutInterface(Name), m_Device(Name) {}
    uint16_t getNoOfChannels() const override { return 8; }
    Vxl::IDeviceInterface* device() override { return &m_Device; }
    void writeOutput(uint32_t Channel, double Value) override
    {
        Raw[Channel % 8] = Value;
        // Written keeps every value in call order, repeats included, while Raw keeps only the last
        // value per channel.
        Written.push_back(Value);
    }
    double readOutput(uint32_t Channel) override { return Raw[Channel % 8]; }

    double Raw[8] = {};
    std::vector<double> Written;

private:
    PlainDevice m_Device;
};

// Arguments of one writeOutputs call; operator== lets tests compare the Writes vector against an
// expected list.
struct OutputsWrite {
    uint32_t Mask;
    uint32_t States;
    bool operator==(const OutputsWrite& Other) const { return Mask == Other.Mask && States == Other.States; }
};

class RecordingDigitalOut : public Vxl::IDigitalOutInterface {
public:
    explicit RecordingDigitalOut(const std::string& Name) : Vxl::IDigitalOutInterface(Name), m_Device(Name) {}
    uint16_t getNoOfChannels() const override { return 32; }
    Vxl::IDeviceInterface* device() override { return &m_Device; }
    void writeOutput(uint8_t Channel, bool On) override
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        SingleWrites.push_back({Channel, On});
        // Channel modulo 32 keeps the shift below 32, which would be undefined for a 32-bit value;
        // channel 3 gives bit 0x8.
        const uint32_t Bit = 1u << (Channel % 32);
        Outputs = On ? (Outputs | Bit) : (Outputs & ~Bit);
    }
    void writeOutputs(uint32_t Mask, uint32_t States) override
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        // Only masked bits change: Outputs 0b1010, Mask 0b0110 and States 0b0100 give 0b1000 |
        // 0b0100 = 0b1100.
        Outputs = (Outputs & ~Mask) | (States & Mask);
        // Masked writes go to Writes only, never to SingleWrites.
        Writes.push_back({Mask, States});
    }
    uint32_t readOutputs() override
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        return Outputs;
    }
    bool isOn(uint8_t Channel) const override
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        return (Outputs >> (Channel % 32)) & 1u;
    }
    // For tests whose control loop writes while they look.
    std::vector<std::pair<int, bool>> singleWrites() const
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        return SingleWrites;
    }
    void clearSingleWrites()
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        SingleWrites.clear();
    }

    // readOutputs, isOn and singleWrites read these fields under m_Mutex.
    uint32_t Outputs = 0;
    std::vector<OutputsWrite> Writes;
    std::vector<std::pair<int, bool>> SingleWrites;

private:
    // Mutable so that the const members isOn and singleWrites can lock it.
    mutable std::mutex m_Mutex;
    PlainDevice m_Device;
};

} // namespace VxlLoopTest
