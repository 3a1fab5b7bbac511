#pragma once
// Emitting a signal whose slots may destroy the signal's owner.
//
// A signal emitted directly touches its own state after the slots it called:
// when a slot destroyed the owner, the signal with it, that is freed memory.
// Emitted through its weak handle, the signal's state is kept until the
// emission has ended; the slots not yet called when the owner went are
// disconnected by its destruction and are called no more.
#include <utility>

namespace Kelvo {

template <typename Signal, typename... Args>
void emitKeepingSignal(Signal& Emitted, Args&&... Arguments)
{
    typename Signal::weak_signal_type Kept(Emitted);
    Kept(std::forward<Args>(Arguments)...);
}

} // namespace Kelvo
