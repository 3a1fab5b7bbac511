/*
 * Tests CSyringePumpWithDrive, which turns volumes and flows into distances, positions and speeds
 * on a drive axis, using a recording test axis. The fixture's pump sits on an axis at 50 mm, so
 * its fill level is (60 - 50) × 0.5 = 5 ml. Most tests drive the pump and compare the axis
 * commands it recorded, the derived targets and volumes, and the range checks. Those checks must
 * throw before any motion or any change to the dosing. Other tests cover forwarding of power,
 * fault, lock, event and emergency calls to the drive, and the order in which pump and drive are
 * destroyed. The last tests build the pump through its factory and through the environment
 * configurator reading a device XML file.
 */
#include "pump_test_doubles.h"

#include <common/Exceptions.h>
#include <core/Environment.h>
#include <core/TolvexEnvironmentConfigurator.h>
#include <device/axis/AxisSiUnits.h>
#include <device/pump/PumpExceptions.h>
#include <device/pump/SyringePumpWithDrive.h>

#include <kelvo/EventListener.h>
#include <testsupport/LogCapture.h>
#include <testsupport/TempDir.h>

#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <vector>

using namespace Vxl;
using PumpTest::AxisCommand;
using SiUnits::CUnit;

namespace {

// Serves as an invalid volume and flow input; range checks must refuse it as well as out-of-range
// numbers.
const double NaN = std::numeric_limits<double>::quiet_NaN();

// Records event ids in arrival order so the test can compare what the pump passed on.
class RecordingListener : public Kelvo::IEventListener {
public:
    void deviceEvent(int EventId) override { Events.push_back(EventId); }
    std::vector<int> Events;
};

// Axis 0..60 mm at up to 1000 mm/min; syringe 0.5 ml/mm over 60 mm (30 ml);
// flows in ml/min, so 1 ml/min is 2 mm/min.
class SyringePump : public ::testing::Test {
protected:
    // Axis is declared before Pump, so the pump is destroyed first and never outlives its drive
    // here. The piston is set to 50 mm after the syringe is fitted.
    SyringePump() : Axis("X1", 0.0, 60.0), Pump(std::make_unique<CSyringePumpWithDrive>(&Axis, "P1"))
    {
        Pump->setSyringe(CSyringe(0.5, 60.0));
        Axis.Position = 50.0;
    }

    PumpTest::TestAxis Axis;
    std::unique_ptr<CSyringePumpWithDrive> Pump;
};

// Unused arguments default to zero, so command("stopMove") matches a recorded {"stopMove", 0, 0}.
AxisCommand command(const std::string& Name, double First = 0.0, double Second = 0.0)
{
    return AxisCommand{Name, First, Second};
}

} // namespace

TEST_F(SyringePump, ConstructionSetsTheAxisUnitsToMillimetres)
{
    EXPECT_EQ(CUnit(SiUnits::MILLI, SiUnits::METERS, 1), Axis.siUnits()->positionUnit());
    EXPECT_EQ(CUnit(SiUnits::MILLI, SiUnits::METERS, 60), Axis.siUnits()->velocityUnit());
    EXPECT_EQ(CUnit(SiUnits::MILLI, SiUnits::METERS, 60), Axis.siUnits()->accelerationUnit());
    // Constructing the pump registers it under its name in the pump name server.
    EXPECT_EQ(Pump.get(), IPumpInterface::NameServer.getObject("P1"));
    EXPECT_EQ(Pump.get(), Pump->device());
}

