// The Mx7 pump axis "M7" (2048 increments per mm, mm and mm/s): its
// interface, set-up machine and task states on the simulated axis, and the
// real axis on the Elmo drive double. The six channels lie on simulated I/O
// devices and a fixed force input; a test clock only moves when told, the
// machine is processed by hand and the waits are recorded.
#include "AxisTestUtil.h"
#include "ElmoDs402Drive.h"

#include <opalio/tests/DriveProxyTestUtil.h>

#include <driver/canopen/Pump/DosiraMx7Axis.h>
#include <driver/canopen/Pump/DosiraMx7AxisInterfacePrivate.h>
#include <driver/canopen/Pump/DosiraMx7SimAxis.h>
#include <driver/canopen/Pump/DosiraMx7States.h>
#include <driver/canopen/RegisterCANopenFactories.h>

#include <device/io/AnalogInInterface.h>
#include <driver/sim/DigitalIn/SimDigitalIn.h>
#include <driver/sim/DigitalOut/SimDigitalOut.h>
#include <driver/sim/tests/SimTestSupport.h>

#include <common/Exceptions.h>
#include <device/axis/AxisSiUnits.h>
#include <device/io/AnalogInChannel.h>
#include <device/io/DigitalInChannel.h>
#include <device/io/DigitalInInterface.h>
#include <device/io/DigitalOutChannel.h>

#include <kelvo/TestClock.h>
#include <opalio/driver/ds402/ElmoDrive.h>
#include <opalio/emcy/EmcyMsg.h>
#include <testsupport/LogCapture.h>

#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using Vxl::IDosiraMx7AxisInterface;

namespace {

// Tests the pump axis in two set-ups. The first is a recording subclass of the simulated axis: its
// drive calls and object-dictionary writes go into one shared trace, together with waits, task
// signals, listener events and emergencies. The second is the real axis driving an Elmo drive
// double over SDO. Most tests run the state machine by hand: start() issues a task and runs one
// cycle, then inputs, force and the running move change between cycles, and the trace is compared
// line by line. Channels must exist before makeAxis(), because connecting looks them up by the
// names in axisConfig(), so TearDown releases the axis before the channels and the wait hook.
typedef std::vector<std::string> Strings;

// Logger name under which the state machine writes the messages that the tests capture and match.
const char* const MachineLogger = "DosiraMx7StateMachineLogger";

// Builds the Device XML that both axes are configured with. Omit "CouplingSensor" leaves that
// element out, Omit "Unknown" points it at an unregistered channel, and any other value gives the
// full configuration. The Service attributes hold the limits used in service mode, e.g. max
// position 150000 instead of 100000 and force 0.3 kN instead of 0.0125 kN.
std::string axisConfig(const std::string& Omit = std::string())
{
    std::string Xml = "<Device Name=\"M7\">"
                      "<PositionUnitsPerRevolution>2048</PositionUnitsPerRevolution>"
                      "<VelocityUnitsPerRevolution>2048</VelocityUnitsPerRevolution>"
                      "<TimeUnitsPerMinute>60</TimeUnitsPerMinute>"
                      "<AccelerationUnitsPerRPSperS>2048</AccelerationUnitsPerRPSperS>"
                      "<MinPosition>0</MinPosition>"
                      "<MaxPosition Service=\"150000\">100000</MaxPosition>"
                      "<MaxVelocity Service=\"4096\">20480</MaxVelocity>"
                      "<ForceSensor Max_kN=\"0.0125\" ServiceMax_kN=\"0.3\" Channel=\"M7Force\"/>"
                      "<SyringeSensor Channel=\"M7Syringe\"/>"
                      "<SafetyOverrideOutput Channel=\"M7Override\"/>";
    if (Omit != "CouplingSensor")
        Xml += "<CouplingSensor Channel=\"" + (Omit == "Unknown" ? std::string("NoSuchChannel") : "M7Coupling") +
               "\"/>";
    Xml += "<LimitForward Channel=\"M7LimitFwd\"/><LimitReverse Channel=\"M7LimitRev\"/></Device>";
    return Xml;
}

// Formats a value with default stream precision. Expected strings built from computed doubles
// therefore match the text the recording axis produced from the same values.
std::string num(double Value)
{
    std::ostringstream Out;
    Out << Value;
    return Out.str();
}

// The simulated Mx7 axis with its drive-side calls recorded (and one of them
// made to throw on demand).
class RecordingMx7SimAxis : public Vxl::CDosiraMx7SimAxis {
public:
    explicit RecordingMx7SimAxis(const std::string& Name, Strings* Trace) : CDosiraMx7SimAxis(Name), m_Trace(Trace) {}
    // Stops the machine while the recording overrides and the trace are still in place, so a task
    // ended by destruction still records its exit steps. Once the base destructor runs, virtual
    // calls no longer reach these overrides.
    ~RecordingMx7SimAxis() override { dosiraMx7Private()->StateMachine.stop(); }

    // Each recorded call logs its text before it runs, so a call made to throw still appears in
    // the trace.
    void clearFault() override { call("clearFault", [&] { CDosiraMx7SimAxis::clearFault(); }); }
    void enable() override { call("enable", [&] { CDosiraMx7SimAxis::enable(); }); }
    void disable() override { call("disable", [&] { CDosiraMx7SimAxis::disable(); }); }
    void moveToLimit(double V) override
    {
        call("moveToLimit(" + num(V) + ")", [&] { CDosiraMx7SimAxis::moveToLimit(V); });
    }
    void moveDistance(double D, double V) override
    {
        call("moveDistance(" + num(D) + "," + num(V) + ")", [&] { CDosiraMx7SimAxis::moveDistance(D, V); });
    }
    void setMotionProfile(double A, double D) override
    {
        call("setMotionProfile(" + num(A) + "," + num(D) + ")", [&] { CDosiraMx7SimAxis::setMotionProfile(A, D); });
    }
    // Recorded as "stop". It forwards to the common axis base, not to the simulated axis.
    void baseClassAxisStopMove() override { call("stop", [&] { CDosiraMx7AxisBase::baseClassAxisStopMove(); }); }
    void resetAbsoluteEncoderPosition() override
    {
        call("resetPosition", [&] { CDosiraMx7SimAxis::resetAbsoluteEncoderPosition(); });
    }
    void resetAbsoluteEncoderError() override
    {
        call("resetError", [&] { CDosiraMx7SimAxis::resetAbsoluteEncoderError(); });
    }
    bool isStopped() override
    {
        // Unlike call(), this throw does not clear ThrowOn, so every isStopped query keeps failing
        // until the test clears it.
        if (ThrowOn == "isStopped")
            throw std::runtime_error("isStopped failed");
        return CDosiraMx7SimAxis::isStopped();
    }
    uint32_t writeObjDicEntry(const void* pBuf, uint32_t Size, uint16_t Index, uint8_t Sub, bool Adjust) override
    {
        // Only 4-byte writes show their value; any other size is traced with 0. For example, index
        // 0x2F00, sub 1, value 12 becomes "2F00/1=12". The write is then passed on, so recording
        // does not change what the simulated dictionary does.
        int32_t Value = 0;
        if (Size == sizeof(Value))
            std::memcpy(&Value, pBuf, sizeof(Value));
        char Text[40];
        std::snprintf(Text, sizeof(Text), "%04X/%u=%d", Index, Sub, Value);
        m_Trace->push_back(Text);
        return CDosiraMx7SimAxis::writeObjDicEntry(pBuf, Size, Index, Sub, Adjust);
    }

