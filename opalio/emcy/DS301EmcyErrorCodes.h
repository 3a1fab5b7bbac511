/*
 * Lists the CiA 301 emergency error codes as 16-bit values held in a 32-bit enum, together with
 * the lookup that names them. Group codes end in 00 and their sub-codes fill the low bits, as with
 * COMMUNICATION 0x8100 and its CAN sub-codes 0x8110 to 0x8150.
 */
#pragma once
// CiA 301 emergency error codes and their texts.
#include <cstdint>

namespace Kelvo {
namespace DS301 {
namespace EmcyErrCode {

enum eEmcyErrCode : uint32_t {
    NO_EMCY_ERROR = 0x0000,
    GENERIC_ERROR = 0x1000,
    CURRENT = 0x2000,
    INPUT_CURRENT = 0x2100,
    INTERNAL_CURRENT = 0x2200,
    OUTPUT_CURRENT = 0x2300,
    VOLTAGE = 0x3000,
    MAINS_VOLTAGE = 0x3100,
    VOLTAGE_INSIDE = 0x3200,
    OUTPUT_VOLTAGE = 0x3300,
    TEMPERATURE = 0x4000,
    AMBIENT_TEMPR = 0x4100,
    DEVICE_TEMPR = 0x4200,
    DEVICE_HARDWARE = 0x5000,
    DEVICE_SOFTWARE = 0x6000,
    INTERNAL_SOFTWARE = 0x6100,
    USER_SOFTWARE = 0x6200,
    DATA_SET = 0x6300,
    ADDITIONAL_MODULES = 0x7000,
    MONITORING = 0x8000,
    COMMUNICATION = 0x8100,
    CAN_OVERRUN = 0x8110,
    CAN_ERROR_PASSIVE = 0x8120,
    LIFE_GUARD_OR_HEARTB = 0x8130,
    BUS_OFF_RECOVERED = 0x8140,
    TX_COBID_COLLISION = 0x8150,
    PROTOCOL_ERROR = 0x8200,
    PDO_LENGTH_ERR = 0x8210,
    PDO_LENGTH_EXCEEDED = 0x8220,
    DAM_MPDO_NOT_PROCESSED = 0x8230,
    SYNC_DATA_LEN = 0x8240,
    RPDO_TIMEOUT = 0x8250,
    EXTERNAL_ERROR = 0x9000,
    ADDITIONAL_FUNCTIONS = 0xF000,
    // 0xFF00 is the highest listed value, so every code fits the two bytes an emergency frame
    // carries.
    DEVICE_SPECIFIC = 0xFF00
};

// Constant text of the code (never null).
const char* toString(int32_t ErrCode);

} // namespace EmcyErrCode
} // namespace DS301
} // namespace Kelvo
