#pragma once
// Vocabulary of the CiA 434 laboratory-automation profile shared by the
// master-side proxies and the slave: object indices, the control, status and
// direct-command words, the FSA states and commands, device event ids and the
// emergency codes with their texts.
#include <kelvo/EnumStringMap.h>
#include <kelvo/HasFlags.h>

#include <cstdint>
#include <string>

namespace Kelvo {
namespace DS434 {

namespace ObjDicEntry {
enum eObjDicIndex : uint16_t {
    H5FFF_DEBUG_FLAGS = 0x5FFF,
    H6001_CTRL_WORD = 0x6001,
    H6002_STATUS_WORD = 0x6002,
    H6010_DIRECT_COMMAND = 0x6010,
    H601A_OPERATION_CMD_RESULT = 0x601A,
    H6021_SUPPORTED_FUNC_BLOCKS = 0x6021
};
} // namespace ObjDicEntry

// Control word 0x6001: an FSA command with a toggle bit.
class CControlWord : public CHasFlags<uint8_t> {
public:
    enum eBits : uint8_t {
        TOGGLE_BIT = 0x80,
        RSS_BIT = 0x40,
        CS_BIT = 0x20,
        FSA_CMD = 0x1F
    };
    explicit CControlWord(uint8_t Data = 0) : CHasFlags<uint8_t>(Data) {}

    // Replaces bits 0-4, keeps bits 5-7.
    void setFSACommand(uint8_t Command)
    {
        m_Data = static_cast<uint8_t>((m_Data & ~FSA_CMD) | (Command & FSA_CMD));
    }
    uint8_t FSACommand() const { return static_cast<uint8_t>(m_Data & FSA_CMD); }
    void toggle() { m_Data = static_cast<uint8_t>(m_Data ^ TOGGLE_BIT); }
    bool hasToggleBitChanged(const CControlWord& Previous) const
    {
        return ((m_Data ^ Previous.m_Data) & TOGGLE_BIT) != 0;
    }
    // "0x85 [T:128 RSS:0 CS:0 CMD:5]", at most 31 characters.
    std::string toString() const;
};

// Status word 0x6002: the FSA status and flags.
class CStatusWord : public CHasFlags<uint8_t> {
public:
    enum eBits : uint8_t {
        LOCAL_CTRL_BIT = 0x80,
        SINGLE_STEPPING_MODE_BIT = 0x40,
        CMD_BUFFER = 0x30,
        FSA_STATUS = 0x0F
    };
    explicit CStatusWord(uint8_t Data = 0) : CHasFlags<uint8_t>(Data) {}

    uint8_t FSAStatus() const { return static_cast<uint8_t>(m_Data & FSA_STATUS); }
    // Replaces bits 0-3, keeps bits 4-7.
    void setFSAStatus(uint8_t Status)
    {
        m_Data = static_cast<uint8_t>((m_Data & ~FSA_STATUS) | (Status & FSA_STATUS));
    }
    bool isCurrentState(int Status) const { return FSAStatus() == Status; }
};

// Direct (operation) command 0x6010: a command code with a toggle bit.
class COperationCommand : public CHasFlags<uint16_t> {
public:
    enum eBits : uint16_t {
        BITMASK_BIT = 0x8000,
        TOGGLE_BIT = 0x4000,
        RESERVED_BITS = 0x3F00,
        COMMAND = 0x00FF
    };
    explicit COperationCommand(uint16_t Data = 0) : CHasFlags<uint16_t>(Data) {}

    // Replaces bits 0-7.
    void setCommand(uint8_t Command) { m_Data = static_cast<uint16_t>((m_Data & ~COMMAND) | Command); }
    uint8_t command() const { return static_cast<uint8_t>(m_Data & COMMAND); }
    void toggle() { m_Data = static_cast<uint16_t>(m_Data ^ TOGGLE_BIT); }
    bool hasToggleBitChanged(const COperationCommand& Previous) const
    {
        return ((m_Data ^ Previous.m_Data) & TOGGLE_BIT) != 0;
    }
    // "0x4041 [BM:0 T:16384 CMD:65]", at most 31 characters.
    std::string toString() const;
};

// Result of the last operation command, 0x601A sub 1.
class COperationCommandResult : public CHasFlags<uint8_t> {
public:
    enum eBits : uint8_t {
        RESULT1_BIT = 0x80,
        RESULT2_BITS = 0x3F
    };
    enum eResult1Values {
        ABNORMAL_EXIT = 0,
        NORMAL_EXIT = 1
    };
    explicit COperationCommandResult(uint8_t Data = 0) : CHasFlags<uint8_t>(Data) {}

