#pragma once
// SDO abort codes of CiA 301 and the stack's error numbers for them. Header
// only, so that the serial device library can use the same table.
#include <cstddef>
#include <cstdint>

namespace Kelvo {

typedef uint32_t TSdoAbortCode;

enum eSdoAbortCodes : uint32_t {
    SDO_NO_ERR = 0x00000000,
    SDO_ABORT_TOGGLE_BIT = 0x05030000,
    SDO_ABORT_TIMEOUT = 0x05040000,
    SDO_ABORT_CMD = 0x05040001,
    SDO_ABORT_BLOCK_SIZE = 0x05040002,
    SDO_ABORT_SEQ_NUM = 0x05040003,
    SDO_ABORT_CRC = 0x05040004,
    SDO_ABORT_OUT_OF_MEM = 0x05040005,
    SDO_ABORT_UNSUPPORTED = 0x06010000,
    SDO_ABORT_WRITEONLY = 0x06010001,
    SDO_ABORT_READONLY = 0x06010002,
    SDO_ABORT_NOT_EXIST = 0x06020000,
    SDO_ABORT_NO_MAP = 0x06040041,
    SDO_ABORT_MAP_LEN = 0x06040042,
    SDO_ABORT_PRAM_INCOMP = 0x06040043,
    SDO_ABORT_DEV_INCOMP = 0x06040047,
    SDO_ABORT_HW = 0x06060000,
    SDO_ABORT_TYPE_MISMATCH = 0x06070010,
    SDO_ABORT_DATA_LONG = 0x06070012,
    SDO_ABORT_DATA_SHORT = 0x06070013,
    SDO_ABORT_SUB_UNKNOWN = 0x06090011,
    SDO_ABORT_VALUE_INVALID = 0x06090030,
    SDO_ABORT_VALUE_HIGH = 0x06090031,
    SDO_ABORT_VALUE_LOW = 0x06090032,
    SDO_ABORT_MAX_LESS_MIN = 0x06090036,
    SDO_ABORT_NO_RESOURCE = 0x060A0023,
    SDO_ABORT_GENERAL = 0x08000000,
    SDO_ABORT_DATA_TRANSF = 0x08000020,
    SDO_ABORT_DATA_LOC_CTRL = 0x08000021,
    SDO_ABORT_DATA_DEV_STATE = 0x08000022,
    SDO_ABORT_DATA_OD = 0x08000023,
    SDO_ABORT_NO_DATA = 0x08000024
};

// Error numbers of the SDO range (returned negated by SDO operations).
enum eSdoErrorNumbers : int32_t {
    SDO_ERR_ABORT_REQUESTED = 1025,
    SDO_ERR_UNKNOWN_ABORT = 1279
};

namespace SdoDetail {
// The codes in the order of their error numbers 1026, 1027, ...
constexpr uint32_t AbortCodeTable[] = {
    SDO_ABORT_TOGGLE_BIT,    SDO_ABORT_TIMEOUT,        SDO_ABORT_CMD,           SDO_ABORT_BLOCK_SIZE,
    SDO_ABORT_SEQ_NUM,       SDO_ABORT_CRC,            SDO_ABORT_OUT_OF_MEM,    SDO_ABORT_UNSUPPORTED,
    SDO_ABORT_WRITEONLY,     SDO_ABORT_READONLY,       SDO_ABORT_NOT_EXIST,     SDO_ABORT_NO_MAP,
    SDO_ABORT_MAP_LEN,       SDO_ABORT_PRAM_INCOMP,    SDO_ABORT_DEV_INCOMP,    SDO_ABORT_HW,
    SDO_ABORT_TYPE_MISMATCH, SDO_ABORT_DATA_LONG,      SDO_ABORT_DATA_SHORT,    SDO_ABORT_SUB_UNKNOWN,
    SDO_ABORT_VALUE_INVALID, SDO_ABORT_VALUE_HIGH,     SDO_ABORT_VALUE_LOW,     SDO_ABORT_MAX_LESS_MIN,
    SDO_ABORT_NO_RESOURCE,   SDO_ABORT_GENERAL,        SDO_ABORT_DATA_TRANSF,   SDO_ABORT_DATA_LOC_CTRL,
    SDO_ABORT_DATA_DEV_STATE, SDO_ABORT_DATA_OD,       SDO_ABORT_NO_DATA};
constexpr int32_t FirstAbortErrorNumber = 1026;
} // namespace SdoDetail

// The stack's (positive) error number of an abort code: 0 for 0, 1026..1056
// for the codes of the table, 1279 for any other code.
inline int32_t convAbortToErrCode(uint32_t SDOAbortCode)
{
    if (SDOAbortCode == SDO_NO_ERR)
        return 0;
    constexpr std::size_t Count = sizeof(SdoDetail::AbortCodeTable) / sizeof(SdoDetail::AbortCodeTable[0]);
    for (std::size_t i = 0; i < Count; ++i) {
        if (SdoDetail::AbortCodeTable[i] == SDOAbortCode)
            return SdoDetail::FirstAbortErrorNumber + static_cast<int32_t>(i);
    }
    return SDO_ERR_UNKNOWN_ABORT;
}

} // namespace Kelvo
