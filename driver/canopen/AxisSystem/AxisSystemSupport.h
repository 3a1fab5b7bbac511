#pragma once
// Helpers shared by the axis systems: the check of the speed fraction, the
// velocity of an axis at that fraction, the timer that a system stops and
// waits for before its axes may go, and the loggers.
#include <kelvo/AlarmTimer.h>

#include <log4cplus/logger.h>

#include <cstdint>

namespace Kelvo {
class CRemoteDevice;
}

namespace Vxl {

class IAxisInterface;
class IDeviceInterface;

namespace AxisSystemDetail {

// A timer whose owner may wait for a running expiry before its targets go
// (never from the expiry itself, never under a lock that the expiry takes).
class CStoppableAlarmTimer : public Kelvo::CAlarmTimer {
public:
    using Kelvo::CAlarmTimer::CAlarmTimer;
    using Kelvo::CAlarmTimer::stopAndWait;
};

// Trace lines of the axis systems.
const log4cplus::Logger& deviceLogger();

// The speed is a fraction of each axis's maximum velocity: NaN, infinite,
// <= 0 or > 1.001 raise CDeviceAccessException code 22.
void throwIfSpeedInvalid(double Speed);
// min(maxVelocity * Speed, maxVelocity) of the axis.
double axisVelocity(IAxisInterface* pAxis, double Speed);
// The homing priority of the axis (0 without homing interface).
int homingPriority(IAxisInterface* pAxis);
// The CANopen node of the device's logical device; null when the device is
// no CANopen device.
Kelvo::CRemoteDevice* canopenNodeOf(IDeviceInterface* pDevice);
// With a node: its last error (negative: CDeviceAccessException); else the
// first non-zero low 16 bits of the axes' devices in order, else 0.
uint32_t readLastDevErr(Kelvo::CRemoteDevice* pNode, IAxisInterface* const* Axes, size_t Count);
// CDeviceAccessException of the code, logged first as
// "Exception CDeviceAccessException thrown: <message>".
[[noreturn]] void throwDeviceAccess(int Code);
// "Axis index <i> out of range" as std::out_of_range.
[[noreturn]] void throwAxisIndexOutOfRange(int Index);

} // namespace AxisSystemDetail
} // namespace Vxl
