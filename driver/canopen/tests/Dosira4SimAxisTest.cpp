#include <driver/canopen/Pump/Dosira4SimAxis.h>
#include <driver/canopen/RegisterCANopenFactories.h>

#include <device/pump/PeristalticPump.h>
#include <device/pump/PumpExceptions.h>
#include <device/pump/Syringe.h>
#include <device/pump/SyringePumpWithDrive.h>

#include <driver/sim/AnalogIn/SimAnalogIn.h>
#include <driver/sim/AnalogOut/SimAnalogOut.h>
#include <driver/sim/Bus/SimBus.h>
#include <driver/sim/DigitalIn/SimDigitalIn.h>
#include <driver/sim/DigitalOut/SimDigitalOut.h>

#include <common/Exceptions.h>
#include <core/Environment.h>
#include <device/axis/IAxisInterface.h>
#include <device/io/AnalogInChannel.h>
#include <device/io/AnalogOutChannel.h>
#include <device/io/DigitalInChannel.h>
#include <device/io/DigitalOutChannel.h>

#include <kelvo/AlarmTimer.h>
#include <kelvo/TestClock.h>

#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

boost::property_tree::ptree named(const std::string& Name)
{
    boost::property_tree::ptree tree;
    tree.put("<xmlattr>.Name", Name);
    return tree;
}

boost::property_tree::ptree axisProperties()
{
    boost::property_tree::ptree tree = named("Ax4");
    tree.put("ForceLimitOutput.<xmlattr>.Max_kN", 0.48);
    tree.put("ForceLimitOutput.<xmlattr>.Channel", "SimThreshold");
    tree.put("ForceSensor.<xmlattr>.Channel", "SimSensor");
    tree.put("SafetyStopInput.<xmlattr>.Channel", "SimSafetyStop");
    tree.put("EmergencyStopInput.<xmlattr>.Channel", "SimEmergencyStop");
    tree.put("LedOutput.<xmlattr>.Channel", "SimLed");
    return tree;
}

template <class D, class F>
std::unique_ptr<D> create(const std::string& Name)
{
    F factory;
    return std::unique_ptr<D>(dynamic_cast<D*>(factory.createObject(named(Name))));
}

// The simulated Dosira 4 axis on the simulated bus, its force channels on
// simulated I/O devices.
class Dosira4SimAxis : public ::testing::Test {
protected:
    Dosira4SimAxis()
    {
        Vxl::CEnvironment::getInstance()->shutdown();
        Kelvo::CAlarmTimerManager::setDefaultManager(&timers);
        Vxl::CSimBusFactory busFactory;
        boost::property_tree::ptree busProperties;
        busProperties.put("BusName", "SimulatedBus");
        bus = std::shared_ptr<Vxl::IBus>(busFactory.createObject(busProperties));
        Vxl::CEnvironment::getInstance()->busRegistry().put(bus);
        bus->connect();

        analogOut = create<Vxl::CSimAnalogOutDevice, Vxl::CSimAnalogOutDeviceFactory>("SimAO");
        analogIn = create<Vxl::CSimAnalogInDevice, Vxl::CSimAnalogInDeviceFactory>("SimAI");
        digitalIn = create<Vxl::CSimDigitalInDevice, Vxl::CSimDigitalInDeviceFactory>("SimDI");
        digitalOut = create<Vxl::CSimDigitalOutDevice, Vxl::CSimDigitalOutDeviceFactory>("SimDO");
        for (Vxl::IDeviceInterface* device : std::vector<Vxl::IDeviceInterface*>{
                 analogOut.get(), analogIn.get(), digitalIn.get(), digitalOut.get()}) {
            device->connectToDevice();
        }
        threshold = std::make_unique<Vxl::CAnalogOutChannel>("SimThreshold", analogOut.get(), 0);
        threshold->setOn(true);
        sensor = std::make_unique<Vxl::CAnalogInChannel>("SimSensor", analogIn.get(), 0);
        safetyStop = std::make_unique<Vxl::CDigitalInChannel>("SimSafetyStop", digitalIn.get(), 0, false);
        emergencyStop = std::make_unique<Vxl::CDigitalInChannel>("SimEmergencyStop", digitalIn.get(), 1, false);
        powerLed = std::make_unique<Vxl::CDigitalOutChannel>("SimLed", digitalOut.get(), 0, false);

        Vxl::CDosira4SimAxisFactory factory;
        axis.reset(dynamic_cast<Vxl::CDosira4SimAxis*>(factory.createObject(axisProperties())));
        axis->setProperties(axisProperties());
    }
    ~Dosira4SimAxis() override
    {
        axis.reset();
        powerLed.reset();
        emergencyStop.reset();
        safetyStop.reset();
        sensor.reset();
        threshold.reset();
        digitalOut.reset();
        digitalIn.reset();
        analogIn.reset();
        analogOut.reset();
        Vxl::CEnvironment::getInstance()->shutdown();
        Kelvo::CAlarmTimerManager::setDefaultManager(nullptr);
    }

