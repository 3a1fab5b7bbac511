/*
 * Test fakes that stand in for the library's devices, valves, I/O channels and events.
 * RecordingObjDic stores dictionary entries as byte vectors and logs every access. FakeDevice
 * hands out that dictionary, and flags can make it return none or throw. registerFakeDevice puts a
 * device into the environment's registry. Each I/O fake instead owns a private FakeDevice that no
 * registry holds. Events get a fixed text and go through the environment's signalEvent.
 */
#pragma once
// Devices, valves and events for the C-API tests, registered where the C
// functions look for them.
#include <c_api/vorlixCAN_Bus_API.h>

#include <common/Event.h>
#include <core/Environment.h>
#include <core/IDeviceInterface.h>
#include <core/IObjectDictionaryInterface.h>
#include <device/DeviceEvent.h>
#include <device/io/AnalogInInterface.h>
#include <device/valve/IValve.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace CApiTest {

// An object dictionary that keeps what it was asked.
class RecordingObjDic : public Vxl::IObjectDictionaryInterface {
public:
    // Entries are keyed by (Index << 8) | Sub, so 0x6000 sub 2 is key 0x600002. operator[] adds an
    // empty entry for an unknown key, so that read copies nothing and returns 0. Only min(Size,
    // stored size) bytes are copied, but the stored size is returned: a 4-byte entry read with
    // Size 2 copies 2 and returns 4.
    uint32_t readObjDicEntry(void* pReadBuf, uint32_t Size, uint16_t Index, uint8_t Sub, bool Adjust) override
    {
        Reads.push_back({Index, Sub, Size, Adjust});
        const auto& Value = Entries[(uint32_t(Index) << 8) | Sub];
        if (!Value.empty()) {
            std::memcpy(pReadBuf, Value.data(), std::min<size_t>(Size, Value.size()));
        }
        return static_cast<uint32_t>(Value.size());
    }
    // Replaces the whole entry with exactly Size bytes, so a later read returns that size, and
    // reports every byte as written.
    uint32_t writeObjDicEntry(const void* pWriteBuf, uint32_t Size, uint16_t Index, uint8_t Sub, bool Adjust) override
    {
        Writes.push_back({Index, Sub, Size, Adjust});
        const auto* Bytes = static_cast<const uint8_t*>(pWriteBuf);
        Entries[(uint32_t(Index) << 8) | Sub].assign(Bytes, Bytes + Size);
        return Size;
    }
    // Only the request's id is kept, in call order.
    void setCommState(const Vxl::CCommunicationStateRequest& Request) override { CommStates.push_back(Request.getId()); }

    // One logged call: which entry, the caller's buffer size and its Adjust flag.
    struct Access {
        uint16_t Index;
        uint8_t Sub;
        uint32_t Size;
        bool Adjust;
    };
    std::vector<Access> Reads, Writes;
    std::vector<int> CommStates;
    std::map<uint32_t, std::vector<uint8_t>> Entries;
};

class FakeDevice : public Vxl::IDeviceInterface {
public:
    explicit FakeDevice(const std::string& Name) : Vxl::IDeviceInterface(Name) {}
    void lockDeviceAccess() const override {}
    void unlockDeviceAccess() const override {}
    void connectToDevice() override {}
    uint32_t readLastDevErr() override { return LastError; }
    std::string getDevErrMsg(uint32_t Code) override { return "error " + std::to_string(Code); }
    // ObjDicFailure wins over HasObjDic, so a test gets a throw, a null dictionary, or the
    // recording one.
    Vxl::IObjectDictionaryInterface* getObjectDictionaryInterface() override
    {
        if (ObjDicFailure) {
            throw std::runtime_error("no dictionary here");
        }
        return HasObjDic ? &ObjDic : nullptr;
    }

    uint32_t LastError = 0;
    bool HasObjDic = true;
    bool ObjDicFailure = false;
    RecordingObjDic ObjDic;
};

// Registers a fake device in the environment's device registry.
inline std::shared_ptr<FakeDevice> registerFakeDevice(const std::string& Name)
{
    // The registry shares ownership; the returned pointer lets the test change LastError or the
    // flags after registering.
    auto Device = std::make_shared<FakeDevice>(Name);
    Vxl::CEnvironment::getInstance()->deviceRegistry().putDevice(Device);
    return Device;
}

