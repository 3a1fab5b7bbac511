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

void CCobIdSlot::attach(CCANListener& rListener, CCANopenBus* pBus, const tCobIdSource& CobId)
{
    std::lock_guard<std::mutex> Guard(m_Mutex);
    m_HomeBus = pBus != nullptr ? pBus->token() : nullptr;
    m_OffBus = !rListener.isRegisteredOnBus();
    followLocked(rListener, CobId());
}

void CCobIdSlot::detach(CCANListener& rListener)
{
    std::lock_guard<std::mutex> Guard(m_Mutex);
    m_HomeBus.reset();
    m_OffBus = true;
    rListener.leaveBus();
    rListener.bindBus(nullptr, nullptr);
}

void CCobIdSlot::follow(CCANListener& rListener, const tCobIdSource& CobId)
{
    std::lock_guard<std::mutex> Guard(m_Mutex);
    followLocked(rListener, CobId());
}

void CCobIdSlot::followLocked(CCANListener& rListener, uint32_t CobId)
{
    // Outside any lock of the listener's owner: moving the listener takes
    // the bus lock.
    const uint32_t Id = CobIdRule::identifierOf(CobId);
    if (!CobIdRule::holdsSlot(CobId)) {
        // No identifier of its own: the slot goes back to whatever else uses
        // it, and the listener keeps no pointer to the bus.
        if (!m_OffBus || rListener.isRegisteredOnBus()) {
            rListener.leaveBus();
            rListener.bindBus(nullptr, nullptr);
            m_OffBus = true;
        }
        rListener.setCanId(Id);
        return;
    }
    rListener.setCanId(Id);
    if (!m_OffBus)
        return;
    const std::shared_ptr<CANopenBusToken> Home = m_HomeBus;
    if (!Home)
        return;
    // Valid again: back onto its own bus, while that lives.
    std::lock_guard<std::mutex> TokenGuard(Home->Mutex);
    if (Home->pBus != nullptr)
        (void)Home->pBus->addListener(rListener);
    m_OffBus = false;
}

} // namespace Kelvo