    Kelvo::CManualAlarmTimerManager timers;
    std::shared_ptr<Vxl::IBus> bus;
    std::unique_ptr<Vxl::CSimAnalogOutDevice> analogOut;
    std::unique_ptr<Vxl::CSimAnalogInDevice> analogIn;
    std::unique_ptr<Vxl::CSimDigitalInDevice> digitalIn;
    std::unique_ptr<Vxl::CSimDigitalOutDevice> digitalOut;
    std::unique_ptr<Vxl::CAnalogOutChannel> threshold;
    std::unique_ptr<Vxl::CAnalogInChannel> sensor;
    std::unique_ptr<Vxl::CDigitalInChannel> safetyStop;
    std::unique_ptr<Vxl::CDigitalInChannel> emergencyStop;
    std::unique_ptr<Vxl::CDigitalOutChannel> powerLed;
    std::unique_ptr<Vxl::CDosira4SimAxis> axis;
};

} // namespace

TEST_F(Dosira4SimAxis, FactoryPutsTheAxisOnTheSimulatedBusAndItCrossCasts)
{
    ASSERT_NE(axis, nullptr);
    EXPECT_EQ(Vxl::CDosira4SimAxisFactory().getTypeName(), "Vxl::CDosira4SimAxis");
    EXPECT_EQ(axis->getBus(), bus);
    Vxl::IAxisInterface* asAxis = axis.get();
    EXPECT_EQ(dynamic_cast<Vxl::IDosira4AxisInterface*>(asAxis), axis.get());
    EXPECT_FALSE(axis->hasAbsolutEncoderError());
}

TEST_F(Dosira4SimAxis, ConnectSwitchesTheLedOnAndEnablesMonitoring)
{
    axis->connectToDevice();
    EXPECT_TRUE(powerLed->isOn());
    EXPECT_TRUE(axis->isForceMonitoringEnabled());
    // Every connect enables monitoring again.
    axis->enableForceMonitoring(false);
    axis->connectToDevice();
    EXPECT_TRUE(axis->isForceMonitoringEnabled());
    EXPECT_DOUBLE_EQ(axis->getForceLimitActualValue(), 0.48);
}

TEST_F(Dosira4SimAxis, ConnectOnADisconnectedBusFailsBeforeTheChannels)
{
    bus->disconnect();
    EXPECT_THROW(axis->connectToDevice(), Vxl::CDeviceAccessException);
    EXPECT_FALSE(powerLed->isOn());
    EXPECT_THROW(axis->getForceLimitActualValue(), Vxl::CConfigurationException);
}