    // Name of a recorded call that should fail once, or "isStopped" to fail that query until
    // cleared; left empty, nothing fails.
    std::string ThrowOn;

private:
    // Appends Text, then throws and clears ThrowOn only on an exact match. Parameterised texts
    // such as "moveToLimit(…)" therefore match only with their full argument text.
    template <class F>
    void call(const std::string& Text, F&& Work)
    {
        m_Trace->push_back(Text);
        if (Text == ThrowOn) {
            ThrowOn.clear();
            throw std::runtime_error(Text + " failed");
        }
        Work();
    }
    Strings* m_Trace;
};

// A force sensor that reads exactly what the test sets (the simulated analog
// inputs add noise).
class FixedAnalogIn : public Vxl::IAnalogInInterface {
public:
    FixedAnalogIn() : IAnalogInInterface("M7FixedAI") {}
    // Ignores the channel number and returns the set value. The atomic lets the machine's own
    // thread read it while the test thread may write it.
    double readInput(uint8_t) override { return Value.load(); }
    uint16_t getNoOfChannels() const override { return 1; }
    Vxl::IDeviceInterface* device() override { return nullptr; }
    std::atomic<double> Value{1.0};
};

// Throws on every event, to show that a failing listener keeps no task from starting or finishing.
class ThrowingListener : public Kelvo::IEventListener {
public:
    void deviceEvent(int) override { throw std::runtime_error("listener failed"); }
};

// Writes each axis event id to the shared trace as "event N". In the traces here, event 64 opens a
// task and event 65 closes it.
class TraceListener : public Kelvo::IEventListener {
public:
    explicit TraceListener(Strings* Trace) : m_Trace(Trace) {}
    void deviceEvent(int EventId) override { m_Trace->push_back("event " + std::to_string(EventId)); }

private:
    Strings* m_Trace;
};

class Mx7Fixture : public VxlSimTest::SimFixture {
protected:
    void SetUp() override
    {
        SimFixture::SetUp();
        m_Bus->connect();
        DigitalIn = create<Vxl::CSimDigitalInDevice>(DiFactory, VxlSimTest::deviceTree("M7SimDI"));
        DigitalOut = create<Vxl::CSimDigitalOutDevice>(DoFactory, VxlSimTest::deviceTree("M7SimDO"));
        for (Vxl::IDeviceInterface* Device :
             std::vector<Vxl::IDeviceInterface*>{DigitalIn.get(), DigitalOut.get()})
            Device->connectToDevice();
        // These channel names must match axisConfig(), because connecting the axis resolves them
        // by name. Inputs 0 to 3 carry syringe, coupling, forward limit and reverse limit, and the
        // override is output 0; setSyringe, setCoupling and the limit tests rely on this
        // numbering.
        Force.reset(new Vxl::CAnalogInChannel("M7Force", &ForceInput, 0));
        Syringe.reset(new Vxl::CDigitalInChannel("M7Syringe", DigitalIn.get(), 0, false));
        Coupling.reset(new Vxl::CDigitalInChannel("M7Coupling", DigitalIn.get(), 1, false));
        LimitFwd.reset(new Vxl::CDigitalInChannel("M7LimitFwd", DigitalIn.get(), 2, false));
        LimitRev.reset(new Vxl::CDigitalInChannel("M7LimitRev", DigitalIn.get(), 3, false));
        Override.reset(new Vxl::CDigitalOutChannel("M7Override", DigitalOut.get(), 0, false));
        setForce(1.0);
        // Replaces the states' waiting with a record, so waits cost no time and show in the trace.
        // OnWait lets a test change inputs at the moment a state waits.
        Vxl::CDosiraMx7State::setWaitFunction([this](unsigned Ms) {
            Trace.push_back("wait " + std::to_string(Ms));
            if (OnWait)
                OnWait(Ms);
        });
    }
    void TearDown() override
    {
        // The axis goes first, because its destruction may still end a task, and that uses the
        // channels and the wait hook released after it.
        Axis.reset();
        Vxl::CDosiraMx7State::setWaitFunction(nullptr);
        Override.reset();
        LimitRev.reset();
        LimitFwd.reset();
        Coupling.reset();
        Syringe.reset();
        Force.reset();
        DigitalOut.reset();
        DigitalIn.reset();
        SimFixture::TearDown();
    }

    // M7 on the simulated bus, configured, connected with manual processing
    // and traced; the drive enabled unless told.
    void makeAxis(bool Enabled = true)
    {
        Axis.reset(new RecordingMx7SimAxis("M7", &Trace));
        env()->getBusPtr("SimulatedBus")->addDevice(Axis.get());
        Axis->setProperties(VxlSimTest::parseXml(axisConfig()).get_child("Device"));
        // Manual processing is set before connecting. connectToDevice then starts the machine, as
        // the first test checks, and cycles happen only through cycle().
        machine().setManualProcessing(true);
        Axis->connectToDevice();
        // Events raised before this point, including any during connect, are not traced.
        Axis->addEventListener(&Listener);
        Vxl::IDeviceInterface* const AxisDevice = static_cast<Vxl::CSimAxis*>(Axis.get());
        // Task signals carry the device as its CSimAxis base pointer, and the lambda checks that
        // each signal names this axis.
        Axis->processingTask().connect([this, AxisDevice](bool On, Vxl::IDeviceInterface* Device) {
            Trace.push_back(std::string("task ") + (On ? "true" : "false"));
            EXPECT_EQ(AxisDevice, Device);
        });
        // Formats an emergency as its code, node id and eight data bytes in hex, e.g. "emcy 6141
        // id 0 data 41 61 00 00 00 00 00 00".
        Axis->emergencyOccurred().connect([this](const Kelvo::CEmcyMsg& Msg, Vxl::IDeviceInterface*) {
            char Text[64];
            std::snprintf(Text, sizeof(Text), "emcy %04X id %u data", Msg.emergencyErrorCode(), Msg.getID());
            std::string Line = Text;
            for (int i = 0; i < 8; ++i) {
                std::snprintf(Text, sizeof(Text), " %02X", Msg[static_cast<unsigned>(i)]);
                Line += Text;
            }
            Trace.push_back(Line);
        });
        // Half way up, so that moves to either limit take time.
        Axis->restorePositionCounter(50000);
        // Enabled through the simulated base, so the enable is not recorded. Trace is then
        // cleared, so every test begins with an empty trace.
        if (Enabled)
            Axis->CSimAxis::enable();
        Trace.clear();
    }
    Vxl::CDosiraMx7StateMachine& machine() { return Axis->dosiraMx7Private()->StateMachine; }
    // Runs whole machine cycles on the test thread. It is only meaningful once makeAxis() has
    // switched on manual processing.
    void cycle(int Count = 1)
    {
        for (int i = 0; i < Count; ++i)
            machine().processCycle();
    }
    // Starts a task and runs one cycle, so its entry actions have run by the time start() returns.
    // Ids outside the enum are cast and passed on unchecked.
    void start(int Task)
    {
        Axis->startTask(static_cast<IDosiraMx7AxisInterface::eComplexTaskId>(Task));
        cycle();
    }
    void setForce(double kN) { ForceInput.Value = kN; }
    // Raw input 1. Whether the coupling sensor counts as active also depends on the override
    // output.
    void setCoupling(bool On) { DigitalIn->setOn(1, On); }
    void setSyringe(bool On) { DigitalIn->setOn(0, On); }
    // Ends the running simulated move where it stands.
    void stopAxis() { Axis->CSimAxis::stopMove(); }
    // Converts millimetres, or mm/s, into axis units through the configured scaling, so expected
    // move arguments are not hard-coded numbers.
    double mm(double Value) { return Axis->siUnits()->siUnitToPositionUnit(Value, MmUnit); }
    double mmps(double Value) { return Axis->siUnits()->siUnitToVelocityUnit(Value, MmUnit); }
    // The velocity limit from MaxVelocity's Service attribute (4096 raw units), converted to the
    // units that moves are commanded in.
    double serviceVelocity() { return Axis->siUnits()->toVelocityUnit(4096.0); }
    // Counts lines that start with Prefix. Matching is by prefix, so "move" counts both
    // moveToLimit and moveDistance, and "emcy" counts every emergency.
    std::size_t countOf(const std::string& Prefix) const
    {
        std::size_t n = 0;
        for (const auto& Line : Trace)
            if (Line.compare(0, Prefix.size(), Prefix) == 0)
                ++n;
        return n;
    }
    // Index of the first line that starts with Prefix (Trace.size() if none).
    std::size_t indexOf(const std::string& Prefix, std::size_t From = 0) const
    {
        for (std::size_t i = From; i < Trace.size(); ++i)
            if (Trace[i].compare(0, Prefix.size(), Prefix) == 0)
                return i;
        return Trace.size();
    }

