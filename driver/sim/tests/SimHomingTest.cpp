/*
 * Checks the homing interface of the simulated axis. findHome starts a run that a timer completes
 * after 2000 ms of simulated time; completion zeroes the position counter and stops the axis. Time
 * is driven through m_Timers from SimFixture. SetUp connects the bus, so tests that need it down
 * disconnect it themselves. Further tests cover which setters keep their values, refusal of
 * non-finite values, and failures when the bus drops or the axis is destroyed while a run is
 * pending.
 */
#include "SimTestSupport.h"

#include <driver/sim/Axis/SimAxis.h>
#include <driver/sim/Axis/SimHomingInterface.h>

#include <common/Exceptions.h>
#include <kelvo/TestClock.h>
#include <testsupport/LogCapture.h>

#include <functional>
#include <limits>
#include <string>

using namespace Vxl;
using VxlTest::LogCapture;

namespace VxlSimTest {

class SimHomingTest : public SimFixture {
protected:
    void SetUp() override
    {
        SimFixture::SetUp();
        m_Axis = create<CSimAxis>(m_Factory, deviceTree("X", "<RevolutionsPerMeter>1000</RevolutionsPerMeter>"
                                                             "<PositionUnitsPerRevolution>1000</PositionUnitsPerRevolution>"
                                                             "<VelocityUnitsPerRPM>1</VelocityUnitsPerRPM>"));
        // The interface comes from the axis, and the raw pointer is not used after m_Axis is
        // reset.
        m_Homing = m_Axis->homingInterface();
        bus().connect();
    }
    void TearDown() override
    {
        m_Axis.reset();
        SimFixture::TearDown();
    }

    Kelvo::CTestClock m_Clock;
    CSimAxisFactory m_Factory;
    std::unique_ptr<CSimAxis> m_Axis;
    IHomingInterface* m_Homing = nullptr;
};

TEST_F(SimHomingTest, RunZeroesThePositionAfterTwoSeconds)
{
    m_Axis->restorePositionCounter(1234);
    // With no run pending, homing counts as attained.
    EXPECT_TRUE(m_Homing->isHomingAttained());
    m_Homing->findHome();
    EXPECT_FALSE(m_Homing->isHomingAttained());
    // One millisecond before the deadline nothing has happened, and the final 1 ms completes the
    // run at exactly 2000 ms.
    m_Timers.advance(1999);
    EXPECT_FALSE(m_Homing->isHomingAttained());
    EXPECT_EQ(1234, m_Axis->readDevicePositionCounter());
    m_Timers.advance(1);
    EXPECT_TRUE(m_Homing->isHomingAttained());
    EXPECT_EQ(0, m_Axis->readDevicePositionCounter());
    EXPECT_TRUE(m_Axis->isStopped());
}

TEST_F(SimHomingTest, RunningMoveIsStoppedAtZero)
{
    // A move is running when homing starts; the completed run stops it at 0.
    m_Axis->moveToPos(5.0, 1.0);
    LogCapture Log({"SimLogger"});
    m_Homing->findHome(35);
    EXPECT_TRUE(Log.contains("SimLogger", log4cplus::TRACE_LOG_LEVEL, "X findHome() with method: 35"));
    m_Timers.advance(2000);
    EXPECT_EQ(0, m_Axis->readDevicePositionCounter());
    // Another second passes to show the stopped move no longer changes the position.
    m_Timers.advance(1000);
    EXPECT_EQ(0, m_Axis->readDevicePositionCounter());
    EXPECT_TRUE(m_Axis->isStopped());
}

TEST_F(SimHomingTest, SettersKeepOnlySwitchSpeedAndOffset)
{
    EXPECT_EQ(1000.0, m_Homing->getHomingSwitchSpeed());
    EXPECT_EQ(0.0, m_Homing->getHomingOffset());
    LogCapture Log({"SimLogger"});
    // Index speed and method are only traced: switch speed, offset and the attained state stay as
    // they were.
    m_Homing->setHomingIndexSpeed(77.0);
    m_Homing->setHomingMethod(17);
    EXPECT_EQ(1000.0, m_Homing->getHomingSwitchSpeed());
    EXPECT_EQ(0.0, m_Homing->getHomingOffset());
    EXPECT_TRUE(m_Homing->isHomingAttained());
    m_Homing->setHomingSwitchSpeed(12.5);
    m_Homing->setHomingOffset(-3.0);
    EXPECT_EQ(12.5, m_Homing->getHomingSwitchSpeed());
    EXPECT_EQ(-3.0, m_Homing->getHomingOffset());
    // setHomingSwitchSpeed leaves no trace line, unlike setHomingOffset.
    const std::vector<std::string> Expected = {"X setHomingIndexSpeed(77", "X Set homing method to: 17",
                                               "X setHomingOffset(-3"};
    EXPECT_EQ(Expected, Log.texts("SimLogger"));
}

TEST_F(SimHomingTest, NonFiniteSwitchSpeedsAndOffsetsAreRefusedAndNotKept)
{
    m_Homing->setHomingSwitchSpeed(12.5);
    m_Homing->setHomingOffset(-3.0);
    const double Inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* Text;
        // Each setter is wrapped in std::function so both share one loop over the bad values.
        std::function<void(double)> Set;
    };
    const Case Cases[] = {
        {"Homing switch speed of X out of range.", [this](double V) { m_Homing->setHomingSwitchSpeed(V); }},
        {"Homing offset of X out of range.", [this](double V) { m_Homing->setHomingOffset(V); }},
    };
    LogCapture Log({"ExceptionLogger"});
    for (const Case& C : Cases) {
        for (double Value : {std::numeric_limits<double>::quiet_NaN(), Inf, -Inf}) {
            SCOPED_TRACE(std::string(C.Text) + " " + std::to_string(Value));
            // The log is cleared per value so each check sees only the entry for this value.
            Log.clear();
            try {
                C.Set(Value);
                ADD_FAILURE() << "accepted";
            } catch (const COutOfRangeException& Error) {
                // find returning 0 means the message starts with the expected text.
                EXPECT_EQ(0u, std::string(Error.what()).find(C.Text)) << Error.what();
            }
            EXPECT_TRUE(Log.containsFragment("ExceptionLogger", C.Text));
        }
    }
    // Refused values leave the earlier accepted ones in place.
    EXPECT_EQ(12.5, m_Homing->getHomingSwitchSpeed());
    EXPECT_EQ(-3.0, m_Homing->getHomingOffset());
}

