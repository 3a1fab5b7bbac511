/*
 * Implements the steps both syringe-pump proxies share, all through the logical device given at
 * construction. Each command uses a toggle-bit handshake. The local copy of the control word or
 * direct-command entry is fetched from the device when it is still 0, then the new command with a
 * flipped toggle bit is written as process data. A failed write resets the copy to 0, so the next
 * command fetches it again. The waits poll a status entry until it matches or the timer runs out,
 * and the change handler turns FSA-status transitions into device events.
 */
#include "DS434PumpProxyPrivate.h"

#include <kelvo/Diag.h>
#include <kelvo/PollingTimer.h>
#include <kelvo/Thread.h>
#include <opalio/common/OpaloLog.h>

namespace Kelvo {
namespace DS434Pump {

using namespace DS434::ObjDicEntry;
using namespace DS434Pump::ObjDicEntry;

namespace {

// Pause in milliseconds between two status reads of the wait loops.
constexpr uint32_t PollSleepMs = 1;

} // namespace

// The value is stored only when the read succeeded; on failure the copy keeps its 0 and the next
// command tries again.
TErrCode CSyringePumpProxyCore::read_H6010_DIRECT_COMMAND_Once()
{
    uint16_t Value = 0;
    const TErrCode Result = m_Device->readObjDicEntry(&Value, sizeof(Value), H6010_DIRECT_COMMAND, 0,
                                                      CONSIDER_ENDIAN);
    if (Result < 0)
        return Result;
    H6010DirectCommandEntry.m_Data = Value;
    return Result;
}

TErrCode CSyringePumpProxyCore::read_H6001_CTRL_WORD_Once()
{
    uint8_t Value = 0;
    const TErrCode Result = m_Device->readObjDicEntry(&Value, sizeof(Value), H6001_CTRL_WORD, 0, CONSIDER_ENDIAN);
    if (Result < 0)
        return Result;
    H6001ControlWordEntry.m_Data = Value;
    return Result;
}

TErrCode CSyringePumpProxyCore::write_H6010_DIRECT_COMMAND()
{
    const uint16_t Value = H6010DirectCommandEntry.m_Data;
    return m_Device->writeProcData(&Value, sizeof(Value), H6010_DIRECT_COMMAND, 0, TRANSMIT_NOW, CONSIDER_ENDIAN);
}

// The read happens only while the copy's command field is 0, which holds before the first command
// and after a failed write. Otherwise the kept toggle bit is flipped, so two successive commands
// differ in that bit even when the command is the same.
TErrCode CSyringePumpProxyCore::executeDirectCommand(uint8_t Command)
{
    if (H6010DirectCommandEntry.command() == 0) {
        const TErrCode Result = read_H6010_DIRECT_COMMAND_Once();
        // A failed read returns before the command is set, so nothing is sent and the copy stays
        // 0.
        if (Result < 0) {
            logReturnCode(Result);
            return Result;
        }
    }
    H6010DirectCommandEntry.setCommand(Command);
    H6010DirectCommandEntry.toggle();
    const TErrCode Result = write_H6010_DIRECT_COMMAND();
    // The device did not take the command, so its toggle bit is unknown:
    // the next command learns it from the device again.
    if (Result < 0)
        H6010DirectCommandEntry.m_Data = 0;
    return Result;
}

TErrCode CSyringePumpProxyCore::executeFSACommand(uint8_t FSACommand)
{
    CLogicalDeviceAccessGuard Guard(m_Device);
    // A failed read leaves the copy 0; the command goes out all the same.
    if (H6001ControlWordEntry.m_Data == 0)
        (void)read_H6001_CTRL_WORD_Once();
    // Unlike the direct command, the copy is fetched again whenever the whole byte is 0, not only
    // its command field.
    H6001ControlWordEntry.setFSACommand(FSACommand);
    H6001ControlWordEntry.toggle();
    const uint8_t Value = H6001ControlWordEntry.m_Data;
    const TErrCode Result = m_Device->writeProcData(&Value, sizeof(Value), H6001_CTRL_WORD, 0, TRANSMIT_NOW,
                                                    CONSIDER_ENDIAN);
    if (Result < 0)
        H6001ControlWordEntry.m_Data = 0;
    return Result;
}

TErrCode CSyringePumpProxyCore::readFSAStatus(DS434::CStatusWord& StatusWord)
{
    uint8_t Value = 0;
    const TErrCode Result = m_Device->readProcData(&Value, sizeof(Value), H6002_STATUS_WORD, 0, IGNORE_ENDIAN,
                                                   PDO_TRANSFER);
    if (Result >= 0)
        StatusWord.m_Data = Value;
    return Result;
}

TErrCode CSyringePumpProxyCore::readPumpStatus(CStatusWord& StatusWord)
{
    uint8_t Value = 0;
    // The sub-index was fixed at construction: 1 for the current firmware, 0 for the older one, so
    // one read serves both status layouts.
    const TErrCode Result = m_Device->readProcData(&Value, sizeof(Value), H2082_PUMP_STATUS, m_PumpStatusSubIndex,
                                                   CONSIDER_ENDIAN, PDO_TRANSFER);
    if (Result >= 0)
        StatusWord.m_Data = Value;
    return Result;
}

// Each round reads, tests, then refuses or sleeps. At least one read therefore happens even with a
// time-out of 0, and a status that already matches returns 0 without the dispatch-thread check.
// The timer is tested only after the sleep.
TErrCode CSyringePumpProxyCore::waitForPumpStatus(uint16_t Mask, bool Set, uint32_t TimeoutMs)
{
    const CLogicalDevice::CWaitScope Wait(m_Device);
    CPollingTimer Timer(TimeoutMs);
    for (;;) {
        CStatusWord Status;
        const TErrCode Result = readPumpStatus(Status);
        if (Result < 0) {
            logReturnCode(Result);
            return Result;
        }
        // For Mask 0x0005 and status 0x07, Masked is 0x05, which satisfies Set; with Set false it
        // would need 0x00. A Mask of 0 matches at once in both modes.
        const uint16_t Masked = static_cast<uint16_t>(Status.m_Data & Mask);
        if (Set ? Masked == Mask : Masked == 0)
            return 0;
        const TErrCode Refused = m_Device->refuseWaitOnDispatchThread("Pump status wait");
        if (Refused != 0)
            return Refused;
        CThread::sleep(PollSleepMs);
        if (Timer.isExpired())
            return DS434::ERR_STATUS_WAIT_TIMEOUT;
    }
}

TErrCode CSyringePumpProxyCore::waitForPumpStatusWordBitsSet(uint16_t Mask, uint32_t TimeoutMs)
{
    return waitForPumpStatus(Mask, true, TimeoutMs);
}

TErrCode CSyringePumpProxyCore::waitForPumpStatusWordBitsCleared(uint16_t Mask, uint32_t TimeoutMs)
{
    return waitForPumpStatus(Mask, false, TimeoutMs);
}

TErrCode CSyringePumpProxyCore::waitForFSAStatus(uint8_t FSAStatus, uint32_t TimeoutMs)
{
    const CLogicalDevice::CWaitScope Wait(m_Device);
    CPollingTimer Timer(TimeoutMs);
    for (;;) {
        DS434::CStatusWord Status;
        const TErrCode Result = readFSAStatus(Status);
        if (Result < 0) {
            logReturnCode(Result);
            return Result;
        }
        // The whole argument is compared: a value above 15 never matches.
        if (Status.FSAStatus() == FSAStatus)
            return 0;
        const TErrCode Refused = m_Device->refuseWaitOnDispatchThread("Pump status wait");
        if (Refused != 0)
            return Refused;
        CThread::sleep(PollSleepMs);
        if (Timer.isExpired())
            return DS434::ERR_STATUS_WAIT_TIMEOUT;
    }
}

// No command goes out unless both values were stored; a failure of either write returns first.
TErrCode CSyringePumpProxyCore::sendDosing(int32_t Volume, int32_t Flow, uint8_t Command)
{
    // The volume waits in the image, so that volume and flow leave in one
    // transmission when both are mapped.
    TErrCode Result = m_Device->writeProcData(&Volume, sizeof(Volume), H6050_TARGET_VOLUME_DOSING, 0,
                                              TRANSMIT_LATER, CONSIDER_ENDIAN);
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    Result = m_Device->writeProcData(&Flow, sizeof(Flow), H6052_FLOW_RATE_DOSING, 0, TRANSMIT_NOW, CONSIDER_ENDIAN);
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    Result = executeDirectCommand(Command);
    if (Result < 0)
        logReturnCode(Result);
    return Result;
}

// Only the flow is written; the volume in the image is left as it was before the continue-dosing
// command follows.
TErrCode CSyringePumpProxyCore::sendFlow(int32_t Flow)
{
    TErrCode Result = m_Device->writeProcData(&Flow, sizeof(Flow), H6052_FLOW_RATE_DOSING, 0, TRANSMIT_NOW,
                                              CONSIDER_ENDIAN);
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    Result = executeDirectCommand(CMD_CONTINUE_DOSING_CHANGE_FLOW);
    if (Result < 0)
        logReturnCode(Result);
    return Result;
}

void CSyringePumpProxyCore::handleFSAStatusChange()
{
    DS434::CStatusWord Status;
    const TErrCode Result = readFSAStatus(Status);
    if (Result < 0) {
        logReturnCode(Result);
        Diag::stdErrPrintfError(Result);
        return;
    }
    // Only the FSA state field is compared; a change of other status bits updates LastStatusWord
    // without any event.
    const uint8_t Previous = LastStatusWord.FSAStatus();
    const uint8_t Current = Status.FSAStatus();
    // The status is kept before the events go out: a listener may destroy
    // the device, this core with it; only locals are used after a call.
    LastStatusWord = Status;
    if (Current == Previous)
        return;
    CLogicalDevice* const Device = m_Device;
    switch (Current) {
    case DS434::FSA_STATUS_ERROR: (void)Device->emitDeviceEvent(DS434::EVENT_FAULT); break;
    case DS434::FSA_STATUS_DIRECT_EXEC: (void)Device->emitDeviceEvent(DS434::EVENT_ENABLED); break;
    // Leaving Error for Idle emits the fault reset first, and if that emit returns false, Disabled
    // is not emitted. For example, Error to Idle gives fault reset then disabled, while direct
    // execution to Idle gives only disabled.
    case DS434::FSA_STATUS_IDLE:
        if (Previous == DS434::FSA_STATUS_ERROR && !Device->emitDeviceEvent(DS434::EVENT_FAULT_RESET))
            return;
        (void)Device->emitDeviceEvent(DS434::EVENT_DISABLED);
        break;
    // A move into any other state produces no event, though LastStatusWord still records it.
    default: break;
    }
}

} // namespace DS434Pump
} // namespace Kelvo
