#include "SdoTestUtil.h"

#include <ScriptedCanController.h>
#include <SimNetwork.h>

#include <kelvo/Crc.h>
#include <opalio/device/IdentityObject.h>
#include <opalio/sdo/SDOClient.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

using namespace Kelvo;
using namespace KelvoTest;

namespace {

typedef std::chrono::steady_clock Clock;

// Client 5 on bus 0, a scripted server for node 5 on bus 1.
class SdoClientTest : public ::testing::Test {
protected:
    void SetUp() override { Net.bus(0).addListener(Client); }
    void peer(ScriptedPeer::tScript Script)
    {
        Peer.reset(new ScriptedPeer(0x605, 0x585, std::move(Script)));
        Net.bus(1).addListener(*Peer);
    }
    std::vector<std::string> requests()
    {
        std::vector<std::string> r;
        for (const CCANMsg& m : Peer->received())
            r.push_back(hexOf(m));
        return r;
    }
    // Waits a little for frames still on their way.
    void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(60)); }
    // The last request the peer received, once the client's abort (which
    // ends a failed transfer) has come.
    std::string lastRequestOnceAborted()
    {
        waitUntil([&] {
            const std::vector<CCANMsg> r = Peer->received();
            return !r.empty() && r.back()[0] == 0x80;
        });
        return hexOf(Peer->received().back());
    }

    SimNetwork Net{2};
    // Answers are awaited for long, however late a loaded machine brings
    // them; a test of silence sets a short time-out.
    CSDOClient Client{5, 2000};
    std::atomic<int> Mode{0}; // read by scripts; outlives the peer
    std::unique_ptr<ScriptedPeer> Peer;
};

// A peer that answers download requests as a well-behaved server would.
ScriptedPeer::Answer downloadServer(const CCANMsg& Req, size_t)
{
    const uint8_t Cmd = Req[0];
    if ((Cmd >> 5) == 1)
        return answer({{0x60, Req[1], Req[2], Req[3]}});
    if ((Cmd >> 5) == 0)
        return answer({{static_cast<uint8_t>(0x20 | (Cmd & 0x10))}});
    return answer({});
}

} // namespace

TEST_F(SdoClientTest, ExpeditedAndSegmentedDownloads)
{
    peer(&downloadServer);
    const uint8_t Data[14] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    EXPECT_EQ(0, Client.writeObjDicEntry(Data, 4, 0x2000, 1, false));
    EXPECT_EQ(0, Client.writeObjDicEntry(Data, 5, 0x2000, 1, false));
    EXPECT_EQ(0, Client.writeObjDicEntry(Data, 14, 0x2000, 1, false));
    EXPECT_EQ((std::vector<std::string>{"23 00 20 01 01 02 03 04", "21 00 20 01 05 00 00 00",
                                        "05 01 02 03 04 05 00 00", "21 00 20 01 0E 00 00 00",
                                        "00 01 02 03 04 05 06 07", "11 08 09 0A 0B 0C 0D 0E"}),
              requests());
}

TEST_F(SdoClientTest, LastSegmentWaitsLongerThanTheOthers)
{
    Mode = 2; // the last segment of the first download
    peer([this](const CCANMsg& Req, size_t n) {
        ScriptedPeer::Answer a = downloadServer(Req, n);
        if (static_cast<int>(n) == Mode)
            a.Delay_ms = Mode == 2 ? 1500 : 2500;
        return a;
    });
    // A second for the other answers leaves room for a loaded machine.
    Client.setSdoTransferTimeout(1000);
    const uint8_t Data[14] = {};
    EXPECT_EQ(0, Client.writeObjDicEntry(Data, 14, 0x2000, 1, false));
    Mode = 4; // the first segment of the next download
    EXPECT_EQ(-1027, Client.writeObjDicEntry(Data, 14, 0x2000, 1, false));
}

