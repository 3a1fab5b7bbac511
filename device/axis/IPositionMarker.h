#pragma once
// Capture of axis positions on the edges of a marker input.
#include <cstdint>

namespace Vxl {

class IPositionMarker {
public:
    // 32 bits wide, so that any value a caller hands on reaches the drive,
    // which decides what it takes.
    enum eEdgeType : uint32_t { EDGE_ALL = 0, EDGE_RISING = 1, EDGE_FALLING = 2 };
    enum eMode : uint32_t { MODE_CONTINUOUS = 0, MODE_SINGLE = 1, MODE_MULTIPLE = 2 };
    typedef eEdgeType TEdgeType;
    typedef eMode TCaptureMode;

    virtual ~IPositionMarker() {}

    // Number of positions captured so far.
    virtual uint16_t readCounter() = 0;
    virtual void clearCapturedPositions() = 0;
    virtual double readCapturedPosition(uint8_t Index) = 0;
    virtual void writeEdgeType(TEdgeType EdgeType) = 0;
    virtual uint8_t readEdgeType() = 0;
    virtual void writeMode(TCaptureMode Mode) = 0;
    virtual uint8_t readMode() = 0;
    // How many captured positions the device keeps.
    virtual uint32_t getPositionHistorySize() = 0;
};

} // namespace Vxl
