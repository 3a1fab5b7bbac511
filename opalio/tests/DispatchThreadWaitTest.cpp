// Blocking waits for a frame, called on the bus's "CAN Dispatch" thread,
// which would have to deliver the frame: each fails at once with -16 and a
// log line, and the bus goes on dispatching.
#include "BusTestUtil.h"

#include <SimNetwork.h>

#include <opalio/device/RemoteDevice.h>
#include <opalio/lss/LSSMaster.h>
#include <opalio/master/NetworkScanList.h>
#include <opalio/objdic/RemoteObjDicEntry.h>
#include <opalio/sdo/SDOClient.h>
#include <opalio/sdo/SDOServer.h>
#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace Kelvo;
using namespace KelvoTest;

namespace {

// Far above the bound of a try: a wait shows as a slow try.
constexpr uint32_t LongTimeout_ms = 10000;

size_t countErrors(const VxlTest::LogCapture& Log, const std::string& Text)
{
    size_t n = 0;
    for (const auto& r : Log.records("DiagLogger"))
        if (r.level == log4cplus::ERROR_LOG_LEVEL && r.text == Text)
            ++n;
    return n;
}

// Bus 0: client 5, remote device 6, an LSS master and the listeners that
// call them on the dispatch thread; bus 1: the servers of nodes 5 and 6.
class DispatchThreadWaitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (CSDOServer* pServer : {&Server5, &Server6}) {
            pServer->addObjDicEntry(0x1000, 0, &DeviceType, 4, CO_UNSIGNED32, IGNORE_ENDIAN, OD_RO, MAP_NO,
                                    nullptr);
            pServer->addObjDicEntry(0x2000, 1, &Value, 4, CO_UNSIGNED32, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
            pServer->addObjDicEntry(0x2001, 0, Text, sizeof(Text), CO_VISIBLE_STRING, IGNORE_ENDIAN, OD_RW, MAP_NO,
                                    nullptr);
            Net.bus(1).addListener(*pServer);
        }
        Net.bus(0).addListener(Client);
        Net.bus(0).addListener(Dev);
        Dev.setSdoTransferTimeout(LongTimeout_ms);
        Lss.setTransferTimeout(static_cast<uint16_t>(LongTimeout_ms));
        Net.bus(0).addListener(Lss);
        Net.bus(0).addListener(Caller);
        Net.bus(0).addListener(Other);
    }

    SimNetwork Net{2};
    uint32_t DeviceType = 0x00020192;
    uint32_t Value = 0x12345678;
    char Text[20] = "nineteen characters";
    CSDOServer Server5{5};
    CSDOServer Server6{6};
    CSDOClient Client{5, LongTimeout_ms};
    CRemoteDevice Dev{6};
    CLSSMaster Lss{&Net.bus(0)};
    DispatchThreadCaller Caller{0x234};
    RecordingListener Other{0x235};
};

} // namespace

// Each blocking transfer or scan, called from a listener, fails at once with
// -16 and its log line while the frame for another listener still comes;
// called on another thread, the same call still works.
TEST_F(DispatchThreadWaitTest, BlockingWaitsOnTheDispatchThreadFailAtOnce)
{
    uint32_t U32 = 0;
    char Buf[20] = {};
    const char Long[20] = "written in segments";
    CNetworkScanList Found;
    auto AsyncRead = [this] {
        CRemoteObjDicEntry Entry(4, 0x2000, 1);
        const TErrCode Started = Client.startAsyncObjDicRead(Entry);
        return Started < 0 ? Started : Client.getAsyncReadResponse(Entry, LongTimeout_ms, false);
    };
    struct Case {
        const char* Name;
        std::function<TErrCode()> Action;
        const char* What; // of the log line
        bool WorksElsewhere; // with an answering peer on another thread
    };
    const Case Cases[] = {
        {"client expedited upload", [&] { return Client.readObjDicEntry(&U32, 4, 0x2000, 1, false); },
         "SDO transfer", true},
        {"client segmented upload", [&] { return Client.readObjDicEntry(Buf, sizeof(Buf), 0x2001, 0, false); },
         "SDO transfer", true},
        {"client expedited download", [&] { return Client.writeObjDicEntry(&Value, 4, 0x2000, 1, false); },
         "SDO transfer", true},
        {"client segmented download", [&] { return Client.writeObjDicEntry(Long, sizeof(Long), 0x2001, 0, false); },
         "SDO transfer", true},
        {"client block download",
         [&] { return Client.blockWriteObjDicEntry(Long, sizeof(Long), 0x2001, 0, false, nullptr); }, "SDO transfer",
         true},
        {"client answer of an asynchronous upload", AsyncRead, "SDO transfer", true},
        {"remote device read", [&] { return Dev.readObjDicEntry(&U32, 4, 0x2000, 1, false); }, "SDO transfer", true},
        {"remote device write", [&] { return Dev.writeObjDicEntry(&Value, 4, 0x2000, 1, false); }, "SDO transfer",
         true},
        {"network scan", [&] { return Net.bus(0).scanNetwork(Found, nullptr, 5, 6, LongTimeout_ms); },
         "SDO transfer by node id", true},
        {"fast network scan", [&] { return Net.bus(0).scanNetworkFast(Found, nullptr, 5, 7, LongTimeout_ms); },
         "Network scan", true},
        {"boot-up detection",
         [&] {
             return Net.bus(0).bootupAndDetectDevices(Found, nullptr, nullptr, false, LongTimeout_ms, LongTimeout_ms);
         },
         "Boot-up detection", false},
        {"LSS inquiry", [&] { uint8_t Id = 0; return Lss.inquireNodeId(Id); }, "LSS transfer", false},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        VxlTest::LogCapture Log({"DiagLogger"});
        Caller.setAction(C.Action);
        const size_t Tries = expectRefusedAtOnceOnTheDispatchThread(Net.bus(1), Caller, Other);
        Caller.setAction(nullptr);
        EXPECT_EQ(Tries, countErrors(Log, refusedOnDispatchLine(C.What)));
        if (C.WorksElsewhere) {
            EXPECT_EQ(0, C.Action());
        }
    }
    EXPECT_EQ(0x12345678u, U32);
    EXPECT_EQ(std::string(Long), std::string(Text));
    EXPECT_NE(nullptr, Found.find(5));
    EXPECT_NE(nullptr, Found.find(6));
}