    // Millimetres and mm/s, the unit that mm() and mmps() convert from.
    const Vxl::SiUnits::CUnit MmUnit{Vxl::SiUnits::MILLI, Vxl::SiUnits::METERS, Vxl::SiUnits::PER_SECOND};
    // Simulated time that advances only when a test calls advance(), as the encoder reset test
    // does.
    Kelvo::CTestClock Clock;
    Vxl::CSimDigitalInDeviceFactory DiFactory;
    Vxl::CSimDigitalOutDeviceFactory DoFactory;
    FixedAnalogIn ForceInput;
    std::unique_ptr<Vxl::CSimDigitalInDevice> DigitalIn;
    std::unique_ptr<Vxl::CSimDigitalOutDevice> DigitalOut;
    std::unique_ptr<Vxl::CAnalogInChannel> Force;
    std::unique_ptr<Vxl::CDigitalInChannel> Syringe, Coupling, LimitFwd, LimitRev;
    std::unique_ptr<Vxl::CDigitalOutChannel> Override;
    Strings Trace;
    // Optional hook run after each recorded wait; empty unless a test sets it.
    std::function<void(unsigned)> OnWait;
    TraceListener Listener{&Trace};
    // Declared last, so it is destroyed before the listener, trace and devices it refers to, even
    // without TearDown's reset.
    std::unique_ptr<RecordingMx7SimAxis> Axis;
};

// Names the simulated-axis tests; all of their set-up lives in the fixture.
class Mx7SimAxisTest : public Mx7Fixture {
};

// The real axis on an Elmo drive double (node 5, pre-operational: every
// access is an SDO transfer), configured like the simulated one.
class Mx7AxisTest : public Mx7Fixture {
protected:
    void SetUp() override
    {
        Mx7Fixture::SetUp();
        // The double reports this status word from the start. After connect the axis finds the
        // drive enabled, as the service-mode test asserts.
        Drive.setStatusWord(0x0027);
        // Links the drive double to the remote device of node 5, so the proxy's SDO transfers
        // reach it.
        Wire.start(Drive, Dev);
        Proxy.reset(new Kelvo::Elmo::CElmoDrive(&Dev));
        // The proxy must set up its operation modes before the axis is built on it; a non-zero
        // result ends the test here.
        ASSERT_EQ(0, Proxy->setupOperationModes());
        Real.reset(new Vxl::CDosiraMx7Axis(Proxy.get(), properties()));
        Real->setProperties(properties());
        Real->dosiraMx7Private()->StateMachine.setManualProcessing(true);
        // Discards the writes made during set-up, so writes() shows only what the test itself
        // causes.
        Drive.clearWrites();
    }
    void TearDown() override
    {
        Real.reset();
        Proxy.reset();
        Mx7Fixture::TearDown();
    }
    // The same configuration as the simulated axis, so limits and force values compare alike
    // across both fixtures.
    static boost::property_tree::ptree properties()
    {
        return VxlSimTest::parseXml(axisConfig()).get_child("Device");
    }
    // The double's writes but the control words, as "IIII:S=value".
    Strings writes(uint16_t Only = 0)
    {
        Strings Out;
        for (const auto& W : Drive.writes()) {
            // Control words (0x6040) are left out; controlWords() gives them separately. Only
            // restricts the list to one index, e.g. writes(0x607D) keeps just the position-limit
            // writes.
            if (W.Index == 0x6040 || (Only != 0 && W.Index != Only))
                continue;
            char Buf[40];
            // Differs from the simulated trace by the colon, e.g. "2F00:1=12".
            std::snprintf(Buf, sizeof(Buf), "%04X:%d=%lld", W.Index, W.Sub, static_cast<long long>(W.Value));
            Out.push_back(Buf);
        }
        return Out;
    }
    // The axis registers its digital-input block under this name when it is constructed; the input
    // test reads it without ever connecting.
    Vxl::IDigitalInInterface* digitalIn() { return Vxl::IDigitalInInterface::NameServer.getObject("M7DigitalIn"); }

    KelvoTest::DriveNetwork Wire;
    AxisTest::ElmoDs402Drive Drive{5};
    Kelvo::CRemoteDevice Dev{5};
    std::unique_ptr<Kelvo::Elmo::CElmoDrive> Proxy;
    std::unique_ptr<Vxl::CDosiraMx7Axis> Real;
};

} // namespace

// ---------------------------------------------------------------------------
// Interface

TEST_F(Mx7SimAxisTest, ConnectSwitchesTheOverrideOffAndStartsTheMachineIdle)
{
    // Set on beforehand, so the check after makeAxis shows that connecting switched it off.
    Override->writeOn(true);
    makeAxis();
    EXPECT_FALSE(Override->isOn());
    EXPECT_TRUE(machine().isRunning());
    EXPECT_TRUE(machine().State.Idle->isActive());
    EXPECT_FALSE(Axis->isTaskRunning());
    EXPECT_DOUBLE_EQ(0.0, Axis->readMaxForce_kN()) << "the simulated dictionary reads nothing";

    start(5);
    EXPECT_FALSE(Axis->isTaskRunning());
    EXPECT_TRUE(Trace.empty()) << "an unknown task starts nothing";

    Axis->disconnectFromDevice();
    EXPECT_FALSE(machine().isRunning());
    EXPECT_FALSE(Axis->isTaskRunning());
}

TEST_F(Mx7SimAxisTest, ServiceModeSwitchesLimitsAndForceOnceAndReEnablesTheDrive)
{
    makeAxis();
    const double NormalMax = Axis->maxPosition();
    const double NormalVelocity = Axis->maxVelocity();
    EXPECT_DOUBLE_EQ(Axis->toSiPosition(100000), NormalMax);
    EXPECT_DOUBLE_EQ(Axis->siUnits()->toVelocityUnit(20480), NormalVelocity);

    // The second call finds service mode already on and writes nothing. The trace therefore holds
    // one switch: disable, force 0.3 kN written as 300 N, the service limits, then enable.
    Axis->enableServiceMode(true);
    Axis->enableServiceMode(true);
    EXPECT_EQ((Strings{"disable", "2F00/1=300", "607D/2=150000", "607D/1=-120480", "enable"}), Trace);
    EXPECT_TRUE(Axis->isServiceModeEnabled());
    EXPECT_DOUBLE_EQ(Axis->toSiPosition(150000), Axis->maxPosition());
    EXPECT_DOUBLE_EQ(serviceVelocity(), Axis->maxVelocity());
    EXPECT_DOUBLE_EQ(0.3, Axis->maxForce_kN());

    Trace.clear();
    // Disabled through the base, so the disable is not recorded. Switching off then only writes
    // the normal force (12 N) and the normal limits.
    Axis->CSimAxis::disable();
    Axis->enableServiceMode(false);
    EXPECT_EQ((Strings{"2F00/1=12", "607D/2=100000", "607D/1=0"}), Trace) << "a disabled drive stays disabled";
    EXPECT_FALSE(Axis->isEnabled());
    EXPECT_DOUBLE_EQ(NormalMax, Axis->maxPosition());
    EXPECT_DOUBLE_EQ(NormalVelocity, Axis->maxVelocity());
    EXPECT_DOUBLE_EQ(0.0125, Axis->maxForce_kN());
}

TEST_F(Mx7SimAxisTest, ForceLimitIsTruncatedNewtonsAndOutOfRangeValuesWriteNothing)
{
    makeAxis();
    // 0.0125 kN is 12.5 N, truncated to 12. -0.0019 kN is -1.9 N, truncated toward zero to -1.
    Axis->writeMaxForce_kN(0.0125);
    Axis->writeMaxForce_kN(-0.0019);
    EXPECT_EQ((Strings{"2F00/1=12", "2F00/1=-1"}), Trace);
    Trace.clear();
    VxlTest::LogCapture Capture({"ExceptionLogger"});
    // NaN, both infinities, and values whose newtons leave the int32 range (2147483648 and
    // -2147483649) are refused before any write and logged.
    for (double Bad : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                       2147483.648, -2147483.649}) {
        try {
            Axis->writeMaxForce_kN(Bad);
            ADD_FAILURE() << Bad << " written";
        } catch (const Vxl::COutOfRangeException& e) {
            EXPECT_NE(std::string::npos, std::string(e.what()).find("Value out of device range.")) << Bad;
        }
    }
    EXPECT_TRUE(Trace.empty());
    EXPECT_TRUE(Capture.containsFragment("ExceptionLogger", "Value out of device range."));
    // 2147483647.9 N truncates to 2147483647, the int32 maximum, and is written.
    Axis->writeMaxForce_kN(2147483.6479);
    EXPECT_EQ((Strings{"2F00/1=2147483647"}), Trace);
}

