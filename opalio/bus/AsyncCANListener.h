#pragma once
// A listener whose frames are handled on the bus's "CAN Event" thread instead
// of the dispatch thread: it only queues them there, and drops those still
// queued when it goes.
#include <opalio/bus/StackEvent.h>
#include <opalio/common/CANListener.h>

#include <memory>
#include <mutex>

namespace Kelvo {

struct CANopenBusToken;

class CAsyncCANListener : public CCANListener, public IAsyncEventHandler {
public:
    using CCANListener::CCANListener;

    // Only queues the frame for the "CAN Event" thread; remote frames are
    // dropped, since every such listener takes data.
    void processRxMsg(const CCANMsg& rMsg) override;
    // Also remembers the bus its frames are queued on.
    void setBus(CCANopenBus* pBus) override;

protected:
    // Leaves the bus and drops this listener's queued frames, waiting for one
    // in progress. Derived classes call it first in their own destructor,
    // before their state goes.
    void leaveBusAndCancelEvents();

private:
    std::mutex m_EventTokenMutex;
    std::shared_ptr<CANopenBusToken> m_EventBusToken; // the bus its frames were queued on
};

} // namespace Kelvo
