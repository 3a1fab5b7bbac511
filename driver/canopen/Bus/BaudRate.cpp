/*
 * Converts between CANopen bit rate codes and the decimal kbit/s texts of the configuration.
 */
#include <driver/canopen/Bus/BaudRate.h>

#include <common/Exceptions.h>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <cstdint>
#include <stdexcept>

namespace Vxl {

std::string BaudRate::toString(Kelvo::eBaudRate Rate)
{
    return std::to_string(Kelvo::CANBaudRate::toKBitInteger(Rate, 1000));
}

Kelvo::eBaudRate BaudRate::fromString(const std::string& Text)
{
    int KBit = 0;
    try {
        KBit = std::stoi(Text);
    } catch (const std::logic_error&) {
        const std::string Message = "Invalid baudrate property: " + Text;
        LOG4CPLUS_ERROR(log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("ExceptionLogger")),
                        "Exception CConfigurationException thrown: " << Message);
        throw CConfigurationException(Message);
    }
    // The cast wraps modulo 65536, so "66536" maps to the code for 1000.
    return Kelvo::CANBaudRate::fromKBitInteger(static_cast<uint16_t>(KBit), Kelvo::BAUD_AUTO);
}

} // namespace Vxl