TEST_F(SyringePump, FillLevelAndAccumulatedVolumeFollowThePiston)
{
    // 10 mm of piston travel left × 0.5 ml/mm gives 5 ml; the accumulated volume is its negative.
    EXPECT_DOUBLE_EQ(5.0, Pump->syringeFillLevel());
    EXPECT_DOUBLE_EQ(-5.0, Pump->accumulatedVolume());
    // 5 ml expressed in microlitres is 5000.
    EXPECT_DOUBLE_EQ(5000.0,
                     Pump->syringeFillLevelWithUnit(CUnit(SiUnits::MICRO, SiUnits::LITRES, 1)).value());
    Axis.Position = 60.0;
    EXPECT_DOUBLE_EQ(0.0, Pump->syringeFillLevel());

    // Limits: 30 ml (the whole travel), 500 ml/min.
    EXPECT_DOUBLE_EQ(30.0, Pump->maximumVolume());
    // The 1000 mm/min axis limit × 0.5 ml/mm gives 500 ml/min.
    EXPECT_DOUBLE_EQ(500.0, Pump->maximumFlow());
    EXPECT_DOUBLE_EQ(0.0, Pump->minimumVolume());
    EXPECT_DOUBLE_EQ(60.0, Pump->travelRange_mm());
    CSyringe Smaller(0.5, 60.0);
    // A syringe's own maximum volume overrides the 30 ml that its stroke would allow.
    Smaller.setMaximumVolume(10.0);
    Pump->setSyringe(Smaller);
    EXPECT_DOUBLE_EQ(10.0, Pump->maximumVolume());
    // Every lock the pump took on the drive during these queries was released.
    EXPECT_TRUE(Axis.Lock.balanced());
}

TEST_F(SyringePump, DispensingMovesTheAxisForwardAndCountsTheDosedVolume)
{
    // 1 ml at 2 ml/min becomes a forward relative move of 2 mm at 4 mm/min.
    Pump->pumpVolume(1.0, 2.0);
    EXPECT_EQ(std::vector<AxisCommand>{command("moveDistance", 2.0, 4.0)}, Axis.motions());
    EXPECT_DOUBLE_EQ(1.0, Pump->targetVolume());
    EXPECT_DOUBLE_EQ(2.0, Pump->targetFlow());
    EXPECT_DOUBLE_EQ(0.0, Pump->dosedVolume());
    Axis.Position = 51.0;
    // 1 mm of travel since the dosage began × 0.5 gives 0.5 ml dosed.
    EXPECT_DOUBLE_EQ(0.5, Pump->dosedVolume());
    Axis.Position = 52.0;
    EXPECT_DOUBLE_EQ(1.0, Pump->dosedVolume());
    EXPECT_TRUE(Axis.Lock.balanced());
}

// The syringe holds 5 ml, so its accumulated volume is -5 ml; nothing has
// been dosed until a dosage or flow begins, however the piston moves.
TEST_F(SyringePump, NothingIsDosedBeforeTheFirstDosage)
{
    EXPECT_DOUBLE_EQ(0.0, Pump->dosedVolume());
    Axis.Position = 40.0; // moved by a calibration, say
    EXPECT_DOUBLE_EQ(0.0, Pump->dosedVolume());

    // The flow starts at 40 mm, so moving to 38 mm counts -2 mm × 0.5 = -1 ml. Stopping keeps that
    // count.
    Pump->generateFlow(-1.0);
    Axis.Position = 38.0;
    EXPECT_DOUBLE_EQ(-1.0, Pump->dosedVolume());
    Pump->stopPumping();
    EXPECT_DOUBLE_EQ(-1.0, Pump->dosedVolume());
}

TEST_F(SyringePump, AspiratingNegatesTheCachedFlow)
{
    // Aspirating 1 ml at 2 ml/min is a backward move of 2 mm at 4 mm/min, and both targets are
    // stored negative.
    Pump->aspirate(1.0, 2.0);
    EXPECT_EQ(std::vector<AxisCommand>{command("moveDistance", -2.0, 4.0)}, Axis.motions());
    EXPECT_DOUBLE_EQ(-1.0, Pump->targetVolume());
    EXPECT_DOUBLE_EQ(-2.0, Pump->targetFlow());
    EXPECT_DOUBLE_EQ(-2.0, Pump->actualFlow(ACTUAL_FLOW_CACHED));
    Axis.Velocity = -3.0;
    // The real flow is read from the axis velocity: -3 mm/min × 0.5 = -1.5 ml/min.
    EXPECT_DOUBLE_EQ(-1.5, Pump->actualFlow(ACTUAL_FLOW_REAL));
    Axis.Stopped = true;
    // Once the axis reports it has stopped, both flow readings are zero whatever was cached.
    EXPECT_EQ(0.0, Pump->actualFlow(ACTUAL_FLOW_CACHED));
    EXPECT_EQ(0.0, Pump->actualFlow(ACTUAL_FLOW_REAL));
    EXPECT_FALSE(Pump->isPumping());
}

