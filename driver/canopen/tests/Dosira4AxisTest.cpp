// The Dosira 4 pump axis over the EPOS4 double: the connect, the module's
// outputs on the analog multiplex, force monitoring on the drive, the
// encoder check, the threshold clamp after the environment's connect and the
// move guards. The force channels are simulated channels.
#include "EposAxisFixture.h"

#include <SdoDecoder.h>

#include <driver/canopen/Pump/Dosira4Axis.h>
#include <driver/canopen/Pump/Dosira4AxisPrivate.h>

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
#include <device/io/DigitalOutInterface.h>

#include <opalio/driver/ds402/Epos4Drive.h>

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

typedef std::vector<std::string> Strings;

// 1 mm = 1 revolution = 1 000 000 position units; 1000 velocity units per rpm.
const char* const Units = "<PositionUnitsPerRevolution>1000000</PositionUnitsPerRevolution>"
                          "<VelocityUnitsPerRPM>1000</VelocityUnitsPerRPM>"
                          "<RevolutionsPerMeter>1000</RevolutionsPerMeter>";
// Max_kN is the value the threshold channel shows after a connect (0.48 below). Each Channel
// attribute names one of the channels SetUp builds under the same name.
const char* const ForceKeys = "<ForceLimitOutput Max_kN=\"0.48\" Channel=\"Threshold\"/>"
                              "<ForceSensor Channel=\"Sensor\"/><SafetyStopInput Channel=\"SafetyStop\"/>"
                              "<EmergencyStopInput Channel=\"EmergencyStop\"/><LedOutput Channel=\"Led\"/>";
// The velocity every move guard test uses; Segment and maxDistance are taken at this speed.
const double Slow = 1e-4;
// The EPOS base's segment length at Slow, in millimetres.
const double Segment = 37.748736;
// The exact text each refused move throws, compared verbatim below.
const std::string Refused =
    "Force monitoring disabled for Ax4 - moving axis in positive direction is therefore now allowed.";

// Exposes d_func so a test can replace the encoder's wait hook instead of sleeping for a second.
class TestDosira4Axis : public Vxl::CDosira4Axis {
public:
    using CDosira4Axis::CDosira4Axis;
    using CDosira4Axis::d_func;
};

// Builds a simulated I/O device of type D from factory F with only a Name attribute, then connects
// it so channels can be opened on it at once.
template <class D, class F>
std::unique_ptr<D> simDevice(const std::string& Name)
{
    boost::property_tree::ptree Tree;
    Tree.put("<xmlattr>.Name", Name);
    F Factory;
    std::unique_ptr<D> Device(dynamic_cast<D*>(Factory.createObject(Tree)));
    Device->connectToDevice();
    return Device;
}

