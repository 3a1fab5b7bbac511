/*
 * Each recording device takes a name and an optional bus and forwards device locking to a counting
 * lock. It exposes atomics that tests set or read directly: the output or input word, a read count
 * and a switch that makes writes fail. Output writes are serialized by a mutex and appended to
 * records, which writes and channelWrites return as copies. writeOutputs changes only the bits
 * under its mask.
 */
#pragma once
// Test doubles of the valve tests: a bus whose connection state is settable
// and recording digital output and input devices on it.
#include "axis_test_doubles.h"

#include <core/IBus.h>
#include <core/IDeviceInterface.h>
#include <device/io/DigitalInInterface.h>
#include <device/io/DigitalOutInterface.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace VxlTest {

// Only the connection flag has behavior: connect and disconnect set it, tests flip it directly and
// isConnected reports it. getBusTypeName returns the bus name.
class TestBus : public Vxl::IBus {
public:
    explicit TestBus(const std::string& Name) : m_Name(Name) {}
    const std::string& getName() const override { return m_Name; }
    void setProperties(const boost::property_tree::ptree&) override {}
    void init() override {}
    void connect() override { Connected = true; }
    void disconnect() override { Connected = false; }
    void requestCommunicationStateChange(const Vxl::CCommunicationStateRequest&) override {}
    bool isConnected() const override { return Connected; }
    const std::string& getBusTypeName() const override { return m_Name; }
    void shutdown() override {}

    std::atomic<bool> Connected{true};

private:
    std::string m_Name;
};

// Device side shared by the recording devices.
class RecordingDevice : public Vxl::IDeviceInterface {
public:
    RecordingDevice(const std::string& Name, std::shared_ptr<Vxl::IBus> Bus) : Vxl::IDeviceInterface(Name)
    {
        // A null bus is never set, which leaves the device with no bus.
        if (Bus) {
            setBus(Bus);
        }
    }
    void lockDeviceAccess() const override { Lock.lock(); }
    void unlockDeviceAccess() const override { Lock.unlock(); }
    void connectToDevice() override {}
    // The fixed error code 3 and the message "<name> error <code>" let tests check that a valve
    // forwards to this device.
    uint32_t readLastDevErr() override { return 3; }
    std::string getDevErrMsg(uint32_t Code) override { return getName() + " error " + std::to_string(Code); }
    Vxl::IObjectDictionaryInterface* getObjectDictionaryInterface() override { return nullptr; }

    // This lock receives lockDeviceAccess and unlockDeviceAccess; tests inspect Locks and
    // balanced() on it.
    CountingLock Lock;
};

struct OutputsWrite {
    uint32_t Mask;
    uint32_t Value;
    // Equality, together with the hex printer below, lets gtest compare expected writes and print
    // them on failure.
    bool operator==(const OutputsWrite& Other) const { return Mask == Other.Mask && Value == Other.Value; }
};

inline std::ostream& operator<<(std::ostream& Stream, const OutputsWrite& Write)
{
    return Stream << "(0x" << std::hex << Write.Mask << ", 0x" << Write.Value << std::dec << ")";
}

class RecordingOutputDevice : public RecordingDevice, public Vxl::IDigitalOutInterface {
public:
    RecordingOutputDevice(const std::string& Name, std::shared_ptr<Vxl::IBus> Bus)
        : RecordingDevice(Name, std::move(Bus)), Vxl::IDigitalOutInterface(Name)
    {
    }
    uint16_t getNoOfChannels() const override { return 32; }
    Vxl::IDeviceInterface* device() override { return this; }

    void writeOutput(uint8_t Channel, bool On) override
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        m_ChannelWrites.emplace_back(Channel, On);
        if (Journal) {
            Journal->push_back(getName() + ":" + std::to_string(Channel) + (On ? "=1" : "=0"));
        }
        // Channels wrap modulo 32, so channel 33 changes bit 1.
        const uint32_t Bit = 1u << (Channel % 32);
        Outputs = On ? (Outputs | Bit) : (Outputs & ~Bit);
    }
    void writeOutputs(uint32_t Mask, uint32_t Value) override
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        // A failing write throws before anything is recorded, so the record and Outputs stay
        // unchanged. Otherwise the bits under Mask take Value: 0xF0 with mask 7 and value 2
        // becomes 0xF2.
        if (FailWrites) {
            throw std::runtime_error("output write failed");
        }
        m_Writes.push_back(OutputsWrite{Mask, Value});
        Outputs = (Outputs & ~Mask) | (Value & Mask);
    }
    uint32_t readOutputs() override
    {
        // Counts reads so tests can show that no read happened.
        ++Reads;
        return Outputs;
    }
    bool isOn(uint8_t Channel) const override { return (Outputs >> (Channel % 32)) & 1u; }

    std::vector<OutputsWrite> writes() const
    {
        // Returns a copy taken under the mutex, so the caller's vector does not change with later
        // writes from a timer or watch thread.
        std::lock_guard<std::mutex> Guard(m_Mutex);
        return m_Writes;
    }
    std::vector<std::pair<uint8_t, bool>> channelWrites() const
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        return m_ChannelWrites;
    }

    std::atomic<uint32_t> Outputs{0};
    std::atomic<int> Reads{0};
    std::atomic<bool> FailWrites{false};
    // Shared record of single-output writes across devices, when set.
    std::vector<std::string>* Journal = nullptr;

private:
    mutable std::mutex m_Mutex;
    std::vector<OutputsWrite> m_Writes;
    std::vector<std::pair<uint8_t, bool>> m_ChannelWrites;
};

class RecordingInputDevice : public RecordingDevice, public Vxl::IDigitalInInterface {
public:
    RecordingInputDevice(const std::string& Name, std::shared_ptr<Vxl::IBus> Bus)
        : RecordingDevice(Name, std::move(Bus)), Vxl::IDigitalInInterface(Name)
    {
    }
    uint16_t getNoOfChannels() const override { return 32; }
    Vxl::IDeviceInterface* device() override { return this; }
    bool isOn(uint8_t Channel) const override { return (Inputs >> (Channel % 32)) & 1u; }
    uint32_t getInputs() const override
    {
        ++Reads;
        return Inputs;
    }

    std::atomic<uint32_t> Inputs{0};
    // Mutable so that the const getInputs can count reads.
    mutable std::atomic<int> Reads{0};
};

} // namespace VxlTest
