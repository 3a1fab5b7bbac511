#pragma once
// Mixin of analog-input devices whose values a CANopen node sends in
// transmit PDOs: per input channel, the inhibit time of the node's transmit
// PDO that carries the channel's value, which bounds how often that PDO (and
// with it the change events) can come.
#include <opalio/common/CANopenTypes.h>

#include <cstdint>

namespace Vxl {

class IAnalogInInterface;

// A class that mixes it in must be an IAnalogInInterface whose device is an
// ICANopenDeviceInterface; for any other object the operations throw
// CConfigurationException "Object is no analog input of a CANopen device".
class ICANopenAnalogIn {
public:
    // The object-dictionary entry whose value the node transmits for input
    // channel Channel (from 0).
    virtual Kelvo::CObjDicIndex channelObjDicIndex(uint8_t Channel) = 0;
    // The same object as analog-input device.
    IAnalogInInterface* analogInInterface();
    // Gives the first transmit PDO of the node that maps the channel's entry
    // the new inhibit time (in 100 µs) and returns its previous one, or -1
    // when no transmit PDO maps the entry. Nothing is sent: the node gets
    // the time when the PDO's configuration is next written to it.
    int32_t setChannelInhibitTime_100us(uint8_t Channel, uint16_t InhibitTime_100us);

protected:
    // Never destroyed through the mixin.
    ~ICANopenAnalogIn() = default;
};

} // namespace Vxl
