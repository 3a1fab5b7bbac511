#pragma once
// Digital inputs, digital outputs and analog inputs of an EPOS, with shadows
// of the output states and of the input execution mask, and input changes
// received by PDO passed on as events.
#include <kelvo/ErrorCodes.h>
#include <kelvo/DeliverySlot.h>
#include <kelvo/EventListener.h>

#include <atomic>
#include <cstdint>

namespace Kelvo {
namespace Epos {

class CEposDrive;

enum eEventId : int {
    EVENT_INPUT_CHANGED = 1
};

class CEposIo {
public:
    // Sub-indices of the digital inputs 0x2071.
    enum eDigInFunc : uint8_t {
        SUB_01_DIG_IN_STATE = 1,
        SUB_02_DIG_IN_MASK = 2,
        SUB_03_DIG_IN_POLARITY = 3,
        SUB_04_DIG_IN_EXEC_MASK = 4
    };
    // Input functions, one bit each.
    enum eDigInPurpose : uint16_t {
        DIG_IN_NEGATIVE_LIM = 0x0001,
        DIG_IN_POSITIVE_LIM = 0x0002,
        DIG_IN_HOME = 0x0004,
        DIG_IN_POSITION_MARKER = 0x0008,
        DIG_IN_DEVICE_ENABLE = 0x0010,
        DIG_IN_BIT5_RSV = 0x0020,
        DIG_IN_BIT6_RSV = 0x0040,
        DIG_IN_BIT7_RSV = 0x0080,
        DIG_IN_GENERAL_PURPOSE_H = 0x0100,
        DIG_IN_GENERAL_PURPOSE_G = 0x0200,
        DIG_IN_GENERAL_PURPOSE_F = 0x0400,
        DIG_IN_GENERAL_PURPOSE_E = 0x0800,
        DIG_IN_GENERAL_PURPOSE_D = 0x1000,
        DIG_IN_GENERAL_PURPOSE_C = 0x2000,
        DIG_IN_GENERAL_PURPOSE_B = 0x4000,
        DIG_IN_GENERAL_PURPOSE_A = 0x8000
    };
    typedef eDigInPurpose tDigInPurpose;
    // Sub-indices of the digital outputs 0x2078.
    enum eDigOutFunc : uint8_t {
        SUB_01_DIG_OUT_STATE = 1,
        SUB_02_DIG_OUT_MASK = 2,
        SUB_03_DIG_OUT_POLARITY = 3
    };
    enum eDigOutPurpose : uint16_t {
        DIG_OUT_GENERAL_PURPOSE_D = 0x1000,
        DIG_OUT_GENERAL_PURPOSE_C = 0x2000,
        DIG_OUT_GENERAL_PURPOSE_B = 0x4000,
        DIG_OUT_GENERAL_PURPOSE_A = 0x8000
    };

    explicit CEposIo(CEposDrive* pEposDrive);
    CEposIo(const CEposIo&) = delete;
    CEposIo& operator=(const CEposIo&) = delete;

    TErrCode writeDigOutputs(uint16_t States);
    // Reads the drive only until a read or write has filled the shadow.
    TErrCode readDigOutputs(uint16_t& States);
    // Sets or clears one output in the shadow's states and writes them.
    TErrCode writeDigOutActive(eDigOutPurpose Output, bool bActive);
    TErrCode readDigInputs(uint16_t& States);
    TErrCode readDigInActive(tDigInPurpose Input, bool& bActive);
    // Channel 0 or 1; -513 without a transfer for others.
    TErrCode readAnalogIn(uint8_t Channel, int16_t& Voltage);
    // Reads the drive while the shadow holds 0xFFFF (not read, or all set).
    TErrCode readDigInputsExecMask(uint16_t& Mask);
    // Writes nothing when the mask equals the shadow.
    TErrCode writeDigInputsExecMask(uint16_t Mask);
    TErrCode writeDigInputExecMaskEnabled(tDigInPurpose Input, bool bEnabled);

    // Each change returns only after a call of the previous listener in
    // progress has ended; a listener may change or clear its slot, and
    // destroy its owner, from inside its call.
    void setDigitalInEventListener(IEventListener* pListener) { m_DigitalInListener.set(pListener); }
    void setAnalogInEventListener(IEventListener* pListener) { m_AnalogInListener.set(pListener); }
    // Clear the listener only while it is still pListener.
    void clearDigitalInEventListener(IEventListener* pListener) { m_DigitalInListener.clearIf(pListener); }
    void clearAnalogInEventListener(IEventListener* pListener) { m_AnalogInListener.clearIf(pListener); }

    // Called on the event thread for a received change of 0x2071 or 0x207C.
    void handleDigitalInputChange(uint16_t wObjDicIndex, uint8_t ObjDicSub);
    void handleAnalogInputChange(uint16_t wObjDicIndex, uint8_t ObjDicSub);

private:
    void emitDigitalInEvent(int Event);
    void emitAnalogInEvent(int Event);

    CEposDrive* m_EposDrive;
    uint16_t m_DigInExecMaskShadow;
    uint16_t m_DigOutStatesShadow;
    bool m_DigOutStatesShadowInitialized;
    CDeliverySlot<IEventListener*> m_DigitalInListener;
    CDeliverySlot<IEventListener*> m_AnalogInListener;
};

} // namespace Epos
} // namespace Kelvo