// Runs the axis over the fixture's scripted EPOS4 drive. Simulated bus and I/O devices supply the
// threshold, sensor, stop inputs and LED channels.
class Dosira4AxisTest
    : public AxisTest::EposAxisFixture<Kelvo::Epos4::CEpos4Drive, KelvoTest::ScriptedEposDrive::Epos4> {
protected:
    void SetUp() override
    {
        // Clears the singleton environment left by earlier tests before the fixture registers
        // anything new.
        env()->shutdown();
        EposAxisFixture::SetUp();
        Vxl::CSimBusFactory BusFactory;
        boost::property_tree::ptree BusProperties;
        BusProperties.put("BusName", "SimulatedBus");
        // The bus is registered as SimulatedBus in the environment's registry and connected before
        // any device is created.
        SimBus = std::shared_ptr<Vxl::IBus>(BusFactory.createObject(BusProperties));
        env()->busRegistry().put(SimBus);
        SimBus->connect();
        AnalogOut = simDevice<Vxl::CSimAnalogOutDevice, Vxl::CSimAnalogOutDeviceFactory>("SimAO");
        AnalogIn = simDevice<Vxl::CSimAnalogInDevice, Vxl::CSimAnalogInDeviceFactory>("SimAI");
        DigitalIn = simDevice<Vxl::CSimDigitalInDevice, Vxl::CSimDigitalInDeviceFactory>("SimDI");
        DigitalOut = simDevice<Vxl::CSimDigitalOutDevice, Vxl::CSimDigitalOutDeviceFactory>("SimDO");
        // These channel names must match those in ForceKeys. The threshold output is switched on
        // so its value can be read back.
        Threshold.reset(new Vxl::CAnalogOutChannel("Threshold", AnalogOut.get(), 0));
        Threshold->setOn(true);
        Sensor.reset(new Vxl::CAnalogInChannel("Sensor", AnalogIn.get(), 0));
        SafetyStop.reset(new Vxl::CDigitalInChannel("SafetyStop", DigitalIn.get(), 0, false));
        EmergencyStop.reset(new Vxl::CDigitalInChannel("EmergencyStop", DigitalIn.get(), 1, false));
        Led.reset(new Vxl::CDigitalOutChannel("Led", DigitalOut.get(), 0, false));
    }
    void TearDown() override
    {
        // Teardown runs in reverse of creation. The axis goes first, as it refers to the channels,
        // then the channels, then the devices they sit on, and the environment last.
        Axis.reset();
        Led.reset();
        EmergencyStop.reset();
        SafetyStop.reset();
        Sensor.reset();
        Threshold.reset();
        DigitalOut.reset();
        DigitalIn.reset();
        AnalogIn.reset();
        AnalogOut.reset();
        EposAxisFixture::TearDown();
        env()->shutdown();
    }
    static Vxl::CEnvironment* env() { return Vxl::CEnvironment::getInstance(); }

    // The axis "Ax4" on the proxy, configured, its writes so far cleared.
    TestDosira4Axis& axis()
    {
        Axis.reset();
        // Each call rebuilds the axis from the same configuration, destroying the previous one
        // before the new one is built under the same name.
        boost::property_tree::ptree Config = AxisTest::config(std::string(Units) + ForceKeys);
        Config.put("<xmlattr>.Name", "Ax4");
        auto* pAxis = new TestDosira4Axis(Proxy.get(), Config);
        Axis.reset(pAxis);
        // Properties are applied after construction too. The write log is then cleared so a test
        // sees only its own writes.
        pAxis->setProperties(Config);
        Drive.clearWrites();
        return *pAxis;
    }
    // The axis connected on a board of the revision.
    TestDosira4Axis& connected(uint32_t ConfigWord = 0)
    {
        // The config word goes into custom memory slot 2, which the connect reads as 210C:03.
        // Words with a zero low nibble act as revision 0 here (0x10, 0x20), and 4000 mV decodes to
        // no outputs there. Other words act as revision 1 (0x01, 0x11), where 0 mV does.
        Drive.setCustomMemory(2, ConfigWord);
        // Outputs 1 to 4 off.
        Drive.setEpos4AnalogOut(0, (ConfigWord & 0x0F) == 0 ? 4000 : 0);
        TestDosira4Axis& A = axis();
        A.connectToDevice();
        // Cleared again so the connect's own writes do not appear in a test's expectations.
        Drive.clearWrites();
        return A;
    }
    Vxl::IDigitalOutInterface& outputs()
    {
        // Looked up by name on each call, so it follows whichever axis axis() built last.
        return *Vxl::IDigitalOutInterface::NameServer.getObject("Ax4DigitalOut");
    }
    // SDO accesses since the mark to the objects the axis adds, as text.
    Strings accessesSince(size_t Mark)
    {
        // Waits for the wire traffic to settle so no access after the mark is missed.
        Wire.settled();
        Strings Out;
        for (const KelvoTest::SdoAccess& A : Wire.accessesSince(Mark)) {
            // Only writes to 6060 count; its reads are dropped. The other indices are the config
            // word, the drive output word, the multiplex voltage and the input polarity.
            const bool Mode = A.Index == 0x6060 && A.Download;
            if (Mode || A.Index == 0x210C || A.Index == 0x60FE || A.Index == 0x3182 || A.Index == 0x3141)
                Out.push_back(A.toString());
        }
        return Out;
    }
    template <class F>
    std::string stdoutOf(F Call)
    {
        // Uses gtest's internal capture, since the board's diagnostics are printed to stdout
        // rather than logged.
        testing::internal::CaptureStdout();
        Call();
        return testing::internal::GetCapturedStdout();
    }

    std::shared_ptr<Vxl::IBus> SimBus;
    std::unique_ptr<Vxl::CSimAnalogOutDevice> AnalogOut;
    std::unique_ptr<Vxl::CSimAnalogInDevice> AnalogIn;
    std::unique_ptr<Vxl::CSimDigitalInDevice> DigitalIn;
    std::unique_ptr<Vxl::CSimDigitalOutDevice> DigitalOut;
    std::unique_ptr<Vxl::CAnalogOutChannel> Threshold;
    std::unique_ptr<Vxl::CAnalogInChannel> Sensor;
    std::unique_ptr<Vxl::CDigitalInChannel> SafetyStop;
    std::unique_ptr<Vxl::CDigitalInChannel> EmergencyStop;
    std::unique_ptr<Vxl::CDigitalOutChannel> Led;
};

} // namespace

