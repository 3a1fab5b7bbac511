/*
 * Maps result codes to fixed texts through one table indexed by the code's magnitude. buildTable
 * fills the table once: entries 0 to 133 come from the C library's error descriptions, then
 * SystemTexts adds the texts of the system's own codes. ErrorToString builds the table on its
 * first call and afterwards only reads it, falling back to one constant text for any magnitude
 * outside the table or without an entry. errnoToErrCode keeps positive errno values as they are,
 * so a negated result is never 0.
 */
#include <kelvo/ErrorCodes.h>

#include <array>
#include <cstring>

namespace {

// Bounds the table. Every code in SystemTexts must stay below it, because buildTable stores
// entries without a range check.
constexpr unsigned long TableSize = 2048;
// Returned for every code without an entry. It is a string literal, so callers never free or copy
// it.
constexpr const char* UnknownText = "Unknown error code";

// One system code with its text; the code is used directly as the table index.
struct CodeText {
    unsigned code;
    const char* text;
};

// Codes of the system beyond the C library's errno values.
constexpr CodeText SystemTexts[] = {
    {201, "Segmented SDO upload response to an asynchronous upload"},
    {202, "Access width or data type not supported"},
    {208, "No SDO response to an asynchronous upload in time"},
    {302, "Operation mode present already"},
    {513, "Value or index out of range"},
    {515, "Device access failed"},
    {516, "Unsupported drive configuration"},
    {517, "CAN controller not open"},
    {521, "Loading a plug-in failed"},
    {577, "No character received in time"},
    {579, "Malformed serial request"},
    {580, "Serial frame CRC error"},
    {582, "Unexpected first byte of a serial frame"},
    {583, "End acknowledge missing"},
    {584, "Serial frame or line of wrong size"},
    {770, "CAN frame not queued for transmission"},
    {777, "Bad CAN frame received"},
    {782, "CAN interface not configured or started"},
    {787, "PDO transmission type cannot be written to this node"},
    {788, "CAN baud rate not supported"},
    {790, "No CAN frame received within the read time-out"},
    {792, "LSS: bit timing not supported by the node"},
    {801, "Short write of a CAN frame"},
    {819, "CANopen bus not connected"},
    {1024, "SDO transfer error"},
    {1025, "SDO transfer aborted on request"},
    {1026, "SDO abort: toggle bit not alternated"},
    {1027, "SDO abort: SDO protocol timed out"},
    {1028, "SDO abort: client/server command specifier not valid or unknown"},
    {1029, "SDO abort: invalid block size"},
    {1030, "SDO abort: invalid sequence number"},
    {1031, "SDO abort: CRC error"},
    {1032, "SDO abort: out of memory"},
    {1033, "SDO abort: unsupported access to an object"},
    {1034, "SDO abort: attempt to read a write only object"},
    {1035, "SDO abort: attempt to write a read only object"},
    {1036, "SDO abort: object does not exist in the object dictionary"},
    {1037, "SDO abort: object cannot be mapped to the PDO"},
    {1038, "SDO abort: number and length of objects to be mapped would exceed PDO length"},
    {1039, "SDO abort: general parameter incompatibility"},
    {1040, "SDO abort: general internal incompatibility in the device"},
    {1041, "SDO abort: access failed due to a hardware error"},
    {1042, "SDO abort: data type does not match, length of service parameter does not match"},
    {1043, "SDO abort: data type does not match, length of service parameter too high"},
    {1044, "SDO abort: data type does not match, length of service parameter too low"},
    {1045, "SDO abort: sub-index does not exist"},
    {1046, "SDO abort: invalid value for parameter"},
    {1047, "SDO abort: value of parameter written too high"},
    {1048, "SDO abort: value of parameter written too low"},
    {1049, "SDO abort: maximum value is less than minimum value"},
    {1050, "SDO abort: resource not available"},
    {1051, "SDO abort: general error"},
    {1052, "SDO abort: data cannot be transferred or stored to the application"},
    {1053, "SDO abort: data cannot be transferred or stored because of local control"},
    {1054, "SDO abort: data cannot be transferred or stored because of the present device state"},
    {1055, "SDO abort: object dictionary dynamic generation failed or no object dictionary present"},
    {1056, "SDO abort: no data available"},
    {1279, "SDO abort: unknown abort code"},
    {1281, "LSS: no answer within the transfer time-out"},
    {1282, "LSS: node id out of range"},
    {1283, "LSS: node did not enter configuration state"},
    {1284, "LSS: node answered with an error"},
    {1601, "Drive did not activate the operation mode in time"},
    {1602, "Awaited drive state not reached in time"},
    {1603, "Drive did not report operation enabled"},
    {1604, "Drive is in fault or fault reaction state"},
    {1606, "Enable steps ran out before operation enabled"},
    {1607, "Drive fault not cleared by fault reset"},
    {1608, "Drive position not reset to zero in time"},
    {1633, "Awaited device status not reached in time"},
};

using Table = std::array<const char*, TableSize>;

// Entries left unfilled stay null from the value-initialisation below, and ErrorToString reads
// null as "no text". SystemTexts is applied second, so a system code in 0..133 would replace the
// library text.
Table buildTable()
{
    Table table{};
    for (unsigned e = 0; e <= 133; ++e) {
        // strerrordesc_np gives the description without consulting the locale; a null it returns
        // leaves the entry empty.
        table[e] = strerrordesc_np(static_cast<int>(e));
    }
    for (const auto& entry : SystemTexts) {
        table[entry.code] = entry.text;
    }
    return table;
}

} // namespace

extern "C" const char* ErrorToString(long Code)
{
    // A function-local static is initialised once, on the first call, even when threads call
    // concurrently; later calls only read it.
    static const Table table = buildTable();
    // Magnitude without overflowing on LONG_MIN.
    unsigned long magnitude = Code < 0 ? 0UL - static_cast<unsigned long>(Code) : static_cast<unsigned long>(Code);
    // Example: -1027 and 1027 both give magnitude 1027 and the text of that code. 203 lies inside
    // the table but has no entry, and LONG_MIN gives 2^63 with a 64-bit long, beyond TableSize;
    // both of these return UnknownText.
    if (magnitude >= TableSize || table[magnitude] == nullptr) {
        return UnknownText;
    }
    return table[magnitude];
}

extern "C" int errnoToErrCode(int Errno)
{
    return Errno > 0 ? Errno : 5;
}
