/*
 * Wraps the EPOS drive's position marker for the axis. Each call fetches the marker through
 * marker(), which raises when the axis's device is not an EPOS drive or has none. A refused drive
 * call is turned into an exception through VXL_AXIS_CHECK.
 */
#include <driver/canopen/Axis/EposAxisPositionMarker.h>

#include <driver/canopen/Axis/AxisErrors.h>
#include <driver/canopen/Axis/EposAxis.h>

#include <device/axis/AxisSiUnits.h>

#include <opalio/driver/ds402/EposDrive.h>
#include <opalio/driver/ds402/EposPositionMarker.h>

namespace Vxl {

namespace {

Kelvo::Epos::CEposPositionMarker* markerOf(CEposAxis* pAxis)
{
    // The dynamic_cast yields null for any other drive type, so construction does not fail; the
    // error comes on first use.
    auto* pDrive = pAxis ? dynamic_cast<Kelvo::Epos::CEposDrive*>(pAxis->getCANopenDevice()) : nullptr;
    return pDrive ? pDrive->positionMarker() : nullptr;
}

} // namespace

CEposAxisPositionMarker::CEposAxisPositionMarker(CEposAxis* EposAxis)
    : m_pEposDev(EposAxis), m_PositionMarker(markerOf(EposAxis))
{
}

CEposAxisPositionMarker::~CEposAxisPositionMarker() = default;

Kelvo::Epos::CEposPositionMarker* CEposAxisPositionMarker::marker() const
{
    VXL_AXIS_THROW_IF_NULL(m_PositionMarker, "EPOS drive position marker not available.");
    return m_PositionMarker;
}

uint16_t CEposAxisPositionMarker::readCounter()
{
    uint16_t Counter = 0;
    VXL_AXIS_CHECK(marker()->readCounter(Counter));
    return Counter;
}

void CEposAxisPositionMarker::clearCapturedPositions()
{
    VXL_AXIS_CHECK(marker()->clearCapturedPositions());
}

double CEposAxisPositionMarker::readCapturedPosition(uint8_t PosHistoryIndex)
{
    int32_t Position = 0;
    VXL_AXIS_CHECK(marker()->readCapturedPosition(PosHistoryIndex, Position));
    // Converted with the axis's units at read time, so a later unit change also applies to
    // captures made before it.
    return m_pEposDev->siUnits()->toPositionUnit(static_cast<double>(Position));
}

void CEposAxisPositionMarker::writeEdgeType(TEdgeType EdgeType)
{
    // The drive's object is one unsigned byte: a value beyond it is refused,
    // not cut to its low byte.
    const uint8_t Value = AxisDetail::checkedDeviceValue<uint8_t>(static_cast<double>(EdgeType));
    VXL_AXIS_CHECK(marker()->writeEdgeType(static_cast<Kelvo::Epos::CEposPositionMarker::tEdgeType>(Value)));
}

uint8_t CEposAxisPositionMarker::readEdgeType()
{
    uint8_t EdgeType = 0;
    VXL_AXIS_CHECK(marker()->readEdgeType(EdgeType));
    return EdgeType;
}

void CEposAxisPositionMarker::writeMode(TCaptureMode Mode)
{
    // The same one-byte check as for the edge type, made before anything is sent.
    const uint8_t Value = AxisDetail::checkedDeviceValue<uint8_t>(static_cast<double>(Mode));
    VXL_AXIS_CHECK(marker()->writeCaptureMode(static_cast<Kelvo::Epos::CEposPositionMarker::tCaptureMode>(Value)));
}

uint8_t CEposAxisPositionMarker::readMode()
{
    uint8_t Mode = 0;
    VXL_AXIS_CHECK(marker()->readCaptureMode(Mode));
    return Mode;
}

uint32_t CEposAxisPositionMarker::getPositionHistorySize()
{
    // A fixed count, not read from the drive.
    return 3;
}

} // namespace Vxl
