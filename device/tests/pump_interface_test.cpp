/*
 * Tests the pump base interface through a gmock pump: range exceptions and their texts,
 * name-server registration, dosing bookkeeping, unit conversion of flows, and attaching a valve
 * from configuration properties. The mock stubs hooks such as pumpVolume, accumulatedVolume and
 * actualFlow, so each test sees what the base derives from them.
 */
#include "pump_test_doubles.h"

#include <common/Exceptions.h>
#include <device/pump/IPumpInterface.h>
#include <device/pump/PumpExceptions.h>

#include <testsupport/LogCapture.h>

#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include <memory>

using namespace Vxl;
using PumpTest::MockPump;
using ::testing::NiceMock;
using ::testing::Return;

TEST(PumpRangeErrors, EmptyMessagesAreReplacedAndRangeIsReported)
{
    const CFlowOutOfRangeException Flow(0, 12, 10, "");
    // An empty message is replaced by a default text, and the value and range are appended as
    // "Value v - range [min...max]".
    EXPECT_STREQ("Flow rate out of range Value 12 - range [0...10]", Flow.what());
    EXPECT_EQ(0, Flow.minimum());
    EXPECT_EQ(12, Flow.value());
    EXPECT_EQ(10, Flow.maximum());

    const CSyringeLevelOutOfRangeException Level(1, -2, 5, "");
    EXPECT_STREQ("Syringe level out of range Value -2 - range [1...5]", Level.what());
    // A given text is kept and gets the same suffix.
    EXPECT_STREQ("Own text Value 3 - range [0...1]", CFlowOutOfRangeException(0, 3, 1, "Own text").what());
}

TEST(PumpNameServer, DuplicateNameFailsAndNameIsFreedOnDestruction)
{
    auto First = std::make_unique<NiceMock<MockPump>>("P1");
    try {
        NiceMock<MockPump> Second("P1");
        FAIL() << "duplicate name accepted";
    } catch (const CConfigurationException& e) {
        // A second object under a registered name is refused, and the first object keeps the name.
        EXPECT_STREQ("Object P1 is already registered on this name server", e.what());
    }
    EXPECT_EQ(First.get(), IPumpInterface::NameServer.getObject("P1"));

    First.reset();
    // Destroying the pump frees its name for reuse.
    EXPECT_FALSE(IPumpInterface::NameServer.isNameRegistered("P1"));
    NiceMock<MockPump> Again("P1");
    EXPECT_EQ(&Again, IPumpInterface::NameServer.getObject("P1"));
}

TEST(PumpDosingState, TargetAndDosedVolumeFollowStartAndTargetUnderTheLock)
{
    NiceMock<MockPump> Pump("P1");
    EXPECT_EQ(0.0, Pump.targetVolume());
    EXPECT_TRUE(Pump.isFlowMode());

    // setDosing takes the start and target levels. The target volume is -1 - (-4) = 3 ml, and the
    // dosed volume is the accumulated -2.5 minus the start -4, which is 1.5 ml. A non-zero target
    // leaves flow mode.
    Pump.setDosing(-4.0, -1.0);
    ON_CALL(Pump, accumulatedVolume()).WillByDefault(Return(-2.5));
    EXPECT_DOUBLE_EQ(3.0, Pump.targetVolume());
    EXPECT_DOUBLE_EQ(1.5, Pump.dosedVolume());
    EXPECT_FALSE(Pump.isFlowMode());

    // A stop sets the target to the start.
    Pump.setDosing(-2.5, -2.5);
    EXPECT_EQ(0.0, Pump.targetVolume());
    EXPECT_TRUE(Pump.isFlowMode());
    // These reads and writes take the device lock, and every lock is released.
    EXPECT_GT(Pump.Device.Lock.Locks, 0);
    EXPECT_TRUE(Pump.Device.Lock.balanced());
}

TEST(PumpDosingState, DispenseAndAspirateDoseThroughPumpVolume)
{
    MockPump Pump("P1");
    ::testing::InSequence Sequence;
    // Dispense passes the volume as positive and aspirate negates it, in that order.
    EXPECT_CALL(Pump, pumpVolume(2.0, 3.0));
    EXPECT_CALL(Pump, pumpVolume(-2.0, 3.0));
    Pump.dispense(2.0, 3.0);
    Pump.aspirate(2.0, 3.0);
}

