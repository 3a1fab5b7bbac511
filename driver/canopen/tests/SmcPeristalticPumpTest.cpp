// The peristaltic pump on an SMC stepper axis: over a drive proxy on the
// drive double (node 5, pre-operational: every access is an SDO transfer),
// and configured and connected through the environment with the double as
// node 7 of the bus can_test.
#include "CiA401TestSupport.h"
#include "DriveAxisFixture.h"

#include <common/Exceptions.h>
#include <common/SiUnits.h>
#include <device/RegisterDeviceFactories.h>
#include <device/axis/AxisSiUnits.h>
#include <device/pump/IPumpInterface.h>
#include <device/pump/PeristalticPump.h>
#include <device/pump/PumpSiUnits.h>
#include <driver/canopen/Axis/SmcAxis.h>
#include <driver/canopen/Pump/SmcPeristalticPump.h>
#include <driver/sim/Axis/SimAxis.h>

#include <opalio/driver/ds402/SmcDrive.h>

#include <testsupport/LogCapture.h>

#include <boost/property_tree/exceptions.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

using AxisTest::config;
using Vxl::SiUnits::CUnit;
namespace SiUnits = Vxl::SiUnits;

namespace {

// Fixture for one SMC pump over the drive double. pump() builds the axis and the pump, and
// connectedPump() also connects them, so each test chooses how far the setup goes.
class SmcPeristalticPumpTest : public AxisTest::DriveAxisFixture {
protected:
    void TearDown() override
    {
        // The pump was given a pointer to the axis S, so it is destroyed before the fixture's own
        // teardown runs.
        Pump.reset();
        DriveAxisFixture::TearDown();
    }
    // Axis S on an SMC drive with 60 position units per revolution and one
    // velocity unit per rpm, and the pump PP1 on it with a tube of 1 ml per
    // revolution, volumes in ml and flows in ml/s.
    Vxl::CSmcPeristalticPump& pump()
    {
        // Each call makes a new axis named S, and a second call in one test would also replace the
        // pump held in Pump.
        Vxl::CSmcAxis& S = make<Vxl::CSmcAxis, Kelvo::Nanotec::CSmcDrive>("", "S");
        S.setProperties(config("<PositionUnitsPerRevolution>60</PositionUnitsPerRevolution>"
                               "<VelocityUnitsPerRPM>1</VelocityUnitsPerRPM>"));
        // The fixture owns the pump and destroys it in TearDown.
        Pump.reset(new Vxl::CSmcPeristalticPump(&S, "PP1"));
        Pump->siUnits()->setVolumeUnit(CUnit(SiUnits::MILLI, SiUnits::LITRES, SiUnits::PER_SECOND));
        Pump->siUnits()->setFlowUnit(CUnit(SiUnits::MILLI, SiUnits::LITRES, SiUnits::PER_SECOND));
        return *Pump;
    }
    // Connects with the ramps 0x6048 = (3000, 2) and 0x6049 = (3000, 3).
    Vxl::CSmcPeristalticPump& connectedPump()
    {
        // Acceleration 3000 over 2 and deceleration 3000 over 3 give the pump the ramps 1500 and
        // 1000. The later tests expect these values to survive failed connections.
        Drive.setVlAccelerationRamp(3000, 2);
        Drive.setVlDecelerationRamp(3000, 3);
        Vxl::CSmcPeristalticPump& P = pump();
        P.connectToDevice();
        // Clearing the writes leaves last() and writes() showing only what the test itself causes
        // after connecting.
        Drive.clearWrites();
        return P;
    }

    std::unique_ptr<Vxl::CSmcPeristalticPump> Pump;
};

} // namespace

