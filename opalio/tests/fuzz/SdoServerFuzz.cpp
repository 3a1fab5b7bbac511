// Fuzz target: an SDO server over a dictionary of U8, U16, U32, string and
// domain entries, a read-only, a write-only and a constant entry, an entry
// the server's write hook refuses and one whose write callback refuses.
// Input: records of 9 bytes, a step byte and an 8-byte request. A step byte
// with bit 7 set first moves the stepped timer manager of the block
// watchdog by (bits 0-6) x 50 ms.
// Invariants: read-only and constant entries never change; every frame the
// server sends is a valid SDO response or an abort with a defined code; an
// entry changes only when a transfer into it completes, never on an abort
// or a watchdog expiry.
#include <kelvo/AlarmTimer.h>
#include <opalio/sdo/SDOMsg.h>
#include <opalio/sdo/SDOServer.h>
#include <opalio/sdo/SdoAbortCodes.h>

#include <testsupport/fuzz/FuzzCheck.h>
#include <testsupport/fuzz/QuietLog.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

using namespace Kelvo;

namespace {

typedef std::vector<uint8_t> Bytes;

bool refuseEverything(CLocalObjDicEntry*, CObjDicWriteParam& Param)
{
    Param.SdoAbortCode = SDO_ABORT_DATA_DEV_STATE;
    return false;
}

class FuzzServer : public CSDOServer {
public:
    explicit FuzzServer(CAlarmTimerManager& Timers) : CSDOServer(5)
    {
        blockTransferHandler().setTimerManager(&Timers);
        addObjDicEntry(0x2000, 0, &U8, 1, CO_UNSIGNED8, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
        addObjDicEntry(0x2001, 0, &U16, 2, CO_UNSIGNED16, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
        addObjDicEntry(0x2002, 0, &U32, 4, CO_UNSIGNED32, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
        addObjDicEntry(0x2003, 0, Text, sizeof(Text), CO_VISIBLE_STRING, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
        addObjDicEntry(0x2004, 0, Domain, sizeof(Domain), CO_DOMAIN, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
        addObjDicEntry(0x2005, 0, &Ro, 1, CO_UNSIGNED8, IGNORE_ENDIAN, OD_RO, MAP_NO, nullptr);
        addObjDicEntry(0x2006, 0, &Wo, 1, CO_UNSIGNED8, IGNORE_ENDIAN, OD_WO, MAP_NO, nullptr);
        addConstObjDicEntry(0x2007, 0, 0x12345678, CO_UNSIGNED32, IGNORE_ENDIAN, OD_CONST);
        addObjDicEntry(0x2008, 0, &Refused, 4, CO_UNSIGNED32, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
        addObjDicEntry(0x2009, 0, nullptr, 0, CO_DOMAIN, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr)
            ->setEntryWriteCallback(CLocalObjDicEntry::tWriteCallback(&refuseEverything));
        for (uint8_t i = 0; i < sizeof(Domain); ++i)
            Domain[i] = static_cast<uint8_t>(i + 1);
    }
    ~FuzzServer() override { blockTransferHandler().setTimerManager(nullptr); }

    TErrCode writeCANMsg(const CCANMsg& rMsg) override
    {
        Sent.push_back(rMsg);
        return 0;
    }
    bool notifyObjDicWrite(uint16_t Index, uint8_t Sub, uint32_t& AbortCode) override
    {
        if (Index == 0x2008) {
            AbortCode = SDO_ABORT_DATA_LOC_CTRL;
            return false;
        }
        return CSDOServer::notifyObjDicWrite(Index, Sub, AbortCode);
    }

    // Every entry's value, by key.
    std::map<uint32_t, Bytes> values() const
    {
        std::map<uint32_t, Bytes> Values;
        for (const auto& Item : objectDictionary()->entries()) {
            const uint8_t* p = Item.second->readData();
            uint32_t n = Item.second->dataSize();
            if (Item.second->storageType() == ODS_DIRECT)
                n = std::min<uint32_t>(n, 8);
            Values[Item.first.data()] = p != nullptr ? Bytes(p, p + n) : Bytes();
        }
        return Values;
    }

    uint8_t U8 = 0x11;
    uint16_t U16 = 0x2222;
    uint32_t U32 = 0x33333333;
    char Text[10] = "text";
    uint8_t Domain[20] = {};
    uint8_t Ro = 0x55;
    uint8_t Wo = 0x66;
    uint32_t Refused = 0x77777777;
    std::vector<CCANMsg> Sent;
};

uint32_t le32(const CCANMsg& m, unsigned At)
{
    return static_cast<uint32_t>(m[At]) | (static_cast<uint32_t>(m[At + 1]) << 8)
        | (static_cast<uint32_t>(m[At + 2]) << 16) | (static_cast<uint32_t>(m[At + 3]) << 24);
}

void checkFrame(const CCANMsg& m)
{
    FUZZ_CHECK(m.getID() == 0x585, "the server answers on its own identifier");
    const uint8_t b = m[0];
    if (b == 0x80) {
        const uint32_t Code = le32(m, 4);
        FUZZ_CHECK(Code != 0 && convAbortToErrCode(Code) != SDO_ERR_UNKNOWN_ABORT, "an abort has a defined code");
        return;
    }
    switch (b >> 5) {
    case 0: // upload segment
        return;
    case 1:
        FUZZ_CHECK(b == 0x20 || b == 0x30, "a download segment response is 0x20 or 0x30");
        return;
    case 2:
        FUZZ_CHECK(b <= 0x4F, "an upload response has no stray bits");
        return;
    case 3:
        FUZZ_CHECK(b == 0x60, "a download response is 0x60");
        return;
    case 5:
        FUZZ_CHECK(b == 0xA0 || b == 0xA4 || b == 0xA2 || b == 0xA1, "a block response is initiate, ack or end");
        return;
    default:
        FUZZ_CHECK(false, "a frame the server sends is an SDO response or abort");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    VxlFuzz::quietLog();
    CManualAlarmTimerManager Timers;
    FuzzServer Server(Timers);
    const std::map<uint32_t, Bytes> Initial = Server.values();
    const uint32_t Ro = CObjDicIndex(0x2005, 0).data();
    const uint32_t Const = CObjDicIndex(0x2007, 0).data();
    const uint32_t RefusedKey = CObjDicIndex(0x2008, 0).data();
    uint32_t TransferKey = 0; // entry of the download in progress

    for (size_t at = 0; at + 9 <= Size; at += 9) {
        const std::map<uint32_t, Bytes> Before = Server.values();
        const size_t SentBefore = Server.Sent.size();
        if ((Data[at] & 0x80) != 0) {
            Timers.advance(50u * (Data[at] & 0x7Fu));
            FUZZ_CHECK(Server.values() == Before, "no entry changes when the watchdog runs");
        }
        CSDOMsg Request(0x605);
        for (unsigned i = 0; i < 8; ++i)
            Request[i] = Data[at + 1 + i];
        Server.processRxMsg(Request);

        for (size_t i = SentBefore; i < Server.Sent.size(); ++i)
            checkFrame(Server.Sent[i]);
        const std::map<uint32_t, Bytes> After = Server.values();
        FUZZ_CHECK(After.at(Ro) == Initial.at(Ro), "a read-only entry never changes");
        FUZZ_CHECK(After.at(Const) == Initial.at(Const), "a constant entry never changes");
        FUZZ_CHECK(After.at(RefusedKey) == Initial.at(RefusedKey), "an entry whose writes are refused never changes");

        const bool Answered = Server.Sent.size() > SentBefore;
        const uint8_t Answer = Answered ? Server.Sent.back()[0] : 0xFF;
        const uint32_t RequestKey = CObjDicIndex(CSDOMsg::getMsgIndexOD(Request), CSDOMsg::getMsgSubIndexOD(Request)).data();
        if (Answer == 0x60 || Answer == 0xA4 || Answer == 0xA0)
            TransferKey = RequestKey;
        // A completed transfer: an expedited download, the last download
        // segment or the end of a block download, acknowledged.
        const bool Completed = (Answer == 0x60 && (Request[0] & 0xE2) == 0x22)
            || ((Answer == 0x20 || Answer == 0x30) && (Request[0] & 0x01) != 0) || Answer == 0xA1;
        for (const auto& Item : After) {
            if (Item.second == Before.at(Item.first))
                continue;
            FUZZ_CHECK(Completed, "an entry changes only when a transfer completes");
            FUZZ_CHECK(Item.first == TransferKey, "only the entry of the completed transfer changes");
        }
    }
    return 0;
}
