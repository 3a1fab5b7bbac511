#include "DS434SyringePumpDevice.h"

#include "DS434SyringePumpDevicePrivate.h"

#include <kelvo/Diag.h>
#include <opalio/common/OpaloLog.h>
#include <opalio/profiles/ds434/DS434PumpIoInterface.h>

namespace Kelvo {
namespace DS434Pump {

using namespace DS434::ObjDicEntry;
using namespace DS434Pump::ObjDicEntry;

namespace {

constexpr uint8_t PumpStatusSubIndex = 1;
constexpr uint32_t AllEventFlags = 2047;
constexpr uint16_t PumpingMask = 1u << CStatusWord::BIT_PUMPING;

} // namespace

CSyringePumpDevicePrivate::CSyringePumpDevicePrivate(CSyringePumpDevice* q)
    : CSyringePumpProxyCore(q, PumpStatusSubIndex), q_ptr(q), IoInterface(new CIoInterface(q))
{
}

CSyringePumpDevicePrivate::~CSyringePumpDevicePrivate()
{
    delete IoInterface;
}

void CSyringePumpDevicePrivate::handlePumpStatusChange()
{
    CStatusWord Status;
    const TErrCode Result = readPumpStatus(Status);
    if (Result < 0) {
        logReturnCode(Result);
        Diag::stdErrPrintfError(Result);
        return;
    }
    if (Status.isBitNoSet(CStatusWord::BIT_CALIBRATION_FINISHED)
        != LastPumpStatus.isBitNoSet(CStatusWord::BIT_CALIBRATION_FINISHED))
        q_ptr->emitDeviceEvent(DS434::EVENT_CALIBRATION_FINISHED);
    const bool Pumping = Status.isBitNoSet(CStatusWord::BIT_PUMPING);
    if (Pumping != LastPumpStatus.isBitNoSet(CStatusWord::BIT_PUMPING))
        q_ptr->emitDeviceEvent(Pumping ? DS434::EVENT_PUMPING_STARTED : DS434::EVENT_TARGET_VOLUME_REACHED);
    LastPumpStatus = Status;
}

CSyringePumpDevice::CSyringePumpDevice(CRemoteDevice* CANopenNode)
    : CLogicalDevice(CANopenNode, 0), d_ptr(new CSyringePumpDevicePrivate(this))
{
    setEventFlags(tEventFlags(AllEventFlags));
}

CSyringePumpDevice::~CSyringePumpDevice()
{
    // Off the node's list first: a change being handled on the event thread
    // is waited for before the private part goes.
    if (m_CANopenNode != nullptr)
        m_CANopenNode->removeLogicalDevice(this);
    d_ptr.reset();
}

void CSyringePumpDevice::handleProcDataChange(uint16_t wObjDicIndex, uint8_t ObjDicSub)
{
    switch (wObjDicIndex) {
    case H2044_DIGITAL_INPUTS: d_ptr->IoInterface->handleDigitalInputChange(wObjDicIndex, ObjDicSub); break;
    case H2046_ANALOG_INPUTS: d_ptr->IoInterface->handleAnalogInputChange(wObjDicIndex, ObjDicSub); break;
    case H2082_PUMP_STATUS: d_ptr->handlePumpStatusChange(); break;
    case H6002_STATUS_WORD: d_ptr->handleFSAStatusChange(); break;
    case H6042_ACCUMULATED_VOL: emitDeviceEvent(DS434::EVENT_ACCUMULATED_VOLUME_CHANGED); break;
    default: break;
    }
}

const char* CSyringePumpDevice::getEmcyErrMsg(int32_t EmcyCode)
{
    return EmcyErrCode::toString(EmcyCode);
}

TErrCode CSyringePumpDevice::readFSAStatus(DS434::CStatusWord& StatusWord)
{
    return d_ptr->readFSAStatus(StatusWord);
}

TErrCode CSyringePumpDevice::executeFSACommand(uint8_t FSACommand)
{
    return d_ptr->executeFSACommand(FSACommand);
}

TErrCode CSyringePumpDevice::waitForFSAStatus(uint8_t FSAStatus, uint32_t TimeoutMs)
{
    return d_ptr->waitForFSAStatus(FSAStatus, TimeoutMs);
}

TErrCode CSyringePumpDevice::readPumpStatus(CStatusWord& StatusWord)
{
    return d_ptr->readPumpStatus(StatusWord);
}

TErrCode CSyringePumpDevice::readAccumulatedVolume(int32_t& Volume)
{
    return d_ptr->readAccumulatedVolume(Volume);
}

TErrCode CSyringePumpDevice::readCurrentFlow(int32_t& Flow)
{
    return d_ptr->readCurrentFlow(Flow);
}

TErrCode CSyringePumpDevice::readActuatorPositionCounter(int32_t& CounterValue)
{
    return d_ptr->readActuatorPositionCounter(CounterValue);
}

TErrCode CSyringePumpDevice::writeActuatorPositionCounter(int32_t CounterValue)
{
    return d_ptr->writeActuatorPositionCounter(CounterValue);
}

TErrCode CSyringePumpDevice::readMaximumFlowAcceleration(uint32_t& Acceleration)
{
    return d_ptr->readMaximumFlowAcceleration(Acceleration);
}

TErrCode CSyringePumpDevice::readMinimumFlowAcceleration(uint32_t& Acceleration)
{
    return d_ptr->readMinimumFlowAcceleration(Acceleration);
}

TErrCode CSyringePumpDevice::readMaximumFlow(uint32_t& Flow)
{
    return d_ptr->readMaximumFlow(Flow);
}

TErrCode CSyringePumpDevice::readMinimumFlow(uint32_t& Flow)
{
    return d_ptr->readMinimumFlow(Flow);
}

TErrCode CSyringePumpDevice::readMaximumVolume(uint32_t& Volume)
{
    return d_ptr->readMaximumVolume(Volume);
}

TErrCode CSyringePumpDevice::readMaximumActuatorPosition(uint32_t& MicroMeters)
{
    return d_ptr->readMaximumActuatorPosition(MicroMeters);
}

TErrCode CSyringePumpDevice::writeFlowAcceleration(uint32_t Acceleration)
{
    return d_ptr->writeFlowAcceleration(Acceleration);
}

TErrCode CSyringePumpDevice::writeFlowDeceleration(uint32_t Deceleration)
{
    return d_ptr->writeFlowDeceleration(Deceleration);
}

TErrCode CSyringePumpDevice::doseRelative(int32_t Volume, int32_t Flow)
{
    CLogicalDeviceAccessGuard Guard(this);
    const TErrCode Result = d_ptr->sendDosing(Volume, Flow, CMD_RELATIVE_DOSING);
    if (Result < 0)
        return Result;
    return d_ptr->waitForPumpStatusWordBitsSet(PumpingMask, DefaultTimeoutMsec);
}

TErrCode CSyringePumpDevice::doseAbsolute(int32_t Volume, int32_t Flow)
{
    CLogicalDeviceAccessGuard Guard(this);
    const TErrCode Result = d_ptr->sendDosing(Volume, Flow, CMD_ABSOLUTE_DOSING);
    if (Result < 0)
        return Result;
    return d_ptr->waitForPumpStatusWordBitsSet(PumpingMask, DefaultTimeoutMsec);
}

TErrCode CSyringePumpDevice::continueDosingChangeFlow(int32_t Flow)
{
    CLogicalDeviceAccessGuard Guard(this);
    const TErrCode Result = d_ptr->sendFlow(Flow);
    if (Result < 0)
        return Result;
    return d_ptr->waitForPumpStatusWordBitsSet(PumpingMask, DefaultTimeoutMsec);
}

TErrCode CSyringePumpDevice::stopDosage()
{
    CLogicalDeviceAccessGuard Guard(this);
    const TErrCode Result = d_ptr->executeDirectCommand(CMD_STOP_DOSAGE);
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    return d_ptr->waitForPumpStatusWordBitsCleared(PumpingMask, DefaultTimeoutMsec);
}

TErrCode CSyringePumpDevice::initPump()
{
    CLogicalDeviceAccessGuard Guard(this);
    return d_ptr->executeDirectCommand(CMD_INIT_PUMP);
}

TErrCode CSyringePumpDevice::initValve(uint8_t InitialPosition, uint8_t Method)
{
    return d_ptr->initValve(InitialPosition, Method);
}

TErrCode CSyringePumpDevice::switchValveToPosition(uint8_t Position)
{
    return d_ptr->switchValveToPosition(Position);
}

TErrCode CSyringePumpDevice::readActualValvePosition(uint8_t& Position)
{
    return d_ptr->readActualValvePosition(Position);
}

TErrCode CSyringePumpDevice::writeSyringeParameters(double MilliLitresPerMillimeters, uint32_t MaximumVolume)
{
    return d_ptr->writeSyringeParameters(MilliLitresPerMillimeters, MaximumVolume);
}

CIoInterface* CSyringePumpDevice::ioInterface() const
{
    return d_ptr->IoInterface;
}

} // namespace DS434Pump
} // namespace Kelvo
