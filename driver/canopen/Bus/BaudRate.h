#pragma once
// Bit rates of the CANopen bus as the configuration writes them: decimal
// kbit/s texts.
#include <opalio/common/CANopenTypes.h>

#include <string>

namespace Vxl {

class BaudRate {
public:
    BaudRate() = delete;

    // "10" ... "1000"; BAUD_DEFAULT, BAUD_AUTO and unknown codes give "1000".
    static std::string toString(Kelvo::eBaudRate Rate);
    // Reads a decimal number as std::stoi does (leading blanks and a sign
    // taken, the rest after the digits ignored), takes it modulo 65536 and
    // maps the kbit/s values of CiA 301 to their codes, every other number
    // to BAUD_AUTO. No digits or a number beyond the 32-bit range throw
    // CConfigurationException "Invalid baudrate property: <Text>".
    static Kelvo::eBaudRate fromString(const std::string& Text);
};

} // namespace Vxl