TEST_F(SimHomingTest, BusDownAtStartFailsAndKeepsThePosition)
{
    m_Axis->restorePositionCounter(50);
    bus().disconnect();
    // With the bus down at the start, no run is left pending, so 3000 ms later the position is
    // still 50.
    EXPECT_THROW(m_Homing->findHome(), CDeviceAccessException);
    EXPECT_TRUE(m_Homing->isHomingAttained());
    m_Timers.advance(3000);
    bus().connect();
    EXPECT_EQ(50, m_Axis->readDevicePositionCounter());
}

TEST_F(SimHomingTest, BusDownWhilePendingKeepsThePositionAndEscapesNothing)
{
    m_Axis->restorePositionCounter(50);
    m_Homing->findHome();
    bus().disconnect();
    LogCapture Log({"SimLogger", "DiagLogger"});
    // The failure at the deadline is caught inside the timer callback and logged, so advance does
    // not throw. The pending run is also cleared.
    EXPECT_NO_THROW(m_Timers.advance(2000));
    EXPECT_TRUE(Log.containsFragment("SimLogger", "Homing of X failed"));
    EXPECT_TRUE(m_Homing->isHomingAttained());
    bus().connect();
    EXPECT_EQ(50, m_Axis->readDevicePositionCounter());
}

TEST_F(SimHomingTest, DestroyedAxisGetsNoLaterAlarm)
{
    m_Homing->findHome();
    // A destroyed axis must not be called back when its pending deadline passes.
    m_Axis.reset();
    EXPECT_NO_THROW(m_Timers.advance(5000));
}

TEST_F(SimHomingTest, DefaultMethodFromTheConfigurationStartsARun)
{
    // HomingMethod 19 from the configuration is what findHomeWithDefaultMethod traces and uses.
    auto Axis = create<CSimAxis>(m_Factory, deviceTree("H", "<HomingMethod>19</HomingMethod>"));
    LogCapture Log({"SimLogger"});
    Axis->homingInterface()->findHomeWithDefaultMethod();
    EXPECT_FALSE(Axis->homingInterface()->isHomingAttained());
    EXPECT_TRUE(Log.contains("SimLogger", log4cplus::TRACE_LOG_LEVEL, "H findHome() with method: 19"));
}

} // namespace VxlSimTest