TEST_F(Mx7SimAxisTest, ErrorTextsCouplingSensorAndLimitSwitches)
{
    makeAxis();
    // Codes 0x6140 to 0x6142 have the axis's own texts, and other codes fall back to the base axis
    // text. _getDevErrMsg alone returns an empty text for unknown codes.
    EXPECT_EQ("Complex task aborted because an exception or error occurred", Axis->getDevErrMsg(0x6140));
    EXPECT_EQ("Complex task aborted because of active coupling sensor", Axis->getDevErrMsg(0x6141));
    EXPECT_EQ("Complex task aborted because a certain condition was not like expected", Axis->getDevErrMsg(0x6142));
    EXPECT_EQ(Axis->CSimAxis::getDevErrMsg(0x8110), Axis->getDevErrMsg(0x8110));
    EXPECT_EQ("", Axis->_getDevErrMsg(0x1234));
    EXPECT_EQ("", Axis->_getDevErrMsg(0xFFFFFFFFu));

    // The override inverts the coupling input, so the sensor is active exactly when input and
    // override differ.
    const struct {
        bool Input, OverrideOn, Active;
    } Cases[] = {{false, false, false}, {true, false, true}, {false, true, true}, {true, true, false}};
    for (const auto& C : Cases) {
        setCoupling(C.Input);
        Override->writeOn(C.OverrideOn);
        EXPECT_EQ(C.Active, Axis->isCouplingSensorActive()) << C.Input << C.OverrideOn;
    }
    // Input 3 is the reverse limit channel, so only that switch reads active.
    DigitalIn->setOn(3, true);
    EXPECT_TRUE(Axis->isLimitSwitchActive(Vxl::CElmoAxis::LIMIT_SWITCH_REVERSE));
    EXPECT_FALSE(Axis->isLimitSwitchActive(Vxl::CElmoAxis::LIMIT_SWITCH_FORWARD));
}

TEST_F(Mx7SimAxisTest, AMissingOrUnknownChannelFailsConnectAndLeavesTheMachineStopped)
{
    // Built by hand instead of with makeAxis(), because connecting is expected to fail.
    Axis.reset(new RecordingMx7SimAxis("M7", &Trace));
    env()->getBusPtr("SimulatedBus")->addDevice(Axis.get());
    Axis->setProperties(VxlSimTest::parseXml(axisConfig("CouplingSensor")).get_child("Device"));
    Override->writeOn(true);
    // The missing CouplingSensor element makes the property lookup throw. The channels resolved
    // before it (force, syringe, override) are already set, and the machine is not started.
    EXPECT_THROW(Axis->connectToDevice(), boost::property_tree::ptree_bad_path);
    Vxl::IDosiraMx7AxisInterfacePrivate* d = Axis->dosiraMx7Private();
    EXPECT_EQ(Force.get(), d->ForceSensor);
    EXPECT_EQ(Syringe.get(), d->SyringeSensor);
    EXPECT_EQ(Override.get(), d->SafetyOverride);
    EXPECT_EQ(nullptr, d->STO_SafetyInput);
    EXPECT_TRUE(Override->isOn()) << "the override is not switched";
    EXPECT_FALSE(machine().isRunning());

    // An element naming an unregistered channel fails with a configuration error. Its text starts
    // with the name-server message, followed by an address.
    Axis->setProperties(VxlSimTest::parseXml(axisConfig("Unknown")).get_child("Device"));
    try {
        Axis->connectToDevice();
        ADD_FAILURE() << "connected";
    } catch (const Vxl::CConfigurationException& e) {
        EXPECT_EQ(0u, std::string(e.what()).find("Object NoSuchChannel is not registered on this name server 0x"))
            << e.what();
    }
    EXPECT_FALSE(machine().isRunning());
}

TEST_F(Mx7SimAxisTest, ANegativeServiceVelocityIsBadData)
{
    Axis.reset(new RecordingMx7SimAxis("M7", &Trace));
    std::string Xml = axisConfig();
    const std::string Service = "<MaxVelocity Service=\"4096\">";
    // Only the Service attribute changes, to -1. setProperties itself rejects it, before any
    // connect.
    Xml.replace(Xml.find(Service), Service.size(), "<MaxVelocity Service=\"-1\">");
    EXPECT_THROW(Axis->setProperties(VxlSimTest::parseXml(Xml).get_child("Device")),
                 boost::property_tree::ptree_bad_data);
}

TEST_F(Mx7SimAxisTest, SimulatedEncoderResetsAndDictionary)
{
    makeAxis();
    VxlTest::LogCapture Capture({"VxlDeviceLogger"});
    // Starts an untraced move that cannot finish within the 2000 ms that then pass, so the reset
    // has a moving axis to zero. Afterwards the position is 0 and the axis is stopped.
    Axis->CSimAxis::moveDistance(10.0, 1.0);
    Clock.advance(2000);
    Axis->resetAbsoluteEncoderPosition();
    EXPECT_DOUBLE_EQ(0.0, Axis->actualPosition());
    EXPECT_TRUE(Axis->isStopped());
    Axis->resetAbsoluteEncoderError();
    EXPECT_TRUE(Capture.contains("VxlDeviceLogger", log4cplus::INFO_LOG_LEVEL, "Resetting absolute encoder position"));
    EXPECT_TRUE(Capture.contains("VxlDeviceLogger", log4cplus::INFO_LOG_LEVEL, "Resetting absolute encoder error"));

    // A sentinel showing that the simulated read returns 0 and leaves the buffer untouched.
    uint32_t Buffer = 0xA5A5A5A5u;
    Vxl::CDosiraMx7SimAxis& Plain = *Axis;
    // The qualified calls bypass the recording override, so nothing is traced.
    EXPECT_EQ(0u, Plain.CDosiraMx7SimAxis::readObjDicEntry(&Buffer, 4, 0x2F00, 1, true));
    EXPECT_EQ(0xA5A5A5A5u, Buffer);
    EXPECT_EQ(0u, Plain.CDosiraMx7SimAxis::writeObjDicEntry(&Buffer, 4, 0x2F00, 1, true));
    EXPECT_EQ(static_cast<Vxl::IObjectDictionaryInterface*>(&Plain), Axis->objectDictionary());
}

TEST_F(Mx7SimAxisTest, StopsTriggerStopProcessingEvenWithoutATask)
{
    makeAxis();
    Axis->startTask(IDosiraMx7AxisInterface::TASK_MOVE_TO_MOUNT_POSITION);
    cycle();
    ASSERT_TRUE(Axis->isTaskRunning());
    // stopQuickly ends the running task in the next cycle, which raises the closing event 65 once.
    Axis->stopQuickly();
    cycle();
    EXPECT_FALSE(Axis->isTaskRunning());
    EXPECT_EQ(1u, countOf("event 65"));
    // Without a task the triggers find no active source and change nothing.
    Axis->stopMove();
    cycle();
    EXPECT_TRUE(machine().State.Idle->isActive());
    EXPECT_EQ(1u, countOf("event 65"));
}

// ---------------------------------------------------------------------------
// Mount position, syringe pull

