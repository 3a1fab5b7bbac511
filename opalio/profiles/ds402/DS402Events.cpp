/*
 * Builds the table that turns drive event ids into their enumerator names for logs. The table is
 * built on the first look-up and then shared read-only by every caller.
 */
#include "events.h"

namespace Kelvo {
namespace DS402 {

namespace {

// An event id added to events.h but not inserted here has no entry in the map.
CEnumStringMap buildEventIdStringMap()
{
    CEnumStringMap Map;
    Map.insert(EVENT_TARGET_REACHED, "EVENT_TARGET_REACHED");
    Map.insert(EVENT_MOVE_STARTED, "EVENT_MOVE_STARTED");
    Map.insert(EVENT_FAULT, "EVENT_FAULT");
    Map.insert(EVENT_FAULT_RESET, "EVENT_FAULT_RESET");
    Map.insert(EVENT_HOMING_ATTAINED, "EVENT_HOMING_ATTAINED");
    Map.insert(EVENT_ENABLED, "EVENT_ENABLED");
    Map.insert(EVENT_DISABLED, "EVENT_DISABLED");
    Map.insert(EVENT_ACTUAL_POSITION_CHANGED, "EVENT_ACTUAL_POSITION_CHANGED");
    Map.insert(EVENT_QUICK_STOP_ACTIVE, "EVENT_QUICK_STOP_ACTIVE");
    return Map;
}

} // namespace

// The same object is returned on every call.
const CEnumStringMap& eventIdStringMap()
{
    // Initialised once, also when several threads make the first call.
    static const CEnumStringMap Map = buildEventIdStringMap();
    return Map;
}

} // namespace DS402
} // namespace Kelvo