TEST_F(SmcPeristalticPumpTest, TheDriveAxisRunsInRevolutionsPerSecond)
{
    Vxl::CSmcPeristalticPump& P = pump();
    const Vxl::CAxisSiUnits* Units = P.drive()->siUnits();
    EXPECT_EQ(CUnit(SiUnits::UNIT, SiUnits::REVOLUTIONS, SiUnits::PER_SECOND), Units->velocityUnit());
    EXPECT_EQ(CUnit(SiUnits::UNIT, SiUnits::REVOLUTIONS, SiUnits::PER_SECOND2), Units->accelerationUnit());
    EXPECT_DOUBLE_EQ(800.0, Units->devAccelUnitsPerRevPerSquareSecond());
    EXPECT_DOUBLE_EQ(800.0, Units->toDeviceAccelerationUnit(1.0));
    EXPECT_DOUBLE_EQ(60.0, Units->toDeviceVelocityUnit(1.0)) << "1 rev/s is 60 rpm";
    // Constructing the pump registers it with the pump name server under its name.
    EXPECT_EQ(&P, Vxl::IPumpInterface::NameServer.getObject("PP1"));
    // The ramps stay 0 until a connection reads them from the drive.
    EXPECT_EQ(0.0, P.acceleration());
    EXPECT_EQ(0.0, P.deceleration());
}

TEST_F(SmcPeristalticPumpTest, ConnectReadsTheVelocityRampsAndHomesOnTheCurrentPosition)
{
    // A non-zero position lets the wait below observe the homing setting the counter to 0.
    Drive.setActualPosition(1234);
    Drive.setVlAccelerationRamp(3000, 2);
    Drive.setVlDecelerationRamp(3000, 3);
    Vxl::CSmcPeristalticPump& P = pump();
    P.connectToDevice();
    // Each ramp is speed over time: 3000 / 2 = 1500 and 3000 / 3 = 1000.
    EXPECT_DOUBLE_EQ(1500.0, P.acceleration());
    EXPECT_DOUBLE_EQ(1000.0, P.deceleration());
    EXPECT_EQ("35", last(0x6098)) << "homing on the current position";
    // Modes of operation 0x6060 set to 6 selects the CiA 402 homing mode, so the homing is started
    // and not only configured.
    EXPECT_EQ("6", last(0x6060));
    // The counter reaches 0 asynchronously, so the test waits up to 30000 ms for it.
    EXPECT_TRUE(KelvoTest::waitUntil([&] { return Drive.actualPosition() == 0; }, 30000));

    // The ramps are read again on every connection.
    Drive.setVlAccelerationRamp(500, 1);
    // 7 over 2 comes back as 3.5, so the division is not an integer one.
    Drive.setVlDecelerationRamp(7, 2);
    P.connectToDevice();
    EXPECT_DOUBLE_EQ(500.0, P.acceleration());
    EXPECT_DOUBLE_EQ(3.5, P.deceleration());
}

TEST_F(SmcPeristalticPumpTest, ARefusedHomingStillConnects)
{
    Drive.setVlAccelerationRamp(3000, 2);
    Drive.setVlDecelerationRamp(3000, 3);
    Vxl::CSmcPeristalticPump& P = pump();
    VxlTest::LogCapture Log({"ExceptionLogger"});
    // The next write to the homing method 0x6098 is aborted with an SDO abort code.
    Drive.refuseNextWrite(0x6098, 0, 0x06090030);
    // The refusal does not fail the connection, and the ramps read during it are kept.
    EXPECT_NO_THROW(P.connectToDevice());
    EXPECT_DOUBLE_EQ(1500.0, P.acceleration());
    EXPECT_NE(35, Drive.homingMethod()) << "the homing was refused";
}

