// The Dosira 4 pump axis in a configured system: its factory (registration,
// creation on an EPOS4 node, the simulated twin) and a syringe pump on the
// axis, whose EPOS4 double answers on the test hub.
#include <CANopenTestPlugin.h>
#include <ScriptedEposDrive.h>

#include <driver/canopen/Pump/Dosira4Axis.h>
#include <driver/canopen/Pump/Dosira4SimAxis.h>
#include <driver/canopen/RegisterCANopenFactories.h>
#include <driver/sim/RegisterSimFactories.h>

#include <common/Event.h>
#include <common/Exceptions.h>
#include <core/Environment.h>
#include <device/EmergencyEvent.h>
#include <device/RegisterDeviceFactories.h>
#include <device/io/AnalogOutChannel.h>
#include <device/io/DigitalOutChannel.h>
#include <device/pump/SyringePumpWithDrive.h>

#include <opalio/emcy/EmcyMsg.h>
#include <opalio/tests/BusTestUtil.h>

#include <testsupport/LogCapture.h>
#include <testsupport/TempDir.h>

#include <boost/signals2/connection.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

// Shorthand for the environment singleton the tests configure and shut down.
Vxl::CEnvironment* env()
{
    return Vxl::CEnvironment::getInstance();
}

// Two buses: the CANopen bus can_test at 250 kbit on the test CAN controller, matching the hub's
// rate, and SimulatedBus, where the simulated twin goes.
const char* const Buses = "<BusList><Bus><Type>Vxl::COpalioCANopenBus</Type><BusName>can_test</BusName>"
                          "<CANController Type=\"Test::CSimCanController\"/><BaudRateKbit>250</BaudRateKbit></Bus>"
                          "<Bus><Type>Vxl::CSimBus</Type><BusName>SimulatedBus</BusName></Bus></BusList>";

// The pump axis Ax4 on node 5 (1 mm = 1000 position units), its force
// channels on the axis's own analog devices and on simulated digital ones.
std::string pumpAxis(const std::string& Extra = "", const std::string& NodeType = "Kelvo::Epos4::CEpos4Drive")
{
    // Node 5 matches the scripted drive. MaxPosition 60000 is 60 mm, the syringe stroke used
    // below. Extra goes inside the device element; NodeType lets a test put another drive type on
    // the node.
    return "<Device Name=\"Ax4\"><Type>Vxl::CDosira4Axis</Type><Bus>can_test</Bus>"
           "<CANopenDevice NodeId=\"5\">" +
           NodeType +
           "</CANopenDevice>"
           "<PositionUnitsPerRevolution>1000</PositionUnitsPerRevolution><VelocityUnitsPerRPM>1</VelocityUnitsPerRPM>"
           "<RevolutionsPerMeter>1000</RevolutionsPerMeter><MinPosition>0</MinPosition>"
           "<MaxPosition>60000</MaxPosition>"
           "<ForceLimitOutput Max_kN=\"0.48\" Channel=\"Ax4_Threshold\"/><ForceSensor Channel=\"Ax4_Force\"/>"
           "<SafetyStopInput Channel=\"Ax4_SafetyStop\"/><EmergencyStopInput Channel=\"Ax4_EmergencyStop\"/>"
           "<LedOutput Channel=\"Ax4_Led\"/>" +
           Extra + "</Device>";
}

// Supplies the digital devices Ax4_DI and Ax4_DO used by the stop inputs and the LED.
const char* const ForceIo = "<Device Name=\"Ax4_IO\"><Type>Vxl::CSimIoDevice</Type><DigitalInName>Ax4_DI</DigitalInName>"
                            "<DigitalOutName>Ax4_DO</DigitalOutName></Device>";

