// A close of the system never frees it under a C call of another thread, and
// only one close shuts it down: the explicit close, the close that an open
// does first and the close at exit wait for the calls in progress, and calls
// that start meanwhile find no open system.
#include <c_api/CloseHooks.h>
#include <c_api/bus/BusLifeCycle.h>
#include <c_api/bus/CApiSupport.h>
#include <c_api/vorlixCAN_AnalogIO_API.h>
#include <c_api/vorlixCAN_Bus_API.h>

#include "ChildProgram.h"

#include <testsupport/TempDir.h>
#include <testsupport/Wait.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// A simulated I/O module and a PID loop from its analog input to its analog
// output "RaceAO0".
const char* const Configuration =
    "<Properties><Core><PluginList/></Core><vorlixCAN><Environment/>"
    "<DeviceList><Device Name=\"RaceIO\"><Type>Vxl::CSimIoDevice</Type>"
    "<AnalogInName>RaceIO_AI</AnalogInName><AnalogOutName>RaceIO_AO</AnalogOutName></Device></DeviceList>"
    "<ChannelList>"
    "<Channel Name=\"RaceAI0\"><Type>Vxl::CAnalogInChannel</Type><Device>RaceIO_AI</Device>"
    "<ChannelNo>0</ChannelNo></Channel>"
    "<Channel Name=\"RaceAO0\"><Type>Vxl::CAnalogOutChannel</Type><Device>RaceIO_AO</Device>"
    "<ChannelNo>0</ChannelNo></Channel>"
    "<Channel><Type>Vxl::CLocalControllerChannel</Type><ChannelName>RaceLoop</ChannelName><ControlLoop>"
    "<Type>Vxl::CPIDControlLoop</Type><Enabled>false</Enabled>"
    "<PIDParam Name=\"race\" K=\"10\" Ti=\"1\" Td=\"0\" DerivativeGainLimit=\"1\" MinU=\"0\" MaxU=\"10\" "
    "DisabledU=\"0\" SampleTime_ms=\"10\" Setpoint=\"1000\"/>"
    "<Input><Type>Vxl::CAnalogChannelLoopIn</Type><Channel>RaceAI0</Channel></Input>"
    "<Output><Type>Vxl::CAnalogChannelLoopOut</Type><Channel>RaceAO0</Channel></Output>"
    "</ControlLoop></Channel>"
    "</ChannelList></vorlixCAN></Properties>";

const char* const ClosedText = "No device configuration is open.";

std::string lastErrorText()
{
    char Buffer[256] = {};
    VXB_GetExtendedLastErrorString(Buffer, sizeof(Buffer));
    return Buffer;
}

// ---------------------------------------------------------------- children

// How the child ended, as text: "" for exit status Status without a
// sanitizer report in its standard error.
std::string outcome(const VxlTest::ChildProgram& Run, std::chrono::steady_clock::time_point Limit, int Status)
{
    std::string Result = VxlTest::childOutcome(Run, Limit);
    if (Status != 0 && Result == "exit status " + std::to_string(Status)) {
        Result.clear();
    } else if (Status != 0 && Result.empty()) {
        Result = "exit status 0";
    }
    const std::string Output = VxlTest::readFile(Run.Stderr);
    if (Result.empty() &&
        (Output.find("Sanitizer") != std::string::npos || Output.find("runtime error") != std::string::npos)) {
        Result = "sanitizer report";
    }
    return Result.empty() ? Result : Result + "\n" + Output;
}

class ExitRace : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_Config.write("device_properties.xml", Configuration);
        // The children find no logging properties of the user: warnings and
        // errors go to their standard error.
        ::setenv("XDG_DATA_HOME", m_DataHome.path().c_str(), 1);
    }

    // Runs the program Runs times, AtATime at once, and expects each run to
    // end with the program's own exit status (Status); the standard error of
    // every run is handed to Check.
    template <class Check>
    void runRepeatedly(const std::string& Mode, int Runs, int AtATime, Check&& check, int Status = 0)
    {
        for (int First = 0; First < Runs; First += AtATime) {
            std::vector<VxlTest::ChildProgram> Batch;
            for (int Index = First; Index < First + AtATime && Index < Runs; ++Index) {
                Batch.push_back(VxlTest::startChild(VXL_CLOSE_RACE_PROGRAM, {m_Config.path(), Mode},
                                                    m_Output.file("stderr" + std::to_string(Index) + ".txt")));
            }
            // Every child of the batch ends (or is killed) before a failure
            // stops the runs.
            const auto Limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            bool Failed = false;
            for (const VxlTest::ChildProgram& Run : Batch) {
                const std::string Outcome = outcome(Run, Limit, Status);
                EXPECT_EQ("", Outcome) << "a run of mode " << Mode;
                Failed = Failed || !Outcome.empty();
                check(VxlTest::readFile(Run.Stderr));
            }
            if (Failed) {
                return;
            }
        }
    }

    VxlTest::TempDir m_DataHome;
    VxlTest::TempDir m_Config;
    VxlTest::TempDir m_Output;
};

