#include <kelvo/ErrorCodes.h>
extern "C" const char* ErrorToString(long) { return "Unknown error code"; }
extern "C" int errnoToErrCode(int e) { return e > 0 ? e : 5; }
