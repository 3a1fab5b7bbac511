/*
 * Serves a fixed table of pump objects from an in-memory dictionary, with each entry's storage
 * being the 64-bit Value of its own Slot. Downloads pass through onWrite, which decodes the
 * incoming bytes, logs them and checks the refusal map before storing and running the reaction.
 * Uploads pass through notifyObjDicRead, which logs and checks refusals before handing over to
 * RecordingServer. Slot values and the reaction are guarded by the dictionary lock, while the logs
 * and refusal maps are guarded by m_Mutex. Tests read the logs as copies.
 */
#pragma once
// A CiA 434 pump node for the proxy tests: an SDO server over plain variables
// of the pump objects that records every download and upload, can refuse
// single objects and reacts to downloads by a script.
#include "SdoTestUtil.h"

#include <opalio/objdic/LocalObjDictionary.h>

#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace KelvoTest {

class Ds434TestPeer : public RecordingServer {
public:
    struct Access {
        uint16_t Index;
        uint8_t Sub;
        int64_t Value;
    };
    // Called under the dictionary lock after a download was stored.
    typedef std::function<void(Ds434TestPeer&, uint16_t, uint8_t, int64_t)> tReaction;

    explicit Ds434TestPeer(uint8_t NodeId) : RecordingServer(NodeId)
    {
        using namespace Kelvo;
        SendToBus = true;
        const struct {
            uint16_t Index;
            uint8_t Sub;
            eStdDataType Type;
        } Objects[] = {
            {0x6001, 0, CO_UNSIGNED8},  {0x6002, 0, CO_UNSIGNED8},  {0x6010, 0, CO_UNSIGNED16},
            {0x2082, 0, CO_UNSIGNED8},  {0x2082, 1, CO_UNSIGNED8},  {0x6042, 1, CO_INTEGER32},
            {0x6040, 1, CO_INTEGER32},  {0x2083, 1, CO_INTEGER32},  {0x6050, 0, CO_INTEGER32},
            {0x6052, 0, CO_UNSIGNED32}, {0x6060, 1, CO_UNSIGNED8},  {0x2085, 0, CO_UNSIGNED8},
            {0x6064, 0, CO_UNSIGNED8},  {0x6062, 1, CO_UNSIGNED8},  {0x6022, 1, CO_UNSIGNED32},
            {0x6022, 2, CO_UNSIGNED32}, {0x6023, 1, CO_UNSIGNED32}, {0x6023, 2, CO_UNSIGNED32},
            {0x6028, 0, CO_UNSIGNED32}, {0x2041, 0, CO_UNSIGNED32}, {0x2042, 0, CO_UNSIGNED32},
            {0x2043, 0, CO_UNSIGNED32}, {0x6029, 0, CO_UNSIGNED32}, {0x602A, 0, CO_UNSIGNED32},
            {0x6026, 0, CO_UNSIGNED32}, {0x6032, 0, CO_UNSIGNED32}, {0x6034, 0, CO_UNSIGNED32},
            {0x2044, 0, CO_UNSIGNED32}, {0x2045, 0, CO_UNSIGNED32}, {0x2046, 1, CO_INTEGER16},
            {0x2046, 2, CO_INTEGER16},
        };
        for (const auto& O : Objects) {
            // std::map never moves its nodes, so the &S.Value pointer registered below stays valid
            // as later slots are inserted.
            Slot& S = m_Slots[key(O.Index, O.Sub)];
            S.Size = static_cast<uint32_t>(sizeOfCANopenType(O.Type));
            // Only the integer types get sign extension in decode; every other type reads back
            // zero-extended.
            S.Signed = O.Type == CO_INTEGER8 || O.Type == CO_INTEGER16 || O.Type == CO_INTEGER32;
            CLocalObjDicEntry* pEntry =
                addObjDicEntry(O.Index, O.Sub, &S.Value, S.Size, O.Type, CONSIDER_ENDIAN, OD_RW, MAP_YES, nullptr);
            // Every entry routes its downloads through onWrite, so none bypasses logging or
            // refusal.
            pEntry->setEntryWriteCallback(CLocalObjDicEntry::tWriteCallback(this, &Ds434TestPeer::onWrite));
        }
    }

