#pragma once
// Position of one transfer in a chip frame, and the chip-select handling of
// a managed transfer at that position.
#include <pinora/common/LinuxSpiBus.h>

#include <kelvo/ErrorCodes.h>

namespace Pinora {

enum eTransferInfo {
    DATA_FIRST = 0,   // CS_JUST_SELECT
    DATA_MIDLLE = 1,  // CS_NOTHING
    DATA_LAST = 2,    // CS_JUST_DESELECT
    DATA_SINGLE = 3,  // CS_SELECT_DESELECT
};

// The handling of Info; -22 for a value outside 0..3.
inline TErrCode chipSelectHandling(int Info, eCS_Handling& Handling)
{
    switch (Info) {
    case DATA_FIRST:
        Handling = CS_JUST_SELECT;
        return 0;
    case DATA_MIDLLE:
        Handling = CS_NOTHING;
        return 0;
    case DATA_LAST:
        Handling = CS_JUST_DESELECT;
        return 0;
    case DATA_SINGLE:
        Handling = CS_SELECT_DESELECT;
        return 0;
    default:
        return -22;
    }
}

} // namespace Pinora
