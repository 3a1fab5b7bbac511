// Position markers of EPOS axes: capture counter, captured positions, edge
// type, capture mode and history size.
#include <c_api/motion/MotionApiSupport.h>

#include <device/axis/IPositionMarker.h>

using namespace Vxl;
using namespace Vxl::MotionApi;

extern "C" {

// The result is 1 or 0, never an error code. Callers can use it as a plain test before the other
// marker functions.
long VXA_IsPosMarkerSupported(dev_hdl hAxis)
{
    // A kind test alone: no drive access, no log line, no text; no system
    // open, no marker.
    const CApi::CCallAdmission Admission;
    if (!Admission.admitted()) {
        return 0;
    }
    try {
        // findAxis is noexcept, but dynamic_cast and positionMarker() run here too. The catch
        // makes any failure read as 0 instead of escaping into C.
        return eposPositionMarkerOf(findAxis(hAxis)) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

long VXA_ReadPosMarkerCounter(dev_hdl hAxis, unsigned short* pPosCounter)
{
    // A handle that is not an EPOS axis gives -22 and one log line, but no last-error text. Only
    // the ladder's own exceptions set text.
    return withPositionMarker(VXL_CAPI_HERE, hAxis,
                              [&](IPositionMarker& Marker) { return Markers::readCounter(Marker, pPosCounter); });
}

long VXA_ClearCapturedPositions(dev_hdl hAxis)
{
    return withPositionMarker(VXL_CAPI_HERE, hAxis,
                              [&](IPositionMarker& Marker) { return Markers::clearCapturedPositions(Marker); });
}

long VXA_ReadCapturedPosition(dev_hdl hAxis, unsigned short PosHistoryIndex, double* pfCapturedPosition)
{
    return withPositionMarker(VXL_CAPI_HERE, hAxis, [&](IPositionMarker& Marker) {
        // An index above 2 throws inside the ladder with a code of -513, before any drive access.
        return Markers::readCapturedPosition(Marker, PosHistoryIndex, pfCapturedPosition);
    });
}

long VXA_WritePosMarkerEdgeType(dev_hdl hAxis, unsigned short EdgeType)
{
    // Any unsigned short is cast to the edge type unchecked; a value the drive rejects comes back
    // through the ladder as an error code.
    return withPositionMarker(VXL_CAPI_HERE, hAxis,
                              [&](IPositionMarker& Marker) { return Markers::writeEdgeType(Marker, EdgeType); });
}

long VXA_ReadPosMarkerEdgeType(dev_hdl hAxis, unsigned short* pEdgeType)
{
    return withPositionMarker(VXL_CAPI_HERE, hAxis,
                              [&](IPositionMarker& Marker) { return Markers::readEdgeType(Marker, pEdgeType); });
}

long VXA_WritePosMarkerMode(dev_hdl hAxis, unsigned short Mode)
{
    return withPositionMarker(VXL_CAPI_HERE, hAxis,
                              [&](IPositionMarker& Marker) { return Markers::writeMode(Marker, Mode); });
}

long VXA_ReadPosMarkerMode(dev_hdl hAxis, unsigned short* pMode)
{
    return withPositionMarker(VXL_CAPI_HERE, hAxis,
                              [&](IPositionMarker& Marker) { return Markers::readMode(Marker, pMode); });
}

// A non-negative result is the size; a refused handle gives -22.
long VXA_GetPositionHistorySize(dev_hdl hAxis)
{
    // The drive's fixed history length; no drive access.
    return withPositionMarker(VXL_CAPI_HERE, hAxis,
                              [&](IPositionMarker& Marker) { return Markers::historySize(Marker); });
}

} // extern "C"
