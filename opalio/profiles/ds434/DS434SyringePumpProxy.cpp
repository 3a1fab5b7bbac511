#include "DS434SyringePumpProxy.h"

#include "DS434PumpProxyPrivate.h"

#include <opalio/common/OpaloLog.h>

namespace Kelvo {
namespace DS434Pump {

CSyringePumpProxy::CSyringePumpProxy(CRemoteDevice* CANopenNode) : CLogicalDevice(CANopenNode, 0) {}

const char* CSyringePumpProxy::getEmcyErrMsg(int32_t EmcyCode)
{
    return EmcyErrCode::toString(EmcyCode);
}

TErrCode CSyringePumpProxy::readFSAStatus(DS434::CStatusWord& StatusWord)
{
    return m_Core->readFSAStatus(StatusWord);
}

TErrCode CSyringePumpProxy::executeFSACommand(uint8_t FSACommand)
{
    return m_Core->executeFSACommand(FSACommand);
}

TErrCode CSyringePumpProxy::waitForFSAStatus(uint8_t FSAStatus, uint32_t TimeoutMs)
{
    return m_Core->waitForFSAStatus(FSAStatus, TimeoutMs);
}

TErrCode CSyringePumpProxy::readPumpStatus(CStatusWord& StatusWord)
{
    return m_Core->readPumpStatus(StatusWord);
}

TErrCode CSyringePumpProxy::readAccumulatedVolume(int32_t& Volume)
{
    return m_Core->readAccumulatedVolume(Volume);
}

TErrCode CSyringePumpProxy::readCurrentFlow(int32_t& Flow)
{
    return m_Core->readCurrentFlow(Flow);
}

TErrCode CSyringePumpProxy::readActuatorPositionCounter(int32_t& CounterValue)
{
    return m_Core->readActuatorPositionCounter(CounterValue);
}

TErrCode CSyringePumpProxy::writeActuatorPositionCounter(int32_t CounterValue)
{
    return m_Core->writeActuatorPositionCounter(CounterValue);
}

TErrCode CSyringePumpProxy::readMaximumFlowAcceleration(uint32_t& Acceleration)
{
    return m_Core->readMaximumFlowAcceleration(Acceleration);
}

TErrCode CSyringePumpProxy::readMinimumFlowAcceleration(uint32_t& Acceleration)
{
    return m_Core->readMinimumFlowAcceleration(Acceleration);
}

TErrCode CSyringePumpProxy::readMaximumFlow(uint32_t& Flow)
{
    return m_Core->readMaximumFlow(Flow);
}

TErrCode CSyringePumpProxy::readMinimumFlow(uint32_t& Flow)
{
    return m_Core->readMinimumFlow(Flow);
}

TErrCode CSyringePumpProxy::readMaximumVolume(uint32_t& Volume)
{
    return m_Core->readMaximumVolume(Volume);
}

TErrCode CSyringePumpProxy::readMaximumActuatorPosition(uint32_t& MicroMeters)
{
    return m_Core->readMaximumActuatorPosition(MicroMeters);
}

TErrCode CSyringePumpProxy::writeFlowAcceleration(uint32_t Acceleration)
{
    return m_Core->writeFlowAcceleration(Acceleration);
}

TErrCode CSyringePumpProxy::writeFlowDeceleration(uint32_t Deceleration)
{
    return m_Core->writeFlowDeceleration(Deceleration);
}

TErrCode CSyringePumpProxy::initValve(uint8_t InitialPosition, uint8_t Method)
{
    return m_Core->initValve(InitialPosition, Method);
}

TErrCode CSyringePumpProxy::switchValveToPosition(uint8_t Position)
{
    return m_Core->switchValveToPosition(Position);
}

TErrCode CSyringePumpProxy::readActualValvePosition(uint8_t& Position)
{
    return m_Core->readActualValvePosition(Position);
}

TErrCode CSyringePumpProxy::writeSyringeParameters(double MilliLitresPerMillimeters, uint32_t MaximumVolume)
{
    return m_Core->writeSyringeParameters(MilliLitresPerMillimeters, MaximumVolume);
}

TErrCode CSyringePumpProxy::doseAndWait(int32_t Volume, int32_t Flow, uint8_t Command, uint16_t PumpingMask)
{
    CLogicalDeviceAccessGuard Guard(this);
    const TErrCode Result = m_Core->sendDosing(Volume, Flow, Command);
    if (Result < 0)
        return Result;
    return m_Core->waitForPumpStatusWordBitsSet(PumpingMask, DefaultTimeoutMsec);
}

TErrCode CSyringePumpProxy::changeFlowAndWait(int32_t Flow, uint16_t PumpingMask)
{
    CLogicalDeviceAccessGuard Guard(this);
    const TErrCode Result = m_Core->sendFlow(Flow);
    if (Result < 0)
        return Result;
    return m_Core->waitForPumpStatusWordBitsSet(PumpingMask, DefaultTimeoutMsec);
}

TErrCode CSyringePumpProxy::stopAndWait(uint16_t PumpingMask)
{
    CLogicalDeviceAccessGuard Guard(this);
    const TErrCode Result = m_Core->executeDirectCommand(CMD_STOP_DOSAGE);
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    return m_Core->waitForPumpStatusWordBitsCleared(PumpingMask, DefaultTimeoutMsec);
}

} // namespace DS434Pump
} // namespace Kelvo
