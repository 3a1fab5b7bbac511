// Axis systems going while their homing tick runs on a real timer thread:
// the tick ends first and no axis is asked afterwards (short, tolerant
// real-time tests).
#include "AxisTestUtil.h"
#include "SystemTestAxis.h"

#include <driver/canopen/AxisSystem/MultiAxisSystem.h>
#include <driver/canopen/AxisSystem/Turnix.h>
#include <driver/canopen/AxisSystem/Turnix360.h>

#include <kelvo/AlarmTimer.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

using AxisSystemTest::SystemTestAxis;

namespace {

// Waits (up to 10 s) until the axis is inside a status query.
bool waitForQuery(SystemTestAxis& Axis, int After)
{
    for (int i = 0; i < 1000 && Axis.StatusQueries.load() <= After; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return Axis.StatusQueries.load() > After;
}

class AxisSystemShutdownTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Kelvo::CAlarmTimerManager::setDefaultManager(nullptr);
        Kelvo::CAlarmTimer::setTimerManagerFactory(Kelvo::CAlarmTimer::tTimerManagerFactory());
        A.reset(new SystemTestAxis("ShutRot", Log));
        B.reset(new SystemTestAxis("ShutRad", Log));
        C.reset(new SystemTestAxis("ShutLift", Log));
        B->setProperties(AxisTest::config("<HomePosition>1</HomePosition>"));
    }
    // Starts homing, waits until a tick is inside a slow status query of
    // the axis, then lets Leave end the system; afterwards no axis is called.
    void leaveDuringATick(Vxl::IAxisSystem& System, SystemTestAxis& Queried, const std::function<void()>& Leave)
    {
        Queried.SlowStatusMs = 150;
        System.findHome();
        const int Before = Queried.StatusQueries.load();
        ASSERT_TRUE(waitForQuery(Queried, Before));
        Leave();
        Log.take();
        const int Queries = Queried.StatusQueries.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(Queries, Queried.StatusQueries.load());
        EXPECT_TRUE(Log.take().empty());
    }

    AxisSystemTest::CommandLog Log;
    std::unique_ptr<SystemTestAxis> A, B, C;
};

} // namespace

TEST_F(AxisSystemShutdownTest, AMultiAxisSystemWaitsForItsTick)
{
    std::unique_ptr<Vxl::CMultiAxisSystem> M(new Vxl::CMultiAxisSystem("ShutM"));
    M->setProperties(AxisTest::config("<AxisList><Axis Device=\"ShutRot\"/><Axis Device=\"ShutRad\"/></AxisList>"));
    leaveDuringATick(*M, *A, [&] { M->disconnectFromDevice(); });
    leaveDuringATick(*M, *A, [&] { M.reset(); });
}

TEST_F(AxisSystemShutdownTest, TurnixSystemsWaitForTheirTicks)
{
    const std::string Keys = "<RotationAxis>ShutRot</RotationAxis><RadiusAxis>ShutRad</RadiusAxis>"
                             "<LiftAxis>ShutLift</LiftAxis><JibLength>0</JibLength>";
    std::unique_ptr<Vxl::CTurnix> T(new Vxl::CTurnix("ShutT"));
    T->setProperties(AxisTest::config(Keys));
    leaveDuringATick(*T, *C, [&] { T->disconnectFromDevice(); });
    leaveDuringATick(*T, *C, [&] { T.reset(); });

    T.reset(new Vxl::CTurnix360("ShutT360"));
    T->setProperties(AxisTest::config(Keys));
    leaveDuringATick(*T, *C, [&] { T.reset(); });
}
