#pragma once
// Proxy of an Elmo servo drive: the CiA 402 drive with the maker's
// emergency texts, the absolute-encoder resets and the user arrays.
#include <opalio/profiles/ds402/DS402DriveDevice.h>

#include <cstdint>

namespace Kelvo {
namespace Elmo {

namespace ObjDicEntry {
enum eObjDicIndex : uint16_t {
    H20FC_ABSOLUTE_SENSOR_FUNCTION = 0x20FC,
    H2F00_USER_INTEGER_ARRAY = 0x2F00,
    H2F01_USER_FLOAT_ARRAY = 0x2F01
};
} // namespace ObjDicEntry

class CElmoDrive;

struct ElmoDrivePrivate {
    explicit ElmoDrivePrivate(CElmoDrive* pThis) : _this(pThis) {}
    CElmoDrive* _this;
};

class CElmoDrive : public DS402::CDriveDevice {
public:
    // The highest index of the user arrays.
    static constexpr int USER_ARRAY_MAX_INDEX = 23;

    explicit CElmoDrive(CRemoteDevice* pCANopenNode);
    ~CElmoDrive() override;

    const char* getEmcyErrMsg(int32_t EmcyCode) override;

    TErrCode resetAbsoluteEncoderPosition();
    TErrCode resetAbsoluteEncoderError();
    // Index 0-23 (sub-index index + 1); -513 outside, nothing sent.
    TErrCode readUserIntegerArray(int Index, int32_t& Value);
    TErrCode writeUserIntergerArray(int Index, int32_t Value);
    TErrCode readUserFloatArray(int Index, float& Value);
    TErrCode writeUserFloatArray(int Index, float Value);

private:
    ElmoDrivePrivate* d;
};

namespace EmcyErrCode {

enum eEmcyErrCode : uint32_t {
    ECAM_TABLE_LARGE_DIFF = 0x5280,
    TIMING_ERROR = 0x5281,
    MOTOR_DISABLED_BY_SWITCH = 0x5441,
    MOTOR_ABORT_MOTION = 0x5442,
    CPU_STACK_OVERFLOW = 0x6180,
    CPU_EXCEPTION = 0x6181,
    USER_PROGRAMM_ABORT = 0x6200,
    RPDO_MAPPED_OBJ_ERR = 0x6300,
    INCONSISTEN_DATABASE = 0x6320,
    MOTOR_STUCK = 0x7121,
    FEEDBACK_ERROR = 0x7300,
    COMMUTATION_FAILED = 0x7306,
    FEEDBACK_LOSS = 0x7380,
    HALL_SENSOR_INCONSITENCY = 0x7381,
    COMMUTATION_PROCESS_FAIL = 0x7382,
    PROTOCOL_ERROR = 0x8200,
    NON_CONFIGURED_PDO = 0x8210,
    PEAK_CURRENT_EXCEEDED = 0x8311,
    ELECTRICAL_MOTOR_ZERO = 0x8380,
    CURRENT_OFFSET_TUNING = 0x8381,
    SPEED_TRACKING_ERR = 0x8480,
    SPEED_LIMIT_EXCEEDED = 0x8481,
    POSITION_TRACKING_ERR = 0x8611,
    POSITION_LIMIT_EXCEEDED = 0x8680,
    PVT_ERROR = 0xFF00,
    USER_EMIT_FUNCTION = 0xFF01,
    INTERPOLATION_MODE_ERROR = 0xFF02,
    CANNOT_START_MOTOR = 0xFF10,
    SAFETY_SWITCH = 0xFF20,
    MODULO_OVERFLOW_LIMIT = 0xFF30,
    NUMERIC_OVERFLOW_LIMIT = 0xFF34,
    GANTRY_SLAVE_DISABLED = 0xFF40
};

// Constant text of the code; other codes get the CiA 402 text.
const char* toString(int32_t ErrCode);

} // namespace EmcyErrCode
} // namespace Elmo
} // namespace Kelvo
