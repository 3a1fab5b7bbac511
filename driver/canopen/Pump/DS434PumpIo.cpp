/*
 * Presents the pump's I/O block, reached through the syringe-pump proxy's I/O interface, as a
 * digital-input, a digital-output and an analog-input device. Each device's private data holds the
 * pump, which serves as its device() and lock, and the I/O interface, which does the reads and
 * writes; check turns negative result codes into exceptions. The input devices get change
 * callbacks through a CDS434PumpInputGate that connectToDevice registers and the destructor
 * closes. The digital output keeps a shadow word, read from the module on first use, so that
 * writing one channel keeps the others.
 */
#include <driver/canopen/Pump/DS434PumpIo.h>

#include <driver/canopen/IO/IoDriverSupport.h>
#include <driver/canopen/Pump/DS434PumpIoPrivate.h>
#include <driver/canopen/Pump/DS434SyringePump.h>

#include <common/Exceptions.h>
#include <core/IDeviceInterface.h>

#include <opalio/profiles/ds434/DS434PumpIoInterface.h>
#include <opalio/profiles/ds434/DS434SyringePumpDevice.h>

#include <stdexcept>
#include <string>
#include <thread>

namespace Vxl {

namespace {

const uint16_t DIGITAL_CHANNELS = 3;
const uint16_t ANALOG_CHANNELS = 2;
const char DIGITAL_OUT_RANGE_TEXT[] = "DS434 pump digital output channel index out of range";
const char ANALOG_IN_RANGE_TEXT[] = "DS434 pump analog input channel index out of range";

// Runs in the base-class initializer, before ioInterfaceOf dereferences Pump in the d_ptr
// initializer, so a null pump raises here first.
std::string pumpName(CDS434SyringePump* Pump)
{
    CNullPointerException::throwIfNull(Pump, "CiA 434 pump I/O without pump");
    return Pump->getName();
}

Kelvo::DS434Pump::CIoInterface* ioInterfaceOf(CDS434SyringePump* Pump)
{
    // The cast yields null when the pump's CANopen device is not a syringe-pump proxy, which then
    // raises instead of being dereferenced.
    auto* Proxy = dynamic_cast<Kelvo::DS434Pump::CSyringePumpDevice*>(Pump->getCANopenDevice());
    CNullPointerException::throwIfNull(Proxy, "CiA 434 pump I/O without syringe-pump proxy");
    return Proxy->ioInterface();
}

[[noreturn]] void throwRangeError(const char* Text)
{
    logExceptionThrown("std::range_error", Text);
    throw std::range_error(Text);
}

void check(TErrCode Result)
{
    // Only negative codes are failures; zero and positive results pass.
    if (Result < 0)
        CANopenIo::throwDeviceAccessCode(Result);
}

// Scope guard over the device's access lock: the unlock also runs when check raises, and a null
// device takes no lock.
class CDeviceAccessLock {
public:
    explicit CDeviceAccessLock(IDeviceInterface* Device) : m_Device(Device)
    {
        if (m_Device)
            m_Device->lockDeviceAccess();
    }
    ~CDeviceAccessLock()
    {
        if (m_Device)
            m_Device->unlockDeviceAccess();
    }
    CDeviceAccessLock(const CDeviceAccessLock&) = delete;
    CDeviceAccessLock& operator=(const CDeviceAccessLock&) = delete;

private:
    IDeviceInterface* m_Device;
};

// The gate whose target this thread is calling now.
thread_local const void* tl_GateCalling = nullptr;

} // namespace

// Input gate

CDS434PumpInputGate::CDS434PumpInputGate(Kelvo::IEventListener* Target) : m_State(std::make_shared<State>(Target))
{
}

void CDS434PumpInputGate::deviceEvent(int EventId)
{
    // The local copy keeps the state alive even if the target destroys the device that owns this
    // gate during the call.
    const std::shared_ptr<State> Shared = m_State;
    // Counted before Closed is read, so a close() on another thread either waits for this call or
    // this call sees Closed; checked the other way round, close() could return between the check
    // and the target call.
    ++Shared->InFlight;
    struct Leave {
        State& Counted;
        const void* Outer;
        ~Leave()
        {
            tl_GateCalling = Outer;
            --Counted.InFlight;
        }
    } Guard{*Shared, tl_GateCalling};
    // Marks this thread as inside this gate, so a close() made from within the target on this
    // thread does not wait for its own call.
    tl_GateCalling = Shared.get();
    if (Shared->Closed.load())
        return;
    // Runs on the stack's event thread: nothing may leave it.
    try {
        Shared->Target->deviceEvent(EventId);
    } catch (const std::exception& e) {
        logExceptionThrown("std::exception", std::string("CiA 434 pump input event failed: ") + e.what());
    } catch (...) {
        logExceptionThrown("unknown exception", "CiA 434 pump input event failed");
    }
}

void CDS434PumpInputGate::close()
{
    m_State->Closed = true;
    // Example: the target destroys the device during an event, so InFlight is 1 and Own is 1 and
    // close() returns at once; from another thread Own is 0 and it waits for InFlight to reach 0.
    const int Own = tl_GateCalling == m_State.get() ? 1 : 0;
    while (m_State->InFlight.load() > Own)
        std::this_thread::yield();
}

// Digital inputs

CDS434PumpDigitalIn::CDS434PumpDigitalIn(CDS434SyringePump* Pump)
    : IDigitalInInterface(pumpName(Pump) + "DigitalIn"),
      d_ptr(new CDS434PumpDigitalInPrivate{this, Pump, ioInterfaceOf(Pump)})
{
}

CDS434PumpDigitalIn::~CDS434PumpDigitalIn()
{
    // The gate lives in d_ptr and targets this object, so it is closed, and a call in flight
    // allowed to end, before the data is deleted.
    d_ptr->Gate.close();
    delete d_ptr;
}

bool CDS434PumpDigitalIn::isOn(uint8_t Channel) const
{
    // No channel count check: any bit of the word can be asked for.
    const uint32_t Inputs = getInputs();
    // Channels 32 and above would shift past the word and give false. Example: word 0b101, channel
    // 2 gives true, channel 1 false.
    return Channel < 32 && ((Inputs >> Channel) & 1u) != 0;
}

uint32_t CDS434PumpDigitalIn::getInputs() const
{
    uint32_t Inputs = 0;
    check(d_ptr->DS434PumpIoInterface->readDigInputs(Inputs));
    return Inputs;
}

uint16_t CDS434PumpDigitalIn::getNoOfChannels() const
{
    return DIGITAL_CHANNELS;
}

IDeviceInterface* CDS434PumpDigitalIn::device()
{
    return d_ptr->DS434PumpDevice;
}

void CDS434PumpDigitalIn::deviceEvent(int EventId)
{
    uint32_t Inputs = 0;
    try {
        Inputs = getInputs();
    } catch (const std::exception&) {
        // Logged where raised; this change is lost, the cache stays.
        return;
    }
    // Inputs 3 to 15 have no channel: their changes are dropped.
    const uint32_t Changed = (Inputs ^ d_ptr->InputCache) & ((1u << DIGITAL_CHANNELS) - 1u);
    // The whole word is cached, including bits with no channel, before any listener runs, so a
    // nested change compares against the new word.
    d_ptr->InputCache = Inputs;
    // A channel listener may destroy this device (the pump with it): then it
    // is left at once.
    const Kelvo::CDeliverySlot<bool>::CHold Life = d_ptr->Life.hold();
    for (uint16_t Channel = 0; Channel < DIGITAL_CHANNELS; ++Channel) {
        if ((Changed & (1u << Channel)) == 0)
            continue;
        emitChannelEvent(Channel, EventId);
        if (Life.slotGone())
            return;
    }
}

void CDS434PumpDigitalIn::connectToDevice()
{
    // The gate, not this object, is registered, so the proxy's callbacks pass the Closed check.
    d_ptr->DS434PumpIoInterface->setDigitalInEventListener(&d_ptr->Gate);
}

// Digital outputs

void CDS434PumpDigitalOutPrivate::initializeShadowRegister()
{
    // Once the flag is set the module is not read again: readOutputs and isOn then report the last
    // word written.
    if (DigOutShadowInitialized)
        return;
    uint32_t Outputs = 0;
    check(DS434PumpIoInterface->readDigOutputs(Outputs));
    DigOutShadow = Outputs;
    DigOutShadowInitialized = true;
}

CDS434PumpDigitalOut::CDS434PumpDigitalOut(CDS434SyringePump* Pump)
    : IDigitalOutInterface(pumpName(Pump) + "DigitalOut"),
      d_ptr(new CDS434PumpDigitalOutPrivate{this, Pump, ioInterfaceOf(Pump)})
{
}

CDS434PumpDigitalOut::~CDS434PumpDigitalOut()
{
    delete d_ptr;
}

void CDS434PumpDigitalOut::writeOutput(uint8_t Channel, bool On)
{
    if (Channel >= getNoOfChannels())
        throwRangeError(DIGITAL_OUT_RANGE_TEXT);
    const uint32_t Bit = 1u << Channel;
    writeOutputs(Bit, On ? Bit : 0u);
}

void CDS434PumpDigitalOut::writeOutputs(uint32_t Mask, uint32_t States)
{
    CDeviceAccessLock Lock(device());
    // The outputs outside the mask keep the module's state, so it is read
    // before the first write.
    d_ptr->initializeShadowRegister();
    // Example: shadow 0b011, Mask 0b100, States 0b100 give 0b111; only the low 16 bits are sent.
    // The shadow is updated only after the write succeeded, so a failure keeps the previous word.
    const uint32_t Word = ((d_ptr->DigOutShadow & ~Mask) | (States & Mask)) & 0xFFFFu;
    check(d_ptr->DS434PumpIoInterface->writeDigOutputs(Word));
    d_ptr->DigOutShadow = Word;
    d_ptr->DigOutShadowInitialized = true;
}

uint32_t CDS434PumpDigitalOut::readOutputs()
{
    d_ptr->initializeShadowRegister();
    return d_ptr->DigOutShadow;
}

bool CDS434PumpDigitalOut::isOn(uint8_t Channel) const
{
    // The shadow is read before the range check, so an out-of-range channel may still read the
    // module once before it raises.
    d_ptr->initializeShadowRegister();
    if (Channel >= getNoOfChannels())
        throwRangeError(DIGITAL_OUT_RANGE_TEXT);
    return ((d_ptr->DigOutShadow >> Channel) & 1u) != 0;
}

uint16_t CDS434PumpDigitalOut::getNoOfChannels() const
{
    return DIGITAL_CHANNELS;
}

IDeviceInterface* CDS434PumpDigitalOut::device()
{
    return d_ptr->DS434PumpDevice;
}

// Analog inputs

CDS434PumpAnalogIn::CDS434PumpAnalogIn(CDS434SyringePump* Pump)
    : IAnalogInInterface(pumpName(Pump) + "AnalogIn"),
      d_ptr(new CDS434PumpAnalogInPrivate{this, Pump, ioInterfaceOf(Pump)})
{
}

CDS434PumpAnalogIn::~CDS434PumpAnalogIn()
{
    d_ptr->Gate.close();
    delete d_ptr;
}

double CDS434PumpAnalogIn::readInput(uint8_t Channel)
{
    if (Channel >= getNoOfChannels())
        throwRangeError(ANALOG_IN_RANGE_TEXT);
    int16_t Value = 0;
    check(d_ptr->DS434PumpIoInterface->readAnalogIn(Channel, Value));
    return static_cast<double>(Value);
}

uint32_t CDS434PumpAnalogIn::readStatus(uint8_t /*Channel*/)
{
    // Nothing is read from the module: the status is always 0, and calibration below does nothing.
    return 0;
}

void CDS434PumpAnalogIn::startCalibration(uint8_t /*Channel*/)
{
}

uint16_t CDS434PumpAnalogIn::getNoOfChannels() const
{
    return ANALOG_CHANNELS;
}

IDeviceInterface* CDS434PumpAnalogIn::device()
{
    return d_ptr->DS434PumpDevice;
}

void CDS434PumpAnalogIn::deviceEvent(int EventId)
{
    // Example: EventId 0x0103 gives channel 1 and event 3; events for channel 2 and above are
    // dropped.
    const uint16_t Channel = static_cast<uint16_t>((EventId >> 8) & 0xFF);
    if (Channel < getNoOfChannels())
        emitChannelEvent(Channel, EventId & 0xFF);
}

Kelvo::CObjDicIndex CDS434PumpAnalogIn::channelObjDicIndex(uint8_t Channel)
{
    // Channel 0 maps to subindex 1, channel 1 to subindex 2.
    return Kelvo::CObjDicIndex(0x2046, static_cast<uint8_t>(Channel + 1));
}

void CDS434PumpAnalogIn::connectToDevice()
{
    d_ptr->DS434PumpIoInterface->setAnalogInEventListener(&d_ptr->Gate);
}

} // namespace Vxl
