#pragma once
// The frame of the motion-control C functions: the handle checks of axes,
// axis systems and position markers over the shared exception ladder.
#include <c_api/vorlixCAN_MotionControl_API.h>

#include <c_api/bus/CApiSupport.h>

#include <utility>

namespace Vxl {

class IAxisInterface;
class IAxisSystem;
class IHomingInterface;
class IDeviceInterface;
class IPositionMarker;

} // namespace Vxl

// The velocity to pass on to a move: the axis' maximum velocity for
// exactly 4294967295.0, else Velocity unchanged (NaN too).
double fixupAxisVelocity(Vxl::IAxisInterface* Axis, double Velocity);

namespace Vxl {
namespace MotionApi {

using CApi::ERR_FAILURE;
using CApi::ERR_INVALID;
using CApi::ERR_NO_DEVICE;
using CApi::ERR_RANGE;
using CApi::OK;
using CApi::SourceLocation;

// Handle-check texts.
extern const char* const TextNotAnAxis;
extern const char* const TextNotAnAxisSystem;
extern const char* const TextNoHomingInterface;
extern const char* const TextNotAnEposAxis;

// The axis (axis system) that Handle names on its name server, else null.
// The handle is compared with the registered addresses, never dereferenced
// before it is found.
IAxisInterface* findAxis(dev_hdl Handle) noexcept;
IAxisSystem* findAxisSystem(dev_hdl Handle) noexcept;

// Sets the last-error text and returns -22.
long refuse(const char* Text) noexcept;

// One ERROR line on "CApiLogger" at Where.
void logError(const SourceLocation& Where, const char* Text);

// The axis' homing interface, or null.
IHomingInterface* homingInterfaceOf(IAxisInterface* Axis);
// The axis' device; a missing device is a configuration error.
IDeviceInterface* deviceOf(IAxisInterface* Axis);

// The position marker of an EPOS axis (the EPOS axis class and every class
// derived from it); null for every other axis and for null.
IPositionMarker* eposPositionMarkerOf(IAxisInterface* Axis);

// Runs Body(axis) under the ladder for a registered axis handle, else -22
// with the axis text and nothing called.
template <class Body>
long withAxis(const SourceLocation& Where, dev_hdl Handle, Body&& body) noexcept
{
    return CApi::guarded(Where, [&]() -> long {
        IAxisInterface* Axis = findAxis(Handle);
        if (!Axis) {
            return refuse(TextNotAnAxis);
        }
        return body(Axis);
    });
}

// Runs Body(axis system) under the ladder for a registered axis-system
// handle, else -22 with the axis-system text.
template <class Body>
long withAxisSystem(const SourceLocation& Where, dev_hdl Handle, Body&& body) noexcept
{
    return CApi::guarded(Where, [&]() -> long {
        IAxisSystem* System = findAxisSystem(Handle);
        if (!System) {
            return refuse(TextNotAnAxisSystem);
        }
        return body(System);
    });
}

// Runs Body(homing interface) for an axis that has one; -22 with the homing
// text for an axis without.
template <class Body>
long withHoming(const SourceLocation& Where, dev_hdl Handle, Body&& body) noexcept
{
    return withAxis(Where, Handle, [&](IAxisInterface* Axis) -> long {
        IHomingInterface* Homing = homingInterfaceOf(Axis);
        if (!Homing) {
            return refuse(TextNoHomingInterface);
        }
        return body(Homing);
    });
}

// Runs Body(marker) for an EPOS axis. Any other handle (0, unregistered,
// an axis without marker) gives -22 with the line "Axis handle is not a
// EPOS axis." and leaves the last-error text as it is.
template <class Body>
long withPositionMarker(const SourceLocation& Where, dev_hdl Handle, Body&& body) noexcept
{
    return CApi::guarded(Where, [&]() -> long {
        IPositionMarker* Marker = eposPositionMarkerOf(findAxis(Handle));
        if (!Marker) {
            logError(Where, TextNotAnEposAxis);
            return ERR_INVALID;
        }
        return body(*Marker);
    });
}

// The marker functions' work on a marker; run inside the ladder. Outputs are
// written only after the marker answered; a null output gives -22.
namespace Markers {
long readCounter(IPositionMarker& Marker, unsigned short* pPosCounter);
long clearCapturedPositions(IPositionMarker& Marker);
// A history index above 2 is refused as the drive refuses it: a device
// access failure of code 513.
long readCapturedPosition(IPositionMarker& Marker, unsigned short Index, double* pfCapturedPosition);
long writeEdgeType(IPositionMarker& Marker, unsigned short EdgeType);
long readEdgeType(IPositionMarker& Marker, unsigned short* pEdgeType);
long writeMode(IPositionMarker& Marker, unsigned short Mode);
long readMode(IPositionMarker& Marker, unsigned short* pMode);
long historySize(IPositionMarker& Marker);
} // namespace Markers

} // namespace MotionApi
} // namespace Vxl
