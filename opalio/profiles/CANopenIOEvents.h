#pragma once
// Event ids shared by the I/O proxies of the stack.

namespace Kelvo {
namespace CANopenIO {

enum eEventId {
    EVENT_INPUT_CHANGED = 1,
    EVENT_STATE_CHANGED = 2,
    EVENT_COMMON_MAX = 2
};

} // namespace CANopenIO
} // namespace Kelvo