TEST_F(SdoClientTest, ServerAbortAndSilence)
{
    peer([](const CCANMsg& Req, size_t n) {
        if (n == 0)
            return answer({{0x80, Req[1], Req[2], Req[3], 0x00, 0x00, 0x02, 0x06}});
        return answer({});
    });
    uint32_t v = 0;
    EXPECT_EQ(-1036, Client.readObjDicEntry(&v, 4, 0x2000, 1, false));
    settle();
    EXPECT_EQ(1u, Peer->received().size());
    Client.setSdoTransferTimeout(200);
    EXPECT_EQ(-1027, Client.readObjDicEntry(&v, 4, 0x1234, 7, false));
    EXPECT_EQ("80 34 12 07 00 00 04 05", lastRequestOnceAborted());
    EXPECT_EQ(3u, Peer->received().size());
}

TEST_F(SdoClientTest, RepeatedToggleInADownload)
{
    peer([](const CCANMsg& Req, size_t) {
        if ((Req[0] >> 5) == 1)
            return answer({{0x60, Req[1], Req[2], Req[3]}});
        return answer({{0x20}});
    });
    const uint8_t Data[20] = {};
    EXPECT_EQ(-1026, Client.writeObjDicEntry(Data, 20, 0x2000, 1, false));
    EXPECT_EQ("80 00 20 01 00 00 03 05", lastRequestOnceAborted());
}

namespace {
uint8_t uploadByte(uint32_t i)
{
    return static_cast<uint8_t>(i * 7 + i / 251);
}

// A server of an object of Size bytes; StopAt: the segment request left
// unanswered (0: none); segments whose number is a multiple of SlowEvery
// are answered after Slow_ms.
ScriptedPeer::Answer largeUpload(const CCANMsg& Req, size_t n, uint32_t Size, size_t StopAt, size_t SlowEvery,
                                 unsigned Slow_ms)
{
    if (Req[0] == 0x40)
        return answer({{0x41, Req[1], Req[2], Req[3], static_cast<uint8_t>(Size), static_cast<uint8_t>(Size >> 8),
                        static_cast<uint8_t>(Size >> 16), 0x00}});
    if (StopAt != 0 && n >= StopAt)
        return answer({});
    const uint32_t Offset = static_cast<uint32_t>(n - 1) * 7;
    const uint32_t Count = std::min<uint32_t>(7, Size - Offset);
    const bool Last = Offset + Count >= Size;
    Bytes Seg(8, 0);
    Seg[0] = static_cast<uint8_t>((Req[0] & 0x10) | ((7 - Count) << 1) | (Last ? 1 : 0));
    for (uint32_t i = 0; i < Count; ++i)
        Seg[1 + i] = uploadByte(Offset + i);
    return answer({Seg}, n % SlowEvery == 0 ? Slow_ms : 0);
}
} // namespace

// Each segment has the response time-out; a long object may take as long
// as it needs in all.
TEST_F(SdoClientTest, LargeSegmentedUploadIsLimitedPerSegmentOnly)
{
    // 2,341 segments, every 200th answered after 400 ms: 4.4 s in all. The
    // 3 s each segment may take leave room for a loaded machine.
    peer([](const CCANMsg& Req, size_t n) { return largeUpload(Req, n, 16384, 0, 200, 400); });
    Client.setSdoTransferTimeout(3000);
    std::vector<uint8_t> Data(16384);
    const auto Start = Clock::now();
    EXPECT_EQ(0, Client.readObjDicEntry(Data.data(), 16384, 0x2000, 1, false));
    // Longer than a budget for the whole transfer would have allowed.
    EXPECT_GE(Clock::now() - Start, std::chrono::milliseconds(4000));
    for (uint32_t i = 0; i < Data.size(); ++i)
        ASSERT_EQ(uploadByte(i), Data[i]) << i;
}

