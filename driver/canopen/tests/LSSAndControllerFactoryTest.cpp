// The device model's LSS master over the stack's, and the SocketCAN
// controller factory.
#include <SimNetwork.h>
#include <opalio/tests/SdoTestUtil.h>

#include <common/Exceptions.h>
#include <driver/canopen/Bus/LSSMaster.h>
#include <driver/canopen/CANController/SocketCANControllerFactory.h>

#include <kelvo/ErrorCodes.h>
#include <opalio/controller/socketcan/SocketCanController.h>
#include <opalio/lss/LSSMaster.h>
#include <opalio/lss/LSSMsg.h>

#include <testsupport/LogCapture.h>

#include <boost/property_tree/ptree.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>

using namespace Kelvo;
using namespace KelvoTest;
using VxlTest::LogCapture;

namespace {

// A monotonic clock, so the timeout check is not upset by wall-clock changes.
typedef std::chrono::steady_clock Clock;

// Bus 0: the stack's LSS master wrapped for the device model; bus 1: a
// scripted LSS slave answering by the request's command byte.
class DeviceModelLSSMasterTest : public ::testing::Test {
protected:
    // The master sits on bus 0 and the scripted slave on bus 1 of the simulated network.
    void SetUp() override
    {
        Net.bus(0).addListener(StackLss);
        Net.bus(1).addListener(Slave);
    }
    // Replaces the scripted reply to one command byte; an empty frame list means no reply.
    void answerTo(uint8_t Command, std::vector<Bytes> Frames)
    {
        std::lock_guard<std::mutex> Guard(Mutex);
        Answers[Command] = answer(std::move(Frames));
    }
    // Chooses the reply by the request's first byte; an unscripted command gets an empty answer,
    // which the tests use to provoke timeouts.
    ScriptedPeer::Answer script(const CCANMsg& Msg)
    {
        std::lock_guard<std::mutex> Guard(Mutex);
        const auto Found = Answers.find(Msg[0]);
        return Found != Answers.end() ? Found->second : ScriptedPeer::Answer();
    }

