#pragma once
// The position marker of an EPOS axis: the drive's captures of the actual
// position at edges of its marker input (0x2074), the positions in the
// axis's position unit.
#include <device/axis/IPositionMarker.h>

#include <cstdint>

namespace Kelvo {
namespace Epos {
class CEposPositionMarker;
}
} // namespace Kelvo

namespace Vxl {

class CEposAxis;

class CEposAxisPositionMarker : public IPositionMarker {
public:
    explicit CEposAxisPositionMarker(CEposAxis* EposAxis);
    ~CEposAxisPositionMarker() override;

    // A refusal of the drive raises CDeviceAccessException with its code.
    uint16_t readCounter() override;
    void clearCapturedPositions() override;
    // Index 0 the last capture, 1 and 2 the history; the device value in the
    // axis's position unit, without the axis's polarity and offset.
    double readCapturedPosition(uint8_t PosHistoryIndex) override;
    // Edge type and mode go to one-byte objects: a value above 255 raises
    // COutOfRangeException and nothing is written; the drive judges the rest.
    void writeEdgeType(TEdgeType EdgeType) override;
    uint8_t readEdgeType() override;
    void writeMode(TCaptureMode Mode) override;
    uint8_t readMode() override;
    // 3: the last position and two history positions.
    uint32_t getPositionHistorySize() override;

private:
    Kelvo::Epos::CEposPositionMarker* marker() const;

    CEposAxis* m_pEposDev;
    Kelvo::Epos::CEposPositionMarker* m_PositionMarker;
};

} // namespace Vxl
