#pragma once
// Emergency texts of the Trinamic TMCM modules: the plain codes and an
// extended table keyed by the code and the first manufacturer byte.
#include <cstdint>

namespace Kelvo {

class CEmcyMsg;

namespace Trinamic {
namespace EmcyErrCode {

enum eEmcyErrCode : uint32_t {
    UNDER_VOLTAGE_ERR = 0xFF00,
    LIMIT_ERR = 0xFF01
};

// Key: (emergency error code << 8) | byte 3 of the emergency frame.
enum eExtendedEmcyErrCode : uint32_t {
    OPEN_LOAD_BRIDGE_A = 0x100001,
    OPEN_LOAD_BRIDGE_B = 0x100002,
    STALL_GUARD_ERR = 0x323000,
    OVERTEMPERATURE_PRE_WARNING = 0x431001,
    OVERTEMPERATURE_ERROR = 0x431002,
    CAN_OVERFLOW = 0x881001,
    CAN_TX_OVERFLOW = 0x881002,
    CAN_RX_OVERFLOW = 0x881003,
    EX_UNDER_VOLTAGE_ERR = 0xFF0000,
    POSITIVE_SW_LIMIT = 0xFF0101,
    NEGATIVE_SW_LIMIT = 0xFF0102,
    POSITIVE_LIMIT_SWITCH = 0xFF0103,
    NEGATIVE_LIMIT_SWITCH = 0xFF0104
};

// Constant text of the code; other codes get the CiA 402 text.
const char* toString(int32_t ErrCode);
// The extended text of the message; a key not in the table gives the text
// of the plain code.
const char* toStringEx(const CEmcyMsg& Msg);

} // namespace EmcyErrCode
} // namespace Trinamic
} // namespace Kelvo
