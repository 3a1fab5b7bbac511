#pragma once
// The control word 0x6040 of a CiA 402 drive.
#include <kelvo/HasFlags.h>

#include <cstdint>

namespace Kelvo {
namespace DS402 {

class CControlWord : public CHasFlags<uint16_t> {
public:
    enum eBit : uint16_t {
        BIT_SWITCH_ON = 0x0001,
        BIT_ENABLE_VOLTAGE = 0x0002,
        BIT_QUICK_STOP = 0x0004,
        BIT_ENABLE_OPERATION = 0x0008,
        BIT_FAULT_RESET = 0x0080,
        BIT_HALT = 0x0100
    };

    enum eCmd : uint16_t {
        DISABLE_VOLTAGE = 0x00,
        QUICK_STOP = 0x02,
        SHUTDOWN = 0x06,
        SWITCH_ON = 0x07,
        DISABLE_OPERATION = 0x07,
        ENABLE_OPERATION = 0x0F,
        FAULT_RESET = 0x80,
        UNDEFINED = 0xFF
    };

    explicit CControlWord(uint16_t Data = 0) : CHasFlags<uint16_t>(Data) {}

    // Device-control command coding: bits 0-3 and 7 (x = don't care).
    bool isShutdown() const { return (m_Data & 0x0087) == 0x0006; }            // 0xxx x110
    bool isSwitchOn() const { return (m_Data & 0x008F) == 0x0007; }            // 0xxx 0111
    bool isDisableVoltage() const { return (m_Data & 0x0082) == 0x0000; }      // 0xxx xx0x
    bool isQuickStop() const { return (m_Data & 0x0086) == 0x0002; }           // 0xxx x01x
    bool isDisableOperation() const { return (m_Data & 0x008F) == 0x0007; }    // 0xxx 0111
    bool isEnableOperation() const { return (m_Data & 0x008F) == 0x000F; }     // 0xxx 1111
    bool isFaultReset() const { return (m_Data & 0x0080) != 0; }               // 1xxx xxxx

    uint16_t data() const { return m_Data; }
    uint16_t& data() { return m_Data; }
    // The flag argument selects nothing; the bits of the mask are changed.
    void setBits(uint16_t Mask, bool = true) { CHasFlags<uint16_t>::setBits(Mask); }
    void clearBits(uint16_t Mask, bool = true) { CHasFlags<uint16_t>::clearBits(Mask); }
    bool isBitSet(uint16_t Mask) const { return (m_Data & Mask) != 0; }
};

} // namespace DS402
} // namespace Kelvo
