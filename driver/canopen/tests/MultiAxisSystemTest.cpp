// The multi-axis system over test axes, its homing state machine stepped on a
// manual default timer manager.
#include "AxisTestUtil.h"
#include "SystemTestAxis.h"

#include <common/Exceptions.h>
#include <common/SiUnits.h>
#include <device/axis/AxisSiUnits.h>
#include <driver/canopen/AxisSystem/MultiAxisSystem.h>

#include <kelvo/AlarmTimer.h>

#include <testsupport/LogCapture.h>

#include <boost/property_tree/exceptions.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using AxisSystemTest::SystemTestAxis;
using Vxl::CMultiAxisSystem;

namespace {

typedef std::vector<std::string> Strings;

class MultiAxisSystemTest : public ::testing::Test {
protected:
    // Timers the system creates during the test run on Manager, so time passes only when the test
    // calls advance or tick.
    void SetUp() override { Kelvo::CAlarmTimerManager::setDefaultManager(&Manager); }
    void TearDown() override
    {
        // The system goes first, while the axes it lists and the manager its timer runs on still
        // exist.
        System.reset();
        Axes.clear();
        Kelvo::CAlarmTimerManager::setDefaultManager(nullptr);
    }
    SystemTestAxis& addAxis(const std::string& Name, int Priority = 0)
    {
        // Every axis writes into the one shared Log, so the commands of all axes come out in call
        // order across axes.
        Axes.emplace_back(new SystemTestAxis(Name, Log));
        Axes.back()->setPriority(Priority);
        return *Axes.back();
    }
    // The system M over the named axes.
    CMultiAxisSystem& system(const Strings& Names)
    {
        // For {"A", "B"} the list becomes <Axis Device="A"/><Axis Device="B"/>. Each name must
        // belong to an axis added before; an unknown name throws CConfigurationException.
        std::string List;
        for (const auto& Name : Names)
            List += "<Axis Device=\"" + Name + "\"/>";
        // Each call replaces the previous system, so a reference returned by an earlier call must
        // not be used afterwards.
        fresh();
        System->setProperties(AxisTest::config("<AxisList>" + List + "</AxisList>"));
        return *System;
    }
    // 200 is one homing interval: the first group starts after advance(199) plus advance(1), not
    // before.
    void tick() { Manager.advance(200); }
    // A new unconfigured system M in place of the last one.
    void fresh()
    {
        // The old system is destroyed before the new one is built, so two systems named M never
        // exist at once.
        System.reset();
        System.reset(new CMultiAxisSystem("M"));
    }

    AxisSystemTest::CommandLog Log;
    Kelvo::CManualAlarmTimerManager Manager;
    std::vector<std::unique_ptr<SystemTestAxis>> Axes;
    std::unique_ptr<CMultiAxisSystem> System;
};

bool containsOneOf(const Strings& Lines, const Strings& Options)
{
    // True when any line equals any option; used where the order of two log lines is not fixed.
    for (const auto& Option : Options)
        for (const auto& Line : Lines)
            if (Line == Option)
                return true;
    return false;
}

} // namespace

