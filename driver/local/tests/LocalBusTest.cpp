/*
 * Tests for CLocalBus and CLocalBusFactory used directly, without a device model. writeData passes
 * only while connected and otherwise throws error 515 and logs it. Each life-cycle call logs a
 * TRACE line to LocalLogger, and only connect and disconnect change isConnected. All buses share
 * one type name object, and the factory takes the bus name from BusName.
 */
#include <driver/local/Bus/LocalBus.h>

#include <common/Exceptions.h>
#include <core/CommunicationStateRequest.h>

#include <testsupport/LogCapture.h>

#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include <memory>

using Vxl::CCommunicationStateRequest;
using Vxl::CLocalBus;
using Vxl::CLocalBusFactory;

namespace {

TEST(LocalBus, WriteDataPassesOnlyWhileConnected)
{
    CLocalBus Bus("LocalBus");
    Bus.connect();
    // While connected, writeData neither throws nor logs.
    EXPECT_NO_THROW(Bus.writeData());

    Bus.disconnect();
    VxlTest::LogCapture Log({"ExceptionLogger"});
    try {
        Bus.writeData();
        FAIL() << "no exception";
    } catch (const Vxl::CDeviceAccessException& e) {
        // 515 is the error code for a bus that is not connected.
        EXPECT_EQ(515, e.getErrorCode());
        EXPECT_STREQ("Data link layer error - bus LocalBus not connected", e.what());
    }
    const auto Records = Log.records("ExceptionLogger");
    // The thrown error is logged to ExceptionLogger at ERROR as its first record.
    ASSERT_FALSE(Records.empty());
    EXPECT_EQ(log4cplus::ERROR_LOG_LEVEL, Records.front().level);
    EXPECT_EQ("Exception CDeviceAccessException thrown: Data link layer error - bus LocalBus not connected",
              Records.front().text);
}

TEST(LocalBus, LifeCycleCallsLogAndOnlyConnectAndDisconnectChangeTheFlag)
{
    VxlTest::LogCapture Log({"LocalLogger"});
    CLocalBus Bus("B1");
    EXPECT_FALSE(Bus.isConnected());
    Bus.init();
    Bus.requestCommunicationStateChange(CCommunicationStateRequest::START);
    // A START request does not connect the bus.
    EXPECT_FALSE(Bus.isConnected());
    Bus.connect();
    EXPECT_TRUE(Bus.isConnected());
    Bus.requestCommunicationStateChange(CCommunicationStateRequest::SET_PREOPERATIONAL);
    Bus.shutdown();
    // shutdown leaves the bus connected.
    EXPECT_TRUE(Bus.isConnected());
    Bus.disconnect();
    EXPECT_FALSE(Bus.isConnected());

    // The constructor's line comes first, then one line per call in call order.
    const std::vector<std::string> Expected = {
        "Creating CLocalBus with name B1",
        "CLocalBus B1 init",
        "CLocalBus B1 request comm. state START",
        "CLocalBus B1 connect",
        "CLocalBus B1 request comm. state SET_PREOPERATIONAL",
        "CLocalBus B1 shutdown",
        "CLocalBus B1 disconnect",
    };
    EXPECT_EQ(Expected, Log.texts("LocalLogger"));
    for (const auto& Record : Log.records("LocalLogger")) {
        EXPECT_EQ(log4cplus::TRACE_LOG_LEVEL, Record.level);
    }
}

TEST(LocalBus, AllLocalBusesShareOneTypeName)
{
    CLocalBus A("A");
    CLocalBus B("B");
    EXPECT_EQ("Vxl::CLocalBus", A.getBusTypeName());
    // Equal addresses show that every instance returns one shared string.
    EXPECT_EQ(&A.getBusTypeName(), &B.getBusTypeName());
}

TEST(LocalBusFactory, CreatesTheBusNamedByBusName)
{
    VxlTest::LogCapture Log({"CtorDtorLogger"});
    {
        CLocalBusFactory Factory;
        EXPECT_EQ("Vxl::CLocalBus", Factory.getTypeName());

        boost::property_tree::ptree Properties;
        Properties.put("BusName", "X");
        std::unique_ptr<Vxl::IBus> Bus(Factory.createObject(Properties));
        ASSERT_TRUE(Bus);
        EXPECT_EQ("X", Bus->getName());
        EXPECT_FALSE(Bus->isConnected());

        // An empty tree lacks BusName, so creation throws ptree_bad_path.
        EXPECT_THROW(Factory.createObject(boost::property_tree::ptree()),
                     boost::property_tree::ptree_bad_path);
    }
    // Leaving the scope destroys the factory, which logs its destructor at TRACE.
    EXPECT_TRUE(Log.contains("CtorDtorLogger", log4cplus::TRACE_LOG_LEVEL, "DTOR CLocalBusFactory"));
}

} // namespace
