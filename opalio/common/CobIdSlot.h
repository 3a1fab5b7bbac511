#pragma once
// Which COB-IDs give a PDO's listener a place in a bus's listener table, and
// the keeper that lets a listener follow its COB-ID there: in its slot while
// the COB-ID is valid on an identifier of its own, off the bus otherwise,
// and back on the bus it belongs to once the COB-ID is valid again.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace Kelvo {

class CCANListener;
class CCANopenBus;
struct CANopenBusToken;

namespace CobIdRule {
// The identifier bits of a COB-ID (11 or 29 bits).
uint32_t identifierOf(uint32_t CobId);
// 11-bit CAN-IDs kept for NMT, the default SDO channels, NMT error control
// and reserved purposes: no PDO may use one.
bool isRestrictedCanId(uint32_t Id);
// The COB-ID makes its PDO valid on a restricted 11-bit CAN-ID.
bool takesRestrictedId(uint32_t CobId);
// A PDO with this COB-ID has a slot in the bus's listener table: valid,
// with an 11-bit identifier that no other object owns.
bool holdsSlot(uint32_t CobId);
} // namespace CobIdRule

class CCobIdSlot {
public:
    // Gives the COB-ID in force; it may store a new one first. Called with
    // the home bus's lock and the slot's own held, so that changes are
    // followed in their order.
    typedef std::function<uint32_t()> tCobIdSource;

    CCobIdSlot() = default;
    CCobIdSlot(const CCobIdSlot&) = delete;
    CCobIdSlot& operator=(const CCobIdSlot&) = delete;

    // Makes the bus the listener's own (null: none): the listener is in its
    // slot there whenever its COB-ID gives it one. A listener already in its
    // slot moves with its COB-ID; any other takes its slot afresh.
    void attach(CCANListener& rListener, CCANopenBus* pBus, const tCobIdSource& CobId);
    // Takes the listener off its bus for good (its slot only if it holds it).
    void detach(CCANListener& rListener);
    // Lets the listener follow the COB-ID: a slot-holding COB-ID keeps it in
    // (or brings it back to) the slot of its identifier on its own bus, any
    // other takes it out of the table, leaving the slot to its holder.
    void follow(CCANListener& rListener, const tCobIdSource& CobId);

private:
    // pLive: the home bus, alive and locked, or null.
    void followLocked(CCANListener& rListener, uint32_t CobId, CCANopenBus* pLive);
    void leave(CCANListener& rListener, CCANopenBus* pLive);
    std::shared_ptr<CANopenBusToken> homeBus();

    // Serialises the listener's moves.
    std::mutex m_Mutex;
    // The bus the listener belongs to (its lifetime token), and whether the
    // listener is off it because its COB-ID gives it no slot there; both
    // under m_Mutex.
    std::shared_ptr<CANopenBusToken> m_HomeBus;
    bool m_OffBus = true;
};

} // namespace Kelvo
