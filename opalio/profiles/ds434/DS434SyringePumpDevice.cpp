/*
 * Wires the current-firmware syringe pump to the shared core. The private part is the core with
 * pump-status sub-index 1 and owns the I/O interface. Received process data is routed by object
 * index to the I/O interface or to the status handlers, and dosing, flow change and stop wait on
 * the single pumping bit.
 */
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
// Mask of the one pumping bit in the pump-status word, used by every dosing, flow and stop wait of
// this device.
constexpr uint16_t PumpingMask = 1u << CStatusWord::BIT_PUMPING;

} // namespace

// The same device serves as the core's logical device and as the owner of the I/O interface, which
// is created here and deleted in the destructor.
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
    // The status is kept before the events go out: a listener may destroy
    // the device, this part with it.
    const CStatusWord Previous = LastPumpStatus;
    LastPumpStatus = Status;
    CSyringePumpDevice* const Device = q_ptr;
    // Calibration comes first: when its bit changed and that emit returns false, the pumping event
    // is skipped.
    if (Status.isBitNoSet(CStatusWord::BIT_CALIBRATION_FINISHED)
            != Previous.isBitNoSet(CStatusWord::BIT_CALIBRATION_FINISHED)
        && !Device->emitDeviceEvent(DS434::EVENT_CALIBRATION_FINISHED))
        return;
    const bool Pumping = Status.isBitNoSet(CStatusWord::BIT_PUMPING);
    // A rising pumping bit reports pumping started and a falling one target volume reached;
    // pumping to idle emits only the latter.
    if (Pumping != Previous.isBitNoSet(CStatusWord::BIT_PUMPING))
        (void)Device->emitDeviceEvent(Pumping ? DS434::EVENT_PUMPING_STARTED : DS434::EVENT_TARGET_VOLUME_REACHED);
}

CSyringePumpDevice::CSyringePumpDevice(CRemoteDevice* CANopenNode)
    : CSyringePumpProxy(CANopenNode), d_ptr(new CSyringePumpDevicePrivate(this))
{
    // The base class forwards its status and FSA calls through m_Core, so it is set before the
    // device is used.
    m_Core = d_ptr.get();
    setEventFlags(tEventFlags(AllEventFlags));
}

CSyringePumpDevice::~CSyringePumpDevice()
{
    // Off the node's list first: a change being handled on the event thread
    // is waited for before the private part goes.
    leaveCANopenNode();
    d_ptr.reset();
}

// The sub-index is passed on only to the I/O handlers; the status handlers read their entries
// themselves.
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

TErrCode CSyringePumpDevice::doseRelative(int32_t Volume, int32_t Flow)
{
    return doseAndWait(Volume, Flow, CMD_RELATIVE_DOSING, PumpingMask);
}

TErrCode CSyringePumpDevice::doseAbsolute(int32_t Volume, int32_t Flow)
{
    return doseAndWait(Volume, Flow, CMD_ABSOLUTE_DOSING, PumpingMask);
}

TErrCode CSyringePumpDevice::continueDosingChangeFlow(int32_t Flow)
{
    return changeFlowAndWait(Flow, PumpingMask);
}

TErrCode CSyringePumpDevice::stopDosage()
{
    return stopAndWait(PumpingMask);
}

// Here the command is only sent under the access lock; no calibration state is tracked.
TErrCode CSyringePumpDevice::initPump()
{
    CLogicalDeviceAccessGuard Guard(this);
    return d_ptr->executeDirectCommand(CMD_INIT_PUMP);
}

CIoInterface* CSyringePumpDevice::ioInterface() const
{
    return d_ptr->IoInterface;
}

} // namespace DS434Pump
} // namespace Kelvo