// A valve that is its own device, on the valve name server only.
class FakeValveDevice : public Vxl::IValve, public FakeDevice {
public:
    // The same name goes to the valve base and the device base, so the object is both a valve and
    // its own device.
    explicit FakeValveDevice(const std::string& Name) : Vxl::IValve(Name, new Vxl::IValvePrivate(this)), FakeDevice(Name) {}
    // With Positions 3, only 0 to 2 are accepted; 3 or -1 throws and leaves Actual unchanged.
    void switchToPosition(int Position) override
    {
        if (Position < 0 || Position >= Positions) {
            throwPositionOutOfRange(Position, Positions);
        }
        Actual = Position;
    }
    void toggle() override {}
    int actualValvePosition() override { return Actual; }
    int numberOfValvePositions() const override { return Positions; }

    // Stays POS_NOT_INITIALIZED until the first accepted switch.
    int Actual = POS_NOT_INITIALIZED;
    int Positions = 3;
};

// An analog input device whose device object lives outside every registry.
class FakeAnalogInDevice : public Vxl::IAnalogInInterface {
public:
    // m_Device carries the same name but is never registered; HasDevice false makes device()
    // return null.
    explicit FakeAnalogInDevice(const std::string& Name) : Vxl::IAnalogInInterface(Name), m_Device(Name) {}
    uint16_t getNoOfChannels() const override { return 8; }
    Vxl::IDeviceInterface* device() override { return HasDevice ? &m_Device : nullptr; }
    // Failure runs before the value is read, so a test can make a read throw or block. Channels
    // wrap modulo 8: channel 9 reads Raw[1].
    double readInput(uint8_t Channel) override
    {
        if (Failure) {
            Failure();
        }
        return Raw[Channel % 8];
    }
    uint32_t readStatus(uint8_t Channel) override
    {
        if (Failure) {
            Failure();
        }
        return Status[Channel % 8];
    }

    bool HasDevice = true;
    double Raw[8] = {};
    uint32_t Status[8] = {};
    std::function<void()> Failure;

private:
    FakeDevice m_Device;
};

// An event of the given kind (Vxl::CEvent, or Vxl::CDeviceEvent for one that
// a device sends) with a fixed text.
template <class Base>
class FakeEvent : public Base {
public:
    // Sender is a template parameter so that CDeviceEvent gets a device and CEvent any named
    // object, each as its own base expects.
    template <class Sender>
    FakeEvent(Sender* From, uint8_t Type, uint32_t Data1, std::string Text)
        : Base(From, Type, Data1), m_Text(std::move(Text))
    {
    }
    std::string toString() const override { return m_Text; }

private:
    std::string m_Text;
};

// Base chooses the event's class; the fake is stored as a shared CEvent and handed to the
// environment.
template <class Base, class Sender>
void queueEventOf(Sender* From, uint8_t Type, uint32_t Data1, const std::string& Text)
{
    std::shared_ptr<Vxl::CEvent> Event = std::make_shared<FakeEvent<Base>>(From, Type, Data1, Text);
    Vxl::CEnvironment::getInstance()->signalEvent(Event);
}

// A device's event.
inline void queueEvent(Vxl::IDeviceInterface* Sender, uint8_t Type, uint32_t Data1, const std::string& Text)
{
    // The overload is chosen by the sender pointer's static type, which decides whether a device
    // event or a plain event is built.
    queueEventOf<Vxl::CDeviceEvent>(Sender, Type, Data1, Text);
}

// An event of another sender.
inline void queueEvent(Vxl::INamedObject* Sender, uint8_t Type, uint32_t Data1, const std::string& Text)
{
    queueEventOf<Vxl::CEvent>(Sender, Type, Data1, Text);
}

} // namespace CApiTest

#include <device/controller/ControllerChannel.h>
#include <device/io/AnalogOutInterface.h>

