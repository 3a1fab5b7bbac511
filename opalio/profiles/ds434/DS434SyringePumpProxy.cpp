/*
 * Base proxy shared by both firmware generations, bound to logical device 0 of the node. Status
 * and FSA calls forward to m_Core, which each derived constructor points at its private part.
 * Parameter reads go straight to the object dictionary or to the process image. The compound
 * operations take the device-access lock for their whole sequence: valve setup, syringe
 * parameters, dosing, flow change and stop. For the last three that sequence includes the status
 * wait.
 */
#include "DS434SyringePumpProxy.h"

#include "DS434PumpProxyPrivate.h"

#include <opalio/common/OpaloLog.h>

#include <cmath>

namespace Kelvo {
namespace DS434Pump {

using namespace DS434::ObjDicEntry;
using namespace DS434Pump::ObjDicEntry;

namespace {

// Fixed denominator of the syringe conversion factor, giving a resolution of 1e-9 ml/mm.
constexpr double SyringeFactorDenominator = 1000000000.0;
// Returned for a negative flow and for a syringe factor that does not fit.
constexpr TErrCode ERR_OUT_OF_RANGE = -513;

} // namespace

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

// Volume, flow, position counter and valve position are read from the process image at sub-index
// 1, while the limits further down are read from the dictionary at sub 0.
TErrCode CSyringePumpProxy::readAccumulatedVolume(int32_t& Volume)
{
    return readProcData(&Volume, sizeof(Volume), H6042_ACCUMULATED_VOL, 1, CONSIDER_ENDIAN, PDO_TRANSFER);
}

TErrCode CSyringePumpProxy::readCurrentFlow(int32_t& Flow)
{
    return readProcData(&Flow, sizeof(Flow), H6040_CURRENT_FLOW, 1, CONSIDER_ENDIAN, PDO_TRANSFER);
}

TErrCode CSyringePumpProxy::readActuatorPositionCounter(int32_t& CounterValue)
{
    return readProcData(&CounterValue, sizeof(CounterValue), H2083_ACTUATOR_POS_COUNTER, 1, CONSIDER_ENDIAN,
                        PDO_TRANSFER);
}

TErrCode CSyringePumpProxy::writeActuatorPositionCounter(int32_t CounterValue)
{
    // The counter is written to the dictionary entry directly under the lock, not through the
    // process image it is read from.
    CLogicalDeviceAccessGuard Guard(this);
    return writeObjDicEntry(&CounterValue, sizeof(CounterValue), H2083_ACTUATOR_POS_COUNTER, 1,
                            CONSIDER_ENDIAN);
}

TErrCode CSyringePumpProxy::readMaximumFlowAcceleration(uint32_t& Acceleration)
{
    return readObjDicEntry(&Acceleration, sizeof(Acceleration), H2041_MAX_FLOW_ACCELERATION, 0,
                           CONSIDER_ENDIAN);
}

TErrCode CSyringePumpProxy::readMinimumFlowAcceleration(uint32_t& Acceleration)
{
    return readObjDicEntry(&Acceleration, sizeof(Acceleration), H2042_MIN_FLOW_ACCELERATION, 0,
                           CONSIDER_ENDIAN);
}

TErrCode CSyringePumpProxy::readMaximumFlow(uint32_t& Flow)
{
    return readObjDicEntry(&Flow, sizeof(Flow), H6029_MAX_FLOW, 0, CONSIDER_ENDIAN);
}

TErrCode CSyringePumpProxy::readMinimumFlow(uint32_t& Flow)
{
    return readObjDicEntry(&Flow, sizeof(Flow), H2043_MIN_FLOW, 0, CONSIDER_ENDIAN);
}

TErrCode CSyringePumpProxy::readMaximumVolume(uint32_t& Volume)
{
    return readObjDicEntry(&Volume, sizeof(Volume), H602A_MAX_VOLUME, 0, CONSIDER_ENDIAN);
}

TErrCode CSyringePumpProxy::readMaximumActuatorPosition(uint32_t& MicroMeters)
{
    return readObjDicEntry(&MicroMeters, sizeof(MicroMeters), H6026_MAX_ACTUATOR_POS, 0, CONSIDER_ENDIAN);
}

// TRANSMIT_LATER leaves the value in the process image until a later transmission carries it out.
TErrCode CSyringePumpProxy::writeFlowAcceleration(uint32_t Acceleration)
{
    CLogicalDeviceAccessGuard Guard(this);
    return writeProcData(&Acceleration, sizeof(Acceleration), H6032_FLOW_ACCELERATION, 0, TRANSMIT_LATER,
                         CONSIDER_ENDIAN);
}

TErrCode CSyringePumpProxy::writeFlowDeceleration(uint32_t Deceleration)
{
    CLogicalDeviceAccessGuard Guard(this);
    return writeProcData(&Deceleration, sizeof(Deceleration), H6034_FLOW_DECELERATION, 0, TRANSMIT_LATER,
                         CONSIDER_ENDIAN);
}

// Position and method are written before the init command; the first failing write returns without
// sending the command.
TErrCode CSyringePumpProxy::initValve(uint8_t InitialPosition, uint8_t Method)
{
    CLogicalDeviceAccessGuard Guard(this);
    TErrCode Result = writeObjDicEntry(&InitialPosition, sizeof(InitialPosition),
                                       H6060_INITIAL_VALVE_POSITIONS, 1, CONSIDER_ENDIAN);
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    Result = writeObjDicEntry(&Method, sizeof(Method), H2085_ROTARY_VALVE_INITIALIZATION_METHOD, 0,
                              CONSIDER_ENDIAN);
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    return m_Core->executeDirectCommand(CMD_INIT_VALVE);
}

// The target position goes out at once, then the switch command; a failed write returns before the
// command.
TErrCode CSyringePumpProxy::switchValveToPosition(uint8_t Position)
{
    CLogicalDeviceAccessGuard Guard(this);
    const TErrCode Result = writeProcData(&Position, sizeof(Position), H6064_TARGET_VALVE_POSITION, 0,
                                          TRANSMIT_NOW, CONSIDER_ENDIAN);
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    return m_Core->executeDirectCommand(CMD_SWITCH_VALVE);
}

TErrCode CSyringePumpProxy::readActualValvePosition(uint8_t& Position)
{
    return readProcData(&Position, sizeof(Position), H6062_CURRENT_VALVE_POSITION, 1, CONSIDER_ENDIAN,
                        PDO_TRANSFER);
}

// For example, 0.05 ml/mm scales to 50000000 and is sent as 50000000/1000000000; the largest
// accepted factor is 4.294967295 ml/mm. A NaN or infinite input fails the isfinite test.
TErrCode CSyringePumpProxy::checkSyringeFactor(double MilliLitresPerMillimeters) const
{
    // The factor goes out in units of 1e-9 ml/mm as an UNSIGNED32; what does
    // not fit (negative, too large, not a number) is refused.
    const double Scaled = std::trunc(MilliLitresPerMillimeters * SyringeFactorDenominator);
    if (!std::isfinite(Scaled) || Scaled < 0.0 || Scaled > 4294967295.0) {
        logReturnCode(ERR_OUT_OF_RANGE);
        return ERR_OUT_OF_RANGE;
    }
    return 0;
}

TErrCode CSyringePumpProxy::writeSyringeParameters(double MilliLitresPerMillimeters, uint32_t MaximumVolume)
{
    CLogicalDeviceAccessGuard Guard(this);
    const TErrCode Fits = checkSyringeFactor(MilliLitresPerMillimeters);
    if (Fits != 0)
        return Fits;
    // Recomputed exactly as in the check, so the cast only sees a value already known to lie
    // within 0-4294967295.
    const double Scaled = std::trunc(MilliLitresPerMillimeters * SyringeFactorDenominator);
    const uint32_t Numerator = static_cast<uint32_t>(Scaled);
    const uint32_t Denominator = static_cast<uint32_t>(SyringeFactorDenominator);
    // The volume and flow conversion factors get the same ratio; each takes the numerator at sub 1
    // and the denominator at sub 2.
    const struct {
        uint16_t Index;
        uint8_t Sub;
        uint32_t Value;
    } Writes[] = {{H6023_CONTAINER_VOL_CONV_FACTOR, 1, Numerator},
                  {H6023_CONTAINER_VOL_CONV_FACTOR, 2, Denominator},
                  {H6022_CONTAINER_FLOW_CONV_FACTOR, 1, Numerator},
                  {H6022_CONTAINER_FLOW_CONV_FACTOR, 2, Denominator}};
    for (const auto& W : Writes) {
        const TErrCode Result = writeObjDicEntry(&W.Value, sizeof(W.Value), W.Index, W.Sub,
                                                 CONSIDER_ENDIAN);
        // A failure here returns with the earlier entries already written and the maximum volume
        // not yet written.
        if (Result < 0) {
            logReturnCode(Result);
            return Result;
        }
    }
    return writeObjDicEntry(&MaximumVolume, sizeof(MaximumVolume), H6028_MAX_CONTAINER_VOL, 0,
                            CONSIDER_ENDIAN);
}

// The flow check runs before the lock is taken, so a negative flow writes nothing. The lock is
// then held through sending and the pumping wait.
TErrCode CSyringePumpProxy::doseAndWait(int32_t Volume, int32_t Flow, uint8_t Command, uint16_t PumpingMask)
{
    if (Flow < 0) {
        logReturnCode(ERR_OUT_OF_RANGE);
        return ERR_OUT_OF_RANGE;
    }
    CLogicalDeviceAccessGuard Guard(this);
    const TErrCode Result = m_Core->sendDosing(Volume, Flow, Command);
    if (Result < 0)
        return Result;
    // The wait uses the caller's mask: the single pumping bit on the current firmware, a channel
    // bit on the older one.
    return m_Core->waitForPumpStatusWordBitsSet(PumpingMask, DefaultTimeoutMsec);
}

TErrCode CSyringePumpProxy::changeFlowAndWait(int32_t Flow, uint16_t PumpingMask)
{
    if (Flow < 0) {
        logReturnCode(ERR_OUT_OF_RANGE);
        return ERR_OUT_OF_RANGE;
    }
    CLogicalDeviceAccessGuard Guard(this);
    const TErrCode Result = m_Core->sendFlow(Flow);
    if (Result < 0)
        return Result;
    return m_Core->waitForPumpStatusWordBitsSet(PumpingMask, DefaultTimeoutMsec);
}

// Same pattern as dosing, but it waits for the mask bits to clear, with the same default time-out.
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
