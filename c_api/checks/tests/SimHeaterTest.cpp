// The simulated heater of the bundled configuration, reached through the
// loaded plug-in and the C API: its model on a stepped clock, its input
// events, its configuration keys, and the controller check's steps end to
// end with the safe state that follows them.
#include <c_api/checks/CheckSupport.h>
#include <c_api/vorlixCAN_AnalogIO_API.h>
#include <c_api/vorlixCAN_Bus_API.h>
#include <c_api/vorlixCAN_Controller_API.h>
#include <c_api/vorlixCAN_DigIO_API.h>

#include <core/Environment.h>
#include <core/IBus.h>
#include <device/io/AnalogInInterface.h>

#include <kelvo/AlarmTimer.h>
#include <kelvo/EventListener.h>
#include <kelvo/TestClock.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Bundled configuration directory, set at build time. Every stepped fixture opens it, and
// CConfigurationCopy copies its files.
const char* const ConfigDir = VXL_CHECK_CONFIG_DIR;
// The heater's temperature input, power output and enable output, as the configuration names them.
// Every fixture and check looks these up by name.
const char* const InputName = "TolvexKappo_1_AI0_PT100";
const char* const PowerName = "TolvexKappo_1_AO0_PWM";
const char* const EnableName = "TolvexKappo_1_DO0_INA";

std::string lastError()
{
    // Zero-filled, so a call that writes nothing still leaves a terminated text to read.
    char Text[512] = {};
    VXB_GetExtendedLastErrorString(Text, sizeof(Text));
    return std::string(VxlCheck::bufferText(Text));
}

// A copy of the bundled configuration in which the heater's key Key reads
// Value; removed again when the object dies.
class CConfigurationCopy {
public:
    // The directory name carries Key and Value, so each bad-key case works in its own directory.
    // The constructor copies every file of the bundled configuration and then rewrites the first
    // <Key>…</Key> pair in tolvex_kappo.xml. It throws std::runtime_error when either tag is
    // missing.
    CConfigurationCopy(const std::string& Key, const std::string& Value)
        : m_Dir(fs::path(::testing::TempDir()) / ("simheater_config_" + Key + "_" + Value))
    {
        // Clears anything a former run left under the same name. copy_file with default options
        // fails on an existing target.
        fs::remove_all(m_Dir);
        fs::create_directories(m_Dir);
        for (const auto& Entry : fs::directory_iterator(ConfigDir)) {
            fs::copy_file(Entry.path(), m_Dir / Entry.path().filename());
        }
        const fs::path File = m_Dir / "tolvex_kappo.xml";
        std::ifstream In(File);
        std::string Text((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
        In.close();
        const std::string Open = "<" + Key + ">";
        const std::string Close = "</" + Key + ">";
        const auto Begin = Text.find(Open);
        const auto End = Text.find(Close);
        if (Begin == std::string::npos || End == std::string::npos) {
            throw std::runtime_error("key " + Key + " not in the heater configuration");
        }
        // Only the text between the first opening tag and the first closing tag changes. For
        // example, with Key TimeConstant_s and "<TimeConstant_s>30</TimeConstant_s>" at offset 0,
        // Open.size() is 16 and End is 18. So replace(16, 2, Value) swaps "30" for Value.
        Text.replace(Begin + Open.size(), End - Begin - Open.size(), Value);
        // The temporary ofstream truncates the file, writes the edited text and closes when the
        // statement ends.
        std::ofstream(File) << Text;
    }
    ~CConfigurationCopy()
    {
        std::error_code Error;
        // The error_code overload keeps the destructor from throwing when removal fails.
        fs::remove_all(m_Dir, Error);
    }
    std::string path() const { return m_Dir.string(); }

private:
    fs::path m_Dir;
};

// Counts the input-change events of one channel.
class CEventCounter : public Kelvo::IEventListener {
public:
    void deviceEvent(int EventId) override
    {
        // Only event id 1 is counted; any other id is ignored.
        if (EventId == 1) {
            ++Count;
        }
    }
    std::atomic<int> Count{0};
};

// The heater on a stepped clock: the test clock and a manual timer manager
// replace the library's clock and default timer manager before the
// configuration is opened.
class SimHeaterStepped : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Installed before VXB_Open so that m_Timers receives the timers the opened configuration
        // creates.
        Kelvo::CAlarmTimerManager::setDefaultManager(&m_Timers);
        ASSERT_EQ(VXB_Open(ConfigDir, nullptr), 0) << lastError();
        // Set only after a successful open, so TearDown stops and closes only what was opened.
        m_Opened = true;
        ASSERT_EQ(VXAIO_LookupInChanByName(InputName, &m_Input), 0);
        ASSERT_EQ(VXAIO_LookupOutChanByName(PowerName, &m_Power), 0);
        ASSERT_EQ(VXDIO_LookupOutChanByName(EnableName, &m_Enable), 0);
    }

