#pragma once
// The check of a fuzz target's invariant: prints what broke and aborts, in
// every build type (NDEBUG included), so that libFuzzer keeps the input.
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(Condition, What)                                                                            \
    do {                                                                                                       \
        if (!(Condition)) {                                                                                    \
            std::fprintf(stderr, "FUZZ CHECK failed at %s:%d: %s (%s)\n", __FILE__, __LINE__, What, #Condition); \
            std::abort();                                                                                      \
        }                                                                                                      \
    } while (false)
