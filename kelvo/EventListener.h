#pragma once

namespace Kelvo {

// Receives the event ids a device or channel reports; the ids' meaning
// belongs to the emitter.
class IEventListener {
public:
    virtual ~IEventListener() = default;
    virtual void deviceEvent(int EventId) = 0;
};

} // namespace Kelvo