    void TearDown() override
    {
        if (m_Opened) {
            // The configuration is stopped and closed before the default manager is unset. It
            // therefore never outlives the manager it was opened with.
            EXPECT_EQ(VXB_Stop(), 0);
            EXPECT_EQ(VXB_Close(), 0);
        }
        Kelvo::CAlarmTimerManager::setDefaultManager(nullptr);
    }

    double temperature()
    {
        // Starts far from any expected temperature, so a failed read that writes nothing also
        // fails the caller's EXPECT_NEAR.
        double Value = -1000.0;
        EXPECT_EQ(VXAIO_ReadInput(m_Input, &Value), 0) << lastError();
        return Value;
    }

    // Moves clock and timers forward in Steps equal steps.
    void step(uint64_t Total_ms, unsigned Steps = 1)
    {
        // Each step advances Total_ms / Steps, using integer division. For example, 30000 ms in
        // 300 steps gives 100 ms per step, while 1000 ms in 3 steps moves only 999 ms.
        for (unsigned i = 0; i < Steps; ++i) {
            m_Timers.advance(Total_ms / Steps);
        }
    }

    Kelvo::CTestClock m_Clock;
    Kelvo::CManualAlarmTimerManager m_Timers;
    bool m_Opened = false;
    dev_hdl m_Input = 0;
    dev_hdl m_Power = 0;
    dev_hdl m_Enable = 0;
};

TEST_F(SimHeaterStepped, ReadsNeedTheStartedBus)
{
    double Value = 0.0;
    // Before VXB_Start the bus is not connected, so a read fails and the error text names
    // SimulatedBus.
    EXPECT_LT(VXAIO_ReadInput(m_Input, &Value), 0);
    EXPECT_NE(lastError().find("Data link layer error - bus SimulatedBus not connected"), std::string::npos)
        << lastError();
    ASSERT_EQ(VXB_Start(), 0);
    EXPECT_NEAR(temperature(), 20.0, 0.02);
}

TEST_F(SimHeaterStepped, TemperatureFollowsPowerAndEnableExactly)
{
    // Stepped once or in 300 steps, the result is the same.
    for (unsigned Steps : {1u, 300u}) {
        SCOPED_TRACE(Steps);
        // Each pass closes and reopens the configuration, so both step counts start at ambient
        // temperature with the enable off.
        TearDown();
        SetUp();
        ASSERT_EQ(VXB_Start(), 0);
        ASSERT_EQ(VXDIO_WriteOn(m_Enable, 1), 0) << lastError();
        ASSERT_EQ(VXAIO_WriteOutput(m_Power, 10.0), 0) << lastError();
        step(30000, Steps);
        // T_inf = 120: 120 - 100 / e.
        EXPECT_NEAR(temperature(), 83.21, 0.05);
        ASSERT_EQ(VXDIO_WriteOn(m_Enable, 0), 0);
        step(30000, Steps);
        // Back toward 20 from 83.21: 20 + 63.21 / e.
        EXPECT_NEAR(temperature(), 43.25, 0.05);
    }
}

TEST_F(SimHeaterStepped, FullPowerWithTheEnableOffKeepsTheAmbientTemperature)
{
    ASSERT_EQ(VXB_Start(), 0);
    ASSERT_EQ(VXAIO_WriteOutput(m_Power, 100.0), 0) << lastError();
    // Confirms that the enable output starts off. The power of 100 alone must then leave the
    // temperature at ambient over 60 s in ten 6000 ms steps.
    ASSERT_EQ(VXDIO_IsOutputOn(m_Enable), 0);
    step(60000, 10);
    EXPECT_NEAR(temperature(), 20.0, 0.02);
}