    void set(uint16_t Index, uint8_t Sub, int64_t Value)
    {
        Kelvo::CObjDicAccessGuard Guard(objectDictionary());
        // at() throws std::out_of_range for a pair missing from the constructor table. The full
        // 64-bit value is stored, but decode reads only the first Size bytes.
        m_Slots.at(key(Index, Sub)).Value = static_cast<uint64_t>(Value);
    }
    int64_t get(uint16_t Index, uint8_t Sub)
    {
        Kelvo::CObjDicAccessGuard Guard(objectDictionary());
        return decode(m_Slots.at(key(Index, Sub)), &m_Slots.at(key(Index, Sub)).Value);
    }
    // Abort code with which the object refuses downloads or uploads (0: none).
    void refuseWrite(uint16_t Index, uint8_t Sub, uint32_t AbortCode)
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        // Storing 0 lifts a refusal, because the checks ignore zero codes.
        m_RefusedWrites[key(Index, Sub)] = AbortCode;
    }
    void refuseRead(uint16_t Index, uint8_t Sub, uint32_t AbortCode)
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        m_RefusedReads[key(Index, Sub)] = AbortCode;
    }
    void setReaction(tReaction Reaction)
    {
        Kelvo::CObjDicAccessGuard Guard(objectDictionary());
        m_Reaction = std::move(Reaction);
    }
    // Downloads tried (stored or refused) and uploads asked for, in order.
    std::vector<Access> downloads()
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        return m_Downloads;
    }
    std::vector<Access> uploads()
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        return m_Uploads;
    }
    size_t uploadsOf(uint16_t Index, uint8_t Sub)
    {
        size_t n = 0;
        // The count runs over one copy taken under a single lock.
        for (const Access& A : uploads())
            n += A.Index == Index && A.Sub == Sub;
        return n;
    }
    size_t requestCount()
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        return m_Downloads.size() + m_Uploads.size();
    }
    void clear()
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        m_Downloads.clear();
        m_Uploads.clear();
    }

    bool notifyObjDicRead(uint16_t Index, uint8_t Sub, uint32_t& AbortCode) override
    {
        {
            std::lock_guard<std::mutex> Guard(m_Mutex);
            // The upload is logged before the refusal check, so refused uploads appear too, always
            // with Value 0.
            m_Uploads.push_back({Index, Sub, 0});
            auto It = m_RefusedReads.find(key(Index, Sub));
            if (It != m_RefusedReads.end() && It->second != 0) {
                AbortCode = It->second;
                return false;
            }
        }
        // m_Mutex is already released here, so the base class runs without holding it.
        return RecordingServer::notifyObjDicRead(Index, Sub, AbortCode);
    }

private:
    struct Slot {
        uint64_t Value = 0;
        uint32_t Size = 0;
        bool Signed = false;
    };
    // The index fills the upper bits and the subindex the low byte: for example 0x6022 sub 2 gives
    // 0x602202, which is unique per pair.
    static uint32_t key(uint16_t Index, uint8_t Sub) { return (uint32_t(Index) << 8) | Sub; }
    static int64_t decode(const Slot& S, const void* pData)
    {
        uint64_t Raw = 0;
        std::memcpy(&Raw, pData, S.Size);
        // Sign extension example: Size 2 with raw 0xFFFE has bit 15 set, so it is ORed with ~0<<16
        // and yields -2.
        if (S.Signed && S.Size < 8 && (Raw >> (S.Size * 8 - 1)) != 0)
            Raw |= ~uint64_t(0) << (S.Size * 8);
        return static_cast<int64_t>(Raw);
    }
    bool onWrite(Kelvo::CLocalObjDicEntry* pEntry, Kelvo::CObjDicWriteParam& Param)
    {
        const Slot& S = m_Slots.at(key(pEntry->index(), pEntry->subIndex()));
        // Decodes the offered bytes, not the stored ones, so refused downloads still log the value
        // that was tried.
        const int64_t Value = decode(S, Param.pData);
        {
            std::lock_guard<std::mutex> Guard(m_Mutex);
            m_Downloads.push_back({pEntry->index(), pEntry->subIndex(), Value});
            auto It = m_RefusedWrites.find(key(pEntry->index(), pEntry->subIndex()));
            if (It != m_RefusedWrites.end() && It->second != 0) {
                Param.SdoAbortCode = It->second;
                return false;
            }
        }
        // The slot changes only after the refusal check passes, so a refused download leaves the
        // old value.
        pEntry->writeData(Param.pData);
        // The reaction runs after m_Mutex is released, so it may call refuseWrite, downloads or
        // clear without deadlocking on the non-recursive mutex.
        if (m_Reaction)
            m_Reaction(*this, pEntry->index(), pEntry->subIndex(), Value);
        return true;
    }

    // Filled only in the constructor; later lookups use at() and never add entries.
    std::map<uint32_t, Slot> m_Slots;
    std::mutex m_Mutex;
    std::map<uint32_t, uint32_t> m_RefusedWrites;
    std::map<uint32_t, uint32_t> m_RefusedReads;
    std::vector<Access> m_Downloads;
    std::vector<Access> m_Uploads;
    tReaction m_Reaction;
};

} // namespace KelvoTest