// The segment left unanswered ends the upload after the client's time-out:
// never sooner (every try), and not much later (the quickest try; a loaded
// machine only delays the return).
TEST_F(SdoClientTest, SegmentedUploadFailsWhenOneSegmentIsLate)
{
    constexpr size_t LateSegment = 20;
    struct Script {
        std::mutex Mutex;
        size_t Base = 0;                 // request number of the upload's initiation
        Clock::time_point LastAnswerAt; // before the answer that precedes the late request
        Clock::time_point LateAt;       // the late request came
    };
    const auto State = std::make_shared<Script>();
    peer([State](const CCANMsg& Req, size_t n) {
        std::lock_guard<std::mutex> Guard(State->Mutex);
        if (Req[0] == 0x40)
            State->Base = n;
        if (n - State->Base == LateSegment - 1)
            State->LastAnswerAt = Clock::now();
        if (n - State->Base == LateSegment)
            State->LateAt = Clock::now();
        return largeUpload(Req, n - State->Base, 65535, LateSegment, 1000, 0);
    });
    constexpr int Timeout_ms = 300;
    Client.setSdoTransferTimeout(Timeout_ms);
    std::vector<uint8_t> Data(65535);
    auto Quickest = std::chrono::milliseconds::max();
    int Tries = 0;
    for (int Try = 0; Try < 20 && Quickest >= std::chrono::milliseconds(Timeout_ms + 200); ++Try) {
        {
            std::lock_guard<std::mutex> Guard(State->Mutex);
            State->LastAnswerAt = State->LateAt = Clock::time_point();
        }
        ASSERT_EQ(-1027, Client.readObjDicEntry(Data.data(), 65535, 0x2000, 1, false));
        const auto End = Clock::now();
        std::lock_guard<std::mutex> Guard(State->Mutex);
        // On a loaded machine an earlier answer may itself come after the
        // time-out: that try does not reach the late request and tells
        // nothing. The next one is made.
        if (State->LateAt == Clock::time_point())
            continue;
        ++Tries;
        // The client's wait began after the last answer was on its way.
        EXPECT_GE(End - State->LastAnswerAt, std::chrono::milliseconds(Timeout_ms))
            << std::chrono::duration_cast<std::chrono::milliseconds>(End - State->LastAnswerAt).count() << " ms";
        Quickest =
            std::min(Quickest, std::chrono::duration_cast<std::chrono::milliseconds>(End - State->LateAt));
    }
    ASSERT_GT(Tries, 0) << "no try reached the late request";
    EXPECT_LT(Quickest.count(), Timeout_ms + 200)
        << "ms from the late request to the failed upload, on the quickest try";
    EXPECT_EQ("80 00 20 01 00 00 04 05", lastRequestOnceAborted());
}

// An empty value is never sent as an expedited frame, which means 4 bytes.
TEST_F(SdoClientTest, EmptyValueIsDownloadedAsZeroBytes)
{
    peer(&downloadServer);
    const uint8_t Data[1] = {0x55};
    EXPECT_EQ(0, Client.writeObjDicEntry(Data, 0, 0x2000, 1, false));
    EXPECT_EQ((std::vector<std::string>{"21 00 20 01 00 00 00 00", "0F 00 00 00 00 00 00 00"}), requests());
}

TEST_F(SdoClientTest, AbortRequestStopsASegmentedDownload)
{
    peer([](const CCANMsg& Req, size_t n) {
        ScriptedPeer::Answer a = downloadServer(Req, n);
        a.Delay_ms = 30;
        return a;
    });
    std::vector<uint8_t> Data(140, 0);
    std::thread Aborter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Client.requestSDOTransferAbort();
    });
    EXPECT_EQ(-1025, Client.writeObjDicEntry(Data.data(), 140, 0x2000, 1, false));
    Aborter.join();
    EXPECT_EQ("80 00 20 01 00 00 00 08", lastRequestOnceAborted());
    EXPECT_LT(Peer->received().size(), 21u);
}