TEST_F(Mx7SimAxisTest, MountPositionMovesInServiceModeAndRestoresOnExit)
{
    makeAxis();
    // Entering the task raises event 64 and the task signal. It then switches service mode on,
    // with the drive disabled and re-enabled around the limit writes, and moves toward the limit
    // at the positive service velocity.
    start(IDosiraMx7AxisInterface::TASK_MOVE_TO_MOUNT_POSITION);
    EXPECT_TRUE(Axis->isTaskRunning());
    const Strings Begin{"event 64", "task true", "disable", "2F00/1=300", "607D/2=150000", "607D/1=-120480",
                        "enable", "moveToLimit(" + num(serviceVelocity()) + ")"};
    EXPECT_EQ(Begin, Trace);
    EXPECT_TRUE(Axis->isServiceModeEnabled());

    // While the simulated move runs, cycles keep the task in its moving state.
    cycle(3);
    EXPECT_TRUE(Axis->isTaskRunning()) << "the move goes on";
    Trace.clear();
    // Ending the move lets the next cycles leave the state. The exit stops, turns service mode
    // off, restores the profile, writes 0 to 0x2F00/1, waits 200 ms and stops again before the
    // task closes.
    stopAxis();
    cycle(2);
    EXPECT_FALSE(Axis->isTaskRunning());
    const double a = Axis->acceleration();
    const double dec = Axis->deceleration();
    const Strings End{"stop",     "disable",  "2F00/1=12", "607D/2=100000",
                      "607D/1=0", "enable",   "setMotionProfile(" + num(a) + "," + num(dec) + ")",
                      "2F00/1=0", "wait 200", "stop",      "event 65",
                      "task false"};
    EXPECT_EQ(End, Trace) << "service mode off re-enables the drive: the exit need not";
    EXPECT_FALSE(Axis->isServiceModeEnabled());
    EXPECT_EQ(0u, countOf("emcy"));
}

TEST_F(Mx7SimAxisTest, MountPositionWithActiveCouplingGivesUpWithoutMoving)
{
    // The drive starts disabled, so any recorded "enable" would show that service mode had been
    // switched on.
    makeAxis(false);
    setCoupling(true);
    VxlTest::LogCapture Capture({MachineLogger});
    start(IDosiraMx7AxisInterface::TASK_MOVE_TO_MOUNT_POSITION);
    EXPECT_FALSE(Axis->isTaskRunning());
    EXPECT_TRUE(Capture.contains(MachineLogger, log4cplus::INFO_LOG_LEVEL,
                                 "Finishing MovingToMountPosition of axis M7 - coupling sensor is active."));
    EXPECT_EQ(1u, countOf("emcy"));
    // The emergency carries 0x6141 and lies between the task's opening and closing events.
    EXPECT_EQ("emcy 6141 id 0 data 41 61 00 00 00 00 00 00", Trace[indexOf("emcy")]);
    EXPECT_LT(indexOf("event 64"), indexOf("emcy"));
    EXPECT_LT(indexOf("emcy"), indexOf("event 65"));
    EXPECT_EQ(0u, countOf("moveToLimit"));
    EXPECT_EQ(0u, countOf("enable"));
    EXPECT_EQ(0u, countOf("607D")) << "service mode never went on";
}

TEST_F(Mx7SimAxisTest, SyringePullMovesDownAndRestoresNothing)
{
    makeAxis();
    start(IDosiraMx7AxisInterface::TASK_PULL_SYRINGE_FOR_MOUNTING);
    // The pull runs toward the opposite limit at the same service velocity, negated.
    EXPECT_EQ(1u, countOf("moveToLimit(" + num(-serviceVelocity()) + ")"));
    stopAxis();
    Trace.clear();
    cycle(2);
    // Its exit turns service mode off like the mount exit, but it restores no profile, writes no
    // zero force and does not wait.
    EXPECT_EQ((Strings{"stop", "disable", "2F00/1=12", "607D/2=100000", "607D/1=0", "enable", "stop", "event 65",
                       "task false"}),
              Trace);
    EXPECT_FALSE(Axis->isServiceModeEnabled());
}

// ---------------------------------------------------------------------------
// Coupling reset

TEST_F(Mx7SimAxisTest, CouplingResetWithInactiveSensorFinishesAtOnce)
{
    makeAxis();
    // With the sensor inactive, the reset finishes within its first cycle: it restores the
    // profile, zeroes 0x2F00/1, waits 500 ms, clears the fault and enables before the task closes.
    start(IDosiraMx7AxisInterface::TASK_RESET_COUPLING);
    EXPECT_FALSE(Axis->isTaskRunning());
    const double a = Axis->acceleration();
    const double dec = Axis->deceleration();
    const Strings Expected{"event 64", "task true", "setMotionProfile(" + num(a) + "," + num(dec) + ")", "2F00/1=0",
                           "wait 500", "clearFault", "enable", "stop", "event 65", "task false"};
    EXPECT_EQ(Expected, Trace);
    EXPECT_FALSE(Override->isOn());
    EXPECT_EQ(0u, countOf("emcy"));
}

TEST_F(Mx7SimAxisTest, CouplingResetThatNeverClearsUnlocksTwelveTimes)
{
    makeAxis();
    setCoupling(true);
    // 0.5 kN keeps the tension phase going; the assertion checks that the fixed input returns
    // exactly this value.
    setForce(0.5);
    ASSERT_DOUBLE_EQ(0.5, Force->readInput());
    // The override inverts the sensor: the input follows it, so that the
    // sensor stays active throughout.
    OnWait = [this](unsigned) { setCoupling(!Override->isOn()); };
    // Starting switches the override on, sets the service force once, and pulls toward the reverse
    // limit at 1 mm/s.
    start(IDosiraMx7AxisInterface::TASK_RESET_COUPLING);
    ASSERT_TRUE(Axis->isTaskRunning());
    EXPECT_TRUE(Override->isOn());
    EXPECT_EQ(1u, countOf("2F00/1=300"));
    EXPECT_EQ(1u, countOf("moveToLimit(" + num(-mmps(1.0)) + ")"));
    cycle(5);
    EXPECT_EQ(0u, countOf("moveDistance")) << "tension stays while the axis moves and the force is high";
    // Each pass ends the current move so that the machine can step on. The 40-pass bound keeps the
    // test from looping if the task never ends.
    stopAxis();
    // Each unlock attempt moves back by toSiPosition(2000) at 1 mm/s.
    const std::string Unlock = "moveDistance(" + num(-Axis->toSiPosition(2000.0)) + "," + num(mmps(1.0)) + ")";
    for (int i = 0; i < 40 && Axis->isTaskRunning(); ++i) {
        cycle();
        stopAxis();
    }
    EXPECT_FALSE(Axis->isTaskRunning());
    // With the sensor held active, the task gives up after exactly twelve unlock moves and raises
    // no emergency.
    EXPECT_EQ(12u, countOf(Unlock));
    EXPECT_EQ(12u, countOf("moveDistance"));
    EXPECT_EQ(0u, countOf("emcy"));
    // Finds the 500 ms wait after the unlocks. After it come only the closing stop, event and task
    // lines.
    const std::size_t Exit = indexOf("wait 500", indexOf(Unlock));
    ASSERT_LT(Exit, Trace.size());
    EXPECT_EQ(Exit + 1, Trace.size() - 3) << "exit neither resets a fault nor enables";
    EXPECT_EQ((Strings{"stop", "event 65", "task false"}), Strings(Trace.end() - 3, Trace.end()));
    EXPECT_FALSE(Override->isOn());
}

TEST_F(Mx7SimAxisTest, CouplingResetEndsTensionEarlyWhenTheForceDrops)
{
    makeAxis();
    setCoupling(true);
    setForce(0.5);
    OnWait = [this](unsigned) { setCoupling(!Override->isOn()); };
    start(IDosiraMx7AxisInterface::TASK_RESET_COUPLING);
    // Dropping to 0.1 kN ends the tension phase without waiting for the move to end: the next
    // cycle issues the stop.
    setForce(0.1);
    cycle();
    EXPECT_EQ(1u, countOf("stop"));
    cycle();
    EXPECT_EQ(1u, countOf("moveDistance")) << "unlocking starts";
    setCoupling(Override->isOn()); // the coupling clears
    cycle(3);
    EXPECT_FALSE(Axis->isTaskRunning());
    EXPECT_EQ(1u, countOf("clearFault"));
}

// ---------------------------------------------------------------------------
// Zero search