// ---------------------------------------------------------------------------
// Connect and force monitoring on the drive

TEST_F(Dosira4AxisTest, ConnectReadsTheBoardThenEnablesMonitoring)
{
    // Config word 0x11 reads back below as revision 1 with product type 0xFF.
    Drive.setCustomMemory(2, 0x00000011);
    Drive.ScriptedDs402Drive::setDigitalOutputs(0x00010000);
    Drive.setEpos4AnalogOut(0, 4000);
    // Polarity starts at 7; enabling monitoring clears bit 0, giving the 6 checked after the
    // connect.
    Drive.setDigitalInputPolarity(0x0007);
    TestDosira4Axis& A = axis();
    EXPECT_EQ(0u, A.deviceConfig().m_Data);
    size_t Mark = Wire.mark();
    A.connectToDevice();
    // The order of a first connect: mode, config word, drive output word, multiplex voltage (FA0
    // is the 4000 mV set above, in hex), then the polarity read and written back.
    EXPECT_EQ((Strings{"down 6060:00=1", "up 210C:03=11", "up 60FE:01=10000", "up 3182:01=FA0", "up 3141:02=7",
                       "down 3141:02=6"}),
              accessesSince(Mark));
    EXPECT_EQ(0x11u, A.deviceConfig().m_Data);
    EXPECT_EQ(1, A.deviceConfig().revision());
    EXPECT_EQ(0xFF, A.deviceConfig().productType());
    EXPECT_TRUE(Led->isOn());
    EXPECT_DOUBLE_EQ(0.48, Threshold->getOutputValue());
    EXPECT_TRUE(A.isForceMonitoringEnabled());
    EXPECT_EQ(0x0006, Drive.digitalInputPolarity());

    // A second connect reads the word again and enables monitoring again,
    // but keeps the output shadow (and the mode, which is active).
    A.enableForceMonitoring(false);
    Drive.setCustomMemory(2, 0x00000010);
    Mark = Wire.mark();
    A.connectToDevice();
    // No mode write and no reads of 60FE or 3182 happen this time.
    EXPECT_EQ((Strings{"up 210C:03=10", "up 3141:02=7", "down 3141:02=6"}), accessesSince(Mark));
    EXPECT_EQ(0, A.deviceConfig().revision());
    EXPECT_TRUE(A.isForceMonitoringEnabled());
}