// A store or restore waits for its answer with the store time-out and gives
// the client its own time-out back, whether the write succeeds or not.
TEST_F(SdoClientTest, StoreParamPersistentKeepsTheTimeout)
{
    // Answers come later than the client's own time-out allows, well within
    // the store time-out; sub-index 2 is refused.
    peer([](const CCANMsg& Req, size_t n) {
        if (Req[3] == 2)
            return answer({{0x80, Req[1], Req[2], Req[3], 0x00, 0x00, 0x02, 0x06}});
        ScriptedPeer::Answer a = downloadServer(Req, n);
        a.Delay_ms = 600;
        return a;
    });
    constexpr uint32_t Own = 250;
    static_assert(Own * 2 < CSDOClient::TRANSFER_TIMEOUT_STORE, "the store time-out must be the longer");
    Client.setSdoTransferTimeout(Own);

    EXPECT_EQ(0, Client.storeParamPersistent(1));
    EXPECT_EQ("23 10 10 01 73 61 76 65", requests().back());
    EXPECT_EQ(Own, Client.getSdoTransferTimeout());
    EXPECT_EQ(0, Client.restoreDefaultParam(1));
    EXPECT_EQ("23 11 10 01 6C 6F 61 64", requests().back());
    EXPECT_EQ(Own, Client.getSdoTransferTimeout());

    EXPECT_EQ(-1036, Client.storeParamPersistent(2));
    EXPECT_EQ("23 10 10 02 73 61 76 65", requests().back());
    EXPECT_EQ(Own, Client.getSdoTransferTimeout());
    EXPECT_EQ(-1036, Client.restoreDefaultParam(2));
    EXPECT_EQ("23 11 10 02 6C 6F 61 64", requests().back());
    EXPECT_EQ(Own, Client.getSdoTransferTimeout());
}

TEST_F(SdoClientTest, AsynchronousUpload)
{
    peer([this](const CCANMsg& Req, size_t) {
        if (Mode == 1)
            return answer({{0x41, Req[1], Req[2], Req[3], 10}});
        if (Mode == 2)
            return answer({{0x4B, Req[1], Req[2], Req[3], 0x34, 0x12}});
        return answer({});
    });
    CRemoteObjDicEntry Entry(4, 0x2000, 1);
    EXPECT_EQ(-208, Client.getAsyncReadResponse(Entry, 50, false));
    settle();
    EXPECT_TRUE(Peer->received().empty());

    Mode = 1;
    EXPECT_EQ(0, Client.startAsyncObjDicRead(Entry));
    EXPECT_EQ(-201, Client.getAsyncReadResponse(Entry, 5000, false));
    Mode = 2;
    EXPECT_EQ(0, Client.startAsyncObjDicRead(Entry));
    EXPECT_EQ(0, Client.getAsyncReadResponse(Entry, 5000, false));
    EXPECT_EQ(0x1234u, Entry.toUint32());
}

TEST_F(SdoClientTest, StaleAndForeignResponsesAreNotTaken)
{
    peer([this](const CCANMsg& Req, size_t) {
        if (Mode == 0) // three answers to one request
            return answer({{0x43, Req[1], Req[2], Req[3], 1, 0, 0, 0},
                           {0x43, Req[1], Req[2], Req[3], 1, 0, 0, 0},
                           {0x43, Req[1], Req[2], Req[3], 1, 0, 0, 0}});
        if (Mode == 1)
            return answer({{0x43, Req[1], Req[2], Req[3], 2, 0, 0, 0}});
        return answer({{0x43, 0x99, 0x99, 0x01, 3, 0, 0, 0}});
    });
    uint32_t v = 0;
    EXPECT_EQ(0, Client.readObjDicEntry(&v, 4, 0x2000, 1, false));
    EXPECT_EQ(1u, v);
    settle();
    Mode = 1;
    EXPECT_EQ(0, Client.readObjDicEntry(&v, 4, 0x2000, 2, false));
    EXPECT_EQ(2u, v);
    Mode = 2;
    EXPECT_EQ(-1028, Client.readObjDicEntry(&v, 4, 0x2000, 3, false));
    EXPECT_EQ("80 00 20 03 01 00 04 05", lastRequestOnceAborted());
}

