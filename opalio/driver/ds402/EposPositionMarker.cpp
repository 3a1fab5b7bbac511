/*
 * Reads and writes the position-marker object 0x2074 of an EPOS through the drive. Counter, edge
 * type and capture mode go through object-dictionary access, while captured positions are read as
 * process data with PDO_TRANSFER. The class holds only the drive pointer, so calls do not depend
 * on each other, and each one returns the drive's result code.
 */
#include "EposPositionMarker.h"

#include <opalio/driver/ds402/EposDrive.h>

namespace Kelvo {
namespace Epos {

using namespace ObjDicEntry;

CEposPositionMarker::CEposPositionMarker(CEposDrive* pEposDrive) : m_EposDrive(pEposDrive) {}

TErrCode CEposPositionMarker::readCounter(uint16_t& Counter)
{
    return m_EposDrive->readObjDicEntry(&Counter, sizeof(Counter), H2074_POSITION_MARKER, POS_MARKER_COUNTER,
                                        CONSIDER_ENDIAN);
}

TErrCode CEposPositionMarker::clearCapturedPositions()
{
    const uint16_t Zero = 0;
    // The zero is written to the counter sub (4), the same sub that readCounter reads.
    return m_EposDrive->writeObjDicEntry(&Zero, sizeof(Zero), H2074_POSITION_MARKER, POS_MARKER_COUNTER,
                                         CONSIDER_ENDIAN);
}

TErrCode CEposPositionMarker::readCapturedPosition(uint8_t HistoryIndex, int32_t& Position)
{
    // Maps history index to sub: 0 to 1 (captured position), 1 to 5, 2 to 6.
    static const uint8_t Subs[] = {POS_MARKER_CAPTURED_POS, POS_MARKER_HISTORY_1, POS_MARKER_HISTORY_2};
    // sizeof of a uint8_t array equals its element count, 3, which matches getPositionHistorySize.
    if (HistoryIndex >= sizeof(Subs))
        return ERR_OUT_OF_RANGE;
    return m_EposDrive->readProcData(&Position, sizeof(Position), H2074_POSITION_MARKER, Subs[HistoryIndex],
                                     CONSIDER_ENDIAN, PDO_TRANSFER);
}

TErrCode CEposPositionMarker::writeEdgeType(tEdgeType EdgeType)
{
    // The enum value is sent as a single byte.
    const uint8_t Value = EdgeType;
    return m_EposDrive->writeObjDicEntry(&Value, sizeof(Value), H2074_POSITION_MARKER, POS_MARKER_EDGE_TYPE,
                                         CONSIDER_ENDIAN);
}

TErrCode CEposPositionMarker::readEdgeType(uint8_t& EdgeType)
{
    return m_EposDrive->readObjDicEntry(&EdgeType, sizeof(EdgeType), H2074_POSITION_MARKER, POS_MARKER_EDGE_TYPE,
                                        CONSIDER_ENDIAN);
}

TErrCode CEposPositionMarker::writeCaptureMode(tCaptureMode Mode)
{
    const uint8_t Value = Mode;
    return m_EposDrive->writeObjDicEntry(&Value, sizeof(Value), H2074_POSITION_MARKER, POS_MARKER_MODE,
                                         CONSIDER_ENDIAN);
}

TErrCode CEposPositionMarker::readCaptureMode(uint8_t& Mode)
{
    return m_EposDrive->readObjDicEntry(&Mode, sizeof(Mode), H2074_POSITION_MARKER, POS_MARKER_MODE,
                                        CONSIDER_ENDIAN);
}

} // namespace Epos
} // namespace Kelvo
