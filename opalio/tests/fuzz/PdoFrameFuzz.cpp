// Fuzz target: PDO frames into a remote transmit PDO (the master's view of a
// node's TPDO) and into a slave's receive PDO, after mapping words from the
// input: added to the remote PDO directly, written to the slave by SDO into
// its mapping record (COB-ID invalid, count 0, words, count, COB-ID valid).
// Input: byte 0 the remote word count (mod 9) and its words (4 bytes each),
// then the slave's count byte (mod 10) and its words, then frames of a head
// byte (bits 0-3 the length, bit 4 the slave PDO instead of the remote one)
// and 8 data bytes.
// Invariants: neither mapping holds more than 8 objects or 8 bytes; a
// refused SDO write leaves the mapping as it was; a frame shorter than the
// mapped bytes changes nothing; an accepted frame puts exactly its bytes at
// the mapped offsets into the mapped objects.
#include <opalio/bus/StackEvent.h>
#include <opalio/device/LogicalDevice.h>
#include <opalio/device/RemoteDevice.h>
#include <opalio/pdo/ProcessDataImage.h>
#include <opalio/pdo/RemotePDO.h>
#include <opalio/sdo/SDOMsg.h>
#include <opalio/slave/NmtSlave.h>
#include <opalio/slave/SlavePDO.h>

#include "StackFuzz.h"

#include <testsupport/fuzz/FuzzCheck.h>
#include <testsupport/fuzz/QuietLog.h>

#include <cstdint>
#include <cstring>
#include <vector>

using namespace Kelvo;