TEST_F(Dosira4AxisTest, AFailingStepEndsTheConnectThere)
{
    VxlTest::LogCapture Log({"ExceptionLogger"});
    TestDosira4Axis& A = axis();
    // A refused read of the config word surfaces as the SDO exception itself, while the refused
    // multiplex read below comes out as a device access exception.
    Drive.refuseReads(0x210C, 3, 0x06020000);
    EXPECT_THROW(A.connectToDevice(), Vxl::CSdoTransferException);
    // An abort code of 0 lifts the refusal.
    Drive.refuseReads(0x210C, 3, 0);
    Drive.refuseReads(0x3182, 1, 0x06020000);
    EXPECT_THROW(A.connectToDevice(), Vxl::CDeviceAccessException);
    EXPECT_FALSE(Led->isOn()) << "the channels come after the output shadow";

    // The shadow was not taken: the next connect reads it again.
    Drive.refuseReads(0x3182, 1, 0);
    Drive.refuseReads(0x3141, 2, 0x06020000);
    // Written below the maximum so the connect is seen to set 0.48 again.
    Threshold->writeOutput(0.1);
    const size_t Mark = Wire.mark();
    EXPECT_THROW(A.connectToDevice(), Vxl::CSdoTransferException);
    // All three reads repeat because the earlier failures came before the shadow was taken; the
    // unanswered polarity read is the last access.
    EXPECT_EQ((Strings{"up 210C:03=0", "up 60FE:01=0", "up 3182:01=0", "up 3141:02=0 (no answer)"}),
              accessesSince(Mark));
    // Channels, LED and threshold came before the polarity.
    EXPECT_TRUE(Led->isOn());
    EXPECT_DOUBLE_EQ(0.48, Threshold->getOutputValue());
    Drive.refuseReads(0x3141, 2, 0);
}

TEST_F(Dosira4AxisTest, PropertyZeroSwitchesMonitoringAndThePolarityBit)
{
    Drive.setDigitalInputPolarity(0x0006);
    TestDosira4Axis& A = connected();
    // 0.3 is what the threshold returns to when monitoring is switched back on; while it is off
    // the threshold shows 0.4.
    A.writeForceLimit(0.3);
    const struct {
        double Value;
        bool Enabled;
        const char* Polarity;
        double Threshold;
    } Cases[] = {{0.0, false, "3141:2=7", 0.4},
                 {2.5, true, "3141:2=6", 0.3},
                 {-0.0, false, "3141:2=7", 0.4},
                 {std::nan(""), true, "3141:2=6", 0.3}};
    // Any value comparing equal to zero disables, -0.0 included; any other value, NaN included,
    // enables. Each switch writes only the polarity word, with bit 0 set while monitoring is off.
    for (const auto& C : Cases) {
        Drive.clearWrites();
        A.setDeviceProperty(Vxl::IDosira4AxisInterface::PropertyForceMonitoringEnabled, C.Value);
        EXPECT_EQ(C.Enabled, A.isForceMonitoringEnabled()) << C.Value;
        EXPECT_EQ((Strings{C.Polarity}), writes()) << C.Value;
        EXPECT_DOUBLE_EQ(C.Threshold, Threshold->getOutputValue()) << C.Value;
    }

    // Property 0 can only be written; reading it throws with the device name in the message.
    try {
        A.deviceProperty(0);
        ADD_FAILURE() << "property 0 was readable";
    } catch (const Vxl::CPropertyException& e) {
        EXPECT_STREQ("Device property 0 not supported by the device Ax4.", e.what());
    }
    Drive.clearWrites();
    // Any other property number is refused before anything reaches the drive.
    EXPECT_THROW(A.setDeviceProperty(1, 1.0), Vxl::CPropertyException);
    EXPECT_TRUE(writes().empty());
}

// ---------------------------------------------------------------------------
// Outputs 1 to 4 on the analog multiplex

