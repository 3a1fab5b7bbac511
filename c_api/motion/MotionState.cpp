// State, limits, position counter, device errors and homing parameters of
// axes, and the state of axis systems.
#include <c_api/motion/MotionApiSupport.h>

#include <core/IDeviceInterface.h>
#include <device/axis/IAxisInterface.h>
#include <device/axis/IAxisSystem.h>
#include <device/axis/IHomingInterface.h>

#include <cstdint>
#include <string>

using namespace Vxl;
using namespace Vxl::MotionApi;

namespace {

// On success, state queries return 1 or 0. A refused handle returns -22, so callers must test the
// sign rather than only for nonzero.
long truth(bool Value)
{
    return Value ? 1 : 0;
}

// Stores what Read returns through pValue: -22 for a null pointer, nothing
// written when Read throws.
template <class T, class Read>
long readInto(T* pValue, Read&& read)
{
    if (!pValue) {
        return ERR_INVALID;
    }
    // read() runs only after the null check, so a null output causes no drive access. It is also
    // stored only after it returns.
    const T Value = read();
    *pValue = Value;
    return OK;
}

} // namespace

extern "C" {

long VXA_GetAxisPosIs(dev_hdl hAxis, double* pfPosIs)
{
    // For example, a null pfPosIs gives -22 without querying the axis. An exception from
    // actualPosition() leaves *pfPosIs as it was.
    return withAxis(VXL_CAPI_HERE, hAxis,
                    [&](IAxisInterface* Axis) { return readInto(pfPosIs, [&] { return Axis->actualPosition(); }); });
}

long VXA_GetAxisVelIs(dev_hdl hAxis, double* pfVelIs)
{
    return withAxis(VXL_CAPI_HERE, hAxis,
                    [&](IAxisInterface* Axis) { return readInto(pfVelIs, [&] { return Axis->actualVelocity(); }); });
}

long VXA_IsAxisEnabled(dev_hdl hAxis)
{
    return withAxis(VXL_CAPI_HERE, hAxis, [&](IAxisInterface* Axis) { return truth(Axis->isEnabled()); });
}

long VXA_IsAxisInFaultState(dev_hdl hAxis)
{
    return withAxis(VXL_CAPI_HERE, hAxis, [&](IAxisInterface* Axis) { return truth(Axis->isInFaultState()); });
}

long VXA_IsAxisStopped(dev_hdl hAxis)
{
    return withAxis(VXL_CAPI_HERE, hAxis, [&](IAxisInterface* Axis) { return truth(Axis->isStopped()); });
}

long VXA_IsTargetPosReached(dev_hdl hAxisSystem)
{
    return withAxisSystem(VXL_CAPI_HERE, hAxisSystem,
                          [&](IAxisSystem* System) { return truth(System->isTargetReached()); });
}

long VXA_IsAxisTargetPosReached(dev_hdl hAxis)
{
    // This is the axis' own target flag, unlike VXA_IsTargetPosReached, which asks the axis
    // system.
    return withAxis(VXL_CAPI_HERE, hAxis, [&](IAxisInterface* Axis) { return truth(Axis->isTargetPosReached()); });
}

long VXA_IsHomingPosAttained(dev_hdl hAxisSystem)
{
    return withAxisSystem(VXL_CAPI_HERE, hAxisSystem,
                          [&](IAxisSystem* System) { return truth(System->isHomingAttained()); });
}

long VXA_IsAxisHomingPosAttained(dev_hdl hAxis)
{
    // An axis without a homing interface gives -22 with the homing text instead of 0.
    return withHoming(VXL_CAPI_HERE, hAxis,
                      [&](IHomingInterface* Homing) { return truth(Homing->isHomingAttained()); });
}

long VXA_ClearAxisFault(dev_hdl hAxis)
{
    return withAxis(VXL_CAPI_HERE, hAxis, [&](IAxisInterface* Axis) -> long {
        Axis->clearFault();
        return OK;
    });
}

long VXA_GetAxisPosCnt(dev_hdl hAxis, long* pPosCntValue)
{
    return withAxis(VXL_CAPI_HERE, hAxis, [&](IAxisInterface* Axis) {
        return readInto(pPosCntValue, [&] { return static_cast<long>(Axis->readPositionCounter()); });
    });
}

long VXA_RestoreAxisPosCnt(dev_hdl hAxis, long PosCntValue)
{
    return withAxis(VXL_CAPI_HERE, hAxis, [&](IAxisInterface* Axis) -> long {
        // The low 32 bits are the drive's counter.
        Axis->restorePositionCounter(static_cast<int32_t>(static_cast<uint32_t>(PosCntValue)));
        return OK;
    });
}

long VXA_GetAxisPosMin(dev_hdl hAxis, double* pfPosMin)
{
    return withAxis(VXL_CAPI_HERE, hAxis,
                    [&](IAxisInterface* Axis) { return readInto(pfPosMin, [&] { return Axis->minPosition(); }); });
}

long VXA_GetAxisPosMax(dev_hdl hAxis, double* pfPosMax)
{
    return withAxis(VXL_CAPI_HERE, hAxis,
                    [&](IAxisInterface* Axis) { return readInto(pfPosMax, [&] { return Axis->maxPosition(); }); });
}

long VXA_GetAxisVelMax(dev_hdl hAxis, double* pfVelMax)
{
    return withAxis(VXL_CAPI_HERE, hAxis,
                    [&](IAxisInterface* Axis) { return readInto(pfVelMax, [&] { return Axis->maxVelocity(); }); });
}

long VXA_ReadLastAxisDevErr(dev_hdl hAxis, long* pLastDevErr)
{
    return withAxis(VXL_CAPI_HERE, hAxis, [&](IAxisInterface* Axis) {
        // Zero-extended: a code with the top bit set stays positive.
        return readInto(pLastDevErr, [&] { return static_cast<long>(deviceOf(Axis)->readLastDevErr()); });
    });
}

long VXA_GetDevErrMsg(dev_hdl hAxis, long DevErr, char* pErrMsgBuf, short MsgBufSize)
{
    return withAxis(VXL_CAPI_HERE, hAxis, [&](IAxisInterface* Axis) -> long {
        // Allowed are a positive size with a buffer, or size 0 with any buffer, including null. A
        // negative size, or null with a positive size, is refused before the device is asked.
        if (MsgBufSize < 0 || (!pErrMsgBuf && MsgBufSize > 0)) {
            return ERR_INVALID;
        }
        // DevErr is reinterpreted as unsigned 32 bits, so -1 asks for the message of 0xFFFFFFFF.
        // With size 0, the text is still fetched, so a missing device still fails.
        const std::string Text = deviceOf(Axis)->getDevErrMsg(static_cast<uint32_t>(DevErr));
        return MsgBufSize == 0 ? OK : CApi::copyText(Text, pErrMsgBuf, MsgBufSize);
    });
}

long VXA_SetAxisHomingSwitchSpeed(dev_hdl hAxis, double fSpeed)
{
    return withHoming(VXL_CAPI_HERE, hAxis, [&](IHomingInterface* Homing) -> long {
        // No range check on fSpeed here; whatever the homing interface rejects surfaces through
        // the ladder.
        Homing->setHomingSwitchSpeed(fSpeed);
        return OK;
    });
}

long VXA_GetAxisHomingSwitchSpeed(dev_hdl hAxis, double* pfSpeed)
{
    return withHoming(VXL_CAPI_HERE, hAxis, [&](IHomingInterface* Homing) {
        return readInto(pfSpeed, [&] { return Homing->getHomingSwitchSpeed(); });
    });
}

long VXA_SetAxisHomingOffset(dev_hdl hAxis, double fOffset)
{
    return withHoming(VXL_CAPI_HERE, hAxis, [&](IHomingInterface* Homing) -> long {
        Homing->setHomingOffset(fOffset);
        return OK;
    });
}

} // extern "C"
