#pragma once
#include <log4cplus/logger.h>

#include <string>

namespace Kelvo {
namespace Diag {

// Configures logging from a log4cplus properties file: 0, or -2 when the
// file does not exist, -13 when it cannot be read. log4cplus itself is
// initialised once per process.
int init(const std::string& PropertiesPath);

// The diagnostics logger "DiagLogger".
const log4cplus::Logger& diagLogger();

// Writes "Error <code>: <text>" to standard error.
void stdErrPrintfError(long Code);

} // namespace Diag
} // namespace Kelvo
