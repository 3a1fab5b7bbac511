/*
 * Turns a CiA 301 emergency error code into a fixed English text for logs and messages. The switch
 * matches whole codes only, so a code gets a name only when it equals one of the listed values,
 * and anything else, including a negative number, gets the default text. Each result is a string
 * literal with static storage, so callers may keep the pointer and must not free it.
 */
#include <opalio/emcy/DS301EmcyErrorCodes.h>

namespace Kelvo {
namespace DS301 {
namespace EmcyErrCode {

const char* toString(int32_t ErrCode)
{
    // Example: 0x8110 returns the CAN overrun text, but 0x2310, which lies in the output-current
    // group 0x2300, matches no case and falls to the default.
    switch (ErrCode) {
    // Code 0 is what an emergency frame carries on an error reset, hence a sentence instead of a
    // name.
    case NO_EMCY_ERROR:
        return "All previous errors have been resolved and the device is now working properly.";
    case GENERIC_ERROR: return "Generic error";
    case CURRENT: return "Current";
    case INPUT_CURRENT: return "Current, device input side";
    case INTERNAL_CURRENT: return "Current inside the device";
    case OUTPUT_CURRENT: return "Current, device output side";
    case VOLTAGE: return "Voltage";
    case MAINS_VOLTAGE: return "Mains Voltage";
    case VOLTAGE_INSIDE: return "Voltage inside the device";
    case OUTPUT_VOLTAGE: return "Output Voltage";
    case TEMPERATURE: return "Temperature";
    case AMBIENT_TEMPR: return "Ambient Temperature";
    case DEVICE_TEMPR: return "Device Temperature";
    case DEVICE_HARDWARE: return "Device Hardware";
    case DEVICE_SOFTWARE: return "Device Software";
    case INTERNAL_SOFTWARE: return "Internal Software";
    case USER_SOFTWARE: return "User Software";
    case DATA_SET: return "Data Set";
    case ADDITIONAL_MODULES: return "Additional Modules";
    case MONITORING: return "Monitoring";
    case COMMUNICATION: return "Communication";
    case CAN_OVERRUN: return "CAN Overrun (Object lost)";
    case CAN_ERROR_PASSIVE: return "CAN in Error Passive Mode";
    case LIFE_GUARD_OR_HEARTB: return "Life Guard Error or Heartbeat Error";
    case BUS_OFF_RECOVERED: return "recovered from bus off";
    case TX_COBID_COLLISION: return "Transmit COB-ID collision";
    case PROTOCOL_ERROR: return "Protocol Error";
    case PDO_LENGTH_ERR: return "PDO not processed due to length error";
    case PDO_LENGTH_EXCEEDED: return "PDO length exceeded";
    case DAM_MPDO_NOT_PROCESSED: return "DAM MPDO not processed, destination object not available";
    case SYNC_DATA_LEN: return "Unexpected SNYC data length";
    case RPDO_TIMEOUT: return "RPDO timeout";
    case EXTERNAL_ERROR: return "External Error";
    case ADDITIONAL_FUNCTIONS: return "Additional Functions";
    case DEVICE_SPECIFIC: return "Device Specific";
    default: return "Unknown emergency error code";
    }
}

} // namespace EmcyErrCode
} // namespace DS301
} // namespace Kelvo