TEST(PumpDosingState, TimeTriggeredDosageDosesEachTimeItRuns)
{
    MockPump Pump("P1");
    CTimeTriggeredDosage Dosage(&Pump, 1.5, 4.0);
    // Each run doses the configured volume at the configured flow.
    EXPECT_CALL(Pump, pumpVolume(1.5, 4.0)).Times(2);
    Dosage.executeTimeTriggeredAction();
    Dosage.executeTimeTriggeredAction();

    Dosage.setVolume(2.0);
    Dosage.setFlow(5.0);
    EXPECT_EQ(&Pump, Dosage.pump());
    EXPECT_EQ(2.0, Dosage.volume());
    EXPECT_EQ(5.0, Dosage.flow());

    CTimeTriggeredDosage Empty(nullptr, 1.0, 1.0);
    // Running without a pump throws instead of dosing.
    EXPECT_THROW(Empty.executeTimeTriggeredAction(), CNullPointerException);
}

TEST(PumpUnitsOfCalls, FlowWithUnitIsConvertedToTheFlowUnit)
{
    NiceMock<MockPump> Pump("P1");
    // The pump's flow unit is ml/min, so 1 ml/s arrives as 60.
    EXPECT_CALL(Pump, generateFlow(60.0));
    Pump.generateFlow(SiUnits::CValueWithUnit(1.0, SiUnits::MILLI, SiUnits::LITRES, SiUnits::PER_SECOND));

    ON_CALL(Pump, actualFlow(ACTUAL_FLOW_REAL)).WillByDefault(Return(120.0));
    const SiUnits::CValueWithUnit Flow =
        Pump.currentFlowWithUnit(SiUnits::CUnit(SiUnits::MILLI, SiUnits::LITRES, SiUnits::PER_SECOND), ACTUAL_FLOW_REAL);
    // A real actual flow of 120 ml/min reads back as 2 ml/s in the requested unit.
    EXPECT_DOUBLE_EQ(2.0, Flow.value());
    EXPECT_EQ(SiUnits::CUnit(SiUnits::MILLI, SiUnits::LITRES, SiUnits::PER_SECOND), Flow.unit());
    EXPECT_EQ(SiUnits::CUnit(SiUnits::MILLI, SiUnits::LITRES, SiUnits::PER_MINUTE), Pump.flowUnit());
    EXPECT_EQ(SiUnits::CUnit(SiUnits::MILLI, SiUnits::LITRES, SiUnits::PER_SECOND), Pump.volumeUnit());
    // The base passes requested values on unchanged.
    EXPECT_EQ(7.5, Pump.adjustSiFlowRate(7.5, Pump.flowUnit()));
    EXPECT_EQ(0.5, Pump.adjustSiFlowAcceleration(0.5, Pump.flowUnit()));
    EXPECT_EQ(nullptr, Pump.container());
}

TEST(PumpValve, ValveKeyAttachesARegisteredValve)
{
    NiceMock<MockPump> Pump("P1");
    PumpTest::RecordingValve Valve("V1");
    boost::property_tree::ptree Properties;

    Pump.setProperties(Properties);
    EXPECT_FALSE(Pump.hasValve());
    // An empty Valve value attaches nothing, just like a missing key.
    Properties.put("Valve", "");
    Pump.setProperties(Properties);
    EXPECT_FALSE(Pump.hasValve());

    Properties.put("Valve", "V1");
    Pump.setProperties(Properties);
    EXPECT_TRUE(Pump.hasValve());
    EXPECT_EQ(&Valve, Pump.valve());

    Properties.put("Valve", "V");
    VxlTest::LogCapture Log({"ExceptionLogger"});
    try {
        Pump.setProperties(Properties);
        FAIL() << "unknown valve accepted";
    } catch (const CConfigurationException& e) {
        // Only the text up to and including 0x is compared.
        EXPECT_EQ(0, std::string(e.what()).find("Object V is not registered on this name server 0x")) << e.what();
    }
    // After the failed lookup the pump has no valve, not even the earlier V1.
    EXPECT_FALSE(Pump.hasValve());
}