// Every run starts a system, which takes a second or more: each race has a
// suite of its own, and so a time-out of its own on a loaded machine.
class ExitRaceWithCalls : public ExitRace {
};
class ExitRaceWithClose : public ExitRace {
};
class ExitRaceWithStuckCall : public ExitRace {
};
class ExitRaceWithSlowClose : public ExitRace {
};
class ExitRaceWithStuckClose : public ExitRace {
};
class ExitRaceInsideOwnClose : public ExitRace {
};

// Four threads call the analog output functions while the main thread calls
// exit; each call either runs on the open system or finds no open system.
TEST_F(ExitRaceWithCalls, ExitClosesTheSystemOnlyAfterTheCallsOfOtherThreadsHaveLeft)
{
    runRepeatedly("calls", 40, 5, [](const std::string&) {});
}

// VXB_Close on one thread while the main thread calls exit: one of the two
// shuts the system down, and the process ends with its own status.
TEST_F(ExitRaceWithClose, ExitAndCloseOnTwoThreadsShutTheSystemDownOnce)
{
    runRepeatedly("close", 40, 5, [](const std::string&) {});
}

// The status of the children that shorten the exit's limits.
const int OwnStatus = 42;

// A call that does not leave while the control loop runs: the exit gives up
// waiting, leaves the system as it is and says so; the process ends with its
// own status, and the loop's thread never meets destroyed statics.
TEST_F(ExitRaceWithStuckCall, ExitLeavesTheSystemToACallThatDoesNotLeave)
{
    runRepeatedly(
        "stuck", 20, 5,
        [](const std::string& Stderr) {
            EXPECT_NE(std::string::npos,
                      Stderr.find("The system is not closed at exit: a call of another thread is still in it"))
                << Stderr;
        },
        OwnStatus);
}

// A VXB_Close of another thread that lasts longer than the limit for calls
// (a bus whose nodes do not answer): the exit waits for it to end, and the
// process ends with its own status.
TEST_F(ExitRaceWithSlowClose, ExitWaitsForACloseOfAnotherThreadToEnd)
{
    runRepeatedly(
        "slow-close", 20, 5,
        [](const std::string& Stderr) {
            EXPECT_NE(std::string::npos, Stderr.find("close hook done")) << Stderr;
            EXPECT_EQ(std::string::npos, Stderr.find("not closed at exit")) << Stderr;
        },
        OwnStatus);
}

// A VXB_Close of another thread that never ends: the exit gives up after the
// limit for steps, says what it waited for, and the process ends with its own
// status while the system's threads still run.
TEST_F(ExitRaceWithStuckClose, ExitLeavesTheSystemToACloseThatDoesNotEnd)
{
    runRepeatedly(
        "stuck-close", 10, 5,
        [](const std::string& Stderr) {
            EXPECT_NE(std::string::npos,
                      Stderr.find("The system is not closed at exit: a close of another thread is still in it"))
                << Stderr;
        },
        OwnStatus);
}

// A close hook that calls exit inside VXB_Close, the control loop running:
// the half-closed system stays, and the process ends with its own status.
TEST_F(ExitRaceInsideOwnClose, ExitInsideACloseOfItsOwnThreadEndsWithItsStatus)
{
    runRepeatedly(
        "exit-in-close", 20, 5,
        [](const std::string& Stderr) {
            EXPECT_NE(std::string::npos,
                      Stderr.find("The system is not closed at exit: an open or close of this thread is still in it"))
                << Stderr;
        },
        OwnStatus);
}

// ------------------------------------------------------------- in process

class CloseWithCalls : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("XDG_DATA_HOME", m_DataHome.path().c_str(), 1);
        m_Config.write("device_properties.xml", Configuration);
        ASSERT_EQ(0, VXB_Open(m_Config.path().c_str(), nullptr)) << lastErrorText();
        ASSERT_EQ(0, VXAIO_LookupOutChanByName("RaceAO0", &m_Output));
    }
    void TearDown() override { VXB_Close(); }

    VxlTest::TempDir m_DataHome;
    VxlTest::TempDir m_Config;
    dev_hdl m_Output = 0;
};

// A close hook that notes whether a test call was inside the system while
// the close ran.
std::atomic<bool> s_CallInside(false);
std::atomic<bool> s_ClosedUnderACall(false);

