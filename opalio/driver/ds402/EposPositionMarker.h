#pragma once
// The position-marker function of an EPOS (0x2074): positions captured on an
// edge of the marker input, their counter, edge type and capture mode.
#include <kelvo/ErrorCodes.h>

#include <cstdint>

namespace Kelvo {
namespace Epos {

class CEposDrive;

class CEposPositionMarker {
public:
    enum ePosMarkerSubs : uint8_t {
        POS_MARKER_CAPTURED_POS = 1,
        POS_MARKER_EDGE_TYPE = 2,
        POS_MARKER_MODE = 3,
        POS_MARKER_COUNTER = 4,
        POS_MARKER_HISTORY_1 = 5,
        POS_MARKER_HISTORY_2 = 6
    };
    enum eEdgeType : uint8_t {
        EDGE_ALL = 0,
        EDGE_RISING = 1,
        EDGE_FALLING = 2
    };
    typedef eEdgeType tEdgeType;
    enum eCaptureMode : uint8_t {
        MODE_CONTINUOUS = 0,
        MODE_SINGLE = 1,
        MODE_MULTIPLE = 2
    };
    typedef eCaptureMode tCaptureMode;

    explicit CEposPositionMarker(CEposDrive* pEposDrive);
    CEposPositionMarker(const CEposPositionMarker&) = delete;
    CEposPositionMarker& operator=(const CEposPositionMarker&) = delete;

    TErrCode readCounter(uint16_t& Counter);
    // Writing a count of 0 clears the captured positions.
    TErrCode clearCapturedPositions();
    // History index 0 (latest) to 2; -513 without a transfer for others.
    TErrCode readCapturedPosition(uint8_t HistoryIndex, int32_t& Position);
    TErrCode writeEdgeType(tEdgeType EdgeType);
    TErrCode readEdgeType(uint8_t& EdgeType);
    TErrCode writeCaptureMode(tCaptureMode Mode);
    TErrCode readCaptureMode(uint8_t& Mode);
    uint8_t getPositionHistorySize() const { return 3; }

private:
    CEposDrive* m_EposDrive;
};

} // namespace Epos
} // namespace Kelvo