// The threshold sits on channel 1 of the axis's analog output with factor 0.001, so 0.48 reaches
// the drive as 480, as the dosing test checks. Inputs 0 and 1 of Ax4_DI are safety and emergency
// stop.
const char* const ForceChannels =
    "<ChannelList>"
    "<Channel Name=\"Ax4_Threshold\"><Type>Vxl::CAnalogOutChannel</Type><Device>Ax4AnalogOut</Device>"
    "<ChannelNo>1</ChannelNo><ScalingFactor>0.001</ScalingFactor><ScalingOffset>0</ScalingOffset></Channel>"
    "<Channel Name=\"Ax4_Force\"><Type>Vxl::CAnalogInChannel</Type><Device>Ax4AnalogIn</Device>"
    "<ChannelNo>0</ChannelNo><ScalingFactor>0.001</ScalingFactor><ScalingOffset>0</ScalingOffset></Channel>"
    "<Channel Name=\"Ax4_SafetyStop\"><Type>Vxl::CDigitalInChannel</Type><Device>Ax4_DI</Device>"
    "<ChannelNo>0</ChannelNo></Channel>"
    "<Channel Name=\"Ax4_EmergencyStop\"><Type>Vxl::CDigitalInChannel</Type><Device>Ax4_DI</Device>"
    "<ChannelNo>1</ChannelNo></Channel>"
    "<Channel Name=\"Ax4_Led\"><Type>Vxl::CDigitalOutChannel</Type><Device>Ax4_DO</Device>"
    "<ChannelNo>0</ChannelNo></Channel>"
    "</ChannelList>";

class Dosira4AxisSystemTest : public ::testing::Test {
protected:
    // Shutting down first clears earlier registrations; the test factories hang on
    // registerFactories so the test CAN controller type is known when configure runs. The scripted
    // drive then listens on, and writes to, the hub bus.
    void SetUp() override
    {
        env()->shutdown();
        Vxl::registerDevicePlugin();
        Vxl::registerSimPlugin();
        Vxl::registerCANopenPlugin();
        env()->registerFactories().connect(&VxlTest::registerCANopenTestFactories);
        Drive.setStatusWord(0x0027);
        Peer.bus().addListener(Drive);
        Drive.setBus(&Peer.bus());
    }
    // The environment goes with the bus still connected, as a test that
    // fails half-way leaves it.
    void TearDown() override { env()->shutdown(); }

    // Writes one properties file from the buses, devices and channels and initialises the
    // environment from its Properties.vorlixCAN section; configuration errors reach the caller.
    void configure(const std::string& Devices, const std::string& Channels = "<ChannelList/>")
    {
        const std::string File =
            Dir.write("device_properties.xml", "<Properties><vorlixCAN><Environment/>" + std::string(Buses) +
                                                   "<DeviceList>" + Devices + "</DeviceList>" + Channels +
                                                   "</vorlixCAN></Properties>");
        env()->initializeFromFile(File, "Properties.vorlixCAN");
    }
    template <class T>
    T* device(const std::string& Name)
    {
        // Null when the device under Name is of another type.
        return dynamic_cast<T*>(env()->deviceRegistry().getVal(Name).get());
    }
    // Target positions written to the drive.
    std::vector<int64_t> targets()
    {
        // Keeps only writes to 0x607A, in order; clearWrites resets what this sees.
        std::vector<int64_t> Out;
        for (const auto& W : Drive.writes())
            if (W.Index == 0x607A)
                Out.push_back(W.Value);
        return Out;
    }

    VxlTest::TempDir Dir;
    VxlTest::HubPeerBus Peer{Kelvo::BAUD_KBIT_250};
    // Node 5, the NodeId in pumpAxis, answering as an EPOS4.
    KelvoTest::ScriptedEposDrive Drive{5, KelvoTest::ScriptedEposDrive::Epos4};
};

} // namespace