TEST_F(SyringePump, AVolumeTheSyringeCannotDeliverFailsBeforeAnyMotion)
{
    // At 60 mm the syringe is empty, so dispensing 0.1 ml would leave a fill level of -0.1, which
    // is the value the exception carries.
    Axis.Position = 60.0;
    VxlTest::LogCapture Log({"ExceptionLogger"});
    try {
        Pump->pumpVolume(0.1, 1.0);
        FAIL() << "empty syringe dispensed";
    } catch (const CSyringeLevelOutOfRangeException& e) {
        EXPECT_EQ(0, std::string(e.what()).find("Provided syringe fill level out of range.")) << e.what();
        EXPECT_DOUBLE_EQ(-0.1, e.value());
    }
    EXPECT_TRUE(Log.containsFragment("ExceptionLogger", "Exception CSyringeLevelOutOfRangeExceptionthrown - value "));
    for (double Volume : {NaN, std::numeric_limits<double>::infinity()}) {
        EXPECT_THROW(Pump->pumpVolume(Volume, 1.0), CSyringeLevelOutOfRangeException);
        EXPECT_THROW(Pump->setSyringeFillLevel(Volume, 1.0), CSyringeLevelOutOfRangeException);
    }
    EXPECT_TRUE(Axis.motions().empty());

    // A negative volume aspirates: -1 ml is -2 mm at 1 ml/min = 2 mm/min.
    Pump->pumpVolume(-1.0, 1.0);
    EXPECT_EQ(std::vector<AxisCommand>{command("moveDistance", -2.0, 2.0)}, Axis.motions());
}

TEST_F(SyringePump, ADistanceTheDriveRefusesLeavesTheDosingAsItWas)
{
    Pump->pumpVolume(0.5, 1.0);
    Axis.clearCommands();
    const double Target = Pump->targetVolume();
    const double Flow = Pump->targetFlow();
    // The next dosage needs 2 mm, beyond the 1.5 mm the drive accepts. The drive's exception must
    // leave the previous targets in place and record no motion.
    Axis.MaxDistance = 1.5;
    EXPECT_THROW(Pump->pumpVolume(1.0, 2.0), COutOfRangeException);
    EXPECT_EQ(Target, Pump->targetVolume());
    EXPECT_EQ(Flow, Pump->targetFlow());
    EXPECT_TRUE(Axis.motions().empty());
}

// The syringe holds 30 ml at most (tolerance 0.03 ml) and 5 ml now. A
// volume that no fill level within the range and its tolerance can deliver
// or hold is refused by the rule, as pumpVolume refuses the fill level it
// would leave now; any other volume is left to the fill level when it runs.
TEST_F(SyringePump, AVolumeBeyondTheWholeSyringeIsRefusedByTheRule)
{
    // Returns the refusal text, or an empty string when the call does not throw.
    const auto refusal = [](const std::function<void()>& Call) -> std::string {
        try {
            Call();
        } catch (const CSyringeLevelOutOfRangeException& e) {
            return e.what();
        }
        return "";
    };
    const struct {
        double Volume;
        bool Refused;
    } Cases[] = {{60.0, true},   {-60.0, true},  {30.07, true}, {-30.07, true}, {30.05, false},
                 {-30.05, false}, {30.0, false}, {-30.0, false}, {25.0, false}};
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Volume);
        const std::string Checked = refusal([&] { Pump->checkVolumeDosage(C.Volume, 1.0); });
        EXPECT_EQ(C.Refused, !Checked.empty()) << Checked;
        if (C.Refused) {
            EXPECT_EQ(0u, Checked.rfind("Provided syringe fill level out of range.", 0)) << Checked;
            // pumpVolume must refuse with exactly the rule's text.
            EXPECT_EQ(Checked, refusal([&] { Pump->pumpVolume(C.Volume, 1.0); }));
        }
    }
    EXPECT_TRUE(Axis.motions().empty());
    EXPECT_TRUE(Pump->isFlowMode());
}

