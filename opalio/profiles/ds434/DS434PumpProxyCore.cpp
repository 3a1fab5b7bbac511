#include "DS434PumpProxyPrivate.h"

#include <kelvo/Diag.h>
#include <kelvo/PollingTimer.h>
#include <kelvo/Thread.h>
#include <opalio/common/OpaloLog.h>

#include <cmath>

namespace Kelvo {
namespace DS434Pump {

using namespace DS434::ObjDicEntry;
using namespace DS434Pump::ObjDicEntry;

namespace {

constexpr uint32_t PollSleepMs = 1;
constexpr double SyringeFactorDenominator = 1000000000.0;
constexpr TErrCode ERR_OUT_OF_RANGE = -513;

} // namespace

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

TErrCode CSyringePumpProxyCore::executeDirectCommand(uint8_t Command)
{
    if (H6010DirectCommandEntry.command() == 0) {
        const TErrCode Result = read_H6010_DIRECT_COMMAND_Once();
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
    const TErrCode Result = m_Device->readProcData(&Value, sizeof(Value), H2082_PUMP_STATUS, m_PumpStatusSubIndex,
                                                   CONSIDER_ENDIAN, PDO_TRANSFER);
    if (Result >= 0)
        StatusWord.m_Data = Value;
    return Result;
}

TErrCode CSyringePumpProxyCore::waitForPumpStatus(uint16_t Mask, bool Set, uint32_t TimeoutMs)
{
    CPollingTimer Timer(TimeoutMs);
    for (;;) {
        CStatusWord Status;
        const TErrCode Result = readPumpStatus(Status);
        if (Result < 0) {
            logReturnCode(Result);
            return Result;
        }
        const uint16_t Masked = static_cast<uint16_t>(Status.m_Data & Mask);
        if (Set ? Masked == Mask : Masked == 0)
            return 0;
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
        CThread::sleep(PollSleepMs);
        if (Timer.isExpired())
            return DS434::ERR_STATUS_WAIT_TIMEOUT;
    }
}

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

TErrCode CSyringePumpProxyCore::writeSyringeParameters(double MilliLitresPerMillimeters, uint32_t MaximumVolume)
{
    CLogicalDeviceAccessGuard Guard(m_Device);
    // The factor goes out in units of 1e-9 ml/mm as an UNSIGNED32; what does
    // not fit (negative, too large, not a number) is refused.
    const double Scaled = std::trunc(MilliLitresPerMillimeters * SyringeFactorDenominator);
    if (!std::isfinite(Scaled) || Scaled < 0.0 || Scaled > 4294967295.0) {
        logReturnCode(ERR_OUT_OF_RANGE);
        return ERR_OUT_OF_RANGE;
    }
    const uint32_t Numerator = static_cast<uint32_t>(Scaled);
    const uint32_t Denominator = static_cast<uint32_t>(SyringeFactorDenominator);
    const struct {
        uint16_t Index;
        uint8_t Sub;
        uint32_t Value;
    } Writes[] = {{H6023_CONTAINER_VOL_CONV_FACTOR, 1, Numerator},
                  {H6023_CONTAINER_VOL_CONV_FACTOR, 2, Denominator},
                  {H6022_CONTAINER_FLOW_CONV_FACTOR, 1, Numerator},
                  {H6022_CONTAINER_FLOW_CONV_FACTOR, 2, Denominator}};
    for (const auto& W : Writes) {
        const TErrCode Result = m_Device->writeObjDicEntry(&W.Value, sizeof(W.Value), W.Index, W.Sub,
                                                           CONSIDER_ENDIAN);
        if (Result < 0) {
            logReturnCode(Result);
            return Result;
        }
    }
    return m_Device->writeObjDicEntry(&MaximumVolume, sizeof(MaximumVolume), H6028_MAX_CONTAINER_VOL, 0,
                                      CONSIDER_ENDIAN);
}

TErrCode CSyringePumpProxyCore::readAccumulatedVolume(int32_t& Volume)
{
    return m_Device->readProcData(&Volume, sizeof(Volume), H6042_ACCUMULATED_VOL, 1, CONSIDER_ENDIAN, PDO_TRANSFER);
}

TErrCode CSyringePumpProxyCore::readCurrentFlow(int32_t &Flow)
{
    return m_Device->readProcData(&Flow, sizeof(Flow), H6040_CURRENT_FLOW, 1, CONSIDER_ENDIAN, PDO_TRANSFER);
}

TErrCode CSyringePumpProxyCore::readActuatorPositionCounter(int32_t &CounterValue)
{
    return m_Device->readProcData(&CounterValue, sizeof(CounterValue), H2083_ACTUATOR_POS_COUNTER, 1, CONSIDER_ENDIAN,
                                  PDO_TRANSFER);
}

TErrCode CSyringePumpProxyCore::writeActuatorPositionCounter(int32_t CounterValue)
{
    CLogicalDeviceAccessGuard Guard(m_Device);
    return m_Device->writeObjDicEntry(&CounterValue, sizeof(CounterValue), H2083_ACTUATOR_POS_COUNTER, 1,
                                      CONSIDER_ENDIAN);
}

TErrCode CSyringePumpProxyCore::readMaximumFlowAcceleration(uint32_t &Acceleration)
{
    return m_Device->readObjDicEntry(&Acceleration, sizeof(Acceleration), H2041_MAX_FLOW_ACCELERATION, 0,
                                     CONSIDER_ENDIAN);
}

TErrCode CSyringePumpProxyCore::readMinimumFlowAcceleration(uint32_t &Acceleration)
{
    return m_Device->readObjDicEntry(&Acceleration, sizeof(Acceleration), H2042_MIN_FLOW_ACCELERATION, 0,
                                     CONSIDER_ENDIAN);
}

TErrCode CSyringePumpProxyCore::readMaximumFlow(uint32_t &Flow)
{
    return m_Device->readObjDicEntry(&Flow, sizeof(Flow), H6029_MAX_FLOW, 0, CONSIDER_ENDIAN);
}

TErrCode CSyringePumpProxyCore::readMinimumFlow(uint32_t &Flow)
{
    return m_Device->readObjDicEntry(&Flow, sizeof(Flow), H2043_MIN_FLOW, 0, CONSIDER_ENDIAN);
}

TErrCode CSyringePumpProxyCore::readMaximumVolume(uint32_t &Volume)
{
    return m_Device->readObjDicEntry(&Volume, sizeof(Volume), H602A_MAX_VOLUME, 0, CONSIDER_ENDIAN);
}

TErrCode CSyringePumpProxyCore::readMaximumActuatorPosition(uint32_t &MicroMeters)
{
    return m_Device->readObjDicEntry(&MicroMeters, sizeof(MicroMeters), H6026_MAX_ACTUATOR_POS, 0, CONSIDER_ENDIAN);
}

TErrCode CSyringePumpProxyCore::writeFlowAcceleration(uint32_t Acceleration)
{
    CLogicalDeviceAccessGuard Guard(m_Device);
    return m_Device->writeProcData(&Acceleration, sizeof(Acceleration), H6032_FLOW_ACCELERATION, 0, TRANSMIT_LATER,
                                   CONSIDER_ENDIAN);
}

TErrCode CSyringePumpProxyCore::writeFlowDeceleration(uint32_t Deceleration)
{
    CLogicalDeviceAccessGuard Guard(m_Device);
    return m_Device->writeProcData(&Deceleration, sizeof(Deceleration), H6034_FLOW_DECELERATION, 0, TRANSMIT_LATER,
                                   CONSIDER_ENDIAN);
}

TErrCode CSyringePumpProxyCore::initValve(uint8_t InitialPosition, uint8_t Method)
{
    CLogicalDeviceAccessGuard Guard(m_Device);
    TErrCode Result = m_Device->writeObjDicEntry(&InitialPosition, sizeof(InitialPosition),
                                                 H6060_INITIAL_VALVE_POSITIONS, 1, CONSIDER_ENDIAN);
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    Result = m_Device->writeObjDicEntry(&Method, sizeof(Method), H2085_ROTARY_VALVE_INITIALIZATION_METHOD, 0,
                                        CONSIDER_ENDIAN);
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    return executeDirectCommand(CMD_INIT_VALVE);
}

TErrCode CSyringePumpProxyCore::switchValveToPosition(uint8_t Position)
{
    CLogicalDeviceAccessGuard Guard(m_Device);
    const TErrCode Result = m_Device->writeProcData(&Position, sizeof(Position), H6064_TARGET_VALVE_POSITION, 0,
                                          TRANSMIT_NOW, CONSIDER_ENDIAN);
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    return executeDirectCommand(CMD_SWITCH_VALVE);
}

TErrCode CSyringePumpProxyCore::readActualValvePosition(uint8_t& Position)
{
    return m_Device->readProcData(&Position, sizeof(Position), H6062_CURRENT_VALVE_POSITION, 1, CONSIDER_ENDIAN,
                        PDO_TRANSFER);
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
    const uint8_t Previous = LastStatusWord.FSAStatus();
    const uint8_t Current = Status.FSAStatus();
    if (Current != Previous) {
        switch (Current) {
        case DS434::FSA_STATUS_ERROR: m_Device->emitDeviceEvent(DS434::EVENT_FAULT); break;
        case DS434::FSA_STATUS_DIRECT_EXEC: m_Device->emitDeviceEvent(DS434::EVENT_ENABLED); break;
        case DS434::FSA_STATUS_IDLE:
            if (Previous == DS434::FSA_STATUS_ERROR)
                m_Device->emitDeviceEvent(DS434::EVENT_FAULT_RESET);
            m_Device->emitDeviceEvent(DS434::EVENT_DISABLED);
            break;
        default: break;
        }
    }
    LastStatusWord = Status;
}

} // namespace DS434Pump
} // namespace Kelvo
