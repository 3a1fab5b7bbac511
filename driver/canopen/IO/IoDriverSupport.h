#pragma once
// Error reporting shared by the CANopen I/O drivers: the throw-site lines and
// the check of the stack's result codes.
#include <kelvo/ErrorCodes.h>

#include <string>

namespace Vxl {
namespace CANopenIo {

// Logs "Exception CDeviceAccessException thrown: <Message>" on
// "ExceptionLogger" and raises CDeviceAccessException(Message).
[[noreturn]] void throwDeviceAccess(const std::string& Message);
// Logs "Exception Vxl::CDeviceAccessException thrown: <text of Code>" and
// raises the CDeviceAccessException made from Code.
[[noreturn]] void throwDeviceAccessCode(TErrCode Code);
// Logs "Exception std::out_of_range thrown: <Message>" and raises it.
[[noreturn]] void throwOutOfRange(const std::string& Message);
// Logs Text at error level on the diagnostics logger.
void logDiag(const std::string& Text);

// The result check of a stack call: a non-zero result is logged on the
// diagnostics logger as "<Call> returned error: <result as 32-bit lower-case
// hexadecimal>"; a negative one then raises throwDeviceAccessCode(Result).
void checkResult(TErrCode Result, const char* Call);

} // namespace CANopenIo
} // namespace Vxl
