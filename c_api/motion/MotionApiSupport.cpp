/*
 * Finds axis and axis-system handles on their name servers, turns a refusal into a last-error text
 * plus ERR_INVALID, and writes ERROR lines at the C caller's location. It also reaches an axis'
 * homing interface, device and EPOS position marker. The Markers functions do the per-call work of
 * the position-marker C functions. The header's withPositionMarker finds the marker first and then
 * hands it to them. They check output pointers, ask the marker, and only then write outputs, so a
 * throw from the drive leaves the caller's variables untouched.
 */
#include <c_api/motion/MotionApiSupport.h>

#include <driver/canopen/Axis/EposAxis.h>
#include <driver/canopen/Axis/EposAxisPositionMarker.h>

#include <common/Exceptions.h>
#include <core/IDeviceInterface.h>
#include <device/axis/IAxisInterface.h>
#include <device/axis/IAxisSystem.h>
#include <device/axis/IHomingInterface.h>
#include <device/axis/IPositionMarker.h>

#include <log4cplus/logger.h>

double fixupAxisVelocity(Vxl::IAxisInterface* Axis, double Velocity)
{
    // The C callers' way of asking for the maximum without knowing it.
    const double MaximumMarker = 4294967295.0;
    // The comparison is exact, so a value of 4294967296.0 or 4294967294.0 passes through
    // unchanged. For example, 4294967295.0 becomes maxVelocity(), while 12.5 stays 12.5.
    return Velocity == MaximumMarker ? Axis->maxVelocity() : Velocity;
}

namespace Vxl {
namespace MotionApi {

// These texts reach the caller through refuse() in the header's with… templates. TextNotAnEposAxis
// is only logged, never set as last-error text.
const char* const TextNotAnAxis = "The given device handle is not an axis handle.";
const char* const TextNotAnAxisSystem = "The given device handle is not an axis system handle.";
const char* const TextNoHomingInterface = "The axis has no homing interface.";
const char* const TextNotAnEposAxis = "Axis handle is not a EPOS axis.";

IAxisInterface* findAxis(dev_hdl Handle) noexcept
{
    return CApi::findOn(IAxisInterface::NameServer, Handle);
}

IAxisSystem* findAxisSystem(dev_hdl Handle) noexcept
{
    return CApi::findOn(IAxisSystem::NameServer, Handle);
}

long refuse(const char* Text) noexcept
{
    VXB_SetLastErrorString(Text);
    return ERR_INVALID;
}

void logError(const SourceLocation& Where, const char* Text)
{
    // The check skips building the event when ERROR is off. forcedLog records Where's file, line
    // and function, so the line points at the C entry point rather than here.
    log4cplus::Logger Logger = log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("CApiLogger"));
    if (Logger.isEnabledFor(log4cplus::ERROR_LOG_LEVEL)) {
        Logger.forcedLog(log4cplus::ERROR_LOG_LEVEL, Text, Where.File, Where.Line, Where.Function);
    }
}

IHomingInterface* homingInterfaceOf(IAxisInterface* Axis)
{
    // Null is a normal answer here; withHoming turns it into a refusal with TextNoHomingInterface.
    return Axis->homingInterface();
}

IDeviceInterface* deviceOf(IAxisInterface* Axis)
{
    IDeviceInterface* Device = Axis->device();
    if (!Device) {
        // The axis' registered name goes into the message. The exception is logged before it is
        // thrown, then left to the guarded ladder around the caller.
        const std::string Message = "Axis " + IAxisInterface::NameServer.getName(Axis) + " has no device";
        logExceptionThrown("CConfigurationException", Message);
        throw CConfigurationException(Message);
    }
    return Device;
}

IPositionMarker* eposPositionMarkerOf(IAxisInterface* Axis)
{
    // Only EPOS axes (and the drive axes derived from them) capture
    // positions.
    auto* Epos = dynamic_cast<CEposAxis*>(Axis);
    // A null Axis, as findAxis returns for an unknown handle, casts to null and so also yields
    // null. This lets withPositionMarker chain the two calls without a separate check.
    return Epos != nullptr ? Epos->positionMarker() : nullptr;
}

namespace Markers {

namespace {

// The highest history index that a drive keeps.
const unsigned MaxHistoryIndex = 2;
// The drive's result for an index beyond its history.
const TErrCode ResultIndexOutOfRange = -513;

} // namespace

long readCounter(IPositionMarker& Marker, unsigned short* pPosCounter)
{
    // Checked before the marker is asked, so a null pointer causes no drive access.
    if (!pPosCounter) {
        return ERR_INVALID;
    }
    const uint16_t Counter = Marker.readCounter();
    *pPosCounter = Counter;
    return OK;
}

long clearCapturedPositions(IPositionMarker& Marker)
{
    // Drive failures propagate as exceptions to the ladder; OK is returned only after the clear
    // succeeded.
    Marker.clearCapturedPositions();
    return OK;
}

long readCapturedPosition(IPositionMarker& Marker, unsigned short Index, double* pfCapturedPosition)
{
    if (!pfCapturedPosition) {
        return ERR_INVALID;
    }
    // Tested on all 16 bits: narrowed first, 256 would read entry 0.
    if (Index > MaxHistoryIndex) {
        // Index 2 passes and Index 3 is refused with a code of -513. The exception is logged and
        // thrown before the marker is asked, so the drive is not accessed.
        CDeviceAccessException Refusal(ResultIndexOutOfRange);
        logExceptionThrown("CDeviceAccessException", Refusal.what());
        throw Refusal;
    }
    // The narrowing cannot lose bits here, because Index is at most 2.
    const double Position = Marker.readCapturedPosition(static_cast<uint8_t>(Index));
    *pfCapturedPosition = Position;
    return OK;
}

long writeEdgeType(IPositionMarker& Marker, unsigned short EdgeType)
{
    // The drive decides which values it takes.
    Marker.writeEdgeType(static_cast<IPositionMarker::TEdgeType>(EdgeType));
    return OK;
}

long readEdgeType(IPositionMarker& Marker, unsigned short* pEdgeType)
{
    if (!pEdgeType) {
        return ERR_INVALID;
    }
    const uint8_t EdgeType = Marker.readEdgeType();
    *pEdgeType = EdgeType;
    return OK;
}

long writeMode(IPositionMarker& Marker, unsigned short Mode)
{
    // As with the edge type, there is no range check: any 16-bit value is cast to the enum and
    // passed on.
    Marker.writeMode(static_cast<IPositionMarker::TCaptureMode>(Mode));
    return OK;
}

long readMode(IPositionMarker& Marker, unsigned short* pMode)
{
    if (!pMode) {
        return ERR_INVALID;
    }
    const uint8_t Mode = Marker.readMode();
    *pMode = Mode;
    return OK;
}

long historySize(IPositionMarker& Marker)
{
    // The size is the C function's return value itself, not an output. Callers therefore tell it
    // from the negative error codes by its sign.
    return static_cast<long>(Marker.getPositionHistorySize());
}

} // namespace Markers

} // namespace MotionApi
} // namespace Vxl
