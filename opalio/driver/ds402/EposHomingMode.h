#pragma once
// Homing mode of the EPOS drives: the maker's home position object instead of
// the CiA 402 home offset, a default home position, and the setting of the
// position counter by homing on the current position.
#include <opalio/profiles/ds402/HomingMode.h>

#include <cstdint>

namespace Kelvo {
namespace Epos {

class CEposDriveBase;

class CEposHomingMode : public DS402::CHomingMode {
public:
    enum eEposVersion : int32_t {
        EPOS1_2 = 0,
        EPOS4 = 1
    };

    CEposHomingMode(CEposDriveBase* pEposDrive, eEposVersion Version);
    ~CEposHomingMode() override;

    // Reads the default homing method, then the default home position.
    TErrCode init() override;
    // Homing with the current-position method and a home position equal to
    // Position; method and home position are put back afterwards.
    TErrCode restoreActualPosition(int32_t Position) override;

    uint16_t homePositionObjDicIndex() const;
    int8_t homingMethodCurrentPosition() const;
    TErrCode writeHomePosition(int32_t Position);
    TErrCode readHomePosition(int32_t& Position);
    void setDefaultHomePosition(int32_t Position) { m_HomePosition = Position; }
    int32_t getDefaultHomePosition() const { return m_HomePosition; }
    // Writes the default home position, then homes with the default method.
    TErrCode findHomeWithDefaultParam();

private:
    int32_t m_HomePosition;
    eEposVersion m_EposVersion;
};

} // namespace Epos
} // namespace Kelvo
