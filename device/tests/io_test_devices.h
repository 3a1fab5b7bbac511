/*
 * Provides test doubles for I/O devices, all built on a base device that counts every take and
 * release of its re-entrant access lock and tracks the nesting depth. A digital input double
 * returns bits the test sets and logs each channel queried. A digital output double records each
 * single-channel write together with the lock depth and, when a clock is set, the time, and can be
 * made to throw on a chosen write. Tests compare lock and unlock counts to check that the code
 * under test releases the lock on every path. A listener appends tagged event ids to a log the
 * test owns.
 */
#pragma once
// Recording I/O devices for the channel tests: every device counts the
// takes and releases of its re-entrant access lock.
#include <core/IDeviceInterface.h>
#include <device/io/DigitalInInterface.h>
#include <device/io/DigitalOutInterface.h>
#include <device/io/IoDeviceInterface.h>
#include <kelvo/EventListener.h>
#include <kelvo/Mutex.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace VxlIoTest {

class CountingLockDevice : public Vxl::IDeviceInterface {
public:
    explicit CountingLockDevice(const std::string& Name) : Vxl::IDeviceInterface(Name) {}

    // The lock count and depth rise only after the mutex is held, and the depth falls before it is
    // released.
    void lockDeviceAccess() const override
    {
        m_Mutex.lock();
        ++m_Locks;
        ++m_Depth;
    }
    void unlockDeviceAccess() const override
    {
        --m_Depth;
        ++m_Unlocks;
        m_Mutex.unlock();
    }
    void connectToDevice() override {}
    uint32_t readLastDevErr() override { return 0; }
    std::string getDevErrMsg(uint32_t) override { return std::string(); }
    Vxl::IObjectDictionaryInterface* getObjectDictionaryInterface() override { return nullptr; }

    int locks() const { return m_Locks; }
    int unlocks() const { return m_Unlocks; }
    int depth() const { return m_Depth; }

private:
    // The mutex is re-entrant, so a write that takes it while the caller already holds it nests,
    // and depth counts the levels.
    mutable Kelvo::CMutex m_Mutex;
    // The counters are atomic and mutable because the const lock methods update them, and tests
    // read them without taking the lock.
    mutable std::atomic<int> m_Locks{0};
    mutable std::atomic<int> m_Unlocks{0};
    mutable std::atomic<int> m_Depth{0};
};

// A plain I/O device with a given number of channels.
class TestIoDevice : public CountingLockDevice, public Vxl::IIoDeviceInterface {
public:
    TestIoDevice(const std::string& Name, uint16_t Channels) : CountingLockDevice(Name), m_Channels(Channels) {}
    uint16_t getNoOfChannels() const override { return m_Channels; }
    Vxl::IDeviceInterface* device() override { return this; }

private:
    uint16_t m_Channels;
};

class RecordingDigitalIn : public CountingLockDevice, public Vxl::IDigitalInInterface {
public:
    RecordingDigitalIn(const std::string& Name, uint16_t Channels)
        : CountingLockDevice(Name), Vxl::IDigitalInInterface(Name), m_Channels(Channels)
    {
    }
    uint16_t getNoOfChannels() const override { return m_Channels; }
    Vxl::IDeviceInterface* device() override { return this; }

    bool isOn(uint8_t Channel) const override
    {
        std::lock_guard<std::mutex> Lock(m_RecordMutex);
        m_Asked.push_back(Channel);
        // Channel % 32 keeps the shift inside the 32-bit mask, so channel 33 reads the same bit as
        // channel 1.
        return (m_Inputs >> (Channel % 32)) & 1u;
    }
    uint32_t getInputs() const override { return m_Inputs; }