// A drive with a minimum speed of 4 mm/min (2 ml/min): every dosing call at
// a flow below it is refused with the drive's text before the dosing
// changes, and the rule refuses such a volume dosage when it is checked.
TEST_F(SyringePump, AFlowBelowTheDrivesMinimumSpeedIsRefusedBeforeTheDosingChanges)
{
    // 4 mm/min at 0.5 ml/mm is 2 ml/min. The first dosage at 4 ml/min (8 mm/min) is accepted and
    // sets the targets every refusal must keep.
    Axis.MinVelocity = 4.0;
    Pump->pumpVolume(0.5, 4.0);
    Axis.clearCommands();
    std::string Checked;
    try {
        Pump->checkVolumeDosage(1.0, 1.0);
    } catch (const COutOfRangeException& e) {
        Checked = e.what();
    }
    EXPECT_EQ(0u, Checked.rfind("Cannot move X1 due velocity out of range.", 0)) << Checked;
    const struct {
        const char* Call;
        std::function<void()> Run;
    } Refused[] = {
        {"pumpVolume", [&] { Pump->pumpVolume(1.0, 1.0); }},
        {"aspirate", [&] { Pump->aspirate(1.0, 1.0); }},
        {"setSyringeFillLevel", [&] { Pump->setSyringeFillLevel(10.0, 1.0); }},
        {"changeFlow", [&] { Pump->changeFlow(1.0); }},
        {"generateFlow", [&] { Pump->generateFlow(-1.0); }},
    };
    for (const auto& C : Refused) {
        SCOPED_TRACE(C.Call);
        try {
            C.Run();
            ADD_FAILURE() << "the drive's refusal was not passed on";
        } catch (const COutOfRangeException& e) {
            EXPECT_EQ(0u, std::string(e.what()).rfind("Cannot move X1 due velocity out of range.", 0)) << e.what();
        }
        EXPECT_DOUBLE_EQ(0.5, Pump->targetVolume());
        EXPECT_DOUBLE_EQ(4.0, Pump->targetFlow());
        EXPECT_TRUE(Axis.motions().empty());
    }
    // 2 ml/min converts to exactly 4 mm/min, which the drive's minimum accepts.
    EXPECT_NO_THROW(Pump->checkVolumeDosage(1.0, 2.0));
}

TEST_F(SyringePump, FlowsOutsideZeroToMaximumFailBeforeAnyMotion)
{
    VxlTest::LogCapture Log({"ExceptionLogger"});
    // Negative, NaN, above 500 ml/min and infinite flows are all refused with the range [0,
    // maximumFlow].
    for (double Flow : {-1.0, NaN, 501.0, std::numeric_limits<double>::infinity()}) {
        try {
            Pump->pumpVolume(1.0, Flow);
            ADD_FAILURE() << "flow " << Flow << " accepted";
        } catch (const CFlowOutOfRangeException& e) {
            EXPECT_EQ(0, std::string(e.what()).find("Flow of pump P1 out of range.")) << e.what();
            EXPECT_EQ(0.0, e.minimum());
            EXPECT_DOUBLE_EQ(Pump->maximumFlow(), e.maximum());
        }
    }
    EXPECT_TRUE(Log.contains("ExceptionLogger", log4cplus::ERROR_LOG_LEVEL,
                             "Exception CFlowOutOfRangeExceptionthrown - value -1 out of range [0 - 500] - "
                             "Flow of pump P1 out of range."));
    EXPECT_THROW(Pump->setSyringeFillLevel(10.0, -1.0), CFlowOutOfRangeException);
    // Calibration and fill level changes check the flow against the same range.
    EXPECT_THROW(Pump->calibrate(501.0), CFlowOutOfRangeException);
    EXPECT_TRUE(Axis.motions().empty());
    EXPECT_TRUE(Pump->isFlowMode());
    EXPECT_TRUE(Axis.Lock.balanced());
}