namespace {

// The recording node is built as node 5, so its SDO traffic uses 0x605 and 0x585 below.
typedef StackFuzz::RecordingPdoNode FuzzNode;

// Reads past the end of the input yield 0 rather than failing, so a truncated input still drives
// every setup step, with zeros.
class Reader {
public:
    Reader(const uint8_t* Data, size_t Size) : m_Data(Data), m_Size(Size) {}
    // True when n more bytes remain after the read position.
    bool has(size_t n) const { return m_At + n <= m_Size; }
    uint8_t u8() { return has(1) ? m_Data[m_At++] : 0; }
    // Assembles four bytes low byte first: bytes 01 02 03 04 give 0x04030201.
    uint32_t u32()
    {
        uint32_t v = 0;
        for (unsigned i = 0; i < 4; ++i)
            v |= static_cast<uint32_t>(u8()) << (8 * i);
        return v;
    }

private:
    const uint8_t* m_Data;
    size_t m_Size;
    // Advances only when a byte remains, so it never passes m_Size.
    size_t m_At = 0;
};

// Expedited SDO download into the node; true when acknowledged.
bool sdoWrite(FuzzNode& Node, uint16_t Index, uint8_t Sub, uint32_t Value, unsigned Size)
{
    CSDOMsg Request(0x605);
    // Bits 2-3 hold the number of unused data bytes: Size 4 gives 0x23, and Size 1 gives 0x23|0x0C
    // = 0x2F.
    Request[0] = static_cast<uint8_t>(0x23 | ((4 - Size) << 2));
    Request[1] = static_cast<uint8_t>(Index);
    Request[2] = static_cast<uint8_t>(Index >> 8);
    Request[3] = Sub;
    // All four value bytes are filled; the size bits tell the node how many of them count.
    for (unsigned i = 0; i < 4; ++i)
        Request[4 + i] = static_cast<uint8_t>(Value >> (8 * i));
    // processRxMsg answers synchronously, so exactly one new recorded frame is expected.
    const size_t Before = Node.Sent.size();
    Node.processRxMsg(Request);
    FUZZ_CHECK(Node.Sent.size() == Before + 1, "the node answers every SDO request once");
    const CCANMsg& Answer = Node.Sent.back();
    FUZZ_CHECK(Answer.getID() == 0x585, "the answer goes out on the node's SDO identifier");
    FUZZ_CHECK(Answer[0] == 0x60 || Answer[0] == 0x80, "a download is acknowledged or aborted");
    // 0x60 acknowledges a download and 0x80 aborts it; only the acknowledgement counts as success.
    return Answer[0] == 0x60;
}

// Holds both counts and all eight words, so a refused write that disturbed any of them is caught.
struct SlaveSnapshot {
    uint8_t Count;
    uint8_t Active;
    uint32_t Words[8];
    bool operator==(const SlaveSnapshot& o) const
    {
        return Count == o.Count && Active == o.Active && std::memcmp(Words, o.Words, sizeof(Words)) == 0;
    }
};

// Reads all eight words whatever the count, so even words beyond the count take part in the
// comparison.
SlaveSnapshot snapshot(const CSlaveRxPDO& Pdo)
{
    SlaveSnapshot s{};
    s.Count = Pdo.mappedObjCnt();
    s.Active = Pdo.activeObjCnt();
    for (uint8_t i = 0; i < 8; ++i)
        s.Words[i] = Pdo.mappingWord(i).m_Data;
    return s;
}

// Truncates to whole bytes: a 16-bit and a 32-bit word give 48 bits, that is 6 bytes.
unsigned slaveBytes(const CSlaveRxPDO& Pdo)
{
    unsigned Bits = 0;
    for (uint8_t i = 0; i < Pdo.activeObjCnt(); ++i)
        Bits += Pdo.mappingWord(i).bitLength();
    return Bits / 8;
}

// Little-endian value of the first n bytes, n up to 4: {0x34, 0x12} with n = 2 gives 0x1234.
uint32_t le(const uint8_t* p, unsigned n)
{
    uint32_t v = 0;
    for (unsigned i = 0; i < n; ++i)
        v |= static_cast<uint32_t>(p[i]) << (8 * i);
    return v;
}

// mappingEntryStart is checked as the running total of mapped bytes, and each entry must start
// where the previous one ended: sizes 2 and 4 give starts 0 and 2 and a total of 6.
void checkRemoteMapping(const CRemoteTxPDO& Tx)
{
    FUZZ_CHECK(Tx.mappedObjCnt() <= 8, "a remote PDO maps at most 8 objects");
    FUZZ_CHECK(Tx.mappingEntryStart() <= 8, "a remote PDO maps at most 8 bytes");
    unsigned End = 0;
    for (uint8_t i = 0; i < Tx.mappedObjCnt(); ++i) {
        const CMappingEntry* e = Tx.mappingEntry(i);
        FUZZ_CHECK(e != nullptr, "every counted object has its entry");
        FUZZ_CHECK(e->mappingStartByte() == End, "objects are packed in mapping order");
        End += e->processDataEntry()->getDataSize();
        FUZZ_CHECK(End <= 8, "no mapped object reaches past the 8 data bytes");
    }
    FUZZ_CHECK(End == Tx.mappingEntryStart(), "the mapped bytes are the sum of the objects");
}

// Copies the bytes of each mapped object, so before and after compare contents and not pointers.
std::vector<std::vector<uint8_t>> remoteValues(const CRemoteTxPDO& Tx)
{
    std::vector<std::vector<uint8_t>> Values;
    for (uint8_t i = 0; i < Tx.mappedObjCnt(); ++i) {
        const CProcessDataEntry* p = Tx.mappingEntry(i)->processDataEntry();
        Values.emplace_back(p->data(), p->data() + p->getDataSize());
    }
    return Values;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    VxlFuzz::quietLog();
    // Declared before the devices, so its default timer manager outlives them.
    StackFuzz::ManualTime Time;

    Reader In(Data, Size);

    // The master's view of node 3.
    CRemoteDevice Remote(3);
    CLogicalDevice Ld(&Remote, 0);
    CRemoteTxPDO Tx(&Ld, 0);
    // Modulo 9 gives 0 to 8 words; whether a word fits is left to addMappingEntry.
    const uint8_t RemoteWords = static_cast<uint8_t>(In.u8() % 9);
    for (uint8_t i = 0; i < RemoteWords; ++i) {
        const uint8_t Before = Tx.mappedObjCnt();
        const TErrCode Result = Tx.addMappingEntry(In.u32());
        // Any positive code fails this check.
        FUZZ_CHECK(Result == 0 || Result < 0, "a refused word gives a negative code");
        FUZZ_CHECK(Tx.mappedObjCnt() == Before + (Result == 0 ? 1 : 0), "a refused word maps nothing");
        checkRemoteMapping(Tx);
    }

    // The slave, pre-operational.
    FuzzNode Node;
    for (int i = 0; i < 3; ++i)
        (void)Node.process();
    FUZZ_CHECK(Node.getNmtState() == NMT_PREOPERATIONAL, "the node boots into pre-operational");
    CSlaveRxPDO* Rx = Node.RxPDO(0);
    FUZZ_CHECK(Rx != nullptr, "the node has a first receive PDO");
    const uint32_t CobId = Rx->COBID().getValue() & 0x7FF;
    FUZZ_CHECK(sdoWrite(Node, 0x1400, 1, 0x80000000u | CobId, 4), "the COB-ID is made invalid");
    FUZZ_CHECK(sdoWrite(Node, 0x1600, 0, 0, 1), "the mapping is disabled");
    // Modulo 10 allows a ninth sub-index, one past the eight mapping words, so its write is
    // exercised too.
    const uint8_t SlaveWords = static_cast<uint8_t>(In.u8() % 10);
    for (uint8_t i = 0; i < SlaveWords; ++i) {
        const SlaveSnapshot Before = snapshot(*Rx);
        const uint32_t Word = In.u32();
        const bool Ok = sdoWrite(Node, 0x1600, static_cast<uint8_t>(i + 1), Word, 4);
        if (!Ok)
            FUZZ_CHECK(snapshot(*Rx) == Before, "a refused mapping word changes nothing");
        else if (i < 8)
            FUZZ_CHECK(Rx->mappingWord(i).m_Data == Word, "an accepted word is stored");
    }
    {
        const SlaveSnapshot Before = snapshot(*Rx);
        // The count may be up to 9, or may name words too long for 8 bytes; either way the checks
        // below must hold.
        const bool Ok = sdoWrite(Node, 0x1600, 0, SlaveWords, 1);
        if (!Ok)
            FUZZ_CHECK(snapshot(*Rx) == Before, "a refused count changes nothing");
        FUZZ_CHECK(Rx->activeObjCnt() <= 8, "at most 8 objects are active");
        FUZZ_CHECK(Rx->mappedObjCnt() == Rx->activeObjCnt(), "the count is what is active");
        FUZZ_CHECK(slaveBytes(*Rx) <= 8, "the active objects fit the 8 data bytes");
    }
    FUZZ_CHECK(sdoWrite(Node, 0x1400, 1, CobId, 4), "the COB-ID is made valid again");

    // Start the node.
    CCANMsg Start(0, 2);
    Start[0] = 0x01;
    Start[1] = 5;
    Node.NMTSlave()->processRxMsg(Start);
    for (int i = 0; i < 3 && Node.getNmtState() != NMT_OPERATIONAL; ++i)
        (void)Node.process();
    FUZZ_CHECK(Node.getNmtState() == NMT_OPERATIONAL, "the node starts");

    // Each record is a head byte plus 8 data bytes; a shorter tail is ignored.
    while (In.has(9)) {
        const uint8_t Head = In.u8();
        // The length can be 9 to 15; the check at 209 requires the frame to report at most 8.
        const uint8_t Len = Head & 0x0F;
        CCANMsg Frame((Head & 0x10) != 0 ? CobId : Tx.getCanId(), Len);
        uint8_t Bytes[8];
        for (unsigned i = 0; i < 8; ++i)
            Bytes[i] = In.u8();
        // All 8 bytes are set before the length, so bytes past Dlc are present but not counted.
        Frame.setData(reinterpret_cast<const char*>(Bytes), 0, 8);
        Frame.setDataLen(Len);
        const unsigned Dlc = Frame.getDataLen();
        FUZZ_CHECK(Dlc <= 8, "a frame holds at most 8 data bytes");

        if ((Head & 0x10) == 0) {
            const auto Before = remoteValues(Tx);
            Tx.handleAsyncEvent(CStackEventData(0, uint64_t(0), Frame));
            const auto After = remoteValues(Tx);
            // With 6 mapped bytes, a 5-byte frame must leave every object as it was, and a frame
            // of 6 or more is applied.
            if (Dlc < Tx.mappingEntryStart()) {
                FUZZ_CHECK(After == Before, "a short frame changes no remote object");
                continue;
            }
            // If one object sits at entries 0 (offset 0) and 2 (offset 4), After[0] must equal
            // Bytes[4..].
            for (uint8_t i = 0; i < Tx.mappedObjCnt(); ++i) {
                // An object mapped twice takes the bytes of its last place.
                const CMappingEntry* e = Tx.mappingEntry(i);
                for (uint8_t j = static_cast<uint8_t>(i + 1); j < Tx.mappedObjCnt(); ++j)
                    if (Tx.mappingEntry(j)->processDataEntry() == e->processDataEntry())
                        e = Tx.mappingEntry(j);
                const uint8_t* Expected = Bytes + e->mappingStartByte();
                FUZZ_CHECK(std::memcmp(After[i].data(), Expected, After[i].size()) == 0,
                           "a remote object takes the frame's bytes at its offset");
            }
            continue;
        }

        // Taken before delivery, so unchanged values and change counts can be shown for short
        // frames.
        const uint16_t ControlWord = Node.controlWord();
        const int32_t Target = Node.targetPosition();
        const int ControlChanges = Node.changes(0x6040);
        const int TargetChanges = Node.changes(0x607A);
        Rx->processRxMsg(Frame);
        const unsigned Needed = slaveBytes(*Rx);
        // Needed comes from the mapping as it stands after the frame.
        if (Rx->activeObjCnt() == 0 || Dlc < Needed) {
            FUZZ_CHECK(Node.controlWord() == ControlWord && Node.targetPosition() == Target,
                       "a short frame changes no slave object");
            FUZZ_CHECK(Node.changes(0x6040) == ControlChanges && Node.changes(0x607A) == TargetChanges,
                       "a short frame signals no change");
            continue;
        }
        // The last word of an object wins when it is mapped twice.
        uint32_t ExpectedControl = ControlWord;
        uint32_t ExpectedTarget = static_cast<uint32_t>(Target);
        unsigned Offset = 0;
        for (uint8_t i = 0; i < Rx->activeObjCnt(); ++i) {
            const CPdoMappingEntryDword& w = Rx->mappingWord(i);
            const unsigned n = w.bitLength() / 8;
            // Objects are laid out back to back from offset 0.
            FUZZ_CHECK(Offset + n <= Dlc, "a mapped object lies within the frame");
            // Only sub 0 of these two objects is compared; any other mapped object just moves the
            // offset.
            if (w.index() == 0x6040 && w.sub() == 0)
                ExpectedControl = le(Bytes + Offset, 2);
            else if (w.index() == 0x607A && w.sub() == 0)
                ExpectedTarget = le(Bytes + Offset, 4);
            Offset += n;
        }
        FUZZ_CHECK(Node.controlWord() == ExpectedControl, "the control word takes its mapped bytes");
        FUZZ_CHECK(static_cast<uint32_t>(Node.targetPosition()) == ExpectedTarget,
                   "the target position takes its mapped bytes");
    }
    return 0;
}