TEST_F(Dosira4AxisTest, Revision0WritesOneVoltageStepPerOutputCode)
{
    // Revision 0 carries outputs 1 to 4 as one voltage. No outputs is 4000 mV, output 1 alone 3500
    // mV, output 4 alone -500 mV and all four -3500 mV, and nothing is printed.
    connected(0x00000020);
    const struct {
        uint32_t Mask;
        uint32_t States;
        const char* Written;
    } Cases[] = {{0x1E, 0x1E, "3182:1=-3500"}, {0x1E, 0x00, "3182:1=4000"}, {0x02, 0x02, "3182:1=3500"},
                 {0x10, 0x10, "3182:1=-500"}};
    for (const auto& C : Cases) {
        Drive.clearWrites();
        EXPECT_EQ("", stdoutOf([&] { outputs().writeOutputs(C.Mask, C.States); }));
        EXPECT_EQ((Strings{C.Written}), writes()) << C.Mask;
    }
    const size_t Mark = Wire.mark();
    // The cases accumulate: after output 1 (0x02), the last case adds output 4 (0x10). The shadow
    // therefore reads 0x12 without any SDO request.
    EXPECT_EQ(0x12u, outputs().readOutputs());
    EXPECT_TRUE(outputs().isOn(4));
    EXPECT_FALSE(outputs().isOn(2));
    EXPECT_TRUE(Wire.requestsSince(Mark).empty()) << "the shadow answers";
}

TEST_F(Dosira4AxisTest, Revision1CarriesOutputs2To4InReverseOrder)
{
    // States map as (States >> 1) & 0xF. That value is reversed as four bits (e to 7, 8 to 1, 2 to
    // 4), output 1's bit is dropped, and the result times 500 mV is written. Example: 0x1C gives
    // e, reversed 7, 3500 mV; output 1 alone gives 0 mV.
    connected(0x00000001);
    const struct {
        uint32_t Mask;
        uint32_t States;
        const char* Written;
        const char* Printed;
    } Cases[] = {{0x1C, 0x1C, "3182:1=3500", "DigOutputs: e\nreverse DigOutputs: 7\nVoltage_mV: 3500\n"},
                 {0x02, 0x02, "3182:1=0", "DigOutputs: 1\nreverse DigOutputs: 0\nVoltage_mV: 0\n"},
                 {0x10, 0x10, "3182:1=500", "DigOutputs: 8\nreverse DigOutputs: 1\nVoltage_mV: 500\n"},
                 {0x04, 0x04, "3182:1=2000", "DigOutputs: 2\nreverse DigOutputs: 4\nVoltage_mV: 2000\n"}};
    for (const auto& C : Cases) {
        // All four outputs are switched off first, so each case starts from the same shadow and
        // the shadow then equals the states.
        outputs().writeOutputs(0x1E, 0);
        Drive.clearWrites();
        EXPECT_EQ(C.Printed, stdoutOf([&] { outputs().writeOutputs(C.Mask, C.States); })) << C.Mask;
        EXPECT_EQ((Strings{C.Written}), writes()) << C.Mask;
        EXPECT_EQ(C.States, outputs().readOutputs());
    }
}

TEST_F(Dosira4AxisTest, TheShadowIsDecodedFromTheVoltageAtTheFirstConnect)
{
    // The voltage is rounded to the nearest 500 mV step and decoded into outputs 1 to 4. In
    // revision 0, 2800 mV and 3000 mV both give step 2, which is output 2 (0x04). In revision 1,
    // 240 mV rounds to 0, and 260 mV to 1, which reversed is output 4 (0x10).
    const struct {
        uint32_t Config;
        int32_t Voltage;
        uint32_t Expected;
        const char* Printed;
    } Cases[] = {{0, 4000, 0x80000001, ""},
                 {0, -3500, 0x8000001F, ""},
                 {0, 3000, 0x80000005, ""},
                 {0, 2800, 0x80000005, ""},
                 {1, 1800, 0x80000005, "DigOutputs: 4\nreversed DigOutputs: 2\n"},
                 {1, 3500, 0x8000001D, "DigOutputs: 7\nreversed DigOutputs: e\n"},
                 {1, 240, 0x80000001, "DigOutputs: 0\nreversed DigOutputs: 0\n"},
                 {1, 260, 0x80000011, "DigOutputs: 1\nreversed DigOutputs: 8\n"}};
    for (const auto& C : Cases) {
        // Bits 1 to 4 of the drive word are replaced by the decoded ones.
        Drive.ScriptedDs402Drive::setDigitalOutputs(0x8000001F);
        Drive.setEpos4AnalogOut(0, C.Voltage);
        Drive.setCustomMemory(2, C.Config);
        // axis() builds a fresh axis, so every case is a first connect with an empty shadow.
        TestDosira4Axis& A = axis();
        EXPECT_EQ(C.Printed, stdoutOf([&] { A.connectToDevice(); })) << C.Voltage;
        EXPECT_EQ(C.Expected, outputs().readOutputs()) << C.Voltage;
    }
}