TEST_F(Dosira4SimAxis, PropertyZeroSwitchesMonitoringAndIsNotReadable)
{
    axis->connectToDevice();
    axis->writeForceLimit(0.3);
    axis->setDeviceProperty(Vxl::IDosira4AxisInterface::PropertyForceMonitoringEnabled, 0.0);
    EXPECT_FALSE(axis->isForceMonitoringEnabled());
    EXPECT_DOUBLE_EQ(axis->getForceLimitActualValue(), 0.4);
    axis->setDeviceProperty(Vxl::IDosira4AxisInterface::PropertyForceMonitoringEnabled, 2.5);
    EXPECT_TRUE(axis->isForceMonitoringEnabled());
    EXPECT_DOUBLE_EQ(axis->getForceLimitActualValue(), 0.3);

    try {
        axis->deviceProperty(0);
        ADD_FAILURE() << "property 0 was readable";
    } catch (const Vxl::CPropertyException& e) {
        EXPECT_STREQ(e.what(), "Device property 0 not supported by the device Ax4.");
    }
    EXPECT_THROW(axis->setDeviceProperty(1, 1.0), Vxl::CPropertyException);
}

TEST_F(Dosira4SimAxis, GuardsWithMonitoringOff)
{
    // The simulated axis moves with the clock: held still, a move is seen
    // under way however slowly the test runs.
    Kelvo::CTestClock clock;
    axis->connectToDevice();
    axis->enable();
    axis->enableForceMonitoring(false);
    const double velocity = axis->maxVelocity() / 2;
    const std::string refused =
        "Force monitoring disabled for Ax4 - moving axis in positive direction is therefore now allowed.";

    try {
        axis->moveDistance(-1, velocity);
        ADD_FAILURE() << "negative distance moved";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), refused);
    }
    EXPECT_TRUE(axis->isStopped());
    EXPECT_THROW(axis->moveToPos(axis->actualPosition() + 1, velocity), std::runtime_error);
    EXPECT_TRUE(axis->isStopped());
    EXPECT_THROW(axis->moveWithVelocity(-velocity), std::runtime_error);
    EXPECT_TRUE(axis->isStopped());

    // Unlike the real axis, a long positive distance is not routed through
    // the absolute move and passes too.
    for (double distance : {1.0, 1000.0}) {
        const double start = axis->actualPosition();
        axis->moveDistance(distance, velocity);
        EXPECT_FALSE(axis->isStopped()) << distance;
        EXPECT_GT(axis->actualVelocity(), 0.0) << distance;
        clock.advance(static_cast<uint64_t>(std::ceil(distance / velocity * 1000.0)) + 1);
        EXPECT_TRUE(axis->isStopped()) << distance;
        EXPECT_NEAR(start + distance, axis->actualPosition(), 0.01) << distance;
    }
}

TEST(Dosira4SimAxisFactory, MissingSimulatedBusLeavesTheNameFree)
{
    Vxl::CEnvironment::getInstance()->shutdown();
    Vxl::CDosira4SimAxisFactory factory;
    try {
        delete factory.createObject(named("Ax4"));
        ADD_FAILURE() << "created without a simulated bus";
    } catch (const Vxl::CConfigurationException& e) {
        EXPECT_STREQ(e.what(), "Bus SimulatedBus does not exist in bus registry");
    }
    EXPECT_EQ(Vxl::IAxisInterface::NameServer.getObjectOrDefault("Ax4", nullptr), nullptr);
}

TEST(Dosira4SimAxisFactory, IsRegisteredWithTheCANopenFactories)
{
    Vxl::CEnvironment::getInstance()->shutdown();
    Vxl::RegisterCANopenFactories()();
    auto factory = Vxl::CEnvironment::getInstance()->getDeviceFactoryRegistry().get("Vxl::CDosira4SimAxis");
    EXPECT_NE(dynamic_cast<Vxl::CDosira4SimAxisFactory*>(factory.get()), nullptr);
    Vxl::CEnvironment::getInstance()->shutdown();
}

