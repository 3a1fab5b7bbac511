#pragma once
// Homing mode of a CiA 402 drive: homing parameters, homing runs and the
// setting of the position counter by homing on the current position.
#include <opalio/profiles/ds402/DS402OperationMode.h>

namespace Kelvo {
namespace DS402 {

class CHomingMode : public COperationMode {
public:
    enum eCtrlWordBits : uint16_t {
        BIT_HOMING_START = 0x0010
    };
    enum eStatusWordBits : uint16_t {
        BIT_HOMING_ATTAINED = 0x1000,
        BIT_HOMING_ERROR = 0x2000
    };
    // Homing methods (values of 0x6098).
    enum eMethod : int8_t {
        NO_HOMING_REQUIRED = 0,
        NEG_LIM_INDEX = 1,
        POS_LIM_INDEX = 2,
        POS_HOME_SWITCH_INDEX_POS_DIR = 3,
        POS_HOME_SWITCH_INDEX_NEG_DIR = 4,
        NEG_HOME_SWITCH_INDEX_NEG_DIR = 5,
        NEG_HOME_SWITCH_INDEX_POS_DIR = 6,
        NEG_HOME1_POS_HOME0_INDEX = 7,
        NEG_HOME1_INDEX = 8,
        NEG_HOME0_POS_HOME1_INDEX = 9,
        NEG_HOME0_INDEX = 10,
        POS_HOME1_NEG_HOME0_INDEX = 11,
        POS_HOME1_INDEX = 12,
        POS_HOME0_NEG_HOME1_INDEX = 13,
        POS_HOME0_INDEX = 14,
        NEG_LIM = 17,
        POS_LIM = 18,
        POS_HOME_SWITCH_POS_DIR = 19,
        POS_HOME_SWITCH_NEG_DIR = 20,
        NEG_HOME_SWITCH_NEG_DIR = 21,
        NEG_HOME_SWITCH_POS_DIR = 22,
        NEG_HOME1_POS_HOME0 = 23,
        NEG_HOME1 = 24,
        NEG_HOME0_POS_HOME1 = 25,
        NEG_HOME0 = 26,
        POS_HOME1_NEG_HOME0 = 27,
        POS_HOME1 = 28,
        POS_HOME0_NEG_HOME1 = 29,
        POS_HOME0 = 30,
        NEG_INDEX_POS_SPEED = 33,
        POS_INDEX_NEG_SPEED = 34,
        CURRENT_POSITION_OLD = 35,
        CURRENT_POSITION = 37
    };

    explicit CHomingMode(CDriveDevice* pDriveDevice);

    // Raises the homing-attained event when bit 12 rises.
    void handleStatuswordChange(const CStatusWord& StatusWord, uint16_t ChangedMask) override;
    ~CHomingMode() override;
    // Reads the drive's homing method as the default method.
    TErrCode init() override;

    virtual TErrCode isHomingAttained(bool& bAttained);
    virtual TErrCode writeSwitchSearchSpeed(uint32_t Speed);
    virtual TErrCode readSwitchSearchSpeed(uint32_t& Speed);
    virtual TErrCode writeZeroSearchSpeed(uint32_t Speed);
    virtual TErrCode writeHomeOffset(int32_t Offset);
    virtual TErrCode readHomeOffset(int32_t& Offset);
    // Homing runs are started, not awaited.
    virtual TErrCode findHomeWithMethod(int8_t Method);
    virtual TErrCode findHomeWithDefaultMethod();
    virtual TErrCode findHome();
    // Sets the position counter to Position; method and offset are put back.
    virtual TErrCode restoreActualPosition(int32_t Position);

    TErrCode readHomingMethod(int8_t& Method);
    TErrCode writeHomingMethod(int8_t Method);
    // Homing on the current position: the position becomes minus the offset.
    TErrCode resetPosition();
    void setDefaultHomingMethod(int8_t Method) { m_HomingMethod = Method; }
    int8_t defaultHomingMethod() const { return m_HomingMethod; }

protected:
    // The first steps of restoreActualPosition: refused in the fault state,
    // then the mode activated and the homing method saved.
    TErrCode beginRestore(int8_t& SavedMethod);
    // The homing start of restoreActualPosition: operation enabled, then the
    // homing-start bit, each given its time; a failure is logged.
    TErrCode pulseHomingStart();

    int8_t m_HomingMethod;

private:
    TErrCode runHoming(bool bWriteMethod, int8_t Method);
};

} // namespace DS402
} // namespace Kelvo