TEST_F(SmcPeristalticPumpTest, AnInvalidRampLeavesBothRampsAsTheyWere)
{
    Vxl::CSmcPeristalticPump& P = connectedPump();
    VxlTest::LogCapture Log({"ExceptionLogger"});
    struct Case {
        uint32_t AccelerationSpeed;
        uint16_t AccelerationTime;
        uint32_t DecelerationSpeed;
        uint16_t DecelerationTime;
    };
    // In the first case the acceleration time is 0, and in the second the deceleration time is 0.
    // In the second case the acceleration 6000 / 3 = 2000 would be valid, yet 1500 stays, so a
    // valid ramp is not taken when its partner is invalid.
    for (const Case& C : {Case{6000, 0, 3000, 3}, Case{6000, 3, 3000, 0}}) {
        Drive.setVlAccelerationRamp(C.AccelerationSpeed, C.AccelerationTime);
        Drive.setVlDecelerationRamp(C.DecelerationSpeed, C.DecelerationTime);
        // Cleared for each case, so last(0x6098) reflects only this connection attempt.
        Drive.clearWrites();
        EXPECT_EQ("Invalid velocity-mode ramp of drive S", errorOf<Vxl::CDeviceAccessException>([&] {
                      P.connectToDevice();
                  }));
        EXPECT_DOUBLE_EQ(1500.0, P.acceleration());
        EXPECT_DOUBLE_EQ(1000.0, P.deceleration());
        // The failure ends the connection before the homing method is written.
        EXPECT_EQ("none", last(0x6098)) << "no homing after the failure";
    }
    // The exception is also logged at error level with its type name.
    EXPECT_TRUE(Log.contains("ExceptionLogger", log4cplus::ERROR_LOG_LEVEL,
                             "Exception Vxl::CDeviceAccessException thrown: Invalid velocity-mode ramp of drive S"));
}

TEST_F(SmcPeristalticPumpTest, AFailedReadKeepsTheRampsReadBeforeIt)
{
    Vxl::CSmcPeristalticPump& P = connectedPump();
    VxlTest::LogCapture Log({"ExceptionLogger"});
    // This acceleration of 900 / 1 is read before the deceleration read at 0x6049 subindex 2 is
    // refused.
    Drive.setVlAccelerationRamp(900, 1);
    Drive.refuseReads(0x6049, 2, 0x06020000);
    EXPECT_THROW(P.connectToDevice(), Vxl::CSdoTransferException);
    // Unlike an invalid ramp, a failed read keeps the acceleration already read, so 900 replaces
    // 1500 while the deceleration stays at 1000.
    EXPECT_DOUBLE_EQ(900.0, P.acceleration());
    EXPECT_DOUBLE_EQ(1000.0, P.deceleration());
    EXPECT_EQ("none", last(0x6098));

    Drive.refuseReads(0x6049, 2, 0);
    // Now the first read, 0x6048 subindex 1, fails, so the new 100 never arrives and 900 stays.
    Drive.refuseReads(0x6048, 1, 0x06020000);
    Drive.setVlAccelerationRamp(100, 1);
    EXPECT_THROW(P.connectToDevice(), Vxl::CSdoTransferException);
    EXPECT_DOUBLE_EQ(900.0, P.acceleration());
}

TEST_F(SmcPeristalticPumpTest, ADriveThatIsNoSmcAxisIsRefusedAtConnection)
{
    VxlTest::LogCapture Log({"ExceptionLogger"});
    // A CiA 402 axis on a drive of another make.
    Vxl::CAxisCANopenDS402& X = axis();
    // The drive's type is checked at connection, not at construction.
    Vxl::CSmcPeristalticPump OnGeneric(&X, "PP2");
    EXPECT_EQ("PP2 caused exception: drive X is no axis on an SMC drive",
              errorOf<Vxl::CConfigurationException>([&] { OnGeneric.connectToDevice(); }));
    // Nothing is written to the drive, so the check comes before any access.
    EXPECT_EQ(AxisTest::Strings(), writes());
    EXPECT_TRUE(Log.contains("ExceptionLogger", log4cplus::ERROR_LOG_LEVEL,
                             "Exception CConfigurationException thrown: PP2 caused exception: drive X is no axis on an "
                             "SMC drive"));

    // An axis that is no CiA 402 axis at all.
    Vxl::CSimAxis Sim("Y");
    Vxl::CSmcPeristalticPump OnSim(&Sim, "PP3");
    EXPECT_EQ("PP3 caused exception: drive Y is no axis on an SMC drive",
              errorOf<Vxl::CConfigurationException>([&] { OnSim.connectToDevice(); }));
    // The failed connection leaves the ramps at 0.
    EXPECT_EQ(0.0, OnSim.acceleration());
}