TEST_F(SyringePump, FlowsRunToTheEmptyOrFullLevel)
{
    // A negative flow runs to 0 mm, the full end, at 3 × 2 = 6 mm/min. changeFlow keeps that
    // direction and takes only a positive rate.
    Pump->generateFlow(-3.0);
    Pump->changeFlow(5.0);
    EXPECT_DOUBLE_EQ(-5.0, Pump->targetFlow());
    EXPECT_THROW(Pump->changeFlow(-5.0), CFlowOutOfRangeException);
    Pump->stopPumping();
    EXPECT_EQ(0.0, Pump->targetVolume());
    EXPECT_EQ(0.0, Pump->targetFlow());
    Pump->changeFlow(-5.0);
    Pump->stopPumpingQuickly();
    Pump->generateFlow(0.0);
    Pump->generateFlow(3.0);
    // A positive flow runs to 60 mm, the empty end, and its target is the 5 ml left in the
    // syringe.
    EXPECT_DOUBLE_EQ(5.0, Pump->targetVolume());
    EXPECT_EQ((std::vector<AxisCommand>{command("moveToPos", 0.0, 6.0), command("moveToPos", 0.0, 10.0),
                                         command("stopMove"), command("moveToPos", 0.0, 10.0),
                                         command("stopQuickly"), command("moveToPos", 0.0, 0.0),
                                         command("moveToPos", 60.0, 6.0)}),
              Axis.motions());

    // A flow with a unit is converted first: 0.05 ml/s is 3 ml/min.
    Axis.clearCommands();
    // 0.05 ml/s × 60 = 3 ml/min, i.e. 6 mm/min.
    Pump->generateFlow(SiUnits::CValueWithUnit(0.05, SiUnits::MILLI, SiUnits::LITRES, SiUnits::PER_SECOND));
    EXPECT_EQ(std::vector<AxisCommand>{command("moveToPos", 60.0, 6.0)}, Axis.motions());
    EXPECT_TRUE(Axis.Lock.balanced());
}

TEST_F(SyringePump, RampsGoThroughTheAccelerationConversion)
{
    // Each flow acceleration unit becomes 120 on the axis (2 mm per ml × 60), so 1 and 2 become
    // 120 and 240.
    Pump->setFlowProfile(1.0, 2.0);
    EXPECT_EQ(std::vector<AxisCommand>{command("setMotionProfile", 120.0, 240.0)}, Axis.commands());

    Axis.clearCommands();
    Pump->connectToDevice();
    EXPECT_EQ(std::vector<AxisCommand>{command("setMotionProfile", 500.0, 500.0)}, Axis.commands());
    // The maximum flow acceleration is the axis value 500 divided by the same factor of 120.
    EXPECT_DOUBLE_EQ(500.0 / 120.0, Pump->maximumFlowAcceleration());
}

TEST_F(SyringePump, CalibrationSetsTheSwitchSpeedOnlyForAPositiveFlow)
{
    using ::testing::_;
    // A zero or negative calibration flow homes without setting a switch speed.
    EXPECT_CALL(Axis.Homing, setHomingSwitchSpeed(_)).Times(0);
    EXPECT_CALL(Axis.Homing, findHome()).Times(2);
    Pump->calibrate(0.0);
    Pump->calibrate(-1.0);
    ::testing::Mock::VerifyAndClearExpectations(&Axis.Homing);

    // 2 ml/min is converted to a 4 mm/min switch speed.
    EXPECT_CALL(Axis.Homing, setHomingSwitchSpeed(4.0));
    EXPECT_CALL(Axis.Homing, findHome());
    Pump->calibrate(2.0);
    ::testing::Mock::VerifyAndClearExpectations(&Axis.Homing);

    // Once the drive has a default homing method, calibration homes with that method instead of
    // the plain call.
    Axis.Homing.setDefaultHomingMethod(17);
    EXPECT_CALL(Axis.Homing, findHome(17));
    EXPECT_CALL(Axis.Homing, findHome()).Times(0);
    Pump->calibrate(0.0);
}