void noteCallInside()
{
    if (s_CallInside.load()) {
        s_ClosedUnderACall = true;
    }
}

// One thread is inside a call: a close on another thread waits for it, and
// meanwhile calls of further threads find no open system.
TEST_F(CloseWithCalls, CloseWaitsForTheCallsInProgress)
{
    Vxl::CApi::registerCloseHook(noteCallInside);
    for (int Round = 0; Round < 5; ++Round) {
        SCOPED_TRACE("round " + std::to_string(Round));
        if (Round > 0) {
            ASSERT_EQ(0, VXB_Open(m_Config.path().c_str(), nullptr)) << lastErrorText();
            ASSERT_EQ(0, VXAIO_LookupOutChanByName("RaceAO0", &m_Output));
        }
        VXB_SetLastErrorString("");
        s_ClosedUnderACall = false;
        std::mutex Mutex;
        std::condition_variable Changed;
        bool Inside = false;
        bool Leave = false;
        long InsideAnswer = 1;
        bool OpenInside = false;
        std::thread Caller([&] {
            Vxl::CApi::guarded(VXL_CAPI_HERE, [&]() -> long {
                s_CallInside = true;
                std::unique_lock<std::mutex> Lock(Mutex);
                Inside = true;
                Changed.notify_all();
                Changed.wait(Lock, [&] { return Leave; });
                // The close waits: the system is still there.
                double Value = 0;
                InsideAnswer = VXAIO_GetOutputValue(m_Output, &Value);
                OpenInside = VXB_OpenCalled;
                s_CallInside = false;
                return 0;
            });
        });
        {
            std::unique_lock<std::mutex> Lock(Mutex);
            Changed.wait(Lock, [&] { return Inside; });
        }
        std::atomic<long> CloseResult(1);
        std::thread Closer([&] { CloseResult = VXB_Close(); });

        // The close has begun once a new call finds no open system.
        double Value = 0;
        const bool Refused = VxlTest::waitUntil([&] {
            return VXAIO_GetOutputValue(m_Output, &Value) == -22 && lastErrorText() == ClosedText;
        });
        EXPECT_TRUE(Refused);
        EXPECT_EQ(0, VXAIO_GetNoOfOutputChannels());
        {
            std::lock_guard<std::mutex> Lock(Mutex);
            Leave = true;
            Changed.notify_all();
        }
        Caller.join();
        Closer.join();
        EXPECT_FALSE(s_ClosedUnderACall.load());
        EXPECT_EQ(0, InsideAnswer);
        EXPECT_TRUE(OpenInside);
        EXPECT_EQ(0, CloseResult.load());
        EXPECT_FALSE(VXB_OpenCalled);
        // Closed: a stale handle is refused as before, and calls pass again.
        EXPECT_EQ(-22, VXAIO_GetOutputValue(m_Output, &Value));
        EXPECT_EQ(0, VXAIO_GetNoOfOutputChannels());
        dev_hdl Found = 1;
        EXPECT_EQ(-19, VXAIO_LookupOutChanByName("RaceAO0", &Found));
    }
    Vxl::CApi::unregisterCloseHook(noteCallInside);
}

// A close inside a call of its own thread does not wait for that call, and a
// call on a thread that the close stops and joins (here one started and
// joined by a close hook) finds no open system instead of waiting for the
// close.
TEST_F(CloseWithCalls, CloseDoesNotWaitForItsOwnCallNorForThreadsItJoins)
{
    static std::atomic<long> s_JoinedAnswer;
    static std::string s_JoinedText;
    static dev_hdl s_Output;
    s_JoinedAnswer = 1;
    s_JoinedText.clear();
    s_Output = m_Output;
    auto JoinAThread = [] {
        std::thread Worker([] {
            double Value = 0;
            s_JoinedAnswer = VXAIO_GetOutputValue(s_Output, &Value);
            s_JoinedText = lastErrorText();
        });
        Worker.join();
    };
    Vxl::CApi::registerCloseHook(JoinAThread);
    long CloseResult = 1;
    const long CallResult = Vxl::CApi::guarded(VXL_CAPI_HERE, [&]() -> long {
        CloseResult = VXB_Close();
        return 0;
    });
    Vxl::CApi::unregisterCloseHook(JoinAThread);
    EXPECT_EQ(0, CallResult);
    EXPECT_EQ(0, CloseResult);
    EXPECT_FALSE(VXB_OpenCalled);
    EXPECT_EQ(-22, s_JoinedAnswer.load());
    EXPECT_EQ(ClosedText, s_JoinedText);
}

