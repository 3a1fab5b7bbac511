/*
 * Exercises the force-monitoring side of a Dosira 4 axis through the CTestDosira4Axis double,
 * wired by channel name to simulated analog and digital I/O devices on a simulated bus. The
 * fixture builds the bus, the four devices and the five named channels, then the axis from
 * properties; the axis looks its channels up only at connectToDevice. The threshold channel
 * records every value written to it, so tests can check how the force limit is clamped, raised
 * while monitoring is off and pulsed when a safety stop is cleared. Other tests cover the motion
 * guards, NaN input, use before connect and faulty configuration.
 */
#include "TestDosira4Axis.h"

#include <driver/sim/AnalogIn/SimAnalogIn.h>
#include <driver/sim/AnalogOut/SimAnalogOut.h>
#include <driver/sim/Bus/SimBus.h>
#include <driver/sim/DigitalIn/SimDigitalIn.h>
#include <driver/sim/DigitalOut/SimDigitalOut.h>

#include <common/Exceptions.h>
#include <core/Environment.h>
#include <device/io/AnalogInChannel.h>
#include <device/io/AnalogOutChannel.h>
#include <device/io/DigitalInChannel.h>
#include <device/io/DigitalOutChannel.h>

#include <kelvo/AlarmTimer.h>

#include <testsupport/LogCapture.h>

#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using VxlTest::CTestDosira4Axis;

namespace {

// Records every value written to the force threshold.
class RecordingAnalogOut : public Vxl::CAnalogOutChannel {
public:
    using Vxl::CAnalogOutChannel::CAnalogOutChannel;
    // Each value is appended before the base write, so written keeps every write in order.
    void writeOutput(double fValue) override
    {
        written.push_back(fValue);
        Vxl::CAnalogOutChannel::writeOutput(fValue);
    }
    std::vector<double> written;
};

boost::property_tree::ptree named(const std::string& Name)
{
    boost::property_tree::ptree tree;
    tree.put("<xmlattr>.Name", Name);
    return tree;
}

// The channel names match those the fixture gives its channels; another sensor name makes connect
// fail. Max_kN 0.48 becomes the maximum device force and upper limit.
boost::property_tree::ptree axisProperties(const std::string& SensorChannel = "ForceSensor")
{
    boost::property_tree::ptree tree = named("ForceAxis");
    tree.put("ForceLimitOutput.<xmlattr>.Max_kN", 0.48);
    tree.put("ForceLimitOutput.<xmlattr>.Channel", "ForceThreshold");
    tree.put("ForceSensor.<xmlattr>.Channel", SensorChannel);
    tree.put("SafetyStopInput.<xmlattr>.Channel", "SafetyStop");
    tree.put("EmergencyStopInput.<xmlattr>.Channel", "EmergencyStop");
    tree.put("LedOutput.<xmlattr>.Channel", "PowerLed");
    return tree;
}

// If the factory builds another type, dynamic_cast gives null and the returned pointer is empty.
template <class D, class F>
std::unique_ptr<D> create(const std::string& Name)
{
    F factory;
    return std::unique_ptr<D>(dynamic_cast<D*>(factory.createObject(named(Name))));
}

// A force axis on the simulated bus with its five channels on simulated
// I/O devices.
class Dosira4Axis : public ::testing::Test {
protected:
    // Shutting the environment down first clears what earlier tests registered. Bus, devices and
    // channels with the names axisProperties uses all exist before the axis is built; the axis
    // itself stays unconnected.
    Dosira4Axis()
    {
        Vxl::CEnvironment::getInstance()->shutdown();
        Kelvo::CAlarmTimerManager::setDefaultManager(&timers);
        Vxl::CSimBusFactory busFactory;
        boost::property_tree::ptree busProperties;
        busProperties.put("BusName", "SimulatedBus");
        bus = std::shared_ptr<Vxl::IBus>(busFactory.createObject(busProperties));
        Vxl::CEnvironment::getInstance()->busRegistry().put(bus);
        bus->connect();

        analogOut = create<Vxl::CSimAnalogOutDevice, Vxl::CSimAnalogOutDeviceFactory>("ForceAO");
        analogIn = create<Vxl::CSimAnalogInDevice, Vxl::CSimAnalogInDeviceFactory>("ForceAI");
        digitalIn = create<Vxl::CSimDigitalInDevice, Vxl::CSimDigitalInDeviceFactory>("ForceDI");
        digitalOut = create<Vxl::CSimDigitalOutDevice, Vxl::CSimDigitalOutDeviceFactory>("ForceDO");
        for (Vxl::IDeviceInterface* device : std::vector<Vxl::IDeviceInterface*>{
                 analogOut.get(), analogIn.get(), digitalIn.get(), digitalOut.get()}) {
            device->connectToDevice();
        }
        threshold = std::make_unique<RecordingAnalogOut>("ForceThreshold", analogOut.get(), 0);
        threshold->setOn(true);
        sensor = std::make_unique<Vxl::CAnalogInChannel>("ForceSensor", analogIn.get(), 0);
        safetyStop = std::make_unique<Vxl::CDigitalInChannel>("SafetyStop", digitalIn.get(), 0, false);
        emergencyStop = std::make_unique<Vxl::CDigitalInChannel>("EmergencyStop", digitalIn.get(), 1, false);
        powerLed = std::make_unique<Vxl::CDigitalOutChannel>("PowerLed", digitalOut.get(), 0, false);

        VxlTest::CTestDosira4AxisFactory axisFactory;
        axis.reset(dynamic_cast<CTestDosira4Axis*>(axisFactory.createObject(axisProperties())));
    }
    // Teardown runs in reverse: the axis before the channels it uses, the channels before the
    // devices they point into, and the default timer manager is cleared because timers dies with
    // the fixture.
    ~Dosira4Axis() override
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

