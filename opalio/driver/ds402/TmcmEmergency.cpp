/*
 * Maps TMCM emergency messages to constant texts. toString covers the two plain module codes and
 * leaves every other code to the CiA 402 texts. toStringEx builds a key from the message's error
 * code and its byte 3 and looks that key up in the extended table. A key not found there falls
 * back to toString of the plain code, so every message gets some text.
 */
#include "TmcmEmergency.h"

#include <opalio/emcy/EmcyMsg.h>
#include <opalio/profiles/ds402/DS402Emergency.h>

namespace Kelvo {
namespace Trinamic {
namespace EmcyErrCode {

const char* toString(int32_t ErrCode)
{
    // The returned pointers are string literals or come from the CiA 402 table, so callers must
    // not free them.
    switch (ErrCode) {
    case UNDER_VOLTAGE_ERR: return "Under Voltage Error - The supply voltage is too low to drive a motor";
    case LIMIT_ERR: return "Limit Error - One of the hard- or software limits has been reached";
    default: return DS402::EmcyErrCode::toString(ErrCode);
    }
}

const char* toStringEx(const CEmcyMsg& Msg)
{
    const uint16_t Code = Msg.emergencyErrorCode();
    // Example: code 0xFF01 with byte 3 = 0x01 gives the key 0xFF0101, which is POSITIVE_SW_LIMIT.
    // The same code with byte 3 = 0x05 misses the table and gets the LIMIT_ERR text.
    const uint32_t Key = static_cast<uint32_t>(Code) << 8 | Msg[3];
    switch (Key) {
    case OPEN_LOAD_BRIDGE_A:
        return "The motor driver indicates open load on bridge A. It is possible that the motor cable is broken or "
               "that there is an error in the power amplifier itself. ";
    case OPEN_LOAD_BRIDGE_B:
        return "The motor driver indicates open load on bridge B. It is possible that the motor cable is broken or "
               "that there is an error in the power amplifier itself.";
    case STALL_GUARD_ERR: return "stallGuard Error. The actual load value exceeds the stallGuard limit.";
    case OVERTEMPERATURE_PRE_WARNING:
        return "Overtemperature pre-warning. The temperature in the motor driver exceeds the pre-warning limit.";
    case OVERTEMPERATURE_ERROR:
        return "Overtemperature error. The motor driver has been switched off because the temperature limit has "
               "been exceeded.";
    case CAN_OVERFLOW:
        return "CAN controller overflow. The receive message buffer of the CAN controller hardware is full and some "
               "CAN messages are lost. ";
    case CAN_TX_OVERFLOW:
        return "CAN Tx buffer overflow. The software CAN transmit buffer is full and thus some CAN messages are "
               "lost.";
    case CAN_RX_OVERFLOW:
        return "CAN Rx buffer overflow. The software CAN receive buffer is full and so some CAN messages are lost.";
    case EX_UNDER_VOLTAGE_ERR: return "Undervoltage. The supply voltage is too low to drive a motor";
    case POSITIVE_SW_LIMIT:
        return "Positive software limit. The actual position is outside the range defined by object 0x607d.";
    case NEGATIVE_SW_LIMIT:
        return "Negative software limit. The actual position is outside the range defined by object 0x607d.";
    case POSITIVE_LIMIT_SWITCH:
        return "Positive limit switch. The positive limit switch has been touched outside of the homing function.";
    case NEGATIVE_LIMIT_SWITCH:
        return "Negative limit switch. The negative limit switch has been touched outside of the homing function.";
    // The fallback uses only the 16-bit code, so the manufacturer byte plays no part in it.
    default: return toString(Code);
    }
}

} // namespace EmcyErrCode
} // namespace Trinamic
} // namespace Kelvo