// A remote frame on the response identifier is no answer: the transfer
// waits on for the server's data frame, or times out.
TEST(SdoClientFrameKindTest, RemoteFrameIsNoAnswer)
{
    ScriptedCanController Ctrl;
    CCANopenBus Bus;
    Bus.setController(&Ctrl);
    ASSERT_EQ(0, Bus.connectToNetwork(BAUD_KBIT_500));
    CSDOClient Client{5, 300};
    Bus.addListener(Client);
    // An upload answer of 0x2000:1 as a remote frame, then as data.
    CSDOMsg Remote = sdo(0x585, {0x43, 0x00, 0x20, 0x01, 0x77, 0, 0, 0});
    Remote.setRTR(true);
    const CSDOMsg Data = sdo(0x585, {0x43, 0x00, 0x20, 0x01, 0x05, 0, 0, 0});
    // Reads 0x2000:1 and gives the client the frames once the request is out.
    const auto read = [&](std::vector<CCANMsg> Frames, uint32_t& Value) {
        const size_t Before = Ctrl.written().size();
        auto Done = std::async(std::launch::async, [&] { return Client.readObjDicEntry(&Value, 4, 0x2000, 1, false); });
        EXPECT_TRUE(waitUntil([&] { return Ctrl.written().size() > Before; }));
        for (const CCANMsg& Frame : Frames)
            Ctrl.scriptFrame(Frame);
        return Done.get();
    };
    uint32_t Value = 0;
    EXPECT_EQ(-1027, read({Remote}, Value));
    EXPECT_EQ(0u, Value);
    Client.setSdoTransferTimeout(5000); // however late a loaded machine brings the answer
    EXPECT_EQ(0, read({Remote, Data}, Value));
    EXPECT_EQ(5u, Value);
    Bus.removeListener(Client);
    EXPECT_EQ(0, Bus.close());
}

TEST_F(SdoClientTest, CallerBufferTooShort)
{
    peer([this](const CCANMsg& Req, size_t) {
        if (Mode == 1)
            return answer({{0x43, Req[1], Req[2], Req[3], 0xA, 0xB, 0xC, 0xD}});
        if (Mode == 2)
            return answer({{0x42, Req[1], Req[2], Req[3], 0xA, 0xB, 0xC, 0xD}});
        if (Req[0] == 0x40)
            return answer({{0x41, Req[1], Req[2], Req[3], 10}});
        if (Req[0] == 0x60)
            return answer({{0x00, 1, 2, 3, 4, 5, 6, 7}});
        return answer({{0x19, 8, 9, 10}});
    });
    uint8_t Four[6] = {0, 0, 0, 0, 0xEE, 0xEE};
    EXPECT_EQ(-1043, Client.readObjDicEntry(Four, 4, 0x2000, 1, false));
    EXPECT_EQ((Bytes{1, 2, 3, 4, 0xEE, 0xEE}), Bytes(Four, Four + 6));
    uint8_t Two[3] = {0, 0, 0xEE};
    Mode = 1;
    EXPECT_EQ(-1043, Client.readObjDicEntry(Two, 2, 0x2000, 1, false));
    EXPECT_EQ((Bytes{0xA, 0xB, 0xEE}), Bytes(Two, Two + 3));
    Mode = 2;
    EXPECT_EQ(0, Client.readObjDicEntry(Two, 2, 0x2000, 1, false));
    EXPECT_EQ(0xEE, Two[2]);
}

TEST_F(SdoClientTest, IdentityStopsAtTheFirstFailure)
{
    peer([](const CCANMsg& Req, size_t) {
        if (Req[0] == 0x40 && Req[3] <= 2)
            return answer({{0x43, Req[1], Req[2], Req[3], Req[3], 0, 0, 0x10}});
        return answer({});
    });
    CIdentityObject Id;
    EXPECT_EQ(-1027, Client.readIdentity(Id));
    EXPECT_EQ(0x10000001u, Id.vendorId());
    EXPECT_EQ(0x10000002u, Id.productCode());
    EXPECT_EQ(0u, Id.revisionNumber());
    EXPECT_EQ(0u, Id.serialNumber());
    EXPECT_TRUE(Id.isValid());
    EXPECT_FALSE(CIdentityObject(1, 0, 0, 0).isValid());
    EXPECT_FALSE(CIdentityObject().isValid());
}

