/*
 * The values here are shared by the slave and the master-side proxies. A command code is split
 * into a class (the high nibble) and a bit (the low nibble). The function-block bits of 0x6021
 * decide which command classes the slave accepts beyond the init class. The pump status
 * enumerators are bit numbers rather than masks. The pump emergency codes sit next to the
 * profile's own 0xF0xx codes.
 */
#pragma once
// Vocabulary of the CiA 434 dilutor, dispenser and pump objects: indices, the
// pump status, function blocks, operation commands and their classes, pump
// types, valve positions and errors, and the pump emergency codes.
#include <opalio/profiles/ds434/DS434_common.h>

#include <cstdint>

namespace Kelvo {
namespace DS434Pump {

namespace ObjDicEntry {
// Indices 0x60xx are profile objects; 0x20xx lie in the manufacturer-specific range of CiA 301.
enum eObjDicIndex : uint16_t {
    H6021_SUPP_FUNC_BLOCKS = 0x6021,
    H6022_CONTAINER_FLOW_CONV_FACTOR = 0x6022,
    H6023_CONTAINER_VOL_CONV_FACTOR = 0x6023,
    H6024_MAX_ACTUATOR_SPEED = 0x6024,
    H6026_MAX_ACTUATOR_POS = 0x6026,
    H6027_MAX_CONTAINER_FLOW = 0x6027,
    H6028_MAX_CONTAINER_VOL = 0x6028,
    H6029_MAX_FLOW = 0x6029,
    H602A_MAX_VOLUME = 0x602A,
    H602C_CONTAINER_PRESS_CONV_FACTOR = 0x602C,
    H602E_MAX_CONTAINER_PRESSURE = 0x602E,
    H602F_MAX_PRESSURE = 0x602F,
    H6032_FLOW_ACCELERATION = 0x6032,
    H6033_FLOW_ACCELERATION_SI_UNIT = 0x6033,
    H6034_FLOW_DECELERATION = 0x6034,
    H6035_FLOW_DECELERATION_SI_UNIT = 0x6035,
    H6040_CURRENT_FLOW = 0x6040,
    H6041_CURRENT_FLOW_SI_UNIT = 0x6041,
    H6042_ACCUMULATED_VOL = 0x6042,
    H6043_ACCUMULATED_VOL_SI_UNIT = 0x6043,
    H6045_CURRENT_PRESSURE = 0x6045,
    H6046_CURRENT_PRESSURE_SI_UNIT = 0x6046,
    H6050_TARGET_VOLUME_DOSING = 0x6050,
    H6051_TARGET_VOLUME_SI_UNIT = 0x6051,
    H6052_FLOW_RATE_DOSING = 0x6052,
    H6053_FLOW_RATE_SI_UNIT = 0x6053,
    H6054_INITIAL_ACCUMULATED_VOL = 0x6054,
    H6060_INITIAL_VALVE_POSITIONS = 0x6060,
    H6061_VALVE_PHYSICAL_POSITIONS = 0x6061,
    H6062_CURRENT_VALVE_POSITION = 0x6062,
    H6063_VALVE_ERROR_STATUS = 0x6063,
    H6064_TARGET_VALVE_POSITION = 0x6064,
    H6065_CONTROLLER_VALVE = 0x6065,
    H2041_MAX_FLOW_ACCELERATION = 0x2041,
    H2042_MIN_FLOW_ACCELERATION = 0x2042,
    H2043_MIN_FLOW = 0x2043,
    H2044_DIGITAL_INPUTS = 0x2044,
    H2045_DIGITAL_OUTPUTS = 0x2045,
    H2046_ANALOG_INPUTS = 0x2046,
    H2082_PUMP_STATUS = 0x2082,
    H2083_ACTUATOR_POS_COUNTER = 0x2083,
    H2084_ACTUATOR_ENCODER_POS_COUNTER = 0x2084,
    H2085_ROTARY_VALVE_INITIALIZATION_METHOD = 0x2085,
    H2086_VALVE_TYPE = 0x2086
};
} // namespace ObjDicEntry

// Pump status 0x2082 sub 1; the enumerators are bit numbers.
class CStatusWord : public CHasFlags<uint8_t> {
public:
    // Bit numbers: a mask is built as 1 << bit, so the pumping bit is 0x02.
    enum eBits {
        BIT_CALIBRATION_FINISHED = 0,
        BIT_PUMPING = 1,
        BIT_REFERENCED_TO_HOME = 2
    };
    explicit CStatusWord(uint8_t Data = 0) : CHasFlags<uint8_t>(Data) {}
};

// Single-bit masks tested with isAnyBitSet. CPumpCmdValidator::setup maps dosing to class 0x40,
// valve to 0x50, flow table to 0x60 and pressure table to 0x70.
enum eFunctionBlocks : uint16_t {
    PUMP_FUNCBLOCK_DOSING = 1,
    PUMP_FUNCBLOCK_VALVE = 2,
    PUMP_FUNCBLOCK_FLOW_TABLE = 4,
    PUMP_FUNCBLOCK_PRESSURE_TABLE = 8
};

// Supported function blocks 0x6021.
class CSupportedFuncBlocks : public CHasFlags<uint16_t> {
public:
    explicit CSupportedFuncBlocks(uint16_t Data = 0) : CHasFlags<uint16_t>(Data) {}
};

// The high nibble is the class and the low nibble is the bit in that class's word. For example,
// 0x4F is class 0x40, bit 15, flag 0x8000.
enum eOperationCommands : uint8_t {
    CMD_INIT_TOTAL_DEVICE = 0x30,
    CMD_INIT_ACCUMULATED_VOL = 0x31,
    CMD_INIT_VALVE = 0x32,
    CMD_INIT_PUMP = 0x33,
    CMD_RELATIVE_DOSING = 0x40,
    CMD_ABSOLUTE_DOSING = 0x41,
    CMD_STOP_DOSAGE = 0x42,
    CMD_CONTINUE_DOSING_CHANGE_FLOW = 0x4F,
    CMD_SWITCH_VALVE = 0x50,
    CMD_CHANGE_FLOW = 0x61,
    CMD_FREEZE_FLOW = 0x62,
    CMD_STOP_FLOW = 0x63,
    CMD_SET_PRESS_BY_FLOW = 0x71,
    CMD_SET_CONTI_PRESS = 0x72,
    CMD_SET_PRESSURE = 0x73,
    // CMD_FIRST and CMD_LAST repeat the first and last codes; the range between them also holds
    // unassigned codes.
    CMD_FIRST = 0x30,
    CMD_LAST = 0x73
};

// The upper four bits of an operation command.
enum eCmdClass : uint8_t {
    // Each class shifted right by four gives its validator word: 0x30 gives 3 and 0x70 gives 7,
    // both below WORD_COUNT.
    CMD_CLASS_INIT = 0x30,
    CMD_CLASS_DOSING = 0x40,
    CMD_CLASS_VALVE = 0x50,
    CMD_CLASS_FLOW = 0x60,
    CMD_CLASS_PRESSURE = 0x70,
    CMD_CLASS_FIRST = 0x30,
    CMD_CLASS_LAST = 0x70
};

enum ePumpType {
    SYRINGE_PUMP = 1,
    PERISTALTIC_PUMP = 2,
    ONE_WAY_PUMP = 3
};

// Real positions count from 1. The slave refuses 0 as an initial valve position and refuses
// targets above the physical count.
enum eValvePositions : uint8_t {
    VALVE_INITIAL_POSITION = 0,
    VALVE_POSITION_FIRST = 1,
    VALVE_IN_MOTION = 254,
    VALVE_INVALID_POSITION = 255
};

enum eValveErrorStatus : uint8_t {
    VALVE_NO_ERR = 0,
    VALVE_GENERIC_ERR = 1,
    VALVE_VALVE_BLOCKLED = 2,
    VALVE_ACTUATOR_ERR = 3,
    VALVE_MOTOR_ERR = 4,
    VALVE_ELECTRICAL_ERR = 5,
    VALVE_GENERAL_ERR = 255
};

namespace EmcyErrCode {
// The pump emergency texts cover these eight codes; any other code takes the fallback path.
enum eEmcyErrCode : uint32_t {
    GENERIC_PUMP_ERR = 0xF050,
    ACCUMULATED_VOL_OVERFLOW = 0xF051,
    GENERIC_VALVE_ERR = 0xF052,
    VALVE_BLOCKED = 0xF053,
    ACTUATOR_ERR = 0xF054,
    ACTUATOR_MOTOR_ERR = 0xF055,
    ACTUATOR_ELECTRICAL_ERR = 0xF056,
    GENERIC_PRESS_ERR = 0xF057
};

// The pump text of a code, else the laboratory-automation text, else the
// CiA 301 text.
const char* toString(int ErrCode);
} // namespace EmcyErrCode

} // namespace DS434Pump
} // namespace Kelvo
