/*
 * Gives the application access to a syringe pump's I/O through the pump's process data: digital
 * inputs, two analog inputs, and digital outputs. Reads and writes of the outputs share a shadow
 * copy under the logical-device lock; once the copy is filled, reads come from it and no longer
 * from the pump. Input changes reach the registered listeners through delivery slots, as one event
 * code that carries the analog channel in its upper byte.
 */
#include "DS434PumpIoInterface.h"

#include <opalio/common/OpaloLog.h>
#include <opalio/profiles/ds434/DS434SyringePumpDevice.h>

#include <kelvo/DeliverySlot.h>

#include <atomic>

namespace Kelvo {
namespace DS434Pump {

using namespace DS434Pump::ObjDicEntry;

namespace {

// Returned for a bad channel before the pump is asked at all.
constexpr TErrCode ERR_OUT_OF_RANGE = -513;
constexpr uint8_t AnalogInChannelCount = 2;
constexpr int InputChangedEvent = 1;

} // namespace

class CIoInterfacePrivate {
public:
    CIoInterfacePrivate(CIoInterface* q, CSyringePumpDevice* Owner) : q_ptr(q), DS434SyringePump(Owner) {}

    CIoInterface* q_ptr;
    CSyringePumpDevice* DS434SyringePump;
    // Set by the application's thread, called on the event thread: a change
    // returns only after a call in progress has ended.
    CDeliverySlot<IEventListener*> DigitalInListener;
    CDeliverySlot<IEventListener*> AnalogInListener;
    uint32_t DigOutStatesShadow = 0;
    bool DigOutStatesShadowInitialized = false;
};

CIoInterface::CIoInterface(CSyringePumpDevice* Owner) : d_ptr(new CIoInterfacePrivate(this, Owner)) {}

CIoInterface::~CIoInterface() = default;

void CIoInterface::setDigitalInEventListener(IEventListener* Listener)
{
    d_ptr->DigitalInListener.set(Listener);
}

void CIoInterface::setAnalogInEventListener(IEventListener* Listener)
{
    d_ptr->AnalogInListener.set(Listener);
}

TErrCode CIoInterface::readDigInputs(uint32_t& DigitalInputs)
{
    return d_ptr->DS434SyringePump->readProcData(&DigitalInputs, sizeof(DigitalInputs), H2044_DIGITAL_INPUTS, 0,
                                                 CONSIDER_ENDIAN, PDO_TRANSFER);
}

TErrCode CIoInterface::readAnalogIn(uint8_t AnalogInChannel, int16_t& Value)
{
    // Only channels 0 and 1 are valid; channel 1, for example, reads sub-index 2.
    if (AnalogInChannel >= AnalogInChannelCount)
        return ERR_OUT_OF_RANGE;
    return d_ptr->DS434SyringePump->readProcData(&Value, sizeof(Value), H2046_ANALOG_INPUTS,
                                                 static_cast<uint8_t>(AnalogInChannel + 1), CONSIDER_ENDIAN,
                                                 PDO_TRANSFER);
}

TErrCode CIoInterface::readDigOutputs(uint32_t& DigOutState)
{
    // The lock guards the shadow and its flag against a concurrent write.
    CLogicalDeviceAccessGuard Guard(d_ptr->DS434SyringePump);
    if (!d_ptr->DigOutStatesShadowInitialized) {
        // The copy counts as filled only once the pump has answered; a failed
        // read leaves it as it was and the next call asks again.
        uint32_t Value = 0;
        const TErrCode Result = d_ptr->DS434SyringePump->readProcData(&Value, sizeof(Value), H2045_DIGITAL_OUTPUTS, 0,
                                                                      CONSIDER_ENDIAN, PDO_TRANSFER);
        if (Result < 0)
            return Result;
        d_ptr->DigOutStatesShadow = Value;
        d_ptr->DigOutStatesShadowInitialized = true;
        DigOutState = Value;
        return Result;
    }
    // After the first good read or write, the value reflects the last successful write, not a
    // fresh read from the pump.
    DigOutState = d_ptr->DigOutStatesShadow;
    return 0;
}

TErrCode CIoInterface::writeDigOutputs(uint32_t DigOutState)
{
    CLogicalDeviceAccessGuard Guard(d_ptr->DS434SyringePump);
    const TErrCode Result = d_ptr->DS434SyringePump->writeProcData(&DigOutState, sizeof(DigOutState),
                                                                   H2045_DIGITAL_OUTPUTS, 0, TRANSMIT_NOW,
                                                                   CONSIDER_ENDIAN);
    // A failed write is logged and leaves the shadow as it was.
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    d_ptr->DigOutStatesShadow = DigOutState;
    d_ptr->DigOutStatesShadowInitialized = true;
    return Result;
}

void CIoInterface::handleDigitalInputChange(uint16_t, uint8_t)
{
    // Both arguments are ignored; every change sends the same event, 1.
    d_ptr->DigitalInListener.deliver([](IEventListener* Listener) { Listener->deviceEvent(InputChangedEvent); });
}

void CIoInterface::handleAnalogInputChange(uint16_t, uint8_t ObjDicSub)
{
    // The zero-based channel in bits 8-15 (kept to one byte, so that a
    // change of sub-index 0 cannot shift a negative value).
    const unsigned Channel = static_cast<unsigned>(ObjDicSub - 1) & 0xFFu;
    d_ptr->AnalogInListener.deliver([Channel](IEventListener* Listener) {
        Listener->deviceEvent(static_cast<int>((Channel << 8) | InputChangedEvent));
    });
}

} // namespace DS434Pump
} // namespace Kelvo
