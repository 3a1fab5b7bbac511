#pragma once
// Event ids of a CiA 402 drive, raised through its logical device.
#include <kelvo/EnumStringMap.h>

namespace Kelvo {
namespace DS402 {

enum eEventId {
    EVENT_TARGET_REACHED = 2,
    EVENT_MOVE_STARTED = 3,
    EVENT_FAULT = 4,
    EVENT_FAULT_RESET = 5,
    EVENT_HOMING_ATTAINED = 6,
    EVENT_ENABLED = 7,
    EVENT_DISABLED = 8,
    EVENT_ACTUAL_POSITION_CHANGED = 9,
    EVENT_QUICK_STOP_ACTIVE = 10,
    EVENT_DS402_MAX = 10
};

// Names of the ids above; one map for the process, built on the first call.
const CEnumStringMap& eventIdStringMap();

} // namespace DS402
} // namespace Kelvo
