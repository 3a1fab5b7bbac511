#pragma once
// NMT states of a CANopen node and the NMT command bytes.
#include <cstdint>

namespace Kelvo {

// The 8-bit NMT state of CANopen (heartbeat byte, boot-up state).
enum eNmtState : uint8_t {
    NMT_INITIALISATION = 0,
    NMT_STOPPED = 4,
    NMT_OPERATIONAL = 5,
    NMT_PREOPERATIONAL = 127
};

namespace NmtRequest {
// Byte 0 of an NMT command frame.
enum eNmtCmdId : uint8_t {
    START = 1,
    STOP = 2,
    SET_PREOPERATIONAL = 128,
    RESET_NODE = 129,
    RESET_COMM = 130
};
} // namespace NmtRequest

} // namespace Kelvo

namespace Kelvo {

// What node supervision reports about a remote node.
enum eGuardEvent : uint8_t {
    NODEGUARD_ERR_OCCURED = 0,
    NODEGUARD_ERR_RESOLVED = 1,
    HEARTBEAT_ERR_OCCURED = 2,
    HEARTBEAT_ERR_RESOLVED = 3,
    NODESTATE_ERR = 4,
    NODESTATE_CHANGED = 5
};
typedef eGuardEvent TGuardEvent;

} // namespace Kelvo
