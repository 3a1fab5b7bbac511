// Commands to axis systems and to single axes.
#include <c_api/motion/MotionApiSupport.h>

#include <common/Point.h>
#include <device/axis/IAxisInterface.h>
#include <device/axis/IAxisSystem.h>
#include <device/axis/IHomingInterface.h>

using namespace Vxl;
using namespace Vxl::MotionApi;

namespace {

// The share of the axes' maximum velocity that an XY move accepts: above 0
// and up to 1.001. The negated form refuses NaN as well.
bool isVelocityFraction(double Fraction)
{
    // For example, 0.5, 1.0 and 1.001 are accepted, while 0.0, -0.2, 1.0011 and NaN are refused.
    return Fraction > 0.0 && Fraction <= 1.001;
}

} // namespace

extern "C" {

// ------------------------------------------------------------- axis systems

long VXA_Enable(dev_hdl hAxisSystem)
{
    // withAxisSystem refuses an unknown handle with -22 and the axis-system text before the lambda
    // runs. Exceptions from the drives are left to the ladder, so OK means only that the call
    // returned.
    return withAxisSystem(VXL_CAPI_HERE, hAxisSystem, [&](IAxisSystem* System) -> long {
        System->enableDrives();
        return OK;
    });
}

long VXA_Disable(dev_hdl hAxisSystem)
{
    return withAxisSystem(VXL_CAPI_HERE, hAxisSystem, [&](IAxisSystem* System) -> long {
        System->disableDrives();
        return OK;
    });
}

long VXA_FindHome(dev_hdl hAxisSystem)
{
    return withAxisSystem(VXL_CAPI_HERE, hAxisSystem, [&](IAxisSystem* System) -> long {
        System->findHome();
        return OK;
    });
}

long VXA_StopMove(dev_hdl hAxisSystem)
{
    return withAxisSystem(VXL_CAPI_HERE, hAxisSystem, [&](IAxisSystem* System) -> long {
        System->stopMovement();
        return OK;
    });
}

long VXA_MoveToPosXY(dev_hdl hAxisSystem, double fPositionX, double fPositionY, double fVelocity,
                     unsigned long PrivData)
{
    (void)PrivData;
    // Refused before anything else, without log line or text.
    if (!isVelocityFraction(fVelocity)) {
        // Because this check comes before the handle check, an invalid velocity with a bad handle
        // gives -22 without setting the axis-system text.
        return ERR_INVALID;
    }
    return withAxisSystem(VXL_CAPI_HERE, hAxisSystem, [&](IAxisSystem* System) -> long {
        // The fraction is passed on as is; fixupAxisVelocity and its maximum marker apply only to
        // single-axis moves.
        System->moveToPositionXY(CPoint(fPositionX, fPositionY), fVelocity);
        return OK;
    });
}

long VXA_GetActualPostitionXY(dev_hdl hAxisSystem, double* pfPosIsX, double* pfPosIsY)
{
    return withAxisSystem(VXL_CAPI_HERE, hAxisSystem, [&](IAxisSystem* System) -> long {
        // Checked after the handle, so a bad handle reports the axis-system text first. A null in
        // either pointer writes neither output.
        if (!pfPosIsX || !pfPosIsY) {
            return ERR_INVALID;
        }
        // Read once before either output is written, so a throw leaves both untouched.
        const CPoint Position = System->actualPositionXY();
        *pfPosIsX = Position.x();
        *pfPosIsY = Position.y();
        return OK;
    });
}

// ---------------------------------------------------------------- one axis

long VXA_EnableAxis(dev_hdl hAxis)
{
    return withAxis(VXL_CAPI_HERE, hAxis, [&](IAxisInterface* Axis) -> long {
        Axis->enable();
        return OK;
    });
}

long VXA_DisableAxis(dev_hdl hAxis)
{
    return withAxis(VXL_CAPI_HERE, hAxis, [&](IAxisInterface* Axis) -> long {
        Axis->disable();
        return OK;
    });
}

long VXA_MoveToPos(dev_hdl hAxis, double fPosition, double fVelocity, unsigned long PrivData)
{
    (void)PrivData;
    return withAxis(VXL_CAPI_HERE, hAxis, [&](IAxisInterface* Axis) -> long {
        // A velocity of 4294967295.0 is replaced by the axis' maxVelocity(); any other value,
        // including a negative one, goes through unchanged.
        Axis->moveToPos(fPosition, fixupAxisVelocity(Axis, fVelocity));
        return OK;
    });
}

long VXA_MoveDistance(dev_hdl hAxis, double fDistance, double fVelocity, unsigned long PrivData)
{
    (void)PrivData;
    return withAxis(VXL_CAPI_HERE, hAxis, [&](IAxisInterface* Axis) -> long {
        Axis->moveDistance(fDistance, fixupAxisVelocity(Axis, fVelocity));
        return OK;
    });
}

long VXA_MoveWithVelocity(dev_hdl hAxis, double fVelocity, unsigned long PrivData)
{
    (void)PrivData;
    // Towards a travel limit; the velocity is passed on as given.
    return withAxis(VXL_CAPI_HERE, hAxis, [&](IAxisInterface* Axis) -> long {
        // No fixupAxisVelocity here, so 4294967295.0 reaches moveToLimit as a literal velocity.
        Axis->moveToLimit(fVelocity);
        return OK;
    });
}

long VXA_FindHomeOfAxis(dev_hdl hAxis)
{
    // withHoming first checks the axis handle, then the homing interface. An axis without one
    // gives -22 with the homing text and findHome is not called.
    return withHoming(VXL_CAPI_HERE, hAxis, [&](IHomingInterface* Homing) -> long {
        Homing->findHome();
        return OK;
    });
}

long VXA_StopMoveOfAxis(dev_hdl hAxis)
{
    return withAxis(VXL_CAPI_HERE, hAxis, [&](IAxisInterface* Axis) -> long {
        Axis->stopMove();
        return OK;
    });
}

} // extern "C"