TEST_F(SdoClientTest, ClientMovesWithItsIdentifiers)
{
    EXPECT_EQ(&Client, Net.bus(0).listener(0x585));
    Client.setDefaultCOBIDs(6);
    EXPECT_EQ(nullptr, Net.bus(0).listener(0x585));
    EXPECT_EQ(&Client, Net.bus(0).listener(0x586));
    EXPECT_EQ(0x606u, Client.cobidClient());
    CSDOClient Unregistered(7, 200);
    Unregistered.setCobidServer(0x5F0);
    EXPECT_EQ(0x5F0u, Unregistered.getCanId());
    EXPECT_EQ(nullptr, Net.bus(0).listener(0x5F0));
    {
        CSDOClient Temporary(9, 200);
        Net.bus(0).addListener(Temporary);
        EXPECT_EQ(&Temporary, Net.bus(0).listener(0x589));
    }
    EXPECT_EQ(nullptr, Net.bus(0).listener(0x589));
}

// ---------------------------------------------------------------------------
// Block download against scripted servers

namespace {
// A block server: block size Size, acknowledging Ack of every block's last
// sequence number when Ack is not 0.
ScriptedPeer::tScript blockServer(uint8_t BlockSize, uint8_t Ack = 0)
{
    return [BlockSize, Ack](const CCANMsg& Req, size_t) {
        if (Req[0] == 0x80) // an abort is never answered
            return answer({});
        if (Req[0] == 0xC6)
            return answer({{0xA4, Req[1], Req[2], Req[3], BlockSize}});
        if ((Req[0] & 0xE1) == 0xC1)
            return answer({{0xA1}});
        const uint8_t Seq = Req[0] & 0x7F;
        if ((Req[0] & 0x80) != 0 || Seq == BlockSize)
            return answer({{0xA2, static_cast<uint8_t>(Ack != 0 ? Ack : Seq), BlockSize}});
        return answer({});
    };
}
} // namespace

TEST_F(SdoClientTest, BlockDownloadOfTwentyBytes)
{
    peer(blockServer(127));
    Bytes Data(20);
    for (uint8_t i = 0; i < 20; ++i)
        Data[i] = i;
    EXPECT_EQ(0, Client.blockWriteObjDicEntry(Data.data(), 20, 0x2005, 0, false, nullptr));
    EXPECT_EQ((std::vector<std::string>{"C6 05 20 00 14 00 00 00", "01 00 01 02 03 04 05 06",
                                        "02 07 08 09 0A 0B 0C 0D", "83 0E 0F 10 11 12 13 00",
                                        "C5 CC AC 00 00 00 00 00"}),
              requests());
}

TEST_F(SdoClientTest, BlockDownloadOfAThousandBytes)
{
    peer(blockServer(127));
    Bytes Data(1000, 0x5A);
    EXPECT_EQ(0, Client.blockWriteObjDicEntry(Data.data(), 1000, 0x2005, 0, false, nullptr));
    const std::vector<CCANMsg> Frames = Peer->received();
    ASSERT_EQ(1u + 127u + 16u + 1u, Frames.size());
    EXPECT_EQ(0x7F, Frames[127][0]);
    EXPECT_EQ(0x90, Frames[143][0]);
    EXPECT_EQ(0x00, Frames[143][7]);
    EXPECT_EQ(0x5A, Frames[143][6]);
    EXPECT_EQ(0xC5, Frames[144][0]);
}

TEST_F(SdoClientTest, BlockDownloadFailures)
{
    peer(blockServer(127, 2));
    Bytes Data(20, 1);
    EXPECT_EQ(-1028, Client.blockWriteObjDicEntry(Data.data(), 20, 0x2005, 0, false, nullptr));
    EXPECT_EQ("80 05 20 00 03 00 04 05", lastRequestOnceAborted());

    peer(blockServer(0));
    EXPECT_EQ(-1029, Client.blockWriteObjDicEntry(Data.data(), 20, 0x2005, 0, false, nullptr));
    EXPECT_EQ("80 05 20 00 02 00 04 05", lastRequestOnceAborted());
}