TEST_F(Dosira4AxisTest, TheMaskChoosesDriveWordMultiplexOrBoth)
{
    // Bit 0 and bit 16 go only to the drive word, and outputs 1 to 4 go to the multiplex. When the
    // mask spans both, the drive word is written first and carries the whole shadow: 65539 is
    // 0x10003.
    connected();
    const struct {
        uint32_t Mask;
        uint32_t States;
        Strings Written;
        uint32_t Shadow;
    } Cases[] = {{0x01, 0x01, {"60FE:1=1"}, 0x01},
                 {0x03, 0x03, {"60FE:1=3", "3182:1=3500"}, 0x03},
                 // Only masked states count.
                 {0x02, 0x06, {"3182:1=3500"}, 0x03},
                 {0x10000, 0xFFFFFFFF, {"60FE:1=65539"}, 0x10003}};
    for (const auto& C : Cases) {
        Drive.clearWrites();
        outputs().writeOutputs(C.Mask, C.States);
        EXPECT_EQ(C.Written, writes()) << C.Mask;
        EXPECT_EQ(C.Shadow, outputs().readOutputs()) << C.Mask;
    }
    outputs().writeOutput(4, true);
    EXPECT_TRUE(outputs().isOn(4));
}

TEST_F(Dosira4AxisTest, AFailedWriteKeepsTheShadow)
{
    VxlTest::LogCapture Log({"ExceptionLogger"});
    connected();
    // Output 1 (bit 1) is off in the shadow, so the refused multiplex write below would have
    // changed it.
    outputs().writeOutputs(0x03, 0x01);
    Drive.refuseNextWrite(0x3182, 1, 0x06010002);
    EXPECT_THROW(outputs().writeOutputs(0x02, 0x02), Vxl::CDeviceAccessException);
    EXPECT_EQ(0x01u, outputs().readOutputs());
    EXPECT_TRUE(Log.containsFragment("ExceptionLogger", "Exception Vxl::CDeviceAccessException thrown: "));

    // The drive word went out, the multiplex did not: the shadow stays.
    Drive.clearWrites();
    Drive.refuseNextWrite(0x3182, 1, 0x06010002);
    // Mask 0x07 spans both words: 60FE is written with 7, then the multiplex write fails and the
    // shadow keeps 0x01.
    EXPECT_THROW(outputs().writeOutputs(0x07, 0x07), Vxl::CDeviceAccessException);
    EXPECT_EQ((Strings{"60FE:1=7"}), writes());
    EXPECT_EQ(0x01u, outputs().readOutputs());
}

TEST_F(Dosira4AxisTest, BeforeTheFirstConnectAWriteLoadsTheShadowFirst)
{
    // The first write has to load the shadow from these before it applies its mask.
    Drive.ScriptedDs402Drive::setDigitalOutputs(0x00000100);
    Drive.setEpos4AnalogOut(0, 3500);
    axis();
    outputs().writeOutputs(0x01, 0x01);
    // Revision 0 until a connect reads the word: output 1 on from 3500 mV.
    EXPECT_EQ((Strings{"60FE:1=259"}), writes());
    // 0x100 from the drive word, 0x02 decoded from 3500 mV and the written 0x01 give 0x103, the
    // 259 sent.
    EXPECT_EQ(0x103u, outputs().readOutputs());
}

// ---------------------------------------------------------------------------
// Encoder