    // Drops the writes made while connecting, so written holds only what the test itself causes.
    void connect()
    {
        axis->connectToDevice();
        threshold->written.clear();
    }

    Kelvo::CManualAlarmTimerManager timers;
    std::shared_ptr<Vxl::IBus> bus;
    std::unique_ptr<Vxl::CSimAnalogOutDevice> analogOut;
    std::unique_ptr<Vxl::CSimAnalogInDevice> analogIn;
    std::unique_ptr<Vxl::CSimDigitalInDevice> digitalIn;
    std::unique_ptr<Vxl::CSimDigitalOutDevice> digitalOut;
    std::unique_ptr<RecordingAnalogOut> threshold;
    std::unique_ptr<Vxl::CAnalogInChannel> sensor;
    std::unique_ptr<Vxl::CDigitalInChannel> safetyStop;
    std::unique_ptr<Vxl::CDigitalInChannel> emergencyStop;
    std::unique_ptr<Vxl::CDigitalOutChannel> powerLed;
    std::unique_ptr<CTestDosira4Axis> axis;
};

} // namespace

TEST_F(Dosira4Axis, ConnectSwitchesTheLedOnAndWritesTheLimit)
{
    // Connecting lights the LED, enables monitoring and takes Max_kN, 0.48, as both actual limit
    // and maximum device force.
    axis->connectToDevice();
    EXPECT_TRUE(powerLed->isOn());
    EXPECT_TRUE(axis->isForceMonitoringEnabled());
    EXPECT_DOUBLE_EQ(axis->getForceLimitActualValue(), 0.48);
    const Vxl::SiUnits::CUnit unit = axis->forceUnit();
    EXPECT_EQ(unit.prefix(), 3);
    EXPECT_EQ(unit.numerator(), 33);
    EXPECT_DOUBLE_EQ(axis->maxDeviceForce(), 0.48);
}

TEST_F(Dosira4Axis, LimitIsClampedKeptAndWrittenForTheMonitoringState)
{
    connect();
    struct Case {
        bool monitoring;
        double requested;
        double kept;
        double written;
    };
    // Cases run in order on one axis. With monitoring on, a request is clamped to [0.11, 0.48] and
    // written as kept: 0.05 gives 0.11, 1.0 gives 0.48. With monitoring off the request is kept
    // but the written threshold is 0.1 higher, capped at 0.48: 0.2 writes 0.3, 0.45 writes 0.48.
    for (const Case& c : {Case{true, 0.05, 0.11, 0.11}, Case{true, 1.0, 0.48, 0.48}, Case{true, 0.3, 0.3, 0.3},
                          Case{false, 0.2, 0.2, 0.3}, Case{false, 0.45, 0.45, 0.48}}) {
        axis->enableForceMonitoring(c.monitoring);
        axis->writeForceLimit(c.requested);
        EXPECT_DOUBLE_EQ(axis->forceLimit(), c.kept) << c.requested;
        EXPECT_DOUBLE_EQ(threshold->written.back(), c.written) << c.requested;
    }
}

TEST_F(Dosira4Axis, DisablingMonitoringRaisesTheThreshold)
{
    connect();
    axis->writeForceLimit(0.3);
    // Turning monitoring off rewrites the threshold from 0.3 to 0.4; turning it on restores the
    // kept 0.3.
    axis->enableForceMonitoring(false);
    EXPECT_DOUBLE_EQ(threshold->written.back(), 0.4);
    EXPECT_FALSE(axis->isForceMonitoringEnabled());
    axis->enableForceMonitoring(true);
    EXPECT_DOUBLE_EQ(threshold->written.back(), 0.3);

    axis->writeForceLimit(0.45);
    axis->enableForceMonitoring(false);
    EXPECT_DOUBLE_EQ(threshold->written.back(), 0.48);
}

TEST_F(Dosira4Axis, NotANumberLimitIsRefused)
{
    connect();
    axis->writeForceLimit(0.3);
    threshold->written.clear();
    // NaN is refused before anything is written, and the kept limit stays 0.3.
    EXPECT_THROW(axis->writeForceLimit(std::numeric_limits<double>::quiet_NaN()), Vxl::COutOfRangeException);
    EXPECT_DOUBLE_EQ(axis->forceLimit(), 0.3);
    EXPECT_TRUE(threshold->written.empty());
}

