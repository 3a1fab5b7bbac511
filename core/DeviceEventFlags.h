#pragma once
// The set of device event ids (0..31) a device can emit.
#include <kelvo/HasFlags.h>

#include <cstdint>

namespace Vxl {

class CDeviceEventFlags : public Kelvo::CHasFlags<uint32_t> {
public:
    static constexpr int MaxEventId = 31;

    explicit CDeviceEventFlags(uint32_t Flags = 0) : Kelvo::CHasFlags<uint32_t>(Flags) {}

    // False for ids outside 0..31.
    bool containsEvent(int EventId) const
    {
        return isValidEventId(EventId) && isBitNoSet(EventId);
    }

    // Ids outside 0..31 change nothing.
    void setEventFlag(int EventId, bool On)
    {
        if (!isValidEventId(EventId)) {
            return;
        }
        if (On) {
            setBitNo(EventId);
        } else {
            clearBitNo(EventId);
        }
    }

    static bool isValidEventId(int EventId) { return EventId >= 0 && EventId <= MaxEventId; }
};

} // namespace Vxl
