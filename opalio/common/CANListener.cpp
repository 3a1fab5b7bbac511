/*
 * Keeps a listener's link to its bus: bindBus stores the bus and its lifetime token, leaveBus uses
 * that token to unregister, and setCanId re-keys a registered listener on the bus.
 */
#include <opalio/common/CANListener.h>

#include <opalio/bus/CANopenBus.h>

namespace Kelvo {

CCANListener::CCANListener(uint32_t CanId, TListenerType Type) : m_CanID(CanId), m_TypID(Type), m_pBus(nullptr)
{
}

CCANListener::~CCANListener()
{
    leaveBus();
}

void CCANListener::setBus(CCANopenBus* pBus)
{
    m_pBus = pBus;
}

void CCANListener::bindBus(CCANopenBus* pBus, const std::shared_ptr<CANopenBusToken>& Token)
{
    {
        std::lock_guard<std::mutex> Guard(m_TokenMutex);
        // A null bus leaves the old token in place; only m_pBus is cleared.
        if (pBus != nullptr)
            m_BusToken = Token;
    }
    setBus(pBus);
}

void CCANListener::leaveBus()
{
    std::shared_ptr<CANopenBusToken> Token;
    {
        std::lock_guard<std::mutex> Guard(m_TokenMutex);
        // The token is copied out so that the bus calls below run without m_TokenMutex held.
        Token = m_BusToken;
    }
    if (!Token)
        return;
    if (CCANopenBus* pOwn = CCANopenBus::dispatchingBusOf(Token)) {
        pOwn->leaveListener(this);
        return;
    }
    // Outside dispatch the token's mutex is held across the call, and a null bus pointer in the
    // token skips it.
    std::lock_guard<std::mutex> Guard(Token->Mutex);
    if (Token->pBus != nullptr)
        Token->pBus->leaveListener(this);
}

bool CCANListener::isRegisteredOnBus() const
{
    CCANopenBus* pBus = m_pBus;
    return pBus != nullptr && pBus->isListenerRegistered(this);
}

void CCANListener::setCanId(uint32_t CanId)
{
    const uint32_t OldId = m_CanID;
    if (CanId == OldId)
        return;
    // Checked before m_CanID changes, and the bus gets OldId to find the listener's current slot.
    const bool Registered = isRegisteredOnBus();
    m_CanID = CanId;
    if (Registered) {
        CCANopenBus* pBus = m_pBus;
        if (pBus != nullptr)
            pBus->changeListenerCanId(this, OldId);
    }
}

} // namespace Kelvo