    SimNetwork Net{2};
    Kelvo::CLSSMaster StackLss{&Net.bus(0)};
    // Guards Answers between the test thread and the peer's callback.
    std::mutex Mutex;
    std::map<uint8_t, ScriptedPeer::Answer> Answers;
    // The master's requests are seen arriving with ID 0x7E5, as checked in the first test.
    ScriptedPeer Slave{0x7E5, 0x7E4, [this](const CCANMsg& M, size_t) { return script(M); }};
};

TEST_F(DeviceModelLSSMasterTest, ConfigureNodeIdRaisesTheStacksCode)
{
    Vxl::CLSSMaster Lss(&StackLss);
    EXPECT_EQ(&StackLss, Lss.opalioLSSMaster());
    answerTo(0x11, {{0x11, 0x00}});
    Lss.configureNodeId(5);
    ASSERT_TRUE(waitUntil([&] { return !Slave.received().empty(); }, 30000));
    EXPECT_EQ(0x7E5u, Slave.received().at(0).getID());
    // Command 0x11 followed by the node id 5, padded to eight bytes.
    EXPECT_EQ("11 05 00 00 00 00 00 00", hex(bytesOf(Slave.received().at(0))));

    answerTo(0x11, {{0x11, 0x01}});
    LogCapture Log({"ExceptionLogger"});
    try {
        Lss.configureNodeId(5);
        ADD_FAILURE() << "no error";
    } catch (const Vxl::CDeviceAccessException& E) {
        // A nonzero status byte becomes the stack code -1282; the exception carries 1282 and a
        // text giving the code as hex and decimal with the stack's message.
        EXPECT_EQ(1282, E.getErrorCode());
        EXPECT_EQ(std::string("Error 0x502 (1282d) - ") + ErrorToString(-1282), E.what());
        EXPECT_TRUE(Log.contains("ExceptionLogger", log4cplus::ERROR_LOG_LEVEL,
                                 std::string("Exception Vxl::CDeviceAccessException thrown: ") + E.what()));
    }
    answerTo(0x11, {{0x11, 0x00}});
    // The wrapper recovers after a failure; the next request succeeds.
    EXPECT_NO_THROW(Lss.configureNodeId(6));
}

TEST_F(DeviceModelLSSMasterTest, InquiriesAndIdentification)
{
    Vxl::CLSSMaster Lss(&StackLss);
    answerTo(0x5E, {{0x5E, 0x07}});
    EXPECT_EQ(7, Lss.inquireNodeId());
    answerTo(0x5E, {});
    const auto Start = Clock::now();
    try {
        Lss.inquireNodeId();
        ADD_FAILURE() << "no error";
    } catch (const Vxl::CDeviceAccessException& E) {
        EXPECT_EQ(1281, E.getErrorCode());
    }
    // With no answer, inquireNodeId fails with 1281 only after waiting at least about 190 ms.
    EXPECT_GE(Clock::now() - Start, std::chrono::milliseconds(190));

    EXPECT_FALSE(Lss.identifyNonConfigured());
    answerTo(0x4C, {{0x50}});
    EXPECT_TRUE(Lss.identifyNonConfigured());

    answerTo(0x5A, {{0x5A, 0x9A, 0, 0, 0}});
    answerTo(0x5B, {{0x5B, 0x24, 0x09, 0x03, 0}});
    answerTo(0x5C, {{0x5C, 0x03, 0, 0, 0}});
    answerTo(0x5D, {{0x5D, 77, 0, 0, 0}});
    const CIdentityObject Identity = Lss.inquireLSSAddress();
    EXPECT_EQ(0x9Au, Identity.vendorId());
    // The product code bytes 0x24, 0x09, 0x03, 0x00 are read little-endian as 0x00030924.
    EXPECT_EQ(0x30924u, Identity.productCode());
    EXPECT_EQ(3u, Identity.revisionNumber());
    EXPECT_EQ(77u, Identity.serialNumber());

    LogCapture Log({"ExceptionLogger"});
    EXPECT_THROW(Lss.configureBaudRate(BAUD_KBIT_100), Vxl::CDeviceAccessException); // no CiA index: -22
}

TEST_F(DeviceModelLSSMasterTest, DestroyingTheWrapperLeavesTheStacksMasterWorking)
{
    { Vxl::CLSSMaster Lss(&StackLss); }
    answerTo(0x5E, {{0x5E, 0x09}});
    uint8_t NodeId = 0;
    // The stack's master answers directly, 0 for success and node id 9, after the wrapper is gone.
    EXPECT_EQ(0, StackLss.inquireNodeId(NodeId));
    EXPECT_EQ(9, NodeId);
}

TEST(SocketCANControllerFactoryTest, CreatesClosedControllersOnCan0)
{
    LogCapture Log({"CtorDtorLogger"});
    // Trace level has to be enabled for the constructor and destructor messages to be captured.
    Log.setLevel("CtorDtorLogger", log4cplus::TRACE_LOG_LEVEL);
    {
        Vxl::CSocketCANControllerFactory Factory;
        EXPECT_EQ("Kelvo::CSocketCanController", Factory.getTypeName());
        // Asked twice, the type name is the same.
        EXPECT_EQ("Kelvo::CSocketCanController", Factory.getTypeName());
        boost::property_tree::ptree Ignored;
        // The can7 setting is ignored: both controllers still name can0.
        Ignored.put("CANDevice", "can7");
        std::unique_ptr<ICANController> First(Factory.createObjectImpl(Ignored));
        // Both createObjectImpl and createObject return a new, unopened controller on each call.
        std::unique_ptr<ICANController> Second(Factory.createObject(Ignored));
        ASSERT_NE(nullptr, First);
        ASSERT_NE(nullptr, Second);
        EXPECT_NE(First.get(), Second.get());
        for (ICANController* C : {First.get(), Second.get()}) {
            auto* SocketCan = dynamic_cast<CSocketCanController*>(C);
            ASSERT_NE(nullptr, SocketCan);
            EXPECT_EQ("can0", SocketCan->deviceName());
            EXPECT_FALSE(SocketCan->isOpen());
        }
    }
    // The factory logs its constructor and destructor on CtorDtorLogger, checked after the inner
    // scope has destroyed it.
    EXPECT_TRUE(Log.contains("CtorDtorLogger", log4cplus::TRACE_LOG_LEVEL, "CTOR ICANControllerFactory"));
    EXPECT_TRUE(Log.contains("CtorDtorLogger", log4cplus::TRACE_LOG_LEVEL, "DTOR ICANControllerFactory"));
}

} // namespace
