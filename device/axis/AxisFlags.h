#pragma once
// Flags of an axis.
#include <kelvo/HasFlags.h>

#include <cstdint>

namespace Vxl {

class CAxisFlags : public Kelvo::CHasFlags<unsigned int> {
public:
    // Bit numbers.
    enum eFlagId {
        // Position is referenced without homing.
        ABSOLUTE_ENCODER = 1,
        // The drive has a second encoder; the axis base neither sets nor reads it.
        ADDITIONAL_ENCODER = 2
    };

    explicit CAxisFlags(uint32_t Flags = 0) : Kelvo::CHasFlags<unsigned int>(Flags) {}
};

} // namespace Vxl