// With force monitoring off the axis refuses a move in the negative
// direction. A syringe pump on it whose dosage the axis refuses keeps the
// dosing it had: its target volume and flow still describe the last dosage.
TEST_F(Dosira4SimAxis, ADosageTheAxisRefusesWithMonitoringOffLeavesThePumpsDosingAsItWas)
{
    Kelvo::CTestClock clock;
    axis->connectToDevice();
    axis->enable();
    Vxl::CSyringePumpWithDrive pump(axis.get(), "P4");
    pump.setSyringe(Vxl::CSyringe(0.5, 60.0));
    // 10 ml in the syringe: 20 mm before the end of the travel.
    const double Start = axis->maxPosition() - 20.0;
    axis->moveToPos(Start, axis->maxVelocity());
    for (int Step = 0; Step < 1000 && !axis->isStopped(); ++Step) {
        clock.advance(1000);
    }
    ASSERT_TRUE(axis->isStopped());
    ASSERT_NEAR(10.0, pump.syringeFillLevel(), 1e-6);
    pump.pumpVolume(1.0, 2.0);
    for (int Step = 0; Step < 1000 && !axis->isStopped(); ++Step) {
        clock.advance(1000);
    }
    ASSERT_TRUE(axis->isStopped());
    axis->enableForceMonitoring(false);
    const std::string Refused =
        "Force monitoring disabled for Ax4 - moving axis in positive direction is therefore now allowed.";
    const struct {
        const char* Call;
        std::function<void()> Run;
    } Calls[] = {
        {"pumpVolume", [&] { pump.pumpVolume(-1.0, 3.0); }},
        {"aspirate", [&] { pump.aspirate(1.0, 3.0); }},
        {"setSyringeFillLevel", [&] { pump.setSyringeFillLevel(8.0, 3.0); }},
        {"generateFlow", [&] { pump.generateFlow(3.0); }},
    };
    for (const auto& C : Calls) {
        SCOPED_TRACE(C.Call);
        try {
            C.Run();
            ADD_FAILURE() << "the axis's refusal was not passed on";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(Refused, e.what());
        }
        EXPECT_TRUE(axis->isStopped());
        EXPECT_DOUBLE_EQ(1.0, pump.targetVolume());
        EXPECT_DOUBLE_EQ(2.0, pump.targetFlow());
    }
}

