#pragma once
// Boot-up detection: while registered, the listener sits in the bus's slots
// 0x701-0x77E, records every node that sends an error-control frame and
// passes the frame on to the listener it displaced.
#include <opalio/common/CANListener.h>

#include <atomic>
#include <cstdint>

namespace Kelvo {

class CListenerArchive;
class INodeIdList;

class CBootupListener : public CCANListener {
public:
    static constexpr uint32_t COBID_FIRST = 0x701;
    static constexpr uint32_t COBID_LAST = 0x77E;
    static constexpr unsigned KEPT_SLOTS = 127;

    CBootupListener(CListenerArchive* pListenerArchive, INodeIdList* pNodeIdList);
    ~CBootupListener() override;

    // On the dispatch thread, bus lock held.
    void processRxMsg(const CCANMsg& rMsg) override;

    // The caller holds the bus lock for the following.
    // Takes slots 0x701-0x77E, keeping their listeners; twice does nothing.
    void registerListeners();
    // Puts the kept listeners back; unregistered does nothing.
    void removeListeners();
    bool isRegistered() const { return m_bListenersRegistered.load(); }
    // True while registered for an identifier the listener holds.
    bool holdsSlot(uint32_t CanId) const;
    // The listener kept for the identifier, or none.
    CCANListener* keptListener(uint32_t CanId) const
    {
        return CanId >= COBID_FIRST && CanId <= COBID_LAST ? m_pListeners[CanId & 0xFF] : nullptr;
    }
    // Replaces the listener kept for the identifier; returns the previous one.
    CCANListener* exchangeKept(uint32_t CanId, CCANListener* pListener);
    // Forgets the listener wherever it is kept.
    void forgetKept(const CCANListener* pListener);

private:
    CCANListener* m_pListeners[KEPT_SLOTS];
    INodeIdList* m_pNodeIdList;
    std::atomic<bool> m_bListenersRegistered;
    CListenerArchive* m_pListenerArchive;
};

} // namespace Kelvo
