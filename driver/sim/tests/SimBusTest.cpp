/*
 * Tests CSimBus on its own. A disconnected bus fails writeData with a data link error that is also
 * logged. Connect and disconnect may be repeated, and shutdown keeps the connection. Communication
 * state requests only write trace lines, and the factory builds a disconnected bus from the
 * BusName property. The static checkConnection names the device when there is no simulated bus.
 */
#include "SimTestSupport.h"

#include <driver/sim/Bus/SimBus.h>

#include <common/Exceptions.h>
#include <testsupport/LogCapture.h>

#include <boost/property_tree/exceptions.hpp>

using namespace Vxl;
using VxlTest::LogCapture;

namespace VxlSimTest {

TEST(SimBus, DisconnectedWriteDataFailsWithDataLinkError)
{
    CSimBus Bus("SimulatedBus");
    LogCapture Log({"ExceptionLogger"});
    try {
        Bus.writeData();
        FAIL() << "no exception";
    } catch (const CDeviceAccessException& e) {
        EXPECT_STREQ("Data link layer error - bus SimulatedBus not connected", e.what());
        // Both failing checks in this file expect error code 515.
        EXPECT_EQ(515, e.getErrorCode());
    }
    // The error is logged under ExceptionLogger as well as raised.
    EXPECT_TRUE(Log.contains("ExceptionLogger", log4cplus::ERROR_LOG_LEVEL,
                             "Exception CDeviceAccessException thrown: Data link layer error - bus SimulatedBus not connected"));
}

TEST(SimBus, ConnectAndDisconnectAreIdempotentAndShutdownKeepsTheState)
{
    CSimBus Bus("SimulatedBus");
    EXPECT_FALSE(Bus.isConnected());
    Bus.connect();
    Bus.connect();
    EXPECT_TRUE(Bus.isConnected());
    EXPECT_NO_THROW(Bus.writeData());
    Bus.shutdown();
    // shutdown leaves the connection as it was.
    EXPECT_TRUE(Bus.isConnected());
    Bus.disconnect();
    Bus.disconnect();
    EXPECT_FALSE(Bus.isConnected());
    EXPECT_THROW(Bus.writeData(), CDeviceAccessException);
}

TEST(SimBus, CommunicationStateRequestsOnlyLog)
{
    CSimBus Bus("SimulatedBus");
    Bus.connect();
    LogCapture Log({"SimLogger"});
    const struct {
        CCommunicationStateRequest::Id Id;
        const char* Name;
    } Cases[] = {{CCommunicationStateRequest::START, "START"},
                 {CCommunicationStateRequest::STOP, "STOP"},
                 {CCommunicationStateRequest::SET_PREOPERATIONAL, "SET_PREOPERATIONAL"},
                 {CCommunicationStateRequest::RESET_DEVICE, "RESET_DEVICE"},
                 {CCommunicationStateRequest::RESET_COMMUNICATION, "RESET_COMMUNICATION"}};
    for (const auto& Case : Cases) {
        Bus.requestCommunicationStateChange(CCommunicationStateRequest(Case.Id));
        EXPECT_TRUE(Log.contains("SimLogger", log4cplus::TRACE_LOG_LEVEL,
                                 std::string("CSimBus SimulatedBus request comm. state ") + Case.Name));
        // A request changes nothing but the log; the bus stays connected.
        EXPECT_TRUE(Bus.isConnected());
    }
    // One trace record per request; the connect made before the capture adds none.
    EXPECT_EQ(5u, Log.records("SimLogger").size());
}

TEST(SimBus, LifecycleTraceLines)
{
    LogCapture Log({"SimLogger"});
    CSimBus Bus("B1");
    Bus.init();
    Bus.connect();
    Bus.disconnect();
    Bus.shutdown();
    const std::vector<std::string> Expected = {"Creating CSimBus with name B1", "CSimBus B1 init", "CSimBus B1 connect",
                                               "CSimBus B1 disconnect", "CSimBus B1 shutdown"};
    // The constructor writes the first line, and each lifecycle call adds exactly one, in call
    // order.
    EXPECT_EQ(Expected, Log.texts("SimLogger"));
}

TEST(SimBus, TypeNamesAndFactory)
{
    CSimBus First("A");
    CSimBus Second("B");
    EXPECT_EQ("Vxl::CSimBus", First.getBusTypeName());
    // Both buses return the same string object, so the type name is shared, not held per bus.
    EXPECT_EQ(&First.getBusTypeName(), &Second.getBusTypeName());

    CSimBusFactory Factory;
    EXPECT_EQ("Vxl::CSimBus", Factory.getTypeName());
    boost::property_tree::ptree Properties;
    Properties.put("BusName", "SimulatedBus");
    std::unique_ptr<IBus> Bus(Factory.createObject(Properties));
    ASSERT_TRUE(Bus);
    EXPECT_EQ("SimulatedBus", Bus->getName());
    EXPECT_FALSE(Bus->isConnected());

    // A tree without BusName makes the factory fail on the missing path.
    EXPECT_THROW(Factory.createObject(boost::property_tree::ptree()), boost::property_tree::ptree_bad_path);
}

TEST(SimBus, CheckWithoutSimulatedBusNamesTheDevice)
{
    try {
        CSimBus::checkConnection(nullptr, "D7");
        FAIL() << "no exception";
    } catch (const CDeviceAccessException& e) {
        EXPECT_STREQ("Data link layer error - device D7 is not on a simulated bus", e.what());
        EXPECT_EQ(515, e.getErrorCode());
    }
}

} // namespace VxlSimTest