TEST_F(Mx7SimAxisTest, ZeroSearchWithActiveCouplingCommandsNoMove)
{
    makeAxis();
    setCoupling(true);
    // An active coupling ends the search at once with emergency 0x6141, no move and no
    // service-mode limit writes.
    start(IDosiraMx7AxisInterface::TASK_FIND_ZERO);
    EXPECT_FALSE(Axis->isTaskRunning());
    EXPECT_EQ(1u, countOf("emcy 6141"));
    EXPECT_EQ(0u, countOf("move"));
    EXPECT_EQ(0u, countOf("607D"));

    // The next search starts afresh.
    setCoupling(false);
    start(IDosiraMx7AxisInterface::TASK_FIND_ZERO);
    EXPECT_TRUE(Axis->isTaskRunning());
    EXPECT_EQ(1u, countOf("moveToLimit(" + num(serviceVelocity()) + ")"));
}

TEST_F(Mx7SimAxisTest, ZeroSearchSetsTheZeroWhereTheForceFalls)
{
    makeAxis();
    start(IDosiraMx7AxisInterface::TASK_FIND_ZERO);
    EXPECT_TRUE(Axis->isServiceModeEnabled());
    EXPECT_EQ(1u, countOf("moveToLimit(" + num(serviceVelocity()) + ")"));
    // The drive stops and disables itself at the syringe base.
    stopAxis();
    Axis->CSimAxis::disable();
    cycle(2);
    // After the base, the search moves back 5 mm at 0.5 mm/s and zeroes where the force falls. At
    // 1.0 kN nothing is reset yet.
    EXPECT_EQ(1u, countOf("moveDistance(" + num(-mm(5.0)) + "," + num(mmps(0.5)) + ")"));
    cycle();
    EXPECT_EQ(0u, countOf("resetPosition")) << "still moving with force";
    // 0.05 kN ends the search: stop, disable, reset the position, then service mode off between
    // waits, the fault cleared and the drive enabled.
    setForce(0.05);
    Trace.clear();
    cycle(3);
    EXPECT_FALSE(Axis->isTaskRunning());
    EXPECT_EQ((Strings{"stop", "disable", "resetPosition", "wait 500", "stop", "2F00/1=12", "607D/2=100000",
                       "607D/1=0", "wait 200", "clearFault", "enable", "stop", "event 65", "task false"}),
              Trace);
    EXPECT_DOUBLE_EQ(0.0, Axis->actualPosition());
}

TEST_F(Mx7SimAxisTest, ZeroSearchWithTheDriveStillEnabledGivesUp)
{
    makeAxis();
    VxlTest::LogCapture Capture({MachineLogger});
    start(IDosiraMx7AxisInterface::TASK_FIND_ZERO);
    // The move ends without the drive disabling itself. The search treats this as an unexpected
    // condition (0x6142) and gives up without zeroing.
    stopAxis();
    cycle(2);
    EXPECT_FALSE(Axis->isTaskRunning());
    EXPECT_TRUE(Capture.contains(
        MachineLogger, log4cplus::WARN_LOG_LEVEL,
        "Finishing FindZeroState of axis M7 - axis is enabled but should be disabled after quick stop."));
    EXPECT_EQ(1u, countOf("emcy 6142"));
    EXPECT_EQ(0u, countOf("resetPosition"));
    EXPECT_EQ(0u, countOf("moveDistance"));
}

// ---------------------------------------------------------------------------
// Encoder initialisation

TEST_F(Mx7SimAxisTest, EncoderInitWidensLimitsRunsToTheSwitchAndZeroes)
{
    makeAxis();
    VxlTest::LogCapture Capture({MachineLogger});
    // Entry resets the encoder error before the service limits are written. It then widens the
    // drive limits to ±1000000000, writing the minimum first, and logs them at trace level.
    start(IDosiraMx7AxisInterface::TASK_INIT_ENCODER);
    EXPECT_TRUE(Capture.contains(MachineLogger, log4cplus::TRACE_LOG_LEVEL,
                                 "Setting limits of axis M7 to min: -1000000000  max: 1000000000"));
    const std::size_t Wide = indexOf("607D/1=-1000000000");
    ASSERT_LT(Wide + 1, Trace.size());
    EXPECT_EQ("607D/2=1000000000", Trace[Wide + 1]);
    EXPECT_LT(indexOf("resetError"), indexOf("607D/2=150000"));
    // The approach moves twice the configured span in the negative direction at service velocity,
    // so it reaches the reverse switch from anywhere in range.
    const double Range = std::fabs(Axis->maxPosition() - Axis->minPosition());
    EXPECT_EQ(1u, countOf("moveDistance(" + num(-2 * Range) + "," + num(serviceVelocity()) + ")"));

    stopAxis();
    // The reverse switch (input 3) becomes active where the move ended.
    DigitalIn->setOn(3, true);
    Trace.clear();
    // Bounded loop, because the remaining steps take several cycles.
    for (int i = 0; i < 10 && Axis->isTaskRunning(); ++i)
        cycle();
    EXPECT_FALSE(Axis->isTaskRunning());
    // After zeroing the position lies below the maximum: no offset move, the
    // drive re-enabled only by the exit.
    EXPECT_EQ((Strings{"wait 500", "moveDistance(0," + num(serviceVelocity()) + ")", "wait 200", "disable",
                       "resetPosition", "wait 500", "stop", "2F00/1=12", "607D/2=100000", "607D/1=0", "clearFault",
                       "enable", "stop", "event 65", "task false"}),
              Trace);
    EXPECT_EQ(0u, countOf("emcy"));
}

TEST_F(Mx7SimAxisTest, EncoderInitStoppedShortOfTheSwitchGivesUp)
{
    makeAxis();
    VxlTest::LogCapture Capture({MachineLogger});
    start(IDosiraMx7AxisInterface::TASK_INIT_ENCODER);
    // The move ends with the reverse switch still off, so the task gives up with 0x6142 and resets
    // nothing.
    stopAxis();
    cycle(2);
    EXPECT_FALSE(Axis->isTaskRunning());
    EXPECT_TRUE(Capture.contains(MachineLogger, log4cplus::WARN_LOG_LEVEL,
                                 "Finishing InitEncoderState of axis M7 - limit switch should be active but is not"));
    EXPECT_EQ(1u, countOf("emcy 6142"));
    EXPECT_EQ(0u, countOf("resetPosition"));
}

TEST_F(Mx7SimAxisTest, EncoderInitWithASyringeRunsTheNestedZeroSearch)
{
    makeAxis();
    // With a syringe present, encoder initialisation runs the zero search as a nested state
    // instead of the limit-switch run.
    setSyringe(true);
    start(IDosiraMx7AxisInterface::TASK_INIT_ENCODER);
    EXPECT_TRUE(machine().State.InitializingEncoder->State.FindingZero->isActive());
    EXPECT_EQ(0u, countOf("moveDistance")) << "no move toward the limit switch";
    EXPECT_EQ(1u, countOf("moveToLimit(" + num(serviceVelocity()) + ")"));
    stopAxis();
    Axis->CSimAxis::disable();
    cycle(2);
    stopAxis();
    for (int i = 0; i < 10 && Axis->isTaskRunning(); ++i)
        cycle();
    EXPECT_FALSE(Axis->isTaskRunning());
    EXPECT_EQ(1u, countOf("resetPosition"));
    // Service mode goes on once and off once across the outer and nested states together.
    EXPECT_EQ(1, std::count(Trace.begin(), Trace.end(), "607D/2=150000")) << "service mode on once";
    EXPECT_EQ(1, std::count(Trace.begin(), Trace.end(), "607D/2=100000")) << "service mode off once";

    EXPECT_EQ(0u, countOf("emcy"));
    EXPECT_TRUE(Axis->isEnabled());
}

// ---------------------------------------------------------------------------
// Failures

