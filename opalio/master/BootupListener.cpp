/*
 * Records each node that sends a frame on identifiers 0x701-0x77E and hands the frame on to the
 * listener that registration displaced from that slot. registerListeners swaps this listener into
 * every slot through the archive and keeps the one it returns, indexed by node id; removeListeners
 * swaps the kept ones back. exchangeKept and forgetKept edit the kept table while it is
 * registered.
 */
#include "BootupListener.h"

#include <opalio/bus/CANopenBus.h>
#include <opalio/master/NodeIdList.h>

namespace Kelvo {

CBootupListener::CBootupListener(CListenerArchive* pListenerArchive, INodeIdList* pNodeIdList)
    : CCANListener(0x700, LISTENER_GUARD),
      m_pListeners(),
      m_pNodeIdList(pNodeIdList),
      m_bListenersRegistered(false),
      m_pListenerArchive(pListenerArchive)
{
}

CBootupListener::~CBootupListener() = default;

bool CBootupListener::holdsSlot(uint32_t CanId) const
{
    return m_bListenersRegistered.load() && CanId >= COBID_FIRST && CanId <= COBID_LAST;
}

void CBootupListener::processRxMsg(const CCANMsg& rMsg)
{
    const uint32_t CanId = rMsg.getID();
    if (CanId < COBID_FIRST || CanId > COBID_LAST)
        return;
    // The node id is the low byte: 0x701 gives 1 and 0x77E gives 0x7E (126), so only kept indices
    // 1-126 are ever used.
    const uint8_t NodeId = static_cast<uint8_t>(CanId & 0xFF);
    m_pNodeIdList->addId(NodeId);
    CCANListener* pKept = m_pListeners[NodeId];
    if (pKept != nullptr)
        pKept->processRxMsg(rMsg);
}

void CBootupListener::registerListeners()
{
    // The flag makes a second call do nothing; otherwise the archive would hand back this listener
    // itself, and it would be kept as the displaced one.
    if (m_bListenersRegistered.load())
        return;
    for (uint32_t CanId = COBID_FIRST; CanId <= COBID_LAST; ++CanId)
        m_pListeners[CanId & 0xFF] = m_pListenerArchive->replaceListener(this, CanId);
    m_bListenersRegistered = true;
}

void CBootupListener::removeListeners()
{
    if (!m_bListenersRegistered.load())
        return;
    for (uint32_t CanId = COBID_FIRST; CanId <= COBID_LAST; ++CanId) {
        m_pListenerArchive->replaceListener(m_pListeners[CanId & 0xFF], CanId);
        m_pListeners[CanId & 0xFF] = nullptr;
    }
    m_bListenersRegistered = false;
}

CCANListener* CBootupListener::exchangeKept(uint32_t CanId, CCANListener* pListener)
{
    CCANListener* pPrev = m_pListeners[CanId & 0xFF];
    m_pListeners[CanId & 0xFF] = pListener;
    return pPrev;
}

void CBootupListener::forgetKept(const CCANListener* pListener)
{
    for (CCANListener*& pKept : m_pListeners) {
        if (pKept == pListener)
            pKept = nullptr;
    }
}

} // namespace Kelvo