TEST_F(SmcPeristalticPumpTest, TheDosageLastsTheTrapezoidalProfileLessTheLeadTime)
{
    // The ramps 1500 and 1000 feed the profiles below. The first profile totals 1.5 s, and the
    // expected 1380 ms implies a lead time of 120 ms taken off it; in the second, 0.1 s less 120
    // ms is negative.
    Vxl::CSmcPeristalticPump& P = connectedPump();
    // 10 ml at 10 ml/s: 600 position units at 600 rpm, ramps 1500 and 1000:
    // 0.2 s + 1 s + 0.3 s.
    EXPECT_DOUBLE_EQ(1380.0, P.calcDosageDurationMsecs(10.0, 10.0));
    // Backwards the profile is the same.
    EXPECT_DOUBLE_EQ(1380.0, P.calcDosageDurationMsecs(-10.0, 10.0));
    // A negative volume together with a negative flow gives the same duration, so only the
    // magnitudes count.
    EXPECT_DOUBLE_EQ(1380.0, P.calcDosageDurationMsecs(-10.0, -10.0));
    // 0.05 ml at 1 ml/s: 3 units at 60 rpm, 0.02 s + 0.05 s + 0.03 s = 0.1 s,
    // shorter than the lead time: nothing is dosed.
    EXPECT_EQ(0.0, P.calcDosageDurationMsecs(0.05, 1.0));
    // The pump's units count: 10 ml/s are 600 ml/min.
    P.siUnits()->setFlowUnit(CUnit(SiUnits::MILLI, SiUnits::LITRES, SiUnits::PER_MINUTE));
    // The flow is converted from the pump's flow unit before the profile is computed, so 600
    // ml/min gives the same 1380 ms as 10 ml/s.
    EXPECT_DOUBLE_EQ(1380.0, P.calcDosageDurationMsecs(10.0, 600.0));
}

TEST_F(SmcPeristalticPumpTest, ADosageWithoutRampsOrFlowHasNoDuration)
{
    // Without a connection both ramps are 0, so the ramp terms of the profile are not finite.
    Vxl::CSmcPeristalticPump& P = pump();
    VxlTest::LogCapture Log({"ExceptionLogger"});
    // Before the first connection both ramps are 0.
    try {
        P.calcDosageDurationMsecs(10.0, 10.0);
        ADD_FAILURE() << "a duration without ramps";
    } catch (const Vxl::COutOfRangeException& e) {
        EXPECT_EQ(0.0, e.minimum());
        // The allowed range runs from 0 to 2147483647 ms, the largest 32-bit signed integer.
        EXPECT_EQ(2147483647.0, e.maximum());
        EXPECT_FALSE(std::isfinite(e.value()));
        // The message starts with this text, and more may follow it.
        EXPECT_EQ(0u, std::string(e.what()).find("Dosage duration of pump PP1 out of range."));
    }
    // The exception is logged as it is thrown, even though the caller catches it.
    EXPECT_TRUE(Log.containsFragment("ExceptionLogger", "Exception COutOfRangeException"));
    EXPECT_TRUE(Log.containsFragment("ExceptionLogger", "Dosage duration of pump PP1 out of range."));

    Drive.setVlAccelerationRamp(3000, 2);
    Drive.setVlDecelerationRamp(3000, 3);
    P.connectToDevice();
    // A zero flow and a NaN volume are refused in the same way.
    EXPECT_THROW(P.calcDosageDurationMsecs(10.0, 0.0), Vxl::COutOfRangeException);
    EXPECT_THROW(P.calcDosageDurationMsecs(std::numeric_limits<double>::quiet_NaN(), 1.0),
                 Vxl::COutOfRangeException);
    // A drive whose ramp is 0 gives no duration either.
    Drive.setVlAccelerationRamp(0, 1);
    // An acceleration speed of 0 over 1 s gives an acceleration ramp of 0 on this connection.
    P.connectToDevice();
    EXPECT_THROW(P.calcDosageDurationMsecs(10.0, 10.0), Vxl::COutOfRangeException);
}

// ---------------------------------------------------------------------------
// The factory, through the environment's configuration reading.