TEST_F(Mx7SimAxisTest, AnExceptionInAnEntryActionEndsTheTaskWithTheExceptionCode)
{
    makeAxis(false);
    int Errors = 0;
    machine().errorOcurred.connect([&Errors](Kelvo::CStateMachine*) { ++Errors; });
    VxlTest::LogCapture Capture({MachineLogger});
    // The entry action reaches the recorded enable, which throws once. The machine logs the
    // failure, signals errorOcurred once, raises 0x6140 and still closes the task, without moving.
    Axis->ThrowOn = "enable";
    start(IDosiraMx7AxisInterface::TASK_MOVE_TO_MOUNT_POSITION);
    cycle();
    EXPECT_FALSE(Axis->isTaskRunning());
    EXPECT_TRUE(Capture.contains(MachineLogger, log4cplus::ERROR_LOG_LEVEL,
                                 "Statemachine exception catched in state MovingToMountPosition"));
    EXPECT_TRUE(Capture.contains(MachineLogger, log4cplus::ERROR_LOG_LEVEL,
                                 "The following exception occurred: enable failed"));
    EXPECT_EQ(1, Errors);
    EXPECT_EQ(1u, countOf("emcy 6140"));
    EXPECT_EQ(0u, countOf("moveToLimit"));
    EXPECT_EQ(1u, countOf("event 65"));
}

TEST_F(Mx7SimAxisTest, AnExceptionInTheMountDoActivityIsHandledLikeAnyOther)
{
    makeAxis();
    int Errors = 0;
    machine().errorOcurred.connect([&Errors](Kelvo::CStateMachine*) { ++Errors; });
    VxlTest::LogCapture Capture({MachineLogger});
    start(IDosiraMx7AxisInterface::TASK_MOVE_TO_MOUNT_POSITION);
    // isStopped keeps throwing while ThrowOn is set. The failure ends the task through the error
    // path, and the exit still switches service mode off.
    Axis->ThrowOn = "isStopped";
    cycle(2);
    Axis->ThrowOn.clear();
    EXPECT_FALSE(Axis->isTaskRunning());
    EXPECT_TRUE(Capture.contains(MachineLogger, log4cplus::ERROR_LOG_LEVEL,
                                 "Statemachine exception catched in state MovingToMountPosition"));
    EXPECT_EQ(1, Errors);
    EXPECT_EQ(1u, countOf("emcy 6140"));
    EXPECT_FALSE(Axis->isServiceModeEnabled()) << "the exit action ran";
}

TEST_F(Mx7SimAxisTest, AThrowingListenerNeitherKeepsATaskFromStartingNorFromFinishing)
{
    makeAxis();
    ThrowingListener Thrower;
    Axis->removeEventListener(&Listener);
    // The throwing listener is added ahead of the trace listener.
    Axis->addEventListener(&Thrower);
    Axis->addEventListener(&Listener);
    start(IDosiraMx7AxisInterface::TASK_PULL_SYRINGE_FOR_MOUNTING);
    EXPECT_TRUE(Axis->isTaskRunning());
    EXPECT_EQ(1u, countOf("task true"));
    EXPECT_EQ(1u, countOf("moveToLimit"));
    stopAxis();
    cycle(2);
    EXPECT_FALSE(Axis->isTaskRunning());
    EXPECT_EQ(1u, countOf("task false"));
    // Removed while it still exists, because the axis outlives this local listener until TearDown.
    Axis->removeEventListener(&Thrower);
}

TEST_F(Mx7SimAxisTest, ASecondStartDuringATaskIsIgnored)
{
    makeAxis();
    start(IDosiraMx7AxisInterface::TASK_PULL_SYRINGE_FOR_MOUNTING);
    // A start while a task runs leaves the first task's state active and opens no second task.
    start(IDosiraMx7AxisInterface::TASK_MOVE_TO_MOUNT_POSITION);
    EXPECT_TRUE(machine().State.PullingSyringe->isActive());
    EXPECT_EQ(1u, countOf("event 64"));
    EXPECT_EQ(1u, countOf("moveToLimit"));
}

TEST_F(Mx7SimAxisTest, AnAxisDestroyedDuringATaskEndsItFirst)
{
    makeAxis();
    start(IDosiraMx7AxisInterface::TASK_MOVE_TO_MOUNT_POSITION);
    ASSERT_TRUE(Axis->isTaskRunning());
    // Destroying the axis mid-task ends the task first, so its closing event and signal are still
    // traced.
    Axis.reset();
    EXPECT_EQ(1u, countOf("event 65"));
    EXPECT_EQ(1u, countOf("task false"));
}

// Real time on the machine's own thread, kept short.
class Mx7SimAxisThreadTest : public Mx7SimAxisTest {
};

