/*
 * Implements the throw helpers and the result check of the CANopen I/O drivers. Each raise first
 * logs its throw-site line. checkResult turns a stack result into a diagnostics line and, for a
 * negative result, into a CDeviceAccessException.
 */
#include <driver/canopen/IO/IoDriverSupport.h>

#include <common/Exceptions.h>

#include <kelvo/Diag.h>

#include <log4cplus/loggingmacros.h>

#include <cstdio>
#include <stdexcept>

namespace Vxl {
namespace CANopenIo {

void throwDeviceAccess(const std::string& Message)
{
    logExceptionThrown("CDeviceAccessException", Message);
    throw CDeviceAccessException(Message);
}

void throwDeviceAccessCode(TErrCode Code)
{
    logExceptionThrown("Vxl::CDeviceAccessException",
                       CDeviceAccessException::buildErrorMessage(Code, &defaultErrorToString));
    throw CDeviceAccessException(Code);
}

void throwOutOfRange(const std::string& Message)
{
    logExceptionThrown("std::out_of_range", Message);
    throw std::out_of_range(Message);
}

void logDiag(const std::string& Text)
{
    LOG4CPLUS_ERROR(Kelvo::Diag::diagLogger(), Text);
}

void checkResult(TErrCode Result, const char* Call)
{
    if (Result == 0)
        return;
    char Code[16];
    // The result is printed as its unsigned 32-bit pattern, so -22 becomes "ffffffea"; the 16-byte
    // buffer holds the at most 8 digits.
    std::snprintf(Code, sizeof(Code), "%x", static_cast<unsigned>(static_cast<uint32_t>(Result)));
    logDiag(std::string(Call) + " returned error: " + Code);
    // A positive non-zero result is only logged and the call goes on.
    if (Result < 0)
        throwDeviceAccessCode(Result);
}

} // namespace CANopenIo
} // namespace Vxl