namespace CApiTest {

// An analog output device that keeps the raw values written.
class FakeAnalogOutDevice : public Vxl::IAnalogOutInterface {
public:
    explicit FakeAnalogOutDevice(const std::string& Name) : Vxl::IAnalogOutInterface(Name), m_Device(Name) {}
    uint16_t getNoOfChannels() const override { return 8; }
    Vxl::IDeviceInterface* device() override { return &m_Device; }
    // Channel wraps modulo 8 here as in readOutput, so 8 and 0 share a slot.
    void writeOutput(uint32_t Channel, double Value) override { Raw[Channel % 8] = Value; }
    double readOutput(uint32_t Channel) override { return Raw[Channel % 8]; }

    double Raw[8] = {};

private:
    FakeDevice m_Device;
};

// A host-side controller channel: on the controller-channel name server, but
// no channel of an I/O device.
class FakeHostControllerChannel : public Vxl::IControllerChannel {
public:
    // Every override is a stub returning 0 or false; only the name and the base's registration
    // matter.
    explicit FakeHostControllerChannel(const std::string& Name) : Vxl::IControllerChannel(Name) {}
    void writeSetPointUnscaled(double) override {}
    double getSetPoint() override { return 0; }
    double readControlValue() override { return 0; }
    void writeManualControlValue(double) override {}
    double readActualValueUnscaled() override { return 0; }
    void setEnabled(bool) override {}
    void setManualMode(bool) override {}
    bool isControlLoopEnabled() override { return false; }
};

// The handle is simply the object's address as an integer, through uintptr_t.
template <class T>
dev_hdl handleOf(T* Object)
{
    return static_cast<dev_hdl>(reinterpret_cast<uintptr_t>(Object));
}

} // namespace CApiTest

#include <device/io/DigitalInInterface.h>
#include <device/io/DigitalOutInterface.h>

namespace CApiTest {

class FakeDigitalInDevice : public Vxl::IDigitalInInterface {
public:
    explicit FakeDigitalInDevice(const std::string& Name) : Vxl::IDigitalInInterface(Name), m_Device(Name) {}
    uint16_t getNoOfChannels() const override { return 32; }
    Vxl::IDeviceInterface* device() override { return &m_Device; }
    // Channel wraps modulo 32: with Inputs 0b1000, channel 3 and channel 35 both read on.
    bool isOn(uint8_t Channel) const override { return (Inputs >> (Channel % 32)) & 1u; }
    uint32_t getInputs() const override { return Inputs; }

    uint32_t Inputs = 0;

private:
    FakeDevice m_Device;
};

class FakeDigitalOutDevice : public Vxl::IDigitalOutInterface {
public:
    explicit FakeDigitalOutDevice(const std::string& Name) : Vxl::IDigitalOutInterface(Name), m_Device(Name) {}
    uint16_t getNoOfChannels() const override { return 32; }
    Vxl::IDeviceInterface* device() override { return &m_Device; }
    // Failure runs first, so if it throws, Outputs stays unchanged. The single-bit fetch_or or
    // fetch_and keeps other channels intact against concurrent writers.
    void writeOutput(uint8_t Channel, bool On) override
    {
        if (Failure) {
            Failure();
        }
        const uint32_t Bit = 1u << (Channel % 32);
        if (On)
            Outputs.fetch_or(Bit);
        else
            Outputs.fetch_and(~Bit);
    }
    // A compare-exchange loop: bits in Mask take their value from States, and the others keep Old.
    // Old 0b1010, Mask 0b0011 and States 0b0001 give 0b1001. On failure, Old is reloaded and the
    // loop retries.
    void writeOutputs(uint32_t Mask, uint32_t States) override
    {
        uint32_t Old = Outputs.load();
        while (!Outputs.compare_exchange_weak(Old, (Old & ~Mask) | (States & Mask))) {
        }
    }
    uint32_t readOutputs() override { return Outputs.load(); }
    bool isOn(uint8_t Channel) const override { return (Outputs.load() >> (Channel % 32)) & 1u; }

    // Written by a control loop's thread while the test reads it.
    std::atomic<uint32_t> Outputs{0};
    // Only writeOutput calls this hook; writeOutputs and the reads never do.
    std::function<void()> Failure;

private:
    FakeDevice m_Device;
};

} // namespace CApiTest