TEST_F(Mx7SimAxisThreadTest, TheMachineThreadRunsATaskAndStopsWithTheAxis)
{
    makeAxis();
    // Moves the running machine onto its own thread: stop, leave manual processing, set a 1 ms
    // cycle, restart.
    machine().stop();
    machine().setManualProcessing(false);
    machine().setCycleTime(1);
    machine().start();
    Axis->startTask(IDosiraMx7AxisInterface::TASK_PULL_SYRINGE_FOR_MOUNTING);
    // Polls for up to 30000 ms for the thread to start the task.
    for (int i = 0; i < 30000 && !Axis->isTaskRunning(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(Axis->isTaskRunning());
    Axis.reset();
    EXPECT_EQ(1u, countOf("event 65")) << "the thread ended the task before the axis went";
}

// ---------------------------------------------------------------------------
// Real axis

TEST_F(Mx7AxisTest, ConnectWritesTheForceLimitAfterTheModeAndBeforeTheChannels)
{
    // Set on beforehand; connect switches it off.
    Override->writeOn(true);
    Real->connectToDevice();
    const Strings Written = writes();
    ASSERT_GE(Written.size(), 2u);
    // The first write after set-up is the operation mode (0x6060 set to 1) and the last is the 12
    // N force limit, which reads back as 0.012 kN.
    EXPECT_EQ("6060:0=1", Written.front());
    EXPECT_EQ("2F00:1=12", Written.back());
    EXPECT_DOUBLE_EQ(0.012, Real->readMaxForce_kN());
    EXPECT_FALSE(Override->isOn());
    EXPECT_TRUE(Real->dosiraMx7Private()->StateMachine.isRunning());
    EXPECT_FALSE(Real->isTaskRunning());

    Real->disconnectFromDevice();
    EXPECT_FALSE(Real->dosiraMx7Private()->StateMachine.isRunning());
}

TEST_F(Mx7AxisTest, AFailedForceLimitWriteLeavesChannelsAndMachineAlone)
{
    // Refuses the force-limit write once. Connect fails before the channels are resolved and
    // before the machine starts.
    Drive.refuseNextWrite(0x2F00, 1, 0x06090030);
    EXPECT_ANY_THROW(Real->connectToDevice());
    EXPECT_EQ(nullptr, Real->dosiraMx7Private()->ForceSensor);
    EXPECT_FALSE(Real->dosiraMx7Private()->StateMachine.isRunning());
}

TEST_F(Mx7AxisTest, DigitalInputsCarryTheStatusRegisterInBits14And15)
{
    // Exactly one digital-input block registered in the name server belongs to this axis.
    ASSERT_NE(nullptr, dynamic_cast<Vxl::CDosiraMx7AxisDigitalIn*>(digitalIn()));
    std::size_t Blocks = 0;
    for (std::size_t i = 0; i < Vxl::IDigitalInInterface::NameServer.size(); ++i)
        if (Vxl::IDigitalInInterface::NameServer.getObjectAt(static_cast<std::ptrdiff_t>(i))->device() ==
            static_cast<Vxl::IDeviceInterface*>(static_cast<Vxl::CElmoAxis*>(Real.get())))
            ++Blocks;
    EXPECT_EQ(1u, Blocks);

    // Inputs 0x3 with register 0xC000 give 0xC003, since bits 14 and 15 come from the register at
    // 0x1002 and the rest from the drive inputs. With inputs 0x8003 and register 0x4FFF, bit 15 is
    // dropped and bit 14 taken, giving 0x4003.
    Drive.setDigitalInputs(0x3);
    Drive.setManufacturerStatus(0xC000);
    EXPECT_EQ(0xC003u, digitalIn()->getInputs());
    EXPECT_TRUE(digitalIn()->isOn(15));
    Drive.setDigitalInputs(0x8003);
    Drive.setManufacturerStatus(0x4FFF);
    EXPECT_EQ(0x4003u, digitalIn()->getInputs()) << "only bits 14 and 15 come from the register";
    Drive.setDigitalInputs(0x3);
    // A refused register read leaves bits 14 and 15 clear.
    Drive.refuseReads(0x1002, 0, 0x06020000);
    EXPECT_EQ(0x3u, digitalIn()->getInputs());
    Drive.refuseReads(0x1002, 0, 0);

    // Listens on all 32 channels, so that any channel event caused by a register-only change would
    // be caught.
    AxisTest::ChannelLog Log(32);
    for (int Channel = 0; Channel < 32; ++Channel)
        digitalIn()->setChannelEventListener(static_cast<uint16_t>(Channel), Log.channel(Channel));
    Drive.setManufacturerStatus(0x8000);
    Dev.handleProcDataChange(0x1002, 0);
    EXPECT_TRUE(Log.take().empty()) << "the register alone raises no input event";
}

TEST_F(Mx7AxisTest, EncoderResetsWriteTheElmoFunctions)
{
    // The position reset writes 1 to 0x20FC sub 1, and the error reset writes 1 to sub 2.
    Real->resetAbsoluteEncoderPosition();
    Real->resetAbsoluteEncoderError();
    EXPECT_EQ((Strings{"20FC:1=1", "20FC:2=1"}), writes());

    VxlTest::LogCapture Capture({"ExceptionLogger"});
    // A refused transfer surfaces as a device access exception that carries the stack's code, and
    // the exception is logged.
    Drive.refuseNextWrite(0x20FC, 1, 0x06090030);
    try {
        Real->resetAbsoluteEncoderPosition();
        ADD_FAILURE() << "a refused reset passed";
    } catch (const Vxl::CDeviceAccessException& e) {
        EXPECT_EQ(1046, e.getErrorCode()) << "the stack's code of the refused transfer";
    }
    EXPECT_TRUE(Capture.containsFragment("ExceptionLogger", "Exception Vxl::CDeviceAccessException thrown: "));
}

TEST_F(Mx7AxisTest, ServiceModeOnTheDriveAndItsErrorTexts)
{
    Real->connectToDevice();
    ASSERT_TRUE(Real->isEnabled());
    Drive.clearWrites();
    // Control words are filtered out, so only the service force and limits show; the second call
    // writes nothing.
    Real->enableServiceMode(true);
    Real->enableServiceMode(true);
    EXPECT_EQ((Strings{"2F00:1=300", "607D:2=150000", "607D:1=-120480"}), writes());
    EXPECT_TRUE(Real->isEnabled()) << "disabled for the switch, enabled again";
    EXPECT_DOUBLE_EQ(Real->toSiPosition(150000), Real->maxPosition());
    EXPECT_DOUBLE_EQ(Real->siUnits()->toVelocityUnit(4096), Real->maxVelocity());

    EXPECT_EQ("Complex task aborted because of active coupling sensor", Real->getDevErrMsg(0x6141));
    const std::string DriveText = Real->CCANopenDeviceImpl::getDevErrMsg(0x8110);
    EXPECT_FALSE(DriveText.empty());
    EXPECT_EQ(DriveText, Real->getDevErrMsg(0x8110));
}

TEST_F(Mx7AxisTest, AStopWithoutATaskHaltsAndLeavesTheMachineIdle)
{
    Real->connectToDevice();
    Real->addEventListener(&Listener);
    Drive.clearWrites();
    // Without a task, the stop still reaches the drive as a control word with the halt bit
    // (0x0100) set. The machine stays idle and no task event is traced.
    Real->stopMove();
    Real->dosiraMx7Private()->StateMachine.processCycle();
    const std::vector<uint16_t> Words = Drive.controlWords();
    ASSERT_FALSE(Words.empty());
    EXPECT_NE(0, Words.back() & 0x0100) << "halt";
    EXPECT_TRUE(Real->dosiraMx7Private()->StateMachine.State.Idle->isActive());
    EXPECT_TRUE(Trace.empty());
}

TEST_F(Mx7AxisTest, EncoderInitWidensTheDriveLimits)
{
    Real->connectToDevice();
    setSyringe(true);
    Drive.clearWrites();
    // Even with a syringe present, the drive limits are widened after the service limits are
    // written, and the only encoder write is the error reset (0x20FC sub 2).
    Real->startTask(IDosiraMx7AxisInterface::TASK_INIT_ENCODER);
    Real->dosiraMx7Private()->StateMachine.processCycle();
    EXPECT_EQ((Strings{"607D:2=150000", "607D:1=-120480", "607D:1=-1000000000", "607D:2=1000000000"}),
              writes(0x607D));
    EXPECT_EQ((Strings{"20FC:2=1"}), writes(0x20FC));
}

// ---------------------------------------------------------------------------
// Factories and registration

TEST_F(Mx7SimAxisTest, ASimulatedMx7AxisIsBuiltOnTheSimulatedBus)
{
    // Registers the simulated factory, so that the real factory, given Simulated=true, yields a
    // simulated axis on the simulated bus under the given name.
    env()->getDeviceFactoryRegistry().put(std::make_shared<Vxl::CDosiraMx7SimAxisFactory>());
    boost::property_tree::ptree Properties = VxlSimTest::deviceTree("M7S");
    Properties.put("Simulated", "true");
    Properties.put("Bus", "CAN0");
    Vxl::CDosiraMx7AxisFactory Factory;
    EXPECT_EQ("Vxl::CDosiraMx7Axis", Factory.getTypeName());
    std::unique_ptr<Vxl::IDeviceInterface> Device(Factory.createObject(Properties));
    auto* Sim = dynamic_cast<Vxl::CDosiraMx7SimAxis*>(Device.get());
    ASSERT_NE(nullptr, Sim);
    EXPECT_EQ(m_Bus, Sim->getBus());
    EXPECT_EQ("M7S", Sim->getName());
}

TEST_F(Mx7SimAxisTest, WithoutTheSimulatedBusTheNewAxisGoesAgain)
{
    // After shutdown the simulated bus is gone: creation throws a configuration error and leaves
    // no axis registered under the name.
    env()->shutdown();
    Vxl::CDosiraMx7SimAxisFactory Factory;
    EXPECT_EQ("Vxl::CDosiraMx7SimAxis", Factory.getTypeName());
    EXPECT_THROW(Factory.createObject(VxlSimTest::deviceTree("M7S")), Vxl::CConfigurationException);
    EXPECT_EQ(nullptr, Vxl::IAxisInterface::NameServer.getObjectOrDefault("M7S", nullptr));
}

TEST_F(Mx7SimAxisTest, BothFactoriesAreRegistered)
{
    auto registered = [this](const std::string& Type) { return env()->getDeviceFactoryRegistry().get(Type).get(); };
    // registerDeviceFactory adds the real factory. After a shutdown, RegisterCANopenFactories adds
    // both the real and the simulated one.
    Vxl::CDosiraMx7AxisFactory::registerDeviceFactory();
    EXPECT_NE(nullptr, dynamic_cast<Vxl::CDosiraMx7AxisFactory*>(registered("Vxl::CDosiraMx7Axis")));
    env()->shutdown();
    Vxl::RegisterCANopenFactories()();
    EXPECT_NE(nullptr, dynamic_cast<Vxl::CDosiraMx7AxisFactory*>(registered("Vxl::CDosiraMx7Axis")));
    EXPECT_NE(nullptr, dynamic_cast<Vxl::CDosiraMx7SimAxisFactory*>(registered("Vxl::CDosiraMx7SimAxis")));
}

TEST(Mx7EmergencyTexts, TheMapIsBuiltOnceAndKnowsTheThreeCodes)
{
    // Repeated calls return the same map. Codes without a text, such as 0x6143, give an empty
    // string.
    const Kelvo::CEnumStringMap* First = &Vxl::emergencyMessageStringMap();
    EXPECT_EQ(First, &Vxl::emergencyMessageStringMap());
    EXPECT_EQ("Complex task aborted because an exception or error occurred", First->toString(0x6140));
    EXPECT_EQ("", First->toString(0x6143));
}