namespace {

const char* const MonitoringOffRefusal =
    "Force monitoring disabled for Ax4 - moving axis in positive direction is therefore now allowed.";

// The text of what Call throws; empty when it throws nothing.
std::string refusalOf(const std::function<void()>& Call)
{
    try {
        Call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return std::string();
}

// Steps the clock until the simulated axis has stopped.
bool runToStop(Kelvo::CTestClock& Clock, Vxl::IAxisInterface& Axis)
{
    for (int Step = 0; Step < 1000 && !Axis.isStopped(); ++Step) {
        Clock.advance(1000);
    }
    return Axis.isStopped();
}

// Lets a test choose how the peristaltic pump doses a volume.
class ModePeristalticPump : public Vxl::CPeristalticPump {
public:
    using Vxl::CPeristalticPump::CPeristalticPump;
    using Vxl::CPeristalticPump::setVolumeMode;
};

} // namespace

// Whether force monitoring is on is the drive's state when a dosage runs,
// not a value of the dosage. With monitoring off, the rule that judges a
// dosage to run later (a timed dosage when it is added) takes an aspiration;
// the dosing call refuses it now with the guard's text and leaves the dosing
// as it was; with monitoring on again the same aspiration runs.
TEST_F(Dosira4SimAxis, WithMonitoringOffTheDosageRuleTakesAnAspirationTheSyringePumpRefusesWhenItRuns)
{
    Kelvo::CTestClock clock;
    axis->connectToDevice();
    axis->enable();
    Vxl::CSyringePumpWithDrive pump(axis.get(), "P4");
    pump.setSyringe(Vxl::CSyringe(0.5, 60.0));
    // 10 ml in the syringe, then 1 ml dispensed at 2 ml/min.
    axis->moveToPos(axis->maxPosition() - 20.0, axis->maxVelocity());
    ASSERT_TRUE(runToStop(clock, *axis));
    pump.pumpVolume(1.0, 2.0);
    ASSERT_TRUE(runToStop(clock, *axis));
    ASSERT_NEAR(9.0, pump.syringeFillLevel(), 1e-6);

    axis->enableForceMonitoring(false);
    for (double Volume : {-1.0, -0.001, -20.0}) {
        SCOPED_TRACE(Volume);
        EXPECT_EQ("", refusalOf([&] { pump.checkVolumeDosage(Volume, 3.0); }));
        EXPECT_EQ(MonitoringOffRefusal, refusalOf([&] { pump.pumpVolume(Volume, 3.0); }));
        EXPECT_TRUE(axis->isStopped());
        EXPECT_DOUBLE_EQ(1.0, pump.targetVolume());
        EXPECT_DOUBLE_EQ(2.0, pump.targetFlow());
    }
    // The rule still judges the values: more than the syringe can take.
    EXPECT_THROW(pump.checkVolumeDosage(-40.0, 3.0), Vxl::CSyringeLevelOutOfRangeException);

    axis->enableForceMonitoring(true);
    pump.pumpVolume(-1.0, 3.0);
    EXPECT_DOUBLE_EQ(-1.0, pump.targetVolume());
    ASSERT_TRUE(runToStop(clock, *axis));
    EXPECT_NEAR(10.0, pump.syringeFillLevel(), 1e-6);
}

// The same for a peristaltic pump on the axis, in both of its volume modes:
// the rule takes a dosage backwards with monitoring off, and the dosing
// calls (a volume, a flow backwards, a new flow for the last dosage) refuse
// their moves now with the dosing as it was.
TEST_F(Dosira4SimAxis, WithMonitoringOffTheDosageRuleTakesADosageBackwardsThePeristalticPumpRefusesWhenItRuns)
{
    Kelvo::CTestClock clock;
    axis->connectToDevice();
    axis->enable();
    ModePeristalticPump pump(axis.get(), "PP4");
    // 1 ml takes a second, so that dosing by time runs the drive.
    const double Flow = 60.0;
    ASSERT_LE(Flow, pump.maximumFlow());
    ASSERT_DOUBLE_EQ(1000.0, pump.calcDosageDurationMsecs(1.0, Flow));
    pump.pumpVolume(1.0, Flow);
    ASSERT_TRUE(runToStop(clock, *axis));

    axis->enableForceMonitoring(false);
    for (Vxl::eVolumeMode Mode : {Vxl::VOLUME_POSITION_CONTROLLED, Vxl::VOLUME_TIME_CONTROLLED}) {
        SCOPED_TRACE(Mode);
        pump.setVolumeMode(Mode);
        EXPECT_EQ("", refusalOf([&] { pump.checkVolumeDosage(-1.0, Flow); }));
        const struct {
            const char* Call;
            std::function<void()> Run;
        } Calls[] = {
            {"pumpVolume", [&] { pump.pumpVolume(-1.0, Flow); }},
            {"generateFlow", [&] { pump.generateFlow(-Flow); }},
            // The move back to where the last dosage ended, which is not
            // below where the head stands.
            {"changeFlow", [&] { pump.changeFlow(Flow / 2); }},
        };
        for (const auto& C : Calls) {
            SCOPED_TRACE(C.Call);
            EXPECT_EQ(MonitoringOffRefusal, refusalOf(C.Run));
            EXPECT_TRUE(axis->isStopped());
            EXPECT_FALSE(pump.isPumping());
            EXPECT_DOUBLE_EQ(1.0, pump.targetVolume());
            EXPECT_DOUBLE_EQ(Flow, pump.targetFlow());
        }
    }
}