    void setResult1CmdExit(eResult1Values Value)
    {
        if (Value == NORMAL_EXIT)
            setBits(RESULT1_BIT);
        else
            clearBits(RESULT1_BIT);
    }
    void setResult2Manuf(uint8_t Result)
    {
        m_Data = static_cast<uint8_t>((m_Data & ~RESULT2_BITS) | (Result & RESULT2_BITS));
    }
    uint8_t result2() const { return static_cast<uint8_t>(m_Data & RESULT2_BITS); }
};

// Debug flags 0x5FFF.
class CDebugFlags : public CHasFlags<uint32_t> {
public:
    enum eBits : uint32_t {
        IGNORE_TOGGLE_BIT = 0x1
    };
    explicit CDebugFlags(uint32_t Data = 0) : CHasFlags<uint32_t>(Data) {}
};

// A conversion factor record: numerator / denominator.
class CConversionFactor {
public:
    CConversionFactor(uint32_t Numerator, uint32_t Denominator) : m_Numerator(Numerator), m_Denominator(Denominator) {}
    double value() const { return static_cast<double>(m_Numerator) / static_cast<double>(m_Denominator); }

    uint32_t m_Numerator;
    uint32_t m_Denominator;
};

enum eFSAStatus {
    FSA_STATUS_RESERVED = 0,
    FSA_STATUS_IDLE = 1,
    FSA_STATUS_CONFIG = 2,
    FSA_STATUS_NON_OPERATING = 3,
    FSA_STATUS_OPERATING = 4,
    FSA_STATUS_TERMINATED = 5,
    FSA_STATUS_INTERRUPTED = 6,
    FSA_STATUS_ERROR = 7,
    FSA_STATUS_DIRECT_EXEC = 8,
    FSA_STATUS_INIT_INVALID = 15
};

enum eFSACommands {
    FSA_CMD_NO_TRANSITION = 0,
    FSA_CMD_ENTER_IDLE = 1,
    FSA_CMD_ENTER_CONFIGURATION = 2,
    FSA_CMD_ENTER_NON_OPERATING = 3,
    FSA_CMD_ENTER_INTERRUPTED = 4,
    FSA_CMD_LEAVE_TERMINATED = 5,
    FSA_CMD_ENTER_DIRECT_EXEC = 6
};

enum eDeviceType {
    RESERVED_GENERIC_DS301 = 0,
    DILUTER_DISPENSER_PUMP_UNIT = 2,
    HEATING_COLLING_SHAKING_UNIT = 3,
    PIPETTE_CONTROL_UNIT = 4,
    MULTI_AXIS_CONTROL_UNIT = 5,
    DRIVE_UNIT = 6,
    WASHING_UNIT = 7,
    CENTRIFUGE_UINT = 8,
    STACKER_UNIT = 9,
    DETECTION_UNIT = 10
};

// Ids a pump proxy passes to its event listener.
enum eEventId {
    EVENT_TARGET_VOLUME_REACHED = 2,
    EVENT_PUMPING_STARTED = 3,
    EVENT_FAULT = 4,
    EVENT_FAULT_RESET = 5,
    EVENT_CALIBRATION_FINISHED = 6,
    EVENT_ENABLED = 7,
    EVENT_DISABLED = 8,
    EVENT_ACCUMULATED_VOLUME_CHANGED = 9,
    EVENT_QUICK_STOP_ACTIVE = 10,
    EVENT_DS434_MAX = 10
};

namespace EmcyErrCode {
enum eEmcyErrCode : uint32_t {
    FSA_GENERIC_ERR_UNKNOWN_CMD = 0xF001,
    FSA_TARGET_FSA_STATE_NOT_SUPP = 0xF002,
    FSA_INVALID_BUFFER_INDEX_OR_SUB = 0xF003,
    FSA_SINGLE_STEPPING_NOT_SUPP = 0xF004,
    OPCMD_GENERIC_ERR = 0xF010,
    OPCMD_ERR_UNKNOWN_CMD = 0xF011,
    OPCMD_ERR_PARAM_MISSING = 0xF012,
    CMDSTRUCT_GENERIC_ERR = 0xF020,
    CMDSTRUCT_BIT_MASK_ERR = 0xF021,
    CMDSTRUCT_PARAM_ERR = 0xF022,
    CPRAM_GENERIC_ERR = 0xF030,
    CPRAM_DATA_TRANSF_STORE_ERR = 0xF031,
    CPRAM_LAS_APP_UPDATE_FAILED = 0xF032,
    CPRAM_PARAM_LOCATOR_INCONSISTENT = 0xF033
};

// The laboratory-automation text of a code, else the CiA 301 text.
const char* toString(int ErrCode);
} // namespace EmcyErrCode

// Result of a status wait that ran out of time.
enum eErrCode {
    ERR_STATUS_WAIT_TIMEOUT = -1633
};

// Names of the FSA status values; one map for the process, filled on the
// first call.
CEnumStringMap* fsaStatusStringMap();

} // namespace DS434
} // namespace Kelvo
