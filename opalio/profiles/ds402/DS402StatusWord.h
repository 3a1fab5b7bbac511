/*
 * Wraps the 16-bit status word and reports the drive's power state by comparing the word, under
 * one of two masks, with that state's bit pattern. Bit tests and the XOR of two words give the
 * modes their wait conditions and tell them which bits changed.
 */
#pragma once
// The status word 0x6041 of a CiA 402 drive and its power states.
#include <kelvo/HasFlags.h>

#include <cstdint>

namespace Kelvo {
namespace DS402 {

class CStatusWord : public CHasFlags<uint16_t> {
public:
    enum eBit : uint16_t {
        BIT_READY_TO_SWITCH_ON = 0x0001,
        BIT_SWITCHED_ON = 0x0002,
        BIT_OPERATION_ENABLED = 0x0004,
        BIT_FAULT = 0x0008,
        BIT_VOLTAGE_ENABLED = 0x0010,
        BIT_QUICK_STOP = 0x0020,
        BIT_SWITCH_ON_DISABLE = 0x0040,
        BIT_WARNING = 0x0080,
        BIT_REMOTE = 0x0200,
        BIT_TARGET_REACHED = 0x0400,
        BIT_INTERNAL_LIMIT_ACTIVE = 0x0800
    };

    enum eStatus : uint16_t {
        NOT_RDY_TO_SWITCH_ON = 0x00,
        SWITCH_ON_DISABLED = 0x40,
        RDY_TO_SWITCH_ON = 0x21,
        SWITCHED_ON = 0x23,
        OPERATION_ENABLED = 0x27,
        QUICK_STOP_ACTIVE = 0x07,
        FAULT_REACTION_ACTIVE = 0x0F,
        FAULT = 0x08,
        UNDEFINED = 0xFF
    };

    // The two masks of the power states.
    static constexpr uint16_t STATE_MASK_4F = 0x4F;
    // 0x4F leaves out bit 5 (quick stop), which the states tested with it do not fix. 0x6F keeps
    // it, so that operation enabled (0x27) and quick stop active (0x07) differ. For example,
    // 0x0637 & 0x6F = 0x27, which is operation enabled.
    static constexpr uint16_t STATE_MASK_6F = 0x6F;

    explicit CStatusWord(uint16_t Data = 0) : CHasFlags<uint16_t>(Data) {}

    bool isNotReadyToSwitchOn() const { return is(STATE_MASK_4F, NOT_RDY_TO_SWITCH_ON); }
    bool isSwitchOnDisabled() const { return is(STATE_MASK_4F, SWITCH_ON_DISABLED); }
    bool isReadyToSwitchOn() const { return is(STATE_MASK_6F, RDY_TO_SWITCH_ON); }
    bool isSwitchedOn() const { return is(STATE_MASK_6F, SWITCHED_ON); }
    bool isOperationEnabled() const { return is(STATE_MASK_6F, OPERATION_ENABLED); }
    bool isQuickStop() const { return is(STATE_MASK_6F, QUICK_STOP_ACTIVE); }
    bool isFaultReaction() const { return is(STATE_MASK_4F, FAULT_REACTION_ACTIVE); }
    bool isFault() const { return is(STATE_MASK_4F, FAULT); }
    // This is also true in fault reaction active (0x0F), where isFault is false.
    bool isFaultBitSet() const { return (m_Data & BIT_FAULT) != 0; }

    // With a Mask of 0, both tests return true.
    bool isBitmaskSet(uint16_t Mask) const { return (m_Data & Mask) == Mask; }
    bool isBitmaskCleared(uint16_t Mask) const { return (m_Data & Mask) == 0; }
    // Example: 0x0427 against 0x0027 gives 0x0400, so only target reached changed.
    uint16_t changedBits(const CStatusWord& Other) const { return static_cast<uint16_t>(m_Data ^ Other.m_Data); }
    uint16_t data() const { return m_Data; }
    // The writable reference lets a read fill the word in place.
    uint16_t& data() { return m_Data; }

private:
    bool is(uint16_t Mask, uint16_t State) const { return (m_Data & Mask) == State; }
};

} // namespace DS402
} // namespace Kelvo