TEST_F(SimHeaterStepped, InputEventsEvery100msWhileTheBusIsConnected)
{
    Vxl::IAnalogInInterface* Device = Vxl::IAnalogInInterface::NameServer.getObjectOrDefault("TolvexKappo_1", nullptr);
    ASSERT_NE(Device, nullptr);
    const auto Listeners = Device->channelEventListeners();
    // Restored as null when the device reports no listener list or an empty one.
    Kelvo::IEventListener* Previous = Listeners && !Listeners->empty() ? (*Listeners)[0] : nullptr;
    CEventCounter Counter;
    Device->setChannelEventListener(0, &Counter);
    // Puts the channel's own listener back however the test ends.
    struct CRestore {
        Vxl::IAnalogInInterface* Device;
        Kelvo::IEventListener* Previous;
        ~CRestore() { Device->setChannelEventListener(0, Previous); }
    } Restore{Device, Previous};

    step(1000);
    EXPECT_EQ(Counter.Count.load(), 0); // the bus is not started yet
    ASSERT_EQ(VXB_Start(), 0);
    step(1000);
    // Ten events in 1000 ms of steps: one for each 100 ms.
    EXPECT_EQ(Counter.Count.load(), 10);
    // Disconnected, the next tick ends the run without an event.
    const auto Bus = Vxl::CEnvironment::getInstance()->getBusPtr("SimulatedBus");
    ASSERT_TRUE(Bus);
    Bus->disconnect();
    const int AtDisconnect = Counter.Count.load();
    step(1000);
    EXPECT_EQ(Counter.Count.load(), AtDisconnect);
    // Connected again, the next read starts the events again.
    Bus->connect();
    step(1000);
    EXPECT_EQ(Counter.Count.load(), AtDisconnect);
    // This read is what restarts the events after reconnection. The 500 ms that follow must then
    // give exactly five.
    EXPECT_NEAR(temperature(), 20.0, 0.02);
    step(500);
    EXPECT_EQ(Counter.Count.load(), AtDisconnect + 5);
}

TEST(SimHeaterConfiguration, ChannelsResolveToTheHeater)
{
    // Not in the stepped fixture: no manual timer manager is installed here.
    ASSERT_EQ(VXB_Open(ConfigDir, nullptr), 0) << lastError();
    dev_hdl Input = 0;
    dev_hdl Power = 0;
    dev_hdl Enable = 0;
    EXPECT_EQ(VXAIO_LookupInChanByName(InputName, &Input), 0);
    EXPECT_EQ(VXAIO_LookupOutChanByName(PowerName, &Power), 0);
    EXPECT_EQ(VXDIO_LookupOutChanByName(EnableName, &Enable), 0);
    dev_hdl Device = 0;
    // The input's handle must map to a device whose name is TolvexKappo_1.
    ASSERT_EQ(VXAIO_GetAnalogIoDevice(Input, &Device), 0) << lastError();
    char Name[64] = {};
    ASSERT_EQ(VXB_GetDevName(Device, Name, sizeof(Name)), 0);
    EXPECT_EQ(VxlCheck::bufferText(Name), "TolvexKappo_1");
    EXPECT_EQ(VXB_Close(), 0);
}

TEST(SimHeaterConfiguration, BadKeysAreConfigurationErrors)
{
    const struct {
        const char* Key;
        const char* Value;
    } Cases[] = {
        {"TimeConstant_s", "0"},
        {"TimeConstant_s", "-3"},
        {"GainPerPercent_C", "nan"},
        {"AmbientTemperature_C", "inf"},
        {"AmbientTemperature_C", "warm"},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(std::string(Case.Key) + "=" + Case.Value);
        // Each case gets a fresh copy with one key made invalid. The open must fail, and the error
        // text must name that key.
        CConfigurationCopy Copy(Case.Key, Case.Value);
        const long Status = VXB_Open(Copy.path().c_str(), nullptr);
        EXPECT_LT(Status, 0);
        EXPECT_NE(lastError().find(Case.Key), std::string::npos) << lastError();
        // Closes only an open that unexpectedly succeeded, so the next case can open again.
        if (Status >= 0) {
            VXB_Close();
        }
    }
}

