#pragma once
// The general-purpose inputs and outputs of a current-firmware syringe pump:
// digital inputs 0x2044, digital outputs 0x2045 (with the master's copy) and
// two analog inputs 0x2046, and the input-change events.
#include <kelvo/ErrorCodes.h>
#include <kelvo/EventListener.h>

#include <cstdint>
#include <memory>

namespace Kelvo {
namespace DS434Pump {

class CIoInterfacePrivate;
class CSyringePumpDevice;

class CIoInterface {
public:
    explicit CIoInterface(CSyringePumpDevice* Owner);
    virtual ~CIoInterface();
    CIoInterface(const CIoInterface&) = delete;
    CIoInterface& operator=(const CIoInterface&) = delete;

    // Null clears; the listeners stay borrowed. Returns only after a call of
    // the previous listener in progress has ended; a listener may change or
    // clear its slot, and destroy its owner, from inside its call.
    void setDigitalInEventListener(IEventListener* Listener);
    void setAnalogInEventListener(IEventListener* Listener);

    TErrCode readDigInputs(uint32_t& DigitalInputs);
    // Channel 0 or 1; -513 for another channel.
    TErrCode readAnalogIn(uint8_t AnalogInChannel, int16_t& Value);
    // The master's copy of the outputs, read from the pump the first time.
    TErrCode readDigOutputs(uint32_t& DigOutState);
    TErrCode writeDigOutputs(uint32_t DigOutState);

    // A received change of 0x2044: event 1 to the digital-input listener.
    void handleDigitalInputChange(uint16_t ObjDicIndex, uint8_t ObjDicSub);
    // A received change of 0x2046 sub s: event ((s - 1) << 8) | 1 to the
    // analog-input listener.
    void handleAnalogInputChange(uint16_t ObjDicIndex, uint8_t ObjDicSub);

private:
    std::unique_ptr<CIoInterfacePrivate> d_ptr;
};

} // namespace DS434Pump
} // namespace Kelvo