TEST_F(MultiAxisSystemTest, HomingRunsInGroupsOfFallingPriority)
{
    SystemTestAxis& A = addAxis("A", 2);
    SystemTestAxis& B = addAxis("B", 0);
    SystemTestAxis& C = addAxis("C", 2);
    A.Attained = B.Attained = C.Attained = true;
    CMultiAxisSystem& M = system({"A", "B", "C"});
    // Axes keep their configured order: index 0 is the first Axis element.
    EXPECT_EQ(&A, M.axisAt(0));
    VxlTest::LogCapture Capture({"DeviceLogger"});

    M.findHome();
    EXPECT_FALSE(M.isHomingAttained());
    // findHome stops every axis at once, in list order, before any group starts.
    EXPECT_EQ((Strings{"A.stopMove", "B.stopMove", "C.stopMove"}), Log.take());
    Manager.advance(199);
    EXPECT_EQ(Strings(), Log.take()) << "the first group starts one interval after findHome";

    Manager.advance(1);
    Strings Tick1 = Log.take();
    // A and C share priority 2 and start in the same tick; their order within the group is not
    // fixed, hence the sort.
    std::sort(Tick1.begin(), Tick1.end());
    EXPECT_EQ((Strings{"A.findHome", "C.findHome"}), Tick1);
    EXPECT_TRUE(Capture.containsFragment("DeviceLogger", "PriorityLevel 2 homing A"));
    EXPECT_TRUE(Capture.containsFragment("DeviceLogger", "PriorityLevel 2 homing C"));

    A.Attained = true;
    tick();
    // The preset flag was cleared by the first group's findHome, so the group now waits for C.
    EXPECT_FALSE(C.Attained.load());
    tick();
    EXPECT_EQ(Strings(), Log.take()) << "C is awaited";
    C.Attained = true;
    tick();
    const Strings Texts = Capture.texts("DeviceLogger");
    // Which of A and C is logged with HomingIndex 1 is not fixed.
    EXPECT_TRUE(containsOneOf(Texts, {"Axis A homing attained - HomingIndex: 1  StartHomingIndex: 2",
                                      "Axis C homing attained - HomingIndex: 1  StartHomingIndex: 2"}));
    EXPECT_TRUE(Capture.containsFragment("DeviceLogger", "HomingIndex < StartHomingIndex"));
    EXPECT_TRUE(Capture.containsFragment("DeviceLogger", "HomingIndex: 2  StartHomingIndex: 2"));
    EXPECT_FALSE(M.isHomingAttained());

    tick();
    // Only once the whole priority-2 group has attained does the next tick start B, priority 0.
    EXPECT_EQ((Strings{"B.findHome"}), Log.take());
    EXPECT_FALSE(M.isHomingAttained());
    B.Attained = true;
    tick();
    EXPECT_TRUE(M.isHomingAttained());
    EXPECT_TRUE(Capture.containsFragment("DeviceLogger", "HomingAttained = true -> STOP_STATEMACHINE_PROCESSING"));
    EXPECT_TRUE(Capture.contains("DeviceLogger", log4cplus::TRACE_LOG_LEVEL,
                                 "Activate state: STATE_HOMING_PRIORITY_LEVEL"));
    EXPECT_TRUE(Capture.contains("DeviceLogger", log4cplus::TRACE_LOG_LEVEL,
                                 "Activate state: STATE_WAITING_AXES_HOMNIG_ATTAINED"));
    EXPECT_TRUE(Capture.contains("DeviceLogger", log4cplus::TRACE_LOG_LEVEL, "Activate state: STATE_IDLE"));
    // After STATE_IDLE no further tick reaches the system, so the log line count stays the same.
    const size_t Lines = Capture.texts("DeviceLogger").size();
    tick();
    tick();
    EXPECT_EQ(Lines, Capture.texts("DeviceLogger").size()) << "the timer has stopped";
    EXPECT_EQ(Strings(), Log.take());

    M.findHome();
    // isHomingAttained is reset at the start of each findHome, not only at construction.
    EXPECT_FALSE(M.isHomingAttained()) << "cleared when homing starts";
}

TEST_F(MultiAxisSystemTest, GroupsOfEqualAndNegativePriorities)
{
    addAxis("A");
    addAxis("B");
    addAxis("C");
    CMultiAxisSystem& M = system({"A", "B", "C"});
    M.findHome();
    Log.take();
    tick();
    // Three axes with the default priority 0 form one group that starts in a single tick.
    EXPECT_EQ((Strings{"A.findHome", "B.findHome", "C.findHome"}), Log.take()) << "one group";

    addAxis("N", -1);
    addAxis("P", 1);
    // M is destroyed here; only M2 is used from now on.
    CMultiAxisSystem& M2 = system({"N", "P"});
    M2.findHome();
    Log.take();
    tick();
    EXPECT_EQ((Strings{"P.findHome"}), Log.take());
    // Axes[4] is P and Axes[3] is N, by the order of addAxis calls in this test.
    Axes[4]->Attained = true;
    tick();
    // One tick sees P's group done, the next starts N's group.
    tick();
    EXPECT_EQ((Strings{"N.findHome"}), Log.take()) << "the negative priority comes last";
    Axes[3]->Attained = true;
    tick();
    EXPECT_TRUE(M2.isHomingAttained());
}