TEST_F(Dosira4AxisTest, TheEncoderErrorBitIsActiveLow)
{
    // The hook records each wait instead of sleeping and sets the value the second read of 3012:06
    // returns.
    TestDosira4Axis& A = axis();
    const struct {
        uint16_t First;
        uint16_t Second;
        bool Error;
        Strings Logged;
    } Cases[] = {
        {2, 0, false, {"SSI Encoder Special Bits Trailing: 0x2", "SSI Encoder Special Bits Trailing (inv): 0x1"}},
        {0, 0, true, {"SSI Encoder Special Bits Trailing: 0x0", "SSI Encoder Special Bits Trailing (inv): 0x3"}},
        {1, 0, true, {"SSI Encoder Special Bits Trailing: 0x1", "SSI Encoder Special Bits Trailing (inv): 0x2"}},
        {3, 0, false, {"SSI Encoder Special Bits Trailing: 0x3", "SSI Encoder Special Bits Trailing (inv): 0x0"}},
        {6, 2, false,
         {"SSI Encoder Special Bits Trailing: 0x6", "SSI Encoder Special Bits Trailing: 0x2",
          "SSI Encoder Special Bits Trailing (inv): 0x1"}},
        {6, 1, true,
         {"SSI Encoder Special Bits Trailing: 0x6", "SSI Encoder Special Bits Trailing: 0x1",
          "SSI Encoder Special Bits Trailing (inv): 0x2"}},
        // Still unsettled: judged on the second value all the same.
        {0xFFFF, 0x1C, true,
         {"SSI Encoder Special Bits Trailing: 0xffff", "SSI Encoder Special Bits Trailing: 0x1c",
          "SSI Encoder Special Bits Trailing (inv): 0x3"}},
    };
    // Only the two low bits decide: an error is reported when bit 1 is clear, so 2 and 3 pass and
    // 0 and 1 fail. The log shows each value read and the final low bits inverted. A first value
    // above 3 is read again after a 1000 ms wait.
    for (const auto& C : Cases) {
        std::vector<unsigned> Waits;
        A.d_func()->EncoderWait = [&](unsigned Ms) {
            Waits.push_back(Ms);
            Drive.setSsiSpecialBits(C.Second);
        };
        Drive.setSsiSpecialBits(C.First);
        VxlTest::LogCapture Log({"VxlDeviceLogger"});
        EXPECT_EQ(C.Error, A.hasAbsolutEncoderError()) << C.First;
        EXPECT_EQ(C.Logged, Log.texts("VxlDeviceLogger")) << C.First;
        EXPECT_EQ(C.First > 3 ? std::vector<unsigned>{1000} : std::vector<unsigned>{}, Waits) << C.First;
    }
    // A refused read of the special bits propagates as the SDO exception.
    Drive.refuseReads(0x3012, 6, 0x06020000);
    VxlTest::LogCapture Log({"ExceptionLogger"});
    EXPECT_THROW(A.hasAbsolutEncoderError(), Vxl::CSdoTransferException);
    Drive.refuseReads(0x3012, 6, 0);
}

TEST_F(Dosira4AxisTest, AnUnsettledEncoderIsReadAgainAfterASecond)
{
    // With the hook left alone the real wait runs, so at least a second passes and 3012:06 is read
    // exactly twice.
    TestDosira4Axis& A = axis();
    Drive.setSsiSpecialBits(6);
    const size_t Mark = Wire.mark();
    const auto Start = std::chrono::steady_clock::now();
    EXPECT_FALSE(A.hasAbsolutEncoderError());
    EXPECT_GE(std::chrono::steady_clock::now() - Start, std::chrono::milliseconds(1000));
    size_t Reads = 0;
    Wire.settled();
    for (const KelvoTest::SdoAccess& Access : Wire.accessesSince(Mark))
        Reads += !Access.Download && Access.Index == 0x3012 && Access.Sub == 6 ? 1 : 0;
    EXPECT_EQ(2u, Reads);
}

// ---------------------------------------------------------------------------
// Threshold clamp when the environment has connected

