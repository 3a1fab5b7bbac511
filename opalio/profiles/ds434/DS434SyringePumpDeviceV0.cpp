/*
 * Proxy for the older firmware, whose pump status holds one pumping bit per channel at sub-index
 * 0. Dosing waits on the bit of the requested channel. Flow changes, stops, the pumping-state read
 * and the status events all watch ControlledPumpChannel instead. initPump marks the calibration as
 * running, and the pump-status handler ends it when the watched bit falls.
 */
#include "DS434SyringePumpDeviceV0.h"

#include "DS434SyringePumpDeviceV0Private.h"

#include <kelvo/Diag.h>
#include <opalio/common/OpaloLog.h>

namespace Kelvo {
namespace DS434Pump {

using namespace DS434::ObjDicEntry;
using namespace DS434Pump::ObjDicEntry;

namespace {

constexpr uint8_t PumpStatusSubIndex = 0;
constexpr uint32_t AllEventFlags = 2047;
constexpr TErrCode ERR_INVALID_ARGUMENT = -22;
constexpr int16_t ChannelCount = 8;

// Channel 3 gives 0x0008; callers keep the channel within 0-7, so the bit stays inside the 16-bit
// mask.
uint16_t channelMask(int16_t Channel)
{
    return static_cast<uint16_t>(1u << static_cast<unsigned>(Channel));
}

} // namespace

CSyringePumpDeviceV0Private::CSyringePumpDeviceV0Private(CSyringePumpDeviceV0* q)
    : CSyringePumpProxyCore(q, PumpStatusSubIndex), q_ptr(q)
{
}

void CSyringePumpDeviceV0Private::handlePumpStatusChange()
{
    CStatusWord Status;
    const TErrCode Result = readPumpStatus(Status);
    if (Result < 0) {
        logReturnCode(Result);
        Diag::stdErrPrintfError(Result);
        return;
    }
    // Only the watched channel's bit counts; changes of other channels' bits are stored without an
    // event.
    const bool PumpMoving = Status.isBitNoSet(ControlledPumpChannel);
    const bool Changed = PumpMoving != LastPumpStatus.isBitNoSet(ControlledPumpChannel);
    LastPumpStatus = Status;
    // A listener of the event may destroy the device, this part with it.
    if (Changed && q_ptr->emitDeviceEvent(PumpMoving ? DS434::EVENT_PUMPING_STARTED : DS434::EVENT_TARGET_VOLUME_REACHED))
        setCalbirationStateFromPumpState(PumpMoving);
}

void CSyringePumpDeviceV0Private::setCalbirationStateFromPumpState(bool PumpMoving)
{
    // Only a falling bit during a running calibration decides it. For example, Running with
    // PumpMoving false and FSA status Error gives CalibrationInvalid, and any other status gives
    // CalibrationFinished.
    if (PumpMoving || CalibrationState.load() != CalibrationRunning)
        return;
    // A failed read counts as status 0.
    DS434::CStatusWord Status;
    (void)readFSAStatus(Status);
    CalibrationState = Status.isCurrentState(DS434::FSA_STATUS_ERROR) ? CalibrationInvalid : CalibrationFinished;
}

CSyringePumpDeviceV0::CSyringePumpDeviceV0(CRemoteDevice* CANopenNode)
    : CSyringePumpProxy(CANopenNode), d_ptr(new CSyringePumpDeviceV0Private(this))
{
    m_Core = d_ptr.get();
    setEventFlags(tEventFlags(AllEventFlags));
}

CSyringePumpDeviceV0::~CSyringePumpDeviceV0()
{
    leaveCANopenNode();
    d_ptr.reset();
}

// The sub-index is unused: this firmware has no I/O interface, and the status handlers read their
// entries themselves.
void CSyringePumpDeviceV0::handleProcDataChange(uint16_t wObjDicIndex, uint8_t)
{
    switch (wObjDicIndex) {
    case H2082_PUMP_STATUS: d_ptr->handlePumpStatusChange(); break;
    case H6002_STATUS_WORD: d_ptr->handleFSAStatusChange(); break;
    case H6042_ACCUMULATED_VOL: emitDeviceEvent(DS434::EVENT_ACCUMULATED_VOLUME_CHANGED); break;
    default: break;
    }
}

TErrCode CSyringePumpDeviceV0::readPumpingState(bool& Pumping)
{
    CStatusWord Status;
    const TErrCode Result = readPumpStatus(Status);
    Pumping = Result >= 0 && Status.isBitNoSet(d_ptr->ControlledPumpChannel);
    return Result;
}

TErrCode CSyringePumpDeviceV0::dose(int32_t Volume, int32_t Flow, int16_t Channel, uint8_t Command)
{
    // A channel outside 0-7 has no bit in the status byte.
    if (Channel < 0 || Channel >= ChannelCount) {
        logReturnCode(ERR_INVALID_ARGUMENT);
        return ERR_INVALID_ARGUMENT;
    }
    // The wait watches the requested channel's bit, even when that channel differs from
    // ControlledPumpChannel.
    return doseAndWait(Volume, Flow, Command, channelMask(Channel));
}

TErrCode CSyringePumpDeviceV0::doseRelative(int32_t Volume, int32_t Flow, int16_t Channel)
{
    return dose(Volume, Flow, Channel, CMD_RELATIVE_DOSING);
}

TErrCode CSyringePumpDeviceV0::doseAbsolute(int32_t Volume, int32_t Flow, int16_t Channel)
{
    return dose(Volume, Flow, Channel, CMD_ABSOLUTE_DOSING);
}

TErrCode CSyringePumpDeviceV0::continueDosingChangeFlow(int32_t Flow)
{
    return changeFlowAndWait(Flow, channelMask(d_ptr->ControlledPumpChannel));
}

TErrCode CSyringePumpDeviceV0::stopDosage()
{
    return stopAndWait(channelMask(d_ptr->ControlledPumpChannel));
}

TErrCode CSyringePumpDeviceV0::initPump()
{
    CLogicalDeviceAccessGuard Guard(this);
    const TErrCode Result = d_ptr->executeDirectCommand(CMD_INIT_PUMP);
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    // Set only after the command was accepted; a failed command leaves the previous calibration
    // state unchanged.
    d_ptr->CalibrationState = CalibrationRunning;
    return Result;
}

bool CSyringePumpDeviceV0::isPumpInitialized() const
{
    // True only after a calibration ended outside the Error state; Running and Invalid both give
    // false.
    return d_ptr->CalibrationState.load() == CalibrationFinished;
}

} // namespace DS434Pump
} // namespace Kelvo