TEST_F(MultiAxisSystemTest, StopMovementEndsHomingAndKeepsTheFlag)
{
    SystemTestAxis& A = addAxis("A");
    SystemTestAxis& B = addAxis("B");
    CMultiAxisSystem& M = system({"A", "B"});
    M.findHome();
    tick();
    A.Attained = B.Attained = true;
    tick();
    tick();
    ASSERT_TRUE(M.isHomingAttained());
    Log.take();
    M.stopMovement();
    EXPECT_EQ((Strings{"A.stopMove", "B.stopMove"}), Log.take());
    // stopMovement stops the axes but leaves an attained homing marked as attained.
    EXPECT_TRUE(M.isHomingAttained());

    M.findHome();
    // A stop before the first interval ends cancels the pending group start as well.
    M.stopMovement();
    Log.take();
    tick();
    tick();
    EXPECT_EQ(Strings(), Log.take()) << "no group starts after the stop";
}

TEST_F(MultiAxisSystemTest, XYMovesAtAFractionOfEachMaximumVelocity)
{
    SystemTestAxis& X = addAxis("X1");
    SystemTestAxis& Y = addAxis("Y1");
    addAxis("Z1");
    X.MaxVel = 100.0;
    Y.MaxVel = 40.0;
    CMultiAxisSystem& M = system({"X1", "Y1", "Z1"});
    Log.take();
    M.moveToPositionXY(Vxl::CPoint(5, 7), 0.5);
    // Speed is a fraction of each axis's own MaxVel: 0.5 × 100 = 50 for X1 and 0.5 × 40 = 20 for
    // Y1. Only the first two axes of the list take part.
    EXPECT_EQ((Strings{"X1.moveToPos(5,50)", "Y1.moveToPos(7,20)"}), Log.take()) << "Z never moves";
    M.moveToPositionXY(Vxl::CPoint(1, 2), 1.0005);
    EXPECT_EQ((Strings{"X1.moveToPos(1,100)", "Y1.moveToPos(2,40)"}), Log.take());
    // 1.001 is still accepted; the loop below shows 1.0011 is not.
    M.moveToPositionXY(Vxl::CPoint(1, 2), 1.001);
    EXPECT_EQ(2u, Log.take().size());

    VxlTest::LogCapture Capture({"ExceptionLogger"});
    // Zero, negative, slightly above 1.001, NaN and infinite speeds are each refused with error
    // code 22 and move nothing.
    for (double Speed : {0.0, -0.5, 1.0011, std::nan(""), std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(Speed);
        try {
            M.moveToPositionXY(Vxl::CPoint(1, 2), Speed);
            ADD_FAILURE() << "moved";
        } catch (const Vxl::CDeviceAccessException& e) {
            EXPECT_EQ(22, e.getErrorCode());
        }
        EXPECT_EQ(Strings(), Log.take());
    }
    EXPECT_TRUE(Capture.containsFragment("ExceptionLogger", "Exception CDeviceAccessException thrown: "));

    X.Position = 3.0;
    Y.Position = -4.0;
    // Position is read from the same two axes that moveToPositionXY drives.
    const Vxl::CPoint P = M.actualPositionXY();
    EXPECT_EQ(3.0, P.x());
    EXPECT_EQ(-4.0, P.y());
}

TEST_F(MultiAxisSystemTest, AOneAxisSystemRefusesXYBeforeAnyCommand)
{
    addAxis("S");
    CMultiAxisSystem& M = system({"S"});
    Log.take();
    // XY needs two axes; with one, both XY calls throw out_of_range before any command is sent.
    EXPECT_THROW(M.moveToPositionXY(Vxl::CPoint(1, 2), 0.5), std::out_of_range);
    EXPECT_EQ(Strings(), Log.take()) << "nothing moves";
    EXPECT_THROW(M.actualPositionXY(), std::out_of_range);
    EXPECT_EQ(1, M.axisNumber());
    // Valid indices run from 0 to axisNumber() - 1.
    EXPECT_THROW(M.axisAt(M.axisNumber()), std::out_of_range);
    EXPECT_THROW(M.axisAt(-1), std::out_of_range);
}

TEST_F(MultiAxisSystemTest, ConfigurationErrorsAndUnits)
{
    SystemTestAxis& A = addAxis("A");
    fresh();
    // An empty AxisList is refused with out_of_range.
    EXPECT_THROW(System->setProperties(AxisTest::config("<AxisList/>")), std::out_of_range);
    fresh();
    try {
        System->setProperties(AxisTest::config("<AxisList><Axis Device=\"Q\"/></AxisList>"));
        ADD_FAILURE() << "Q found";
    } catch (const Vxl::CConfigurationException& e) {
        // find returning 0 checks that the message starts with this text; the name server's
        // address follows it.
        EXPECT_EQ(0, std::string(e.what()).find("Object Q is not registered on this name server 0x"));
    }
    fresh();
    // An Axis element without a Device attribute fails in the property tree lookup.
    EXPECT_THROW(System->setProperties(AxisTest::config("<AxisList><Axis/></AxisList>")),
                 boost::property_tree::ptree_bad_path);

    system({"A"});
    // Configuring the system gives each axis positions in 10^-3 metres and velocities in 10^-3
    // metres per second.
    EXPECT_EQ(Vxl::SiUnits::CUnit(-3, Vxl::SiUnits::METERS, 1), A.siUnits()->positionUnit());
    EXPECT_EQ(Vxl::SiUnits::CUnit(-3, Vxl::SiUnits::METERS, Vxl::SiUnits::PER_SECOND), A.siUnits()->velocityUnit());
}

TEST_F(MultiAxisSystemTest, LastDeviceErrorIsTheFirstNonZeroOfTheAxes)
{
    SystemTestAxis& A = addAxis("A");
    SystemTestAxis& B = addAxis("B");
    SystemTestAxis& C = addAxis("C");
    CMultiAxisSystem& M = system({"A", "B", "C"});
    EXPECT_EQ(0u, M.readLastDevErr());
    B.LastDevErr = 0x50000;
    C.LastDevErr = 0x12345;
    // The first axis in list order whose low 16 bits are non-zero wins, and only those bits are
    // returned: B's 0x50000 is skipped, C's 0x12345 gives 0x2345.
    EXPECT_EQ(0x2345u, M.readLastDevErr()) << "B's low 16 bits are zero";
    A.LastDevErr = 0x7;
    // A comes before C in the list, so its 0x7 now wins.
    EXPECT_EQ(0x7u, M.readLastDevErr());
    // Here the message text is A's.
    EXPECT_EQ("A error 5", M.getDevErrMsg(5));
}

TEST_F(MultiAxisSystemTest, ATickFailureLeavesTheStateAndTheTimerRuns)
{
    SystemTestAxis& A = addAxis("A");
    CMultiAxisSystem& M = system({"A"});
    A.ThrowOnHome = true;
    M.findHome();
    Log.take();
    // The axis's exception does not escape tick(); the state machine stays where it was.
    tick();
    EXPECT_EQ(Strings(), Log.take());
    A.ThrowOnHome = false;
    tick();
    EXPECT_EQ((Strings{"A.findHome"}), Log.take()) << "the group starts again at the next tick";
    A.Attained = true;
    tick();
    EXPECT_TRUE(M.isHomingAttained());
}

TEST_F(MultiAxisSystemTest, NoTickReachesTheAxesAfterDisconnectOrDestruction)
{
    addAxis("A");
    addAxis("B");
    system({"A", "B"});
    System->findHome();
    // Disconnecting stops the homing timer, so the next tick sends nothing.
    System->disconnectFromDevice();
    Log.take();
    tick();
    EXPECT_EQ(Strings(), Log.take());

    System->findHome();
    // Destroyed 150 into a 200 interval, while a tick is still pending.
    Manager.advance(150);
    System.reset();
    Log.take();
    tick();
    tick();
    EXPECT_EQ(Strings(), Log.take()) << "the system's timer went with it";
}

TEST_F(MultiAxisSystemTest, TheFactoryBuildsANamedSystem)
{
    addAxis("A");
    Vxl::CMultiAxisSystemFactory Factory;
    EXPECT_EQ("Vxl::CMultiAxisSystem", Factory.getTypeName());
    std::unique_ptr<Vxl::IDeviceInterface> Device(
        Factory.createObjectImpl(AxisTest::config("<DeviceName>MS</DeviceName>")));
    auto* S = dynamic_cast<CMultiAxisSystem*>(Device.get());
    ASSERT_NE(nullptr, S);
    EXPECT_EQ("MS", S->getName());
    // Construction registers the system under its name in the IAxisSystem name server.
    EXPECT_EQ(S, Vxl::IAxisSystem::NameServer.getObject("MS"));
}
