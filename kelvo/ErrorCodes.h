#pragma once
// Signed result codes shared by every layer: 0 is success, negative values
// are failures. Positive magnitudes 1..133 are the C library's errno values.
#include <cstdint>

typedef int32_t TErrCode;

extern "C" {

// Constant text of a result code, looked up by its magnitude; never null.
// Codes without a text give "Unknown error code".
const char* ErrorToString(long Code);

// Maps an errno value to a positive error code: e itself for e > 0, and
// EIO (5) otherwise, so that a failure never maps to success.
int errnoToErrCode(int Errno);

} // extern "C"