TEST_F(SyringePump, ForwardsPowerStateAndDeviceQueriesToTheDrive)
{
    Pump->enable();
    Pump->disable();
    Pump->clearFault();
    EXPECT_EQ((std::vector<AxisCommand>{command("enable"), command("disable"), command("clearFault")}),
              Axis.commands());
    Axis.Fault = true;
    EXPECT_TRUE(Pump->isInFaultState());
    EXPECT_TRUE(Pump->isEnabled());
    // Error number and message come straight from the drive.
    EXPECT_EQ(7u, Pump->readLastDevErr());
    EXPECT_EQ("axis error 3", Pump->getDevErrMsg(3));

    const int Before = Axis.Lock.Locks;
    Pump->lockDeviceAccess();
    Pump->unlockDeviceAccess();
    // A lock and unlock pair adds exactly one lock on the drive.
    EXPECT_EQ(Before + 1, Axis.Lock.Locks);

    VxlTest::LogCapture Log({"ExceptionLogger"});
    try {
        Pump->deviceProperty(1);
        FAIL() << "unknown property read";
    } catch (const CPropertyException& e) {
        EXPECT_STREQ("Device property 1 not supported by the device P1.", e.what());
    }
}

TEST_F(SyringePump, DriveEventsAndEmergenciesReachThePumpsListeners)
{
    // The drive supports events 2 to 10. The pump reports 2 to 9 as supported, yet passes all nine
    // on to its listener.
    for (int EventId = 2; EventId <= 10; ++EventId) {
        Axis.supportedEvents().setEventFlag(EventId, true);
    }
    // The new pump is built while the old one still holds P1, so it needs another name.
    Pump = std::make_unique<CSyringePumpWithDrive>(&Axis, "P2");
    for (int EventId = 2; EventId <= 9; ++EventId) {
        EXPECT_TRUE(Pump->isEventSupported(EventId)) << EventId;
    }
    EXPECT_FALSE(Pump->isEventSupported(10));

    RecordingListener Listener;
    Pump->setEventListener(&Listener);
    for (int EventId = 2; EventId <= 10; ++EventId) {
        Axis.emitDeviceEvent(EventId);
    }
    EXPECT_EQ((std::vector<int>{2, 3, 4, 5, 6, 7, 8, 9, 10}), Listener.Events);

    // The pump passes the message on by reference without reading it, so a
    // stand-in address shows that it is the same one.
    alignas(16) static unsigned char MessageStandIn[64];
    const auto& Message = *reinterpret_cast<const Kelvo::CEmcyMsg*>(MessageStandIn);
    const Kelvo::CEmcyMsg* Received = nullptr;
    IDeviceInterface* Sender = nullptr;
    // The slot keeps addresses only, so the test can check that the pump passes on the same
    // message and sender.
    Pump->emergencyOccurred().connect([&](const Kelvo::CEmcyMsg& M, IDeviceInterface* S) {
        Received = &M;
        Sender = S;
    });
    Axis.emergencyOccurred()(Message, &Axis);
    EXPECT_EQ(&Message, Received);
    EXPECT_EQ(&Axis, Sender);

    // Destroyed: the drive's events and emergencies reach nothing any more.
    Pump.reset();
    Listener.Events.clear();
    Axis.emitDeviceEvent(2);
    Received = nullptr;
    Axis.emergencyOccurred()(Message, &Axis);
    EXPECT_TRUE(Listener.Events.empty());
    EXPECT_EQ(nullptr, Received);
}

// Destroying the drive first must not hinder the pump's later destruction, which still removes P1
// from the name server.
TEST(SyringePumpLifetime, APumpMayOutliveItsDrive)
{
    auto Axis = std::make_unique<PumpTest::TestAxis>("X1", 0.0, 60.0);
    auto Pump = std::make_unique<CSyringePumpWithDrive>(Axis.get(), "P1");
    RecordingListener Listener;
    Pump->setEventListener(&Listener);
    Axis.reset();
    Pump.reset();
    EXPECT_FALSE(IPumpInterface::NameServer.isNameRegistered("P1"));
}

