/*
 * Runs a CSDOClient against a CSDOServer over a two-bus SimNetwork and checks whole transfers:
 * expedited and segmented reads and writes, block downloads, and storing and restoring the
 * dictionary through an in-memory image store. It also checks several threads sharing one client
 * or one server. The fixture's dictionary entries point straight at its own fields, so each test
 * sees the effect of a transfer in plain variables rather than through a second read. The last
 * three tests put a CSDOBridge between a client and a server on separate networks and check which
 * frames it forwards, how it rewrites their identifiers and that a destroyed bridge is not called.
 */
#include "SdoTestUtil.h"

#include <SimNetwork.h>

#include <kelvo/TestClock.h>
#include <opalio/sdo/SDOBridge.h>
#include <opalio/sdo/SDOClient.h>
#include <opalio/sdo/SDOServer.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <thread>

using namespace Kelvo;
using namespace KelvoTest;

namespace {

// Client 5 on bus 0, server 5 on bus 1.
class SdoEndToEndTest : public ::testing::Test {
protected:
    // The dictionary and the serializer are complete before either listener joins a bus.
    void SetUp() override
    {
        // Subindexes 1 to 3 of 0x2000 alias U8, U16 and U32 with their exact sizes, so a
        // successful write shows up in the field at once.
        Server.addObjDicEntry(0x2000, 1, &U8, 1, CO_UNSIGNED8, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
        Server.addObjDicEntry(0x2000, 2, &U16, 2, CO_UNSIGNED16, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
        Server.addObjDicEntry(0x2000, 3, &U32, 4, CO_UNSIGNED32, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
        Server.addObjDicEntry(0x2001, 0, Text, sizeof(Text), CO_VISIBLE_STRING, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
        Server.addObjDicEntry(0x2005, 0, Blob, sizeof(Blob), CO_DOMAIN, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
        // Images is shared between the test and MemoryStorage, so tests can read the kept images,
        // copy one over another and set StoreResult to make storing fail.
        Images = std::make_shared<MemoryStorage::Images>();
        Server.setObjDicSerializer(new CBinaryObjDicSerializer(new MemoryStorage(Images)));
        Net.bus(0).addListener(Client);
        Net.bus(1).addListener(Server);
    }

    // Two buses: the client listens on bus 0 and the server on bus 1.
    SimNetwork Net{2};
    uint8_t U8 = 0;
    uint16_t U16 = 0;
    uint32_t U32 = 0;
    char Text[100] = {};
    uint8_t Blob[1000] = {};
    std::shared_ptr<MemoryStorage::Images> Images;
    // Node 5: in CANopen its requests use identifier 0x605 and its answers 0x585, the identifiers
    // the raw frames below use.
    CSDOServer Server{5};
    CSDOClient Client{5, 2000}; // generous: a loaded machine can hold a round trip for a while
};

} // namespace

TEST_F(SdoEndToEndTest, RoundTrips)
{
    const uint8_t a = 0xA5;
    const uint16_t b = 0xBEEF;
    const uint32_t c = 0xDEADBEEF;
    // Each write's length equals its entry's size (1, 2, 4 bytes), so all three fit one expedited
    // frame; the fields are checked directly before the values are read back.
    EXPECT_EQ(0, Client.writeObjDicEntry(&a, 1, 0x2000, 1, true));
    EXPECT_EQ(0, Client.writeObjDicEntry(&b, 2, 0x2000, 2, true));
    EXPECT_EQ(0, Client.writeObjDicEntry(&c, 4, 0x2000, 3, true));
    EXPECT_EQ(a, U8);
    EXPECT_EQ(b, U16);
    EXPECT_EQ(c, U32);
    uint8_t ra = 0;
    uint16_t rb = 0;
    uint32_t rc = 0;
    EXPECT_EQ(0, Client.readObjDicEntry(&ra, 1, 0x2000, 1, true));
    EXPECT_EQ(0, Client.readObjDicEntry(&rb, 2, 0x2000, 2, true));
    EXPECT_EQ(0, Client.readObjDicEntry(&rc, 4, 0x2000, 3, true));
    EXPECT_EQ(a, ra);
    EXPECT_EQ(b, rb);
    EXPECT_EQ(c, rc);

    // 100 printable bytes (' ' + i % 90 stays between ' ' and 'y') are more than one frame
    // carries, so this write and read go segmented.
    char Out[100];
    for (int i = 0; i < 100; ++i)
        Out[i] = static_cast<char>(' ' + i % 90);
    EXPECT_EQ(0, Client.writeObjDicEntry(Out, 100, 0x2001, 0, false));
    char In[100] = {};
    EXPECT_EQ(0, Client.readObjDicEntry(In, 100, 0x2001, 0, false));
    EXPECT_EQ(0, std::memcmp(Out, In, 100));
    // Index 0x2999 is not in the dictionary; -1036 is the negative of what convAbortToErrCode
    // gives for 0x06020000 in SdoMsgTest.
    EXPECT_EQ(-1036, Client.readObjDicEntry(In, 4, 0x2999, 0, false));
}

TEST_F(SdoEndToEndTest, StoreAndRestoreBySignature)
{
    EXPECT_EQ(0, Client.storeParamPersistent(1));
    ASSERT_EQ(1u, Images->Kept.count(PARAM));
    // Each of the five entries adds its size plus 8 (1+8, 2+8, 4+8, 100+8, 1000+8) on top of 40
    // bytes; adding an entry to the fixture changes this total.
    EXPECT_EQ(40u + 9u + 10u + 12u + 108u + 1008u, Images->Kept[PARAM].size());

    // The PARAM image was taken while U32 was 0, so its copy in DEFAULT_PARAM holds 0 whatever U32
    // is now; restoring must bring U32 from 9 back to 0, and the images must still match
    // afterwards.
    U32 = 7;
    Images->Kept[DEFAULT_PARAM] = Images->Kept[PARAM];
    U32 = 9;
    EXPECT_EQ(0, Client.restoreDefaultParam(1));
    EXPECT_EQ(0u, U32);
    EXPECT_EQ(Images->Kept[PARAM], Images->Kept[DEFAULT_PARAM]);

    // A failing store in the storage reaches the client as -1052.
    Images->StoreResult = -5;
    EXPECT_EQ(-1052, Client.storeParamPersistent(1));
}

TEST_F(SdoEndToEndTest, BlockDownloads)
{
    uint8_t Data[1000];
    for (int i = 0; i < 1000; ++i)
        Data[i] = static_cast<uint8_t>(i * 7);
    // A short block of 20 bytes, then one of 1000 bytes filling Blob exactly.
    EXPECT_EQ(0, Client.blockWriteObjDicEntry(Data, 20, 0x2005, 0, false, nullptr));
    EXPECT_EQ(0, std::memcmp(Blob, Data, 20));
    EXPECT_EQ(0, Client.blockWriteObjDicEntry(Data, 1000, 0x2005, 0, false, nullptr));
    EXPECT_EQ(0, std::memcmp(Blob, Data, 1000));
    EXPECT_EQ(-1035, Client.blockWriteObjDicEntry(Data, 4, 0x1010, 0, false, nullptr));
    // The server serves an expedited request right after.
    uint8_t v = 0;
    EXPECT_EQ(0, Client.readObjDicEntry(&v, 1, 0x2000, 1, false));
}

// A block download and expedited reads through the one client take turns:
// neither takes the other's answers, and the server never sees their
// requests interleaved.
TEST_F(SdoEndToEndTest, BlockDownloadAndReadsOnOneClientTakeTurns)
{
    uint8_t Data[200];
    for (int i = 0; i < 200; ++i)
        Data[i] = static_cast<uint8_t>(i * 3);
    U32 = 0x01020304;
    std::atomic<int> BlockFailures{0};
    // RepeatingThread runs the block download again and again until stop(); rounds() counts the
    // finished ones.
    RepeatingThread Writer([&] {
        if (Client.blockWriteObjDicEntry(Data, sizeof(Data), 0x2005, 0, false, nullptr) != 0)
            ++BlockFailures;
    });
    int ReadFailures = 0;
    // At least 100 reads, and more until the writer has finished 20 downloads, so the two kinds of
    // transfer overlap many times; a read that took a block answer shows up as a value other than
    // 0x01020304.
    for (int i = 0; i < 100 || Writer.rounds() < 20; ++i) {
        uint32_t v = 0;
        if (Client.readObjDicEntry(&v, 4, 0x2000, 3, false) != 0 || v != 0x01020304)
            ++ReadFailures;
        ASSERT_LT(i, 100000) << "the block downloads made no progress";
    }
    Writer.stop();
    EXPECT_EQ(0, ReadFailures);
    EXPECT_EQ(0, BlockFailures.load());
}

TEST_F(SdoEndToEndTest, EmptyDomainGoesBothWaysAsZeroBytes)
{
    // An entry of size 0 over a one-byte buffer holding 0x77: reading reports 0 bytes, and writing
    // 0 bytes leaves that byte untouched.
    uint8_t Empty[1] = {0x77};
    Server.addObjDicEntry(0x2006, 0, Empty, 0, CO_DOMAIN, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
    CRemoteObjDicEntry Entry(4, 0x2006, 0);
    EXPECT_EQ(0, Client.readObjDicEntry(Entry, false));
    EXPECT_EQ(0u, Entry.getDataSize());
    EXPECT_EQ(0, Client.writeObjDicEntry(Empty, 0, 0x2006, 0, false));
    EXPECT_EQ(0x77, Empty[0]);
}

// The server's identifiers change while a client polls it: the bus keeps
// running, and every poll is answered or times out.
TEST_F(SdoEndToEndTest, IdentifierChangesWhileAClientPolls)
{
    // A 50 ms timeout keeps polls made while the server sits on node 6 short; they end in -1027,
    // which convAbortToErrCode gives for 0x05040000, so only other errors count as unclean.
    Client.setSdoTransferTimeout(50);
    std::atomic<bool> Done{false};
    std::atomic<int> Unclean{0};
    auto Poller = std::async(std::launch::async, [&] {
        int Polls = 0;
        // Polls go on until the changer is done and at least 20 have been made.
        while (!Done || Polls < 20) {
            uint32_t v = 0;
            const TErrCode r = Client.readObjDicEntry(&v, 4, 0x2000, 3, false);
            if (r != 0 && r != -1027)
                ++Unclean;
            ++Polls;
        }
    });
    auto Changer = std::async(std::launch::async, [&] {
        // Mostly on node 5, so that most polls reach the server.
        for (int i = 0; i < 1000; ++i) {
            Server.setDefaultCOBIDs(6);
            Server.setDefaultCOBIDs(5);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        Done = true;
    });
    // A hang aborts the process, because the std::async futures' destructors would otherwise wait
    // forever for a stuck thread.
    if (Changer.wait_for(std::chrono::seconds(20)) != std::future_status::ready
        || Poller.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "the bus hung while the server's identifiers changed";
        std::abort();
    }
    EXPECT_EQ(0, Unclean.load());

    // The last polls may still be on their way: the server answers them and
    // the answers reach the client before the value changes and the client
    // reads again, with time enough for a loaded machine.
    HookRecorder ServerSide;
    HookRecorder ClientSide;
    Net.bus(1).setCANRxCallback(tCANMsgCallback(&ServerSide, &HookRecorder::onRx));
    Net.bus(0).setCANRxCallback(tCANMsgCallback(&ClientSide, &HookRecorder::onRx));
    ServerSide.syncRx(Net.controller(0));
    ClientSide.syncRx(Net.controller(1));
    Net.bus(1).setCANRxCallback(tCANMsgCallback());
    Net.bus(0).setCANRxCallback(tCANMsgCallback());
    U32 = 0x1234;
    // The server stays on node 5 from here, so the last read gets the generous timeout back.
    Client.setSdoTransferTimeout(2000);
    uint32_t v = 0;
    EXPECT_EQ(0, Client.readObjDicEntry(&v, 4, 0x2000, 3, false));
    EXPECT_EQ(0x1234u, v);
}

TEST_F(SdoEndToEndTest, BusAndDirectRequestsShareTheServer)
{
    std::atomic<int> Failures{0};
    // The bus writer fills sub 3 with 0 to 199 while the main thread writes and reads sub 2
    // through processRxSdo directly; the last bus write leaves U32 at 199.
    std::thread Writer([&] {
        for (uint32_t i = 0; i < 200; ++i) {
            if (Client.writeObjDicEntry(&i, 4, 0x2000, 3, false) != 0)
                ++Failures;
        }
    });
    for (int i = 0; i < 2000; ++i) {
        const uint8_t v = static_cast<uint8_t>(i);
        CSDOMsg Resp;
        // 0x2B downloads the two bytes v, 0 into 0x2000 sub 2; the 0x40 upload must answer 0x4B,
        // two bytes expedited, with v in byte 4, so the direct calls never get the bus writer's
        // answers.
        EXPECT_EQ(0u, Server.processRxSdo(sdo(0x605, {0x2B, 0x00, 0x20, 0x02, v, 0}), Resp));
        EXPECT_EQ(0u, Server.processRxSdo(sdo(0x605, {0x40, 0x00, 0x20, 0x02}), Resp));
        EXPECT_EQ(0x4B, Resp[0]);
        EXPECT_EQ(v, Resp[4]);
    }
    Writer.join();
    EXPECT_EQ(0, Failures.load());
    EXPECT_EQ(199u, U32);
}

// ---------------------------------------------------------------------------

TEST(SdoBridgeTest, ClientReadsAServerOnAnotherNetwork)
{
    // Client on bus 0 of one network and the bridge's client side on its bus 1; server on bus 1 of
    // the other network and the bridge's server side on its bus 0.
    SimNetwork ClientSide(2);
    SimNetwork ServerSide(2);
    CSDOClient Client(32, 300);
    CSDOServer Server(5);
    ClientSide.bus(0).addListener(Client);
    ServerSide.bus(1).addListener(Server);
    CSDOBridge Bridge;
    Bridge.setClientBus(&ClientSide.bus(1));
    Bridge.setServerBus(&ServerSide.bus(0));
    // Server node 5 joins client node 32, whose requests use 0x620 and answers 0x5A0, as the next
    // test shows.
    Bridge.connect(5, 32);

    uint8_t v = 0;
    // No entries were added to this server, so 0x1010 sub 0 and its value 1 come from what
    // CSDOServer sets up itself.
    EXPECT_EQ(0, Client.readObjDicEntry(&v, 1, 0x1010, 0, false));
    EXPECT_EQ(1, v);
}

TEST(SdoBridgeTest, RewritesIdentifiersAndDropsLateResponses)
{
    CTestClock TestClock;
    SimNetwork ClientSide(2);
    SimNetwork ServerSide(2);
    RecordingListener AtServer(0x605);
    RecordingListener AtClient(0x5A0);
    ServerSide.bus(1).addListener(AtServer);
    ClientSide.bus(0).addListener(AtClient);
    CSDOBridge Bridge;
    Bridge.setClientBus(&ClientSide.bus(1));
    Bridge.setServerBus(&ServerSide.bus(0));
    Bridge.connect(5, 32);

    // 0x621 belongs to node 33, which nothing connects, so only the 0x620 request reaches the
    // server side, rewritten to 0x605.
    ClientSide.bus(1).notifyRecvMsg(sdo(0x621, {0x40, 1, 2, 3}));
    ClientSide.bus(1).notifyRecvMsg(sdo(0x620, {0x40, 1, 2, 3}));
    ASSERT_TRUE(waitUntil([&] { return AtServer.count() == 1; }));
    EXPECT_EQ(0x605u, AtServer.frames()[0].getID());
    EXPECT_EQ(0x40, AtServer.frames()[0][0]);

    // The first response, 999 ticks after the request, is forwarded as 0x5A0; an identical one at
    // 1000 ticks is not, and the 50 ms wait leaves it time to arrive if it were.
    TestClock.advance(999);
    ServerSide.bus(0).notifyRecvMsg(sdo(0x585, {0x4F, 1, 2, 3, 1}));
    ASSERT_TRUE(waitUntil([&] { return AtClient.count() == 1; }));
    EXPECT_EQ(0x5A0u, AtClient.frames()[0].getID());
    TestClock.advance(1);
    ServerSide.bus(0).notifyRecvMsg(sdo(0x585, {0x4F, 1, 2, 3, 1}));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(1u, AtClient.count());
}

TEST(SdoBridgeTest, DisconnectAndDestructionClearTheCallbacks)
{
    SimNetwork Net(2);
    RecordingListener AtServer(0x605);
    Net.bus(1).addListener(AtServer);
    {
        CSDOBridge Bridge;
        Bridge.setClientBus(&Net.bus(0));
        Bridge.setServerBus(&Net.bus(1));
        // After connect(255, 32) the 0x620 request below reaches no server (the count at the end
        // is 0); the bridge is then connected again and destroyed with its callbacks in place.
        Bridge.connect(5, 32);
        Bridge.connect(255, 32);
        Net.bus(0).notifyRecvMsg(sdo(0x620, {0x40}));
        Bridge.connect(5, 32);
    }
    // A destroyed bridge is never called again (ASan would tell).
    Net.bus(0).notifyRecvMsg(sdo(0x620, {0x40}));
    Net.bus(1).notifyRecvMsg(sdo(0x585, {0x40}));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(0u, AtServer.count());
}