// The controller check's steps through the C API, in real time.
class ControllerCheckSteps : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (m_Opened) {
            EXPECT_EQ(VXB_Stop(), 0);
            EXPECT_EQ(VXB_Close(), 0);
        }
    }

    void openAndBuild(const std::string& Dir)
    {
        ASSERT_EQ(VXB_Open(Dir.c_str(), nullptr), 0) << lastError();
        m_Opened = true;
        dev_hdl In = 0;
        dev_hdl Out = 0;
        ASSERT_EQ(VXAIO_LookupInChanByName(InputName, &In), 0);
        ASSERT_EQ(VXAIO_LookupOutChanByName(PowerName, &Out), 0);
        // Built on the analog power output, with the same parameter values as the controller
        // check, given here by numeric id. The bus is started before the enable output and the
        // loop are switched on.
        ASSERT_EQ(VXC_CreatePIDControlChannel(In, Out, ANALOG, &m_Channel), 0) << lastError();
        const double Parameters[][2] = {{0, 3},   {2, 0}, {1, 260}, {3, 20}, {4, 250},
                                        {6, 0},   {5, 100}, {7, 0}, {8, 0},  {9, 500}};
        for (const auto& P : Parameters) {
            ASSERT_EQ(VXC_SetPIDParameter(m_Channel, static_cast<int>(P[0]), P[1]), 0) << lastError();
        }
        ASSERT_EQ(VXB_Start(), 0);
        ASSERT_EQ(VXDIO_LookupOutChanByName(EnableName, &m_Enable), 0);
        ASSERT_EQ(VXC_WriteSetPoint(m_Channel, 50), 0);
        ASSERT_EQ(VXDIO_WriteOn(m_Enable, 1), 0);
        ASSERT_EQ(VXC_EnableControlLoop(m_Channel, 1), 0);
    }

    VxlCheck::PhaseResult heat(unsigned Limit_s)
    {
        VxlCheck::PhaseCalls Calls{
            [this](double* Value) { return VXC_ReadActualValue(m_Channel, Value); },
            [] { return Kelvo::Clock::monotonicMs(); },
            [](unsigned Seconds) { std::this_thread::sleep_for(std::chrono::seconds(Seconds)); },
            [this](const std::string& Text) { m_Messages.push_back(Text); }};
        // Runs in real time: readings come through the control channel and sleeps are real. The
        // limit bounds the phase in seconds, and messages are collected in m_Messages.
        return VxlCheck::runPhase(Calls, 49, VxlCheck::PhaseDirection::Rising, Limit_s);
    }

    void enterSafeStateAndExpectIt()
    {
        std::vector<long> Statuses;
        // The first callable returns true because openAndBuild has always built the channel by
        // now. Two statuses are recorded, from switching the loop off and from switching the
        // enable off.
        VxlCheck::CSafeState State({[] { return true; },
                                    [this] { return VXC_EnableControlLoop(m_Channel, 0); },
                                    [] {
                                        dev_hdl Heater = 0;
                                        const long Status = VXDIO_LookupOutChanByName(EnableName, &Heater);
                                        return Status < 0 ? Status : VXDIO_WriteOn(Heater, 0);
                                    },
                                    [&Statuses](long Status) { Statuses.push_back(Status); },
                                    [this](const std::string& Text) { m_Messages.push_back(Text); }});
        State.enter();
        EXPECT_EQ(Statuses, (std::vector<long>{0, 0}));
        EXPECT_EQ(m_Messages.back(), "Heater output switched off");
        // Checks the state through the API, not through the recorded statuses: loop off, enable
        // off, and power output at 0.
        EXPECT_EQ(VXC_IsControlLoopEnabled(m_Channel), 0);
        EXPECT_EQ(VXDIO_IsOutputOn(m_Enable), 0);
        dev_hdl Power = 0;
        ASSERT_EQ(VXAIO_LookupOutChanByName(PowerName, &Power), 0);
        double Output = -1.0;
        ASSERT_EQ(VXAIO_GetOutputValue(Power, &Output), 0) << lastError();
        EXPECT_EQ(Output, 0.0);
    }

    bool m_Opened = false;
    dev_hdl m_Channel = 0;
    dev_hdl m_Enable = 0;
    std::vector<std::string> m_Messages;
};

TEST_F(ControllerCheckSteps, HeatingCrosses49AndTheSafeStateFollows)
{
    openAndBuild(ConfigDir);
    const VxlCheck::PhaseResult Result = heat(20);
    EXPECT_EQ(Result.End, VxlCheck::PhaseEnd::Crossed);
    EXPECT_GE(Result.LastValue, 49.0);
    // At least two readings are needed to cross 49 from the ambient start.
    EXPECT_GE(Result.Readings, 2u);
    enterSafeStateAndExpectIt();
}

TEST_F(ControllerCheckSteps, AHeaterWithoutGainTimesOutAndTheSafeStateFollows)
{
    CConfigurationCopy Copy("GainPerPercent_C", "0");
    openAndBuild(Copy.path());
    const VxlCheck::PhaseResult Result = heat(3);
    EXPECT_EQ(Result.End, VxlCheck::PhaseEnd::TimedOut);
    // One reading a second: at most three in three seconds, fewer when a
    // loaded machine sleeps long.
    EXPECT_LE(Result.Readings, 3u);
    // With a gain of 0 the temperature stays at ambient for the whole phase.
    EXPECT_NEAR(Result.LastValue, 20.0, 0.05);
    enterSafeStateAndExpectIt();
}

} // namespace
