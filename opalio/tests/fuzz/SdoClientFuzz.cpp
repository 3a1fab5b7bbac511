// Fuzz target: an SDO client's upload or download (expedited, segmented or
// block) of entry 0x2000/1 of node 5, each request answered at once by the
// next 8 bytes of the input, by an abort once the input is used up. The
// bus is a stand-in whose write hands the answer to the client: no thread,
// no wait.
// Input: operation byte, two size bytes, then the answers.
// Invariants: the client writes nothing past the caller's buffer (exact
// heap blocks, watched by the sanitizer) and never into the data of a
// download; it reports no more bytes than the answers carried and no
// progress beyond the size; a download sends the caller's bytes in order;
// every transfer ends with 0 or a negative code.
#include <opalio/bus/CANopenBus.h>
#include <opalio/sdo/SDOClient.h>
#include <opalio/sdo/SDOMsg.h>

#include <testsupport/fuzz/FuzzCheck.h>
#include <testsupport/fuzz/QuietLog.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

using namespace Kelvo;

namespace {

typedef std::vector<uint8_t> Bytes;

constexpr uint16_t Index = 0x2000;
constexpr uint8_t Sub = 1;

// Answers every frame the client writes with the next scripted one.
class AnsweringBus : public CCANopenBus {
public:
    TErrCode writeMsg(const CCANMsg& rMsg) override
    {
        Sent.push_back(rMsg);
        CSDOMsg Answer(0x585);
        if (!Answers.empty()) {
            for (unsigned i = 0; i < 8; ++i)
                Answer[i] = Answers.front()[i];
            Answers.pop_front();
            Offered += 7; // at most 7 data bytes per frame (4 when expedited)
        } else {
            Answer.setAbortMsg(Index, Sub, SDO_ABORT_GENERAL);
        }
        if (pClient != nullptr && !(rMsg[0] == 0x80 && Answers.empty()))
            pClient->processRxMsg(Answer);
        return 0;
    }

    CSDOClient* pClient = nullptr;
    std::deque<Bytes> Answers;
    std::vector<CCANMsg> Sent;
    uint32_t Offered = 0;
};

class Progress : public ISdoTransferStatusListener {
public:
    void notifyTransferStatus(uint32_t DataSize, uint32_t BytesTransfered) override
    {
        FUZZ_CHECK(BytesTransfered <= DataSize, "progress stays within the size");
        FUZZ_CHECK(BytesTransfered >= Last || DataSize != Size, "progress never goes back");
        Last = BytesTransfered;
        Size = DataSize;
    }
    uint32_t Last = 0;
    uint32_t Size = 0;
};

// The data bytes of the segments a segmented download sent, in order.
Bytes segmentData(const std::vector<CCANMsg>& Sent)
{
    Bytes Data;
    for (const CCANMsg& m : Sent) {
        const uint8_t Cmd = m[0];
        if ((Cmd >> 5) != 0)
            continue;
        const unsigned n = (Cmd & 0x01) != 0 ? 7u - ((Cmd >> 1) & 0x07u) : 7u;
        for (unsigned i = 0; i < n; ++i)
            Data.push_back(m[1 + i]);
    }
    return Data;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    VxlFuzz::quietLog();
    if (Size < 3)
        return 0;
    const uint8_t Operation = Data[0];
    const uint16_t Length = static_cast<uint16_t>((Data[1] | (Data[2] << 8)) % 1025);
    AnsweringBus Bus;
    for (size_t at = 3; at + 8 <= Size; at += 8)
        Bus.Answers.emplace_back(Data + at, Data + at + 8);
    const uint32_t Answers = static_cast<uint32_t>(Bus.Answers.size());

    CSDOClient Client(5, 50);
    Client.setBus(&Bus);
    Bus.pClient = &Client;
    Progress Listener;
    const bool ConsiderEndian = (Operation & 0x10) != 0;
    TErrCode Result = 0;

    switch (Operation & 0x03) {
    case 0: { // upload into the caller's buffer
        std::unique_ptr<uint8_t[]> Buffer(new uint8_t[Length == 0 ? 1 : Length]);
        Result = Client.readObjDicEntry(Length == 0 ? nullptr : Buffer.get(), Length, Index, Sub, ConsiderEndian,
                                        &Listener);
        break;
    }
    case 1: { // upload into an entry of its own
        CRemoteObjDicEntry Entry(Length, Index, Sub);
        Result = Client.readObjDicEntry(Entry, ConsiderEndian, &Listener);
        if (Result == 0) {
            FUZZ_CHECK(Entry.getDataSize() <= Bus.Offered, "an upload reports no more bytes than it received");
            FUZZ_CHECK(Entry.getDataSize() <= Entry.getBufferSize() || Entry.usesDynamicBuffer(),
                       "the data fits the buffer it is in");
        }
        break;
    }
    default: { // download, block download with bit 0 and 1 set
        Bytes Source(Length);
        for (size_t i = 0; i < Source.size(); ++i)
            Source[i] = static_cast<uint8_t>(i * 7 + 1);
        const Bytes Copy = Source;
        std::unique_ptr<uint8_t[]> Buffer(new uint8_t[Length == 0 ? 1 : Length]);
        std::copy(Source.begin(), Source.end(), Buffer.get());
        if ((Operation & 0x03) == 2)
            Result = Client.writeObjDicEntry(Buffer.get(), Length, Index, Sub, ConsiderEndian, &Listener);
        else
            Result = Client.blockWriteObjDicEntry(Buffer.get(), Length, Index, Sub, ConsiderEndian, &Listener);
        FUZZ_CHECK(std::equal(Copy.begin(), Copy.end(), Buffer.get()), "a download leaves the caller's data alone");
        if ((Operation & 0x03) == 2 && Length > 4) {
            const Bytes Segments = segmentData(Bus.Sent);
            FUZZ_CHECK(Segments.size() <= Copy.size(), "a download sends no more than the caller's bytes");
            FUZZ_CHECK(std::equal(Segments.begin(), Segments.end(), Copy.begin()),
                       "a download sends the caller's bytes in order");
            if (Result == 0)
                FUZZ_CHECK(Segments.size() == Copy.size(), "a completed download sent every byte");
        }
        break;
    }
    }
    FUZZ_CHECK(Result <= 0, "a transfer ends with success or a negative code");
    // Past the answers: one request, the segments of a block that wait for
    // no answer, and an abort of its own.
    FUZZ_CHECK(Bus.Sent.size() <= Answers + CSDOClientBlockTransferHandler::MaxNumberSegmentsPerBlock + 2u,
               "the client stops once the answers are used up");
    Bus.pClient = nullptr;
    return 0;
}