    // Changes the input bits only; unlike isOn it records nothing.
    void setInput(uint8_t Channel, bool On)
    {
        if (On) {
            m_Inputs |= 1u << (Channel % 32);
        } else {
            m_Inputs &= ~(1u << (Channel % 32));
        }
    }
    std::vector<uint8_t> asked() const
    {
        std::lock_guard<std::mutex> Lock(m_RecordMutex);
        return m_Asked;
    }

private:
    uint16_t m_Channels;
    std::atomic<uint32_t> m_Inputs{0};
    mutable std::mutex m_RecordMutex;
    mutable std::vector<uint8_t> m_Asked;
};

struct OutputWrite {
    uint8_t Channel;
    bool On;
    // Depth of the device lock at the moment of writing. writeOutput holds its own guard, so the
    // value is at least 1.
    int LockDepth;
    uint64_t At; // time of the write on the device's clock, if it has one
};

class RecordingDigitalOut : public CountingLockDevice, public Vxl::IDigitalOutInterface {
public:
    RecordingDigitalOut(const std::string& Name, uint16_t Channels)
        : CountingLockDevice(Name), Vxl::IDigitalOutInterface(Name), m_Channels(Channels)
    {
    }
    uint16_t getNoOfChannels() const override { return m_Channels; }
    Vxl::IDeviceInterface* device() override { return this; }

    // Writes take the device's own lock, as drivers do.
    void writeOutput(uint8_t Channel, bool On) override
    {
        // The guard is taken before the record mutex, so the recorded depth includes this write's
        // own lock level.
        Vxl::CDeviceAcessGuard Guard(this);
        std::lock_guard<std::mutex> Lock(m_RecordMutex);
        // The count also advances for the write that throws, so failWrite numbers match the calls
        // made. The thrown write is neither recorded nor applied.
        const int Number = ++m_WriteCount;
        if (Number == m_FailingWrite) {
            throw std::runtime_error("output write failed");
        }
        // Without a clock, the time is 0.
        m_Writes.push_back(OutputWrite{Channel, On, depth(), m_Clock ? m_Clock() : 0});
        setState(Channel, On);
    }
    void writeOutputs(uint32_t OutputMask, uint32_t States) override
    {
        // Changes only the masked bits: outputs 0b1010, mask 0b0110 and states 0b0100 give 0b1100.
        // It takes no lock and records nothing.
        m_Outputs = (m_Outputs & ~OutputMask) | (States & OutputMask);
    }
    uint32_t readOutputs() override { return m_Outputs; }
    // Reads the bits that both write methods set, using the same modulo-32 bit choice as the input
    // device.
    bool isOn(uint8_t Channel) const override { return (m_Outputs >> (Channel % 32)) & 1u; }

    std::vector<OutputWrite> writes() const
    {
        std::lock_guard<std::mutex> Lock(m_RecordMutex);
        return m_Writes;
    }
    // The Number-th write (counting from 1) throws.
    void failWrite(int Number) { m_FailingWrite = Number; }
    void setClock(std::function<uint64_t()> Clock) { m_Clock = std::move(Clock); }

private:
    void setState(uint8_t Channel, bool On)
    {
        if (On) {
            m_Outputs |= 1u << (Channel % 32);
        } else {
            m_Outputs &= ~(1u << (Channel % 32));
        }
    }

    uint16_t m_Channels;
    std::atomic<uint32_t> m_Outputs{0};
    mutable std::mutex m_RecordMutex;
    std::vector<OutputWrite> m_Writes;
    int m_WriteCount = 0;
    // Empty unless set; once set, each recorded write is stamped with its result.
    std::function<uint64_t()> m_Clock;
    // 0 never matches, since write numbers start at 1.
    std::atomic<int> m_FailingWrite{0};
};

// Records the ids it receives, tagged with its own number, into a shared log.
class TaggedListener : public Kelvo::IEventListener {
public:
    TaggedListener(int Tag, std::vector<std::pair<int, int>>* Log) : m_Tag(Tag), m_Log(Log) {}
    // m_Log is not owned and must outlive the listener.
    void deviceEvent(int EventId) override { m_Log->emplace_back(m_Tag, EventId); }

private:
    int m_Tag;
    std::vector<std::pair<int, int>>* m_Log;
};

} // namespace VxlIoTest