TEST_F(Dosira4AxisSystemTest, TheFactoryBuildsTheAxisOnAnEpos4NodeOnly)
{
    Vxl::CDosira4AxisFactory Factory;
    EXPECT_EQ("Vxl::CDosira4Axis", Factory.getTypeName());
    EXPECT_STREQ("Vxl::CDosira4SimAxis", Factory.simulatedTypeName());

    {
        VxlTest::LogCapture Registry({"EnvLogger"});
        // Registration order is read from the EnvLogger messages written while the configuration
        // loads.
        configure(pumpAxis());
        // Registered in its place: behind the multi-axis system, before the
        // simulated twin.
        const auto Texts = Registry.texts("EnvLogger");
        // Gives a message's index, or Texts.size() when absent, so the next check proves the axis
        // factory was registered at all.
        const auto position = [&Texts](const std::string& Key) {
            return std::find(Texts.begin(), Texts.end(), "Factory " + Key + " registered in registry") - Texts.begin();
        };
        const auto Own = position("Vxl::CDosira4Axis");
        EXPECT_LT(Own, static_cast<long>(Texts.size()));
        EXPECT_LT(position("Vxl::CMultiAxisSystem"), Own);
        EXPECT_LT(Own, position("Vxl::CDosira4SimAxis"));
        EXPECT_EQ(1, std::count(Texts.begin(), Texts.end(), "Factory Vxl::CDosira4Axis registered in registry"));
    }
    auto* pAxis = device<Vxl::CDosira4Axis>("Ax4");
    ASSERT_NE(nullptr, pAxis);
    EXPECT_NE(nullptr, dynamic_cast<Vxl::CDosira4AxisFactory*>(
                           env()->getDeviceFactoryRegistry().get("Vxl::CDosira4Axis").get()));
    Vxl::IAxisInterface* AsAxis = pAxis;
    EXPECT_EQ(static_cast<Vxl::IDosira4AxisInterface*>(pAxis), dynamic_cast<Vxl::IDosira4AxisInterface*>(AsAxis));
    // Building the axis also registers its own digital output device Ax4DigitalOut.
    EXPECT_NE(nullptr, Vxl::IDigitalOutInterface::NameServer.getObjectOrDefault("Ax4DigitalOut", nullptr));
    EXPECT_DOUBLE_EQ(0.48, pAxis->maxDeviceForce());

    VxlTest::LogCapture Log({"ExceptionLogger"});
    // A plain EPOS drive on the node is refused, and no axis named Ax4 stays registered.
    EXPECT_THROW(configure(pumpAxis("", "Kelvo::Epos::CEposDrive")), Vxl::CConfigurationException);
    EXPECT_EQ(nullptr, Vxl::IAxisInterface::NameServer.getObjectOrDefault("Ax4", nullptr));
}

TEST_F(Dosira4AxisSystemTest, ASimulatedAxisIsTheSimulatedTwinOnTheSimulatedBus)
{
    // With Simulated set, the factory builds the twin on SimulatedBus although the device names
    // can_test.
    configure(pumpAxis("<Simulated>true</Simulated>"));
    auto* pAxis = device<Vxl::CDosira4SimAxis>("Ax4");
    ASSERT_NE(nullptr, pAxis);
    EXPECT_EQ(env()->busRegistry().getVal("SimulatedBus"), pAxis->getBus());
    EXPECT_DOUBLE_EQ(0.48, pAxis->maxDeviceForce());
}