// A call made while its thread ends (from a thread-local object destroyed
// after what the thread's first call set up) reaches the open system, and a
// close on another thread waits for it as for any call; threads that come and
// go meanwhile take the records of ended ones.
TEST_F(CloseWithCalls, CloseWaitsForACallMadeWhileItsThreadEnds)
{
    static std::mutex s_Mutex;
    static std::condition_variable s_Changed;
    static bool s_Inside;
    static bool s_Leave;
    static long s_FirstAnswer;
    static long s_InsideAnswer;
    static dev_hdl s_Output;
    // Built before the thread's first call, so destroyed after what that
    // call set up on the thread.
    struct CallAtThreadEnd {
        ~CallAtThreadEnd()
        {
            double Value = 0;
            s_FirstAnswer = VXAIO_GetOutputValue(s_Output, &Value);
            Vxl::CApi::guarded(VXL_CAPI_HERE, []() -> long {
                std::unique_lock<std::mutex> Lock(s_Mutex);
                s_Inside = true;
                s_Changed.notify_all();
                s_Changed.wait(Lock, [] { return s_Leave; });
                double Value = 0;
                s_InsideAnswer = VXAIO_GetOutputValue(s_Output, &Value);
                return 0;
            });
        }
    };
    for (int Round = 0; Round < 3; ++Round) {
        SCOPED_TRACE("round " + std::to_string(Round));
        if (Round > 0) {
            ASSERT_EQ(0, VXB_Open(m_Config.path().c_str(), nullptr)) << lastErrorText();
            ASSERT_EQ(0, VXAIO_LookupOutChanByName("RaceAO0", &m_Output));
        }
        s_Output = m_Output;
        s_Inside = false;
        s_Leave = false;
        s_FirstAnswer = 1;
        s_InsideAnswer = 1;
        std::thread Ending([] {
            thread_local CallAtThreadEnd AtEnd;
            (void)&AtEnd;
            double Value = 0;
            VXAIO_GetOutputValue(s_Output, &Value);
        });
        {
            std::unique_lock<std::mutex> Lock(s_Mutex);
            s_Changed.wait(Lock, [] { return s_Inside; });
        }
        // Threads that come and go while the call is inside.
        for (int Index = 0; Index < 8; ++Index) {
            std::thread([&] {
                double Value = 0;
                EXPECT_EQ(0, VXAIO_GetOutputValue(m_Output, &Value));
            }).join();
        }
        std::atomic<long> CloseResult(1);
        std::thread Closer([&] { CloseResult = VXB_Close(); });
        double Value = 0;
        EXPECT_TRUE(VxlTest::waitUntil([&] { return VXAIO_GetOutputValue(m_Output, &Value) == -22; }));
        {
            std::lock_guard<std::mutex> Lock(s_Mutex);
            s_Leave = true;
            s_Changed.notify_all();
        }
        Ending.join();
        Closer.join();
        EXPECT_EQ(0, s_FirstAnswer);
        EXPECT_EQ(0, s_InsideAnswer);
        EXPECT_EQ(0, CloseResult.load());
    }
}

// Opens, closes and calls on several threads at once: every call runs on an
// open system or finds none, and every open and close succeeds.
TEST_F(CloseWithCalls, OpenCloseAndCallsOnSeveralThreads)
{
    const int Rounds = 30;
    std::atomic<int> LifeCyclesLeft(2);
    std::atomic<long> Unexpected(0);
    auto expect = [&](bool Good) {
        if (!Good) {
            ++Unexpected;
        }
    };
    std::vector<std::thread> Threads;
    Threads.emplace_back([&] {
        for (int Round = 0; Round < Rounds; ++Round) {
            expect(VXB_Open(m_Config.path().c_str(), nullptr) == 0);
        }
        --LifeCyclesLeft;
    });
    Threads.emplace_back([&] {
        for (int Round = 0; Round < Rounds; ++Round) {
            expect(VXB_Close() == 0);
        }
        --LifeCyclesLeft;
    });
    for (int Index = 0; Index < 2; ++Index) {
        Threads.emplace_back([&] {
            while (LifeCyclesLeft.load() > 0) {
                dev_hdl Output = 0;
                const long Lookup = VXAIO_LookupOutChanByName("RaceAO0", &Output);
                expect(Lookup == 0 || Lookup == -19 || (Lookup == -22 && lastErrorText() == ClosedText));
                double Value = 0;
                const long Read = VXAIO_GetOutputValue(Output, &Value);
                expect(Read == 0 || Read == -22);
                const long Count = VXAIO_GetNoOfOutputChannels();
                expect(Count == 0 || Count == 1);
            }
        });
    }
    for (std::thread& Thread : Threads) {
        Thread.join();
    }
    EXPECT_EQ(0, Unexpected.load());
}

} // namespace
