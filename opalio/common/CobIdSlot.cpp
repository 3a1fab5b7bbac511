#include <opalio/common/CobIdSlot.h>

#include <opalio/bus/CANopenBus.h>
#include <opalio/common/CANListener.h>

namespace Kelvo {

namespace CobIdRule {

uint32_t identifierOf(uint32_t CobId)
{
    return (CobId & CCobId::COBID_29_BIT) != 0 ? (CobId & CAN_ID_MASK) : (CobId & 0x7FFu);
}

bool isRestrictedCanId(uint32_t Id)
{
    return Id <= 0x07F || (Id >= 0x101 && Id <= 0x180) || (Id >= 0x581 && Id <= 0x5FF) || (Id >= 0x601 && Id <= 0x67F)
        || (Id >= 0x6E0 && Id <= 0x6FF) || (Id >= 0x701 && Id <= 0x7FF);
}

bool takesRestrictedId(uint32_t CobId)
{
    return (CobId & (CCobId::COBID_NOT_VALID | CCobId::COBID_29_BIT)) == 0 && isRestrictedCanId(CobId & 0x7FFu);
}

bool holdsSlot(uint32_t CobId)
{
    return (CobId & (CCobId::COBID_NOT_VALID | CCobId::COBID_29_BIT)) == 0 && !isRestrictedCanId(CobId & 0x7FFu);
}

} // namespace CobIdRule

// Every move takes the home bus's lock before the slot's own mutex, on the
// dispatch thread (where the bus lock is held already) and elsewhere alike,
// so that a listener destroyed from inside a frame's call can leave its
// slot while another thread moves a listener.

void CCobIdSlot::attach(CCANListener& rListener, CCANopenBus* pBus, const tCobIdSource& CobId)
{
    const std::shared_ptr<CANopenBusToken> Home = pBus != nullptr ? pBus->token() : nullptr;
    CCANopenBus::withLockedBus(Home, [&](CCANopenBus* pLive) {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        m_HomeBus = Home;
        m_OffBus = !rListener.isRegisteredOnBus();
        followLocked(rListener, CobId(), pLive);
    });
}

void CCobIdSlot::detach(CCANListener& rListener)
{
    CCANopenBus::withLockedBus(homeBus(), [&](CCANopenBus* pLive) {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        m_HomeBus.reset();
        m_OffBus = true;
        leave(rListener, pLive);
    });
}

void CCobIdSlot::follow(CCANListener& rListener, const tCobIdSource& CobId)
{
    const std::shared_ptr<CANopenBusToken> Home = homeBus();
    CCANopenBus::withLockedBus(Home, [&](CCANopenBus* pLive) {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        // Attached to another bus, or detached, meanwhile: the live bus
        // taken above is not the listener's.
        followLocked(rListener, CobId(), m_HomeBus == Home ? pLive : nullptr);
    });
}

std::shared_ptr<CANopenBusToken> CCobIdSlot::homeBus()
{
    std::lock_guard<std::mutex> Guard(m_Mutex);
    return m_HomeBus;
}

void CCobIdSlot::leave(CCANListener& rListener, CCANopenBus* pLive)
{
    // Only the live home bus holds the listener; the slot is freed only if
    // the listener holds it.
    if (pLive != nullptr)
        pLive->leaveListener(&rListener);
    rListener.bindBus(nullptr, nullptr);
}

void CCobIdSlot::followLocked(CCANListener& rListener, uint32_t CobId, CCANopenBus* pLive)
{
    const uint32_t Id = CobIdRule::identifierOf(CobId);
    if (!CobIdRule::holdsSlot(CobId)) {
        // No identifier of its own: the slot goes back to whatever else uses
        // it, and the listener keeps no pointer to the bus.
        if (!m_OffBus || rListener.isRegisteredOnBus()) {
            leave(rListener, pLive);
            m_OffBus = true;
        }
        rListener.setCanId(Id);
        return;
    }
    rListener.setCanId(Id);
    if (!m_OffBus || pLive == nullptr)
        return;
    // Valid again: back onto its own bus, which lives.
    (void)pLive->addListener(rListener);
    m_OffBus = false;
}

} // namespace Kelvo