namespace {

// Builds the device entry for an SMC axis on the given node, with the same units as the fixture's
// axis S, and appends Extra to its properties.
std::string smcAxis(const std::string& Name, int NodeId, const std::string& Extra = "")
{
    return VxlTest::ds401Device(Name, "Vxl::CSmcAxis", NodeId,
                                "<PositionUnitsPerRevolution>60</PositionUnitsPerRevolution>"
                                "<VelocityUnitsPerRPM>1</VelocityUnitsPerRPM>" +
                                    Extra,
                                "Kelvo::Nanotec::CSmcDrive");
}

// Builds a pump entry whose DriveDevice element names the axis. Extra is placed inside the Device
// element.
std::string smcPump(const std::string& Name, const std::string& Drive, const std::string& Extra = "")
{
    return "<Device Name=\"" + Name + "\"><Type>Vxl::CSmcPeristalticPump</Type><DriveDevice>" + Drive +
           "</DriveDevice>" + Extra + "</Device>";
}

// The drive double as node 7 on the peer side of the bus can_test.
class SmcPeristalticPumpFactoryTest : public VxlTest::CiA401Fixture {
protected:
    // Registering the device plugin makes the SMC factories available to configure(). The double
    // reports status word 0x0027 and listens on the peer bus, so it answers as node 7.
    void SetUp() override
    {
        CiA401Fixture::SetUp();
        Vxl::registerDevicePlugin();
        Drive.setStatusWord(0x0027);
        Peer.bus().addListener(Drive);
    }
    void TearDown() override
    {
        // The listener is removed only after the fixture's teardown, so the double stays on the
        // bus throughout that teardown.
        CiA401Fixture::TearDown();
        Peer.bus().removeListener(Drive);
    }
    // Returns the raw pointer held by the environment's registry entry for Name.
    Vxl::IDeviceInterface* device(const std::string& Name)
    {
        return VxlTest::env()->deviceRegistry().get(Name).get();
    }
    // Returns the message of the E thrown while configuring Devices.
    template <class E>
    std::string configureError(const std::string& Devices)
    {
        return errorOf<E>([&] { configure(Devices); });
    }

    // Node 7 matches the node given to smcAxis in the tests below.
    KelvoTest::ScriptedDs402Drive Drive{7};
};

} // namespace

TEST_F(SmcPeristalticPumpFactoryTest, TheFactoryIsRegisteredBehindTheSmcAxis)
{
    VxlTest::LogCapture Log({"EnvLogger"});
    // Configuring with no devices still registers the factories and logs each registration in
    // order.
    configure("");
    const auto Factory = VxlTest::env()->getDeviceFactoryRegistry().get("Vxl::CSmcPeristalticPump");
    EXPECT_EQ("Vxl::CSmcPeristalticPump", Factory->getTypeName());
    // The SMC pump factory is a peristaltic pump factory whose simulated counterpart is the
    // generic pump.
    auto* Abstract = dynamic_cast<Vxl::CAbstractPeristalticPumpFactory*>(Factory.get());
    ASSERT_NE(nullptr, Abstract);
    EXPECT_STREQ("Vxl::CPeristalticPump", Abstract->simulatedTypeName());

    std::vector<std::string> Order;
    // Only the SMC and Elmo factory lines are kept, so the check pins the relative order of these
    // three registrations.
    for (const std::string& Text : Log.texts("EnvLogger"))
        if (Text.find("Factory Vxl::CSmc") == 0 || Text.find("Factory Vxl::CElmoAxis") == 0)
            Order.push_back(Text);
    EXPECT_EQ((std::vector<std::string>{"Factory Vxl::CSmcAxis registered in registry",
                                        "Factory Vxl::CSmcPeristalticPump registered in registry",
                                        "Factory Vxl::CElmoAxis registered in registry"}),
              Order);
}