TEST_F(Dosira4Axis, ClearingASafetyStopPulsesTheThreshold)
{
    connect();
    axis->writeForceLimit(0.3);
    threshold->written.clear();
    const auto before = std::chrono::steady_clock::now();
    // Clearing writes the raised 0.4, blocks at least 50 ms on the steady clock, then restores
    // 0.3; monitoring stays enabled.
    axis->clearForceSafetyStop();
    const auto took = std::chrono::steady_clock::now() - before;

    EXPECT_GE(took, std::chrono::milliseconds(50));
    EXPECT_EQ(threshold->written, (std::vector<double>{0.4, 0.3}));
    EXPECT_TRUE(axis->isForceMonitoringEnabled());
}

TEST_F(Dosira4Axis, SafetyStopAndSensorAreReadFromTheirChannels)
{
    connect();
    EXPECT_FALSE(axis->isForceSafetyStopActive());
    // Safety stop is input 0 of ForceDI. The sensor is only checked to be finite, since its
    // simulated input is never set.
    digitalIn->setOn(0, true);
    EXPECT_TRUE(axis->isForceSafetyStopActive());
    EXPECT_TRUE(std::isfinite(axis->readForceSensor()));
}

TEST_F(Dosira4Axis, GuardsRefuseOnlyWhileMonitoringIsOff)
{
    connect();
    // With positionOverride at 10, targets 10 and 12 are refused once monitoring is off while 8
    // passes.
    axis->positionOverride = 10;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        std::function<void()> check;
        bool allowedWhenOff;
    };
    // With monitoring off, distances 0 and -1, velocity 0 and any NaN are refused as well;
    // distance 1 and velocity 0.5 pass.
    const std::vector<Case> cases{
        {"to 10", [&] { axis->checkMoveToPos(10, 1); }, false},
        {"to 12", [&] { axis->checkMoveToPos(12, 1); }, false},
        {"to 8", [&] { axis->checkMoveToPos(8, 1); }, true},
        {"to NaN", [&] { axis->checkMoveToPos(nan, 1); }, false},
        {"by 0", [&] { axis->checkMoveDistance(0, 1); }, false},
        {"by -1", [&] { axis->checkMoveDistance(-1, 1); }, false},
        {"by 1", [&] { axis->checkMoveDistance(1, 1); }, true},
        {"by NaN", [&] { axis->checkMoveDistance(nan, 1); }, false},
        {"at 0", [&] { axis->checkMoveWithVelocity(0); }, false},
        {"at 0.5", [&] { axis->checkMoveWithVelocity(0.5); }, true},
    };
    // With monitoring on every case passes.
    for (const Case& c : cases) {
        EXPECT_NO_THROW(c.check()) << c.what;
    }
    axis->enableForceMonitoring(false);
    VxlTest::LogCapture log({"ExceptionLogger"});
    const std::string refusal =
        "Force monitoring disabled for ForceAxis - moving axis in positive direction is therefore now allowed.";
    // Each refusal carries the same message and is also logged to ExceptionLogger with a prefix.
    for (const Case& c : cases) {
        if (c.allowedWhenOff) {
            EXPECT_NO_THROW(c.check()) << c.what;
            continue;
        }
        try {
            c.check();
            ADD_FAILURE() << c.what << " passed";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), refusal) << c.what;
        }
    }
    EXPECT_TRUE(log.contains("ExceptionLogger", log4cplus::ERROR_LOG_LEVEL,
                             "Exception std::runtime_error thrown: " + refusal));
}

TEST_F(Dosira4Axis, ChannelOperationsBeforeConnectFailClearly)
{
    // Before connect no channel is assigned, so every channel operation throws
    // CConfigurationException.
    try {
        axis->writeForceLimit(0.3);
        FAIL();
    } catch (const Vxl::CConfigurationException& e) {
        EXPECT_STREQ(e.what(), "ForceAxis: force-monitoring channels are not assigned");
    }
    EXPECT_THROW(axis->readForceSensor(), Vxl::CConfigurationException);
    EXPECT_THROW(axis->isForceSafetyStopActive(), Vxl::CConfigurationException);
    EXPECT_THROW(axis->clearForceSafetyStop(), Vxl::CConfigurationException);
}

TEST_F(Dosira4Axis, UnknownSensorChannelMakesConnectFail)
{
    // setProperties accepts the unknown name; the error comes only at connect, matched by prefix
    // since the name server's address follows.
    axis->setProperties(axisProperties("NoSuchSensor"));
    try {
        axis->connectToDevice();
        FAIL();
    } catch (const Vxl::CConfigurationException& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Object NoSuchSensor is not registered on this name server ", 0), 0u)
            << e.what();
    }
}

TEST_F(Dosira4Axis, MissingMaximumForceFailsTheConfiguration)
{
    boost::property_tree::ptree properties = axisProperties();
    // Max_kN is required: removing it makes setProperties throw a ptree_error.
    properties.get_child("ForceLimitOutput.<xmlattr>").erase("Max_kN");
    EXPECT_THROW(axis->setProperties(properties), boost::property_tree::ptree_error);
}