TEST(SyringePumpFactory, CreatesAPumpOnTheNamedDrive)
{
    PumpTest::TestAxis Axis("X1", 0.0, 60.0);
    CSyringePumpWithDriveFactory Factory;
    EXPECT_EQ("Vxl::CSyringePump", Factory.getTypeName());

    boost::property_tree::ptree Properties;
    Properties.put("<xmlattr>.Name", "P1");
    // Without a DriveDevice entry the property tree lookup throws before anything is registered.
    EXPECT_THROW(Factory.createObject(Properties), boost::property_tree::ptree_bad_path);

    Properties.put("DriveDevice", "X");
    VxlTest::LogCapture Log({"ExceptionLogger"});
    try {
        // An unknown drive name becomes a configuration error, and no pump is left registered
        // under P1.
        Factory.createObject(Properties);
        FAIL() << "unknown drive accepted";
    } catch (const CConfigurationException& e) {
        EXPECT_EQ(0, std::string(e.what()).find("Object X is not registered on this name server 0x")) << e.what();
    }
    EXPECT_FALSE(IPumpInterface::NameServer.isNameRegistered("P1"));

    Properties.put("DriveDevice", "X1");
    std::unique_ptr<IDeviceInterface> Device(Factory.createObject(Properties));
    auto* Pump = dynamic_cast<CSyringePumpWithDrive*>(Device.get());
    ASSERT_NE(nullptr, Pump);
    EXPECT_EQ("P1", Pump->getName());
    EXPECT_EQ(&Axis, Pump->drive());
}

namespace {

// Creates a test axis with the name from its properties and a travel of 0 to 60 mm, under the type
// name the XML below uses.
class TestAxisFactory : public IDeviceFactory {
public:
    std::string getTypeName() const override { return "PumpTest::Axis"; }
    IDeviceInterface* createObjectImpl(const boost::property_tree::ptree& Properties) override
    {
        return new PumpTest::TestAxis(deviceNameFromProperties(Properties), 0.0, 60.0);
    }
};

void putPumpTestFactories()
{
    auto* Environment = CEnvironment::getInstance();
    Environment->getDeviceFactoryRegistry().put(std::make_shared<TestAxisFactory>());
    Environment->getDeviceFactoryRegistry().put(std::make_shared<CSyringePumpWithDriveFactory>());
}

} // namespace

TEST(SyringePumpConfiguration, TheEnvironmentBuildsAPumpOnAConfiguredAxis)
{
    CEnvironment::getInstance()->shutdown();
    // Connected after shutdown, so both test factories are in the registry when the
    // configuration's Type names are looked up.
    CEnvironment::getInstance()->registerFactories().connect(&putPumpTestFactories);
    VxlTest::TempDir Directory;
    Directory.write("device_properties.xml",
                    "<Properties><Core><PluginList/></Core><vorlixCAN><Environment/><DeviceList>"
                    "<Device Name=\"X1\"><Type>PumpTest::Axis</Type></Device>"
                    "<Device Name=\"P1\"><Type>Vxl::CSyringePump</Type><DriveDevice>X1</DriveDevice>"
                    "<SyringeMillilitersPerMillimeter>0.5</SyringeMillilitersPerMillimeter>"
                    "<SyringeMaxPistonStroke_mm>60</SyringeMaxPistonStroke_mm></Device>"
                    "</DeviceList></vorlixCAN></Properties>");
    // Builds X1 and then P1 from the DeviceList, and the pump takes its syringe from the two
    // syringe entries.
    CTolvexEnvironmentConfigurator().configureEnvironment(Directory.path());

    auto* Pump = dynamic_cast<CSyringePumpWithDrive*>(IPumpInterface::NameServer.getObject("P1"));
    ASSERT_NE(nullptr, Pump);
    auto* Axis = dynamic_cast<PumpTest::TestAxis*>(Pump->drive());
    ASSERT_NE(nullptr, Axis);
    EXPECT_EQ(Axis, IAxisInterface::NameServer.getObject("X1"));
    EXPECT_EQ(CSyringe(0.5, 60.0), Pump->syringe());
    Axis->Position = 50.0;
    Pump->pumpVolume(1.0, 2.0);
    // The same numbers as the fixture: 1 ml at 2 ml/min is 2 mm at 4 mm/min.
    EXPECT_EQ(std::vector<AxisCommand>{command("moveDistance", 2.0, 4.0)}, Axis->motions());

    // Shutdown removes both configured devices from their name servers.
    CEnvironment::getInstance()->shutdown();
    EXPECT_FALSE(IPumpInterface::NameServer.isNameRegistered("P1"));
    EXPECT_FALSE(IAxisInterface::NameServer.isNameRegistered("X1"));
}
