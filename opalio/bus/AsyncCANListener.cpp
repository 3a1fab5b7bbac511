/*
 * Hands received data frames to the bus's asynchronous processing and keeps the bus's shared
 * token, so that leaving later can still reach the bus and cancel this listener's queued events.
 */
#include "AsyncCANListener.h"

#include <opalio/bus/CANopenBus.h>

namespace Kelvo {

void CAsyncCANListener::processRxMsg(const CCANMsg& rMsg)
{
    // A remote frame carries no data.
    if (rMsg.isRTR())
        return;
    CCANopenBus* pBus = getBus();
    if (pBus != nullptr)
        pBus->processRxCANMsgAsynchronously(this, rMsg);
}

void CAsyncCANListener::setBus(CCANopenBus* pBus)
{
    CCANListener::setBus(pBus);
    if (pBus != nullptr) {
        std::lock_guard<std::mutex> Guard(m_EventTokenMutex);
        m_EventBusToken = pBus->token();
    }
}

void CAsyncCANListener::leaveBusAndCancelEvents()
{
    leaveBus();
    std::shared_ptr<CANopenBusToken> Token;
    {
        std::lock_guard<std::mutex> Guard(m_EventTokenMutex);
        Token = m_EventBusToken;
    }
    if (!Token)
        return;
    // When dispatchingBusOf yields a bus, events are cancelled through it without taking the
    // token's mutex; otherwise the mutex is held while checking that the token still refers to a
    // bus.
    if (CCANopenBus* pOwn = CCANopenBus::dispatchingBusOf(Token)) {
        pOwn->cancelAsyncEvents(this);
        return;
    }
    std::lock_guard<std::mutex> Guard(Token->Mutex);
    if (Token->pBus != nullptr)
        Token->pBus->cancelAsyncEvents(this);
}

} // namespace Kelvo
