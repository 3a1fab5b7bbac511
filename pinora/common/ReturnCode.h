#pragma once
// The one error line of the SPI layer: "Return code  <code> 0x<negated> - <text>"
// on the diagnostics logger, carrying the file and line of the failing call.
#include <kelvo/ErrorCodes.h>

namespace Pinora {

// Writes "<Prefix> <Code> 0x<-Code, at least four hex digits> - <text of Code>"
// (at most 255 characters) at error level on Kelvo::Diag::diagLogger().
void logCodeLine(const char* Prefix, TErrCode Code, const char* File, int Line);

// The line with the prefix "Return code "; returns Code.
inline TErrCode logReturnCode(TErrCode Code, const char* File, int Line)
{
    logCodeLine("Return code ", Code, File, Line);
    return Code;
}

// The line with the prefix "Error code "; returns Code.
inline TErrCode logErrorCode(TErrCode Code, const char* File, int Line)
{
    logCodeLine("Error code ", Code, File, Line);
    return Code;
}

} // namespace Pinora

// Writes the return-code line for Code at the place of the call; yields Code.
#define PINORA_LOG_RETURN_CODE(Code) ::Pinora::logReturnCode((Code), __FILE__, __LINE__)
#define PINORA_LOG_ERROR_CODE(Code) ::Pinora::logErrorCode((Code), __FILE__, __LINE__)
