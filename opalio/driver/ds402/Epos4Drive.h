/*
 * Declares the EPOS4 drive class, the object dictionary indices and sub-indices it uses, and its
 * emergency codes with their text lookup. CEpos4Drive derives from the EPOS drive base and
 * overrides set-up, emergency texts, operation mode creation and velocity reading. It adds EPOS4
 * reads of the firmware revision, the custom persistent memory, the encoder resolution and the
 * averaged velocity.
 */
#pragma once
// The maxon EPOS4 as a CiA 402 drive: its objects in the 0x3000 range and its
// emergency texts.
#include <opalio/driver/ds402/EposDriveBase.h>

#include <cstdint>

namespace Kelvo {
namespace Epos4 {

namespace ObjDicEntry {

// Manufacturer object indices; of these, the drive's methods read 0x210C, 0x3000 and 0x30D3.
enum eObjDicIndex : uint16_t {
    H2001_CAN_BITRATE = 0x2001,
    H200A_CAN_BITRATE_DISPLAY = 0x200A,
    H210C_CUSTOM_PERSISTENT_MEM = 0x210C,
    H3000_AXIS_CONFIGURATION = 0x3000,
    H3003_GEAR_CONFIGURATION = 0x3003,
    H3012_SSI_ABSOLUTE_ENCODER = 0x3012,
    H30B0_HOME_POSITION = 0x30B0,
    H30D1_CURRENT_ACTUAL_VALUES = 0x30D1,
    H30D3_VELOCITY_ACTUAL_VALUES = 0x30D3,
    H3141_DIG_INPUTS_PROPERTIES = 0x3141,
    H3160_ANALOG_IN = 0x3160,
    H3163_ANALOG_INPUTS_ADJUSTMENT = 0x3163,
    H3182_ANALOG_OUT = 0x3182,
    H60F4_FOLLOW_ERR_ACTUAL = 0x60F4
};

// Sub-indices of axis configuration 0x3000; readEncoderPulseNumber uses sub 5.
enum eOD_3000_AxisConfiguration_Subs : uint8_t {
    H3000_01_SENSOR_CFG = 1,
    H3000_02_CTRL_STRUCT = 2,
    H3000_03_COMMUTATION_SENSORS = 3,
    H3000_04_MISC_AXIS_CFG = 4,
    H3000_05_MAIN_SENSOR_RESOLUTION = 5
};

enum eOD_30D3_Velocity_Actual_Subs : uint8_t {
    H30D3_01_VELOCITY_ACTUAL_AVERAGED = 1
};

} // namespace ObjDicEntry

namespace EmcyErrCode {

// The codes 0x1080 to 0x1082, 0x5480 to 0x5483 and 0x6180 are named here but get their text from
// ranges in toString rather than from single cases.
enum eEmcyErrCode : uint32_t {
    GENERIC_INIT_ERR_01 = 0x1080,
    GENERIC_INIT_ERR_02 = 0x1081,
    GENERIC_INIT_ERR_03 = 0x1082,
    GENERIC_INIT_ERR_04 = 0x1803,
    OVERCURRENT_ERR = 0x2310,
    POWER_STAGE_PROTECTION_ERR = 0x2320,
    OVERVOLTAGE_ERR = 0x3210,
    UNDERVOLTAGE_ERR = 0x3220,
    THERMAL_OVERLOAD_ERR = 0x4210,
    LOGIC_SUPPLY_VOLTAGE_TOO_LOW = 0x5113,
    HARDWARE_DEFECT_ERR = 0x5280,
    HARDWARE_INCOMPATIBILITY = 0x5281,
    HARDWARE_ERR_01 = 0x5480,
    HARDWARE_ERR_02 = 0x5481,
    HARDWARE_ERR_03 = 0x5482,
    HARDWARE_ERR_04 = 0x5483,
    INTERNAL_SOFTWARE_ERR = 0x6180,
    SOFTWARE_PARAM_ERR = 0x6320,
    POS_SENSOR_ERR = 0x7320,
    POS_SENSOR_BREACH = 0x7380,
    POS_SENSOR_RESOLUTION_ERR = 0x7381,
    POS_SENSOR_INDEX_ERR = 0x7382,
    HALL_SENSOR_ERR = 0x7388,
    HALL_SENSOR_NOT_FOUND = 0x7389,
    HALL_SENSOR_DETECTION = 0x738A,
    SSI_SENSOR_ERR = 0x738C,
    MISSING_MAIN_SENSOR = 0x7390,
    MISSING_COMMUTATION_SENSOR = 0x7391,
    MAIN_SENSOR_DIRECTION = 0x7392,
    CAN_OVERRUN_OBJECT_LOST = 0x8110,
    CAN_OVERRUN = 0x8111,
    CAN_PASSIVE_MODE = 0x8120,
    CAN_HEARTBEAT_ERR = 0x8130,
    CAN_PDO_COBID_COLLISION = 0x8150,
    CAN_BUS_OFF = 0x8170,
    CAN_RX_QUEUE_OVERFLOW = 0x81FE,
    CAN_TX_QUEUE_OVERFLOW = 0x81FF,
    CAN_PDO_LENGTH = 0x8210,
    FOLLOWING_ERR = 0x8611,
    NEGATIV_LIMIT = 0x8A80,
    POSITIVE_LIMIT = 0x8A81,
    SOFTWARE_POS_LIMIT = 0x8A82,
    STO_ERR = 0x8A88,
    SYSTEM_OVERLOADED = 0xFF01,
    WATCHDOG_ERR = 0xFF02,
    SYSTEM_PEAK_OVERLOAD = 0xFF0B,
    CONTROLLER_GAIN = 0xFF10,
    AUTO_TUNE_CURRENT_LIMIT = 0xFF12,
    AUTO_TUNE_IDENTIFICATION_CURRENT = 0xFF13,
    AUTO_TUNE_BUFFER_OVERFLOW = 0xFF14,
    AUTO_TUNE_SAMPLE_MISMATCH = 0xFF15,
    AUTO_TUNE_PARAM_ERR = 0xFF16,
    AUTO_TUNE_AMPLITUDE_MISMATCH = 0xFF17,
    AUTO_TUNE_PERIOD_LENGTH = 0xFF18,
    AUTO_TUNE_TIMEOUT = 0xFF19,
    AUTO_TUNE_STANDSTILL = 0xFF20,
    AUTO_TUNE_INVALID_TORQUE = 0xFF21
};

// The EPOS4 text of the code (ranges included), else the CiA 402 one.
const char* toString(int32_t ErrCode);

} // namespace EmcyErrCode

class CEpos4Drive : public Epos::CEposDriveBase {
public:
    explicit CEpos4Drive(CRemoteDevice* pCANopenNode);
    ~CEpos4Drive() override;

    // Runs the base set-up, then prefers averaged velocity when 0x30D3:1 is mapped as input
    // process data.
    TErrCode initCommParam() override;
    const char* getEmcyErrMsg(int32_t EmcyCode) override;
    // 6: the EPOS homing mode of the EPOS4; others as the EPOS base.
    DS402::COperationMode* createOperationMode(int8_t ModeId) override;
    // The source is chosen from the mode that initCommParam last set.
    TErrCode readActualVelocity(int32_t& Velocity) override;

    // Reads the 32-bit revision number 0x1018:3; on success returns it and
    // gives its low 16 bits.
    TErrCode readFirmwareVersion(uint16_t& Version);
    // Index 0 to 3; -513 without a transfer for others.
    TErrCode readCustomPersistentMemory(uint8_t Index, uint32_t& Value);
    TErrCode readEncoderPulseNumber(uint32_t& PulseNumber);
    // Always read as process data from 0x30D3:1, whether or not initCommParam selected it for
    // readActualVelocity.
    TErrCode readActualVelocityAveraged(int32_t& Velocity);
};

} // namespace Epos4
} // namespace Kelvo