// The road of a dosing request and of a drive emergency.
TEST_F(Dosira4AxisSystemTest, ASyringePumpDosesThroughTheAxisAndHearsTheDriveEmergencies)
{
    configure(pumpAxis() + ForceIo +
                  "<Device Name=\"SP4\"><Type>Vxl::CSyringePump</Type><DriveDevice>Ax4</DriveDevice>"
                  "<Syringe InnerDiameter_mm=\"10\" PistonStroke_mm=\"60\"/></Device>",
              ForceChannels);
    auto* pAxis = device<Vxl::CDosira4Axis>("Ax4");
    auto* pPump = device<Vxl::CSyringePumpWithDrive>("SP4");
    ASSERT_NE(nullptr, pAxis);
    ASSERT_NE(nullptr, pPump);
    // Polarity 1 before connect and 0 afterwards shows that connecting rewrites it.
    Drive.setDigitalInputPolarity(0x0001);
    env()->connect();
    EXPECT_TRUE(pAxis->isForceMonitoringEnabled());
    EXPECT_EQ(0x0000, Drive.digitalInputPolarity());
    EXPECT_TRUE(Vxl::CDigitalOutChannel::NameServer.getObject("Ax4_Led")->isOn());
    EXPECT_DOUBLE_EQ(0.48, Vxl::CAnalogOutChannel::NameServer.getObject("Ax4_Threshold")->getOutputValue());
    EXPECT_EQ(480, Drive.epos4AnalogOut(1)) << "threshold in mV on analog output 2";

    // A tenth of the syringe: 6 mm forward.
    Drive.clearWrites();
    // A tenth of the 60 mm stroke gives one target near 6000 units; the tolerance of 1 allows for
    // rounding.
    pPump->pumpVolume(pPump->maximumVolume() / 10, pPump->maximumFlow() / 10);
    ASSERT_EQ(1u, targets().size());
    EXPECT_NEAR(6000, targets()[0], 1);
    Drive.completeMove();

    // With monitoring off the axis refuses to draw the piston back.
    pAxis->enableForceMonitoring(false);
    Drive.clearWrites();
    VxlTest::LogCapture Log({"ExceptionLogger"});
    try {
        // A negative volume draws the piston back; it is refused before any target reaches the
        // drive.
        pPump->pumpVolume(-pPump->maximumVolume() / 20, pPump->maximumFlow() / 10);
        ADD_FAILURE() << "piston drawn back";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ("Force monitoring disabled for Ax4 - moving axis in positive direction is therefore now allowed.",
                     e.what());
    }
    EXPECT_TRUE(targets().empty());

    // The handler and the test both touch Seen, so every access holds Mutex while the test polls.
    std::mutex Mutex;
    std::vector<std::pair<uint16_t, Vxl::IDeviceInterface*>> Seen;
    // Declared after Seen and Mutex, the scoped connection is destroyed first, so the handler is
    // disconnected before they go.
    boost::signals2::scoped_connection Listener =
        pPump->emergencyOccurred().connect([&](const Kelvo::CEmcyMsg& Msg, Vxl::IDeviceInterface* pSender) {
            std::lock_guard<std::mutex> Guard(Mutex);
            Seen.emplace_back(Msg.emergencyErrorCode(), pSender);
        });
    // ID 0x85 is the CANopen emergency base 0x80 plus node 5; the pump reports the axis, not
    // itself, as sender.
    Kelvo::CEmcyMsg Emcy(0x8611, Kelvo::ERR_REG_GENERIC_ERR, 0);
    Emcy.setID(0x85);
    ASSERT_EQ(0, Peer.bus().writeMsg(Emcy));
    ASSERT_TRUE(KelvoTest::waitUntil([&] {
        std::lock_guard<std::mutex> Guard(Mutex);
        return !Seen.empty();
    }, 30000));
    {
        std::lock_guard<std::mutex> Guard(Mutex);
        EXPECT_EQ(0x8611, Seen[0].first);
        EXPECT_EQ(static_cast<Vxl::IDeviceInterface*>(pAxis), Seen[0].second);
    }
    // The bus makes an environment event of it as well.
    std::shared_ptr<Vxl::CEvent> Event;
    // Each poll drains the queue, keeping the last emergency event and dropping all others.
    EXPECT_TRUE(KelvoTest::waitUntil([&] {
        std::shared_ptr<Vxl::CEvent> Next;
        while (env()->readEventQueue(Next))
            if (std::dynamic_pointer_cast<Vxl::CEmergencyEvent>(Next))
                Event = Next;
        return Event != nullptr;
    }, 30000));
    ASSERT_NE(nullptr, Event);
    // The event carries the emergency code as its first data value and the axis as sender.
    EXPECT_EQ(0x8611u, Event->getData1());
    EXPECT_EQ(static_cast<const Vxl::INamedObject*>(pAxis), Event->getSender());
}