TEST_F(SmcPeristalticPumpFactoryTest, ThePumpIsBuiltOnTheNamedAxisAndOwnsNoNode)
{
    configure(smcAxis("S", 7) + smcPump("PP1", "S"));
    // device() returns the generic interface, and the cast proves that the factory built the SMC
    // type.
    auto* Pump = dynamic_cast<Vxl::CSmcPeristalticPump*>(device("PP1"));
    ASSERT_NE(nullptr, Pump);
    EXPECT_EQ("PP1", Pump->getName());
    EXPECT_EQ(dynamic_cast<Vxl::IAxisInterface*>(device("S")), Pump->drive());
    EXPECT_EQ(Pump, Vxl::IPumpInterface::NameServer.getObject("PP1"));
    EXPECT_EQ(Vxl::SiUnits::CUnit(Vxl::SiUnits::UNIT, Vxl::SiUnits::REVOLUTIONS, Vxl::SiUnits::PER_SECOND),
              Pump->drive()->siUnits()->velocityUnit());
    std::vector<uint8_t> Nodes;
    // CANopen node IDs run from 1 to 127, so this loop scans every possible node.
    for (int Id = 1; Id <= 127; ++Id)
        if (bus()->isNodeIdRegistered(static_cast<uint8_t>(Id)))
            Nodes.push_back(static_cast<uint8_t>(Id));
    EXPECT_EQ(std::vector<uint8_t>{7}, Nodes) << "the axis's node only";
}

TEST_F(SmcPeristalticPumpFactoryTest, TheDriveMustBeConfiguredFirst)
{
    VxlTest::LogCapture Log({"ExceptionLogger"});
    // Devices are configured in the order listed, so a pump named before its axis finds no S on
    // the name server.
    const std::string Error = configureError<Vxl::CConfigurationException>(smcPump("PP1", "S") + smcAxis("S", 7));
    EXPECT_EQ(0u, Error.find("Object S is not registered on this name server 0x")) << Error;
    // The failed pump is not left registered.
    EXPECT_EQ(nullptr, Vxl::IPumpInterface::NameServer.getObjectOrDefault("PP1", nullptr));

    // A pump without a DriveDevice element fails in the property tree lookup.
    EXPECT_NE("no error", configureError<boost::property_tree::ptree_bad_path>(
                              smcAxis("S", 7) + "<Device Name=\"PP1\"><Type>Vxl::CSmcPeristalticPump</Type></Device>"));
    EXPECT_EQ(nullptr, Vxl::IPumpInterface::NameServer.getObjectOrDefault("PP1", nullptr));
}

TEST_F(SmcPeristalticPumpFactoryTest, ASimulatedPumpIsTheGenericPeristalticPump)
{
    // With both entries simulated, the pump factory builds the generic pump on a simulated axis.
    configure(smcAxis("S", 7, "<Simulated>true</Simulated>") + smcPump("PP1", "S", "<Simulated>true</Simulated>"));
    Vxl::IDeviceInterface* Pump = device("PP1");
    ASSERT_NE(nullptr, Pump);
    EXPECT_EQ(typeid(Vxl::CPeristalticPump), typeid(*Pump));
    EXPECT_NE(nullptr, dynamic_cast<Vxl::CSimAxis*>(device("S")));
    // The simulated axis takes no node on the bus.
    EXPECT_FALSE(bus()->isNodeIdRegistered(7));
}

TEST_F(SmcPeristalticPumpFactoryTest, AConfiguredPumpConnectsWithTheEnvironment)
{
    // Position 4321 lets the wait below see the homing return the counter to 0.
    Drive.setActualPosition(4321);
    Drive.setVlAccelerationRamp(3000, 2);
    Drive.setVlDecelerationRamp(3000, 3);
    configure(smcAxis("S", 7) + smcPump("PP1", "S"));
    // Connecting the environment connects the pump, which reads the ramps and homes the axis as in
    // the direct tests.
    connectEnvironment();
    auto* Pump = dynamic_cast<Vxl::CSmcPeristalticPump*>(device("PP1"));
    ASSERT_NE(nullptr, Pump);
    EXPECT_DOUBLE_EQ(1500.0, Pump->acceleration());
    EXPECT_DOUBLE_EQ(1000.0, Pump->deceleration());
    EXPECT_EQ(35, Drive.homingMethod());
    EXPECT_TRUE(KelvoTest::waitUntil([&] { return Drive.actualPosition() == 0; }, 30000));
    // This is the same duration as the direct pump gives with its flow unit set to ml/min.
    EXPECT_DOUBLE_EQ(1380.0, Pump->calcDosageDurationMsecs(10.0, 600.0)) << "10 ml at 600 ml/min";
    // Disconnecting here ends the connection before TearDown removes the double from the bus.
    VxlTest::env()->disconnect();
}