TEST_F(Dosira4AxisTest, TheThresholdIsLoweredToTheMaximumForceOnceTheEnvironmentConnected)
{
    // Firing the environment's connected signal lowers a threshold above Max_kN to it. It leaves a
    // lower one alone, and does nothing once the axis is destroyed.
    TestDosira4Axis& A = connected();
    Threshold->writeOutput(0.6);
    env()->connected()();
    EXPECT_DOUBLE_EQ(0.48, Threshold->getOutputValue());
    EXPECT_DOUBLE_EQ(0.48, A.forceLimit()) << "the cached limit stays";

    Threshold->writeOutput(0.3);
    env()->connected()();
    EXPECT_DOUBLE_EQ(0.3, Threshold->getOutputValue());

    // The axis has gone: its handler went with it.
    Axis.reset();
    Threshold->writeOutput(0.6);
    env()->connected()();
    EXPECT_DOUBLE_EQ(0.6, Threshold->getOutputValue());
}

TEST_F(Dosira4AxisTest, AnAxisThatDidNotConnectLeavesTheThresholdAlone)
{
    // The axis is only constructed, never connected, so the signal just logs at debug level and
    // the threshold stays at 0.6.
    axis();
    Threshold->writeOutput(0.6);
    VxlTest::LogCapture Log({"VxlDeviceLogger"});
    env()->connected()();
    EXPECT_DOUBLE_EQ(0.6, Threshold->getOutputValue());
    EXPECT_TRUE(Log.contains("VxlDeviceLogger", log4cplus::DEBUG_LOG_LEVEL,
                             "Force threshold of Ax4 not assigned: the axis did not connect"));
}

// ---------------------------------------------------------------------------
// Move guards

TEST_F(Dosira4AxisTest, WithMonitoringOffOnlyShortPositiveDistancesAndMovesDownPass)
{
    VxlTest::LogCapture Log({"ExceptionLogger"});
    TestDosira4Axis& A = connected();
    A.enableForceMonitoring(false);
    Drive.clearWrites();

    // 1 mm is 1 000 000 position units, so the target written is 1000000.
    A.moveDistance(1.0, Slow);
    EXPECT_EQ((Strings{"607A:0=1000000", "6081:0=6"}), writes());

    // Refused with monitoring off: the maximum distance, twice a segment, negative, zero and NaN
    // distances, absolute moves to 1 mm and 0 mm, and a negative velocity. Each is checked to
    // leave no recorded writes and no SDO downloads on the wire.
    const std::vector<std::function<void()>> RefusedMoves = {
        [&] { A.moveDistance(A.maxDistance(Slow), Slow); },        [&] { A.moveDistance(2 * Segment, Slow); },
        [&] { A.moveDistance(-1.0, Slow); },           [&] { A.moveDistance(0.0, Slow); },
        [&] { A.moveToPos(1.0, Slow); },               [&] { A.moveToPos(0.0, Slow); },
        [&] { A.moveWithVelocity(-Slow); },            [&] { A.moveDistance(std::nan(""), Slow); }};
    for (size_t i = 0; i < RefusedMoves.size(); ++i) {
        Drive.clearWrites();
        const size_t Mark = Wire.mark();
        EXPECT_EQ(Refused, errorOf<std::runtime_error>(RefusedMoves[i])) << i;
        EXPECT_TRUE(writes().empty()) << i;
        EXPECT_TRUE(KelvoTest::sdoDownloads(Wire.framesSince(Mark)).empty()) << i;
    }

    Drive.clearWrites();
    // An absolute move to -1 mm passes, with target -1000000.
    A.moveToPos(-1.0, Slow);
    EXPECT_EQ((Strings{"607A:0=-1000000", "6081:0=6"}), writes());

    // With monitoring on the long distance runs as a long move.
    A.enableForceMonitoring(true);
    Drive.clearWrites();
    // Only 37748736 units, one Segment, appear as the first target, although 2 * Segment mm was
    // asked for.
    A.moveDistance(2 * Segment, Slow);
    EXPECT_EQ((Strings{"607A:0=37748736", "6081:0=6"}), writes());
}
