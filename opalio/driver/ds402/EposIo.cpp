/*
 * Reaches the I/O objects of an EPOS through the drive's process-data access. Outputs (0x2078:1)
 * and the input execution mask (0x2071:4) are kept in shadows, so that single-bit changes are made
 * on a cached word and the drive is read only while a shadow is unfilled. Input states (0x2071:1)
 * and analog inputs (0x207C) are read from the drive on every call. The handle methods are called
 * for received input changes and turn them into events for the listener in the matching delivery
 * slot.
 */
#include "EposIo.h"

#include <opalio/common/OpaloLog.h>
#include <opalio/driver/ds402/EposDrive.h>

namespace Kelvo {
namespace Epos {

using namespace ObjDicEntry;

namespace {
// Execution-mask shadow before the first read.
constexpr uint16_t MaskNotRead = 0xFFFF;
} // namespace

// Both shadows start unfilled: the mask holds the not-read value and the output states are marked
// as not initialized.
CEposIo::CEposIo(CEposDrive* pEposDrive)
    : m_EposDrive(pEposDrive),
      m_DigInExecMaskShadow(MaskNotRead),
      m_DigOutStatesShadow(0),
      m_DigOutStatesShadowInitialized(false)
{
}

TErrCode CEposIo::writeDigOutputs(uint16_t States)
{
    CLogicalDeviceAccessGuard Guard(m_EposDrive);
    // The states are sent at once, and the shadow follows only after a successful write, so it
    // never holds a value the drive refused.
    const TErrCode Result = m_EposDrive->writeProcData(&States, sizeof(States), H2078_DIGITAL_OUT_FUNC,
                                                       SUB_01_DIG_OUT_STATE, TRANSMIT_NOW, CONSIDER_ENDIAN);
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    m_DigOutStatesShadow = States;
    m_DigOutStatesShadowInitialized = true;
    return Result;
}

TErrCode CEposIo::readDigOutputs(uint16_t& States)
{
    CLogicalDeviceAccessGuard Guard(m_EposDrive);
    TErrCode Result = 0;
    if (!m_DigOutStatesShadowInitialized) {
        uint16_t Read = 0;
        Result = m_EposDrive->readProcData(&Read, sizeof(Read), H2078_DIGITAL_OUT_FUNC, SUB_01_DIG_OUT_STATE,
                                           CONSIDER_ENDIAN, PDO_TRANSFER);
        // Only a value the drive gave fills the shadow; after a failure the
        // next call asks again.
        if (Result < 0)
            return Result;
        m_DigOutStatesShadow = Read;
        m_DigOutStatesShadowInitialized = true;
    }
    States = m_DigOutStatesShadow;
    return Result;
}

TErrCode CEposIo::writeDigOutActive(eDigOutPurpose Output, bool bActive)
{
    CLogicalDeviceAccessGuard Guard(m_EposDrive);
    // Works only on the shadow, without a read: from 0x1000, setting output A gives 0x9000; from
    // 0x3000, clearing C gives 0x1000. If nothing has filled the shadow yet, it is 0, so the other
    // outputs are written as 0.
    const uint16_t States = bActive ? static_cast<uint16_t>(m_DigOutStatesShadow | Output)
                                    : static_cast<uint16_t>(m_DigOutStatesShadow & ~Output);
    const TErrCode Result = writeDigOutputs(States);
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    return Result;
}

TErrCode CEposIo::readDigInputs(uint16_t& States)
{
    return m_EposDrive->readProcData(&States, sizeof(States), H2071_DIGITAL_IN_FUNC, SUB_01_DIG_IN_STATE,
                                     CONSIDER_ENDIAN, PDO_TRANSFER);
}

TErrCode CEposIo::readDigInActive(tDigInPurpose Input, bool& bActive)
{
    uint16_t States = 0;
    const TErrCode Result = readDigInputs(States);
    // When the read fails, States stays 0, so bActive is false and the error code is returned.
    bActive = (States & Input) != 0;
    return Result;
}

TErrCode CEposIo::readAnalogIn(uint8_t Channel, int16_t& Voltage)
{
    // Channel 0 is read from sub 1 and channel 1 from sub 2.
    if (Channel > 1)
        return ERR_OUT_OF_RANGE;
    return m_EposDrive->readProcData(&Voltage, sizeof(Voltage), H207C_ANALOG_IN, static_cast<uint8_t>(Channel + 1),
                                     CONSIDER_ENDIAN, PDO_TRANSFER);
}

TErrCode CEposIo::readDigInputsExecMask(uint16_t& Mask)
{
    CLogicalDeviceAccessGuard Guard(m_EposDrive);
    TErrCode Result = 0;
    if (m_DigInExecMaskShadow == MaskNotRead) {
        uint16_t Read = MaskNotRead;
        Result = m_EposDrive->readProcData(&Read, sizeof(Read), H2071_DIGITAL_IN_FUNC, SUB_04_DIG_IN_EXEC_MASK,
                                           CONSIDER_ENDIAN, PDO_TRANSFER);
        // The shadow is filled only on a result of 0; after a failure Mask is 0xFFFF and the error
        // code is returned.
        if (Result == 0)
            m_DigInExecMaskShadow = Read;
    }
    Mask = m_DigInExecMaskShadow;
    return Result;
}

TErrCode CEposIo::writeDigInputsExecMask(uint16_t Mask)
{
    CLogicalDeviceAccessGuard Guard(m_EposDrive);
    // While the shadow is unread (0xFFFF), a write of 0xFFFF is skipped as well.
    if (Mask == m_DigInExecMaskShadow)
        return 0;
    const TErrCode Result = m_EposDrive->writeProcData(&Mask, sizeof(Mask), H2071_DIGITAL_IN_FUNC,
                                                       SUB_04_DIG_IN_EXEC_MASK, TRANSMIT_NOW, CONSIDER_ENDIAN);
    if (Result == 0)
        m_DigInExecMaskShadow = Mask;
    return Result;
}

TErrCode CEposIo::writeDigInputExecMaskEnabled(tDigInPurpose Input, bool bEnabled)
{
    CLogicalDeviceAccessGuard Guard(m_EposDrive);
    uint16_t Mask = 0;
    // The other bits come from the drive or from the shadow: from 0x0003, enabling DIG_IN_HOME
    // (0x0004) gives 0x0007.
    const TErrCode Result = readDigInputsExecMask(Mask);
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    const uint16_t NewMask = bEnabled ? static_cast<uint16_t>(Mask | Input) : static_cast<uint16_t>(Mask & ~Input);
    return writeDigInputsExecMask(NewMask);
}

void CEposIo::handleDigitalInputChange(uint16_t wObjDicIndex, uint8_t ObjDicSub)
{
    (void)wObjDicIndex;
    // Only a change of the state sub raises an event; other subs of 0x2071 are ignored.
    if (ObjDicSub == SUB_01_DIG_IN_STATE)
        emitDigitalInEvent(EVENT_INPUT_CHANGED);
}

void CEposIo::handleAnalogInputChange(uint16_t wObjDicIndex, uint8_t ObjDicSub)
{
    (void)wObjDicIndex;
    // The channel goes in the high byte: sub 1 gives event 0x0001 and sub 2 gives 0x0101.
    emitAnalogInEvent(((ObjDicSub - 1) << 8) | EVENT_INPUT_CHANGED);
}

void CEposIo::emitDigitalInEvent(int Event)
{
    // The event is captured by value, and the slot calls the lambda with its listener.
    m_DigitalInListener.deliver([Event](IEventListener* pListener) { pListener->deviceEvent(Event); });
}

void CEposIo::emitAnalogInEvent(int Event)
{
    m_AnalogInListener.deliver([Event](IEventListener* pListener) { pListener->deviceEvent(Event); });
}

} // namespace Epos
} // namespace Kelvo
