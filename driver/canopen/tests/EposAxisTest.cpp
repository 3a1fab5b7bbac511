// The EPOS axis over the EPOS double: configuration read from the drive,
// enable input, brake, the drive's I/O devices and the position marker.
#include "EposAxisFixture.h"

#include <driver/canopen/Axis/EposAxis.h>
#include <driver/canopen/Axis/EposAxisIo.h>
#include <driver/canopen/Axis/EposAxisPositionMarker.h>
#include <driver/canopen/Axis/EposAxisPrivate.h>

#include <common/Exceptions.h>
#include <device/axis/AxisSiUnits.h>

#include <opalio/driver/ds402/EposDrive.h>
#include <opalio/driver/ds402/EposHomingMode.h>
#include <opalio/driver/ds402/EposIo.h>
#include <opalio/pdo/RemotePDO.h>

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using AxisTest::ChannelLog;
using KelvoTest::SdoAccess;

namespace {

typedef std::vector<std::string> Strings;
typedef std::vector<std::pair<int, int>> Events;

// One drive unit per millimetre and per millimetre per second.
const std::string Units = AxisTest::unitKeys();

// Exposes the private data through d_func and stops the continue-move timer in its own destructor,
// while the derived object still exists.
class TestEposAxis : public Vxl::CEposAxis {
public:
    using CEposAxis::CEposAxis;
    ~TestEposAxis() override { destroyContinueMoveTimer(); }
    using CEposAxis::d_func;
};

class EposAxisTest : public AxisTest::EposAxisFixture<Kelvo::Epos::CEposDrive, KelvoTest::ScriptedEposDrive::Epos> {
protected:
    // Every axis gets the unit keys plus Extra and the name Axis1; make replaces the previous axis
    // and clears the double's writes.
    TestEposAxis& axis(const std::string& Extra = "") { return make<TestEposAxis>(Units + Extra, "Axis1"); }
    // The drive's configuration of the acceptance example.
    void configureDrive()
    {
        // With an axis length of 100000 in custom memory 1 and a home offset of 500, the expected
        // maximum position is 100000 - 500 = 99500; custom memories 2 and 3 hold the gear
        // numerator 3 and denominator 1.
        Drive.setHomeOffset(500);
        Drive.setMaxProfileVelocity(25000);
        Drive.setCustomMemory(1, 100000);
        Drive.setCustomMemory(2, 3);
        Drive.setCustomMemory(3, 1);
        Drive.setPulseNumber(500);
        Drive.setNotationIndices(-3, 0);
        // Input mask 16 sets only bit 4, which the tests treat as the enable input function.
        Drive.setEposInputMask(16);
    }
    // Attaches one log channel per I/O channel, so events are recorded as channel number pairs.
    void listen(Vxl::IIoDeviceInterface& Io)
    {
        for (int Channel = 0; Channel < Io.getNoOfChannels(); ++Channel)
            Io.setChannelEventListener(static_cast<uint16_t>(Channel), Log.channel(Channel));
    }
    // Sixteen channels, the digital I/O width checked in TheIoDevicesAreNamedAfterTheAxis.
    ChannelLog Log{16};
};

} // namespace

// ---------------------------------------------------------------------------
// Configuration read from the drive

TEST_F(EposAxisTest, TheConfigurationReadSetsLimitsUnitsAndPolarity)
{
    VxlTest::LogCapture Capture({"CfgLogger"});
    configureDrive();
    // Homing method 18 is what makes the expected position polarity -1.
    Proxy->homingMode()->setDefaultHomingMethod(18);
    TestEposAxis& A = axis("<ReadAxisConfigFromDevice>true</ReadAxisConfigFromDevice><MinPosition>-7</MinPosition>");
    // MinPosition -7 is applied by setProperties; the value is saved to show that the
    // configuration read leaves the minimum untouched.
    const int32_t MinBefore = A.d_func()->PosMin;
    A.connectToDevice();
    const Vxl::CEposAxisPrivate* d = A.d_func();
    EXPECT_EQ(99500, d->PosMax);
    EXPECT_EQ(MinBefore, d->PosMin) << "the minimum position stays";
    EXPECT_EQ(25000u, d->VelMax);
    // The pulse number 500 gives a resolution of 2000; the version-1 test shows the same factor of
    // four, with 512 giving 2048.
    EXPECT_EQ(2000u, A.getEncoderResolution());
    EXPECT_EQ(1000u, d->AxisConf.wRevDivider);
    EXPECT_EQ(500u, d->AxisConf.dwPosOffsetMax);
    EXPECT_DOUBLE_EQ(6000.0, A.siUnits()->devPosUnitsPerRevolution());
    EXPECT_DOUBLE_EQ(3000.0, A.siUnits()->devVelocityUnitsPerRPM());
    EXPECT_DOUBLE_EQ(180.0, A.siUnits()->devAccelUnitsPerRevPerSquareSecond());
    EXPECT_DOUBLE_EQ(3000.0, A.revolutionsPerMeter());
    EXPECT_EQ(-1, d->PosPolarity) << "homing method 18";
    EXPECT_EQ(16, d->DigitalInputMask);
    EXPECT_TRUE(A.isEnableInputMaskEnabled());
    // Each value read from the drive is logged at INFO level on CfgLogger, which lets a maintainer
    // check a connection by its log.
    for (const char* Line : {"Home offset 500", "Max. velocity 25000", "Axis length 100000 max pos. 99500",
                             "Encoder resolution 2000", "Gear numerator 3", "Gear denominator 1",
                             "Revolution divider 1000", "Revolutions per meter 3000", "DigIN func. mask  16"})
        EXPECT_TRUE(Capture.contains("CfgLogger", log4cplus::INFO_LOG_LEVEL, Line)) << Line;
    EXPECT_TRUE(Capture.contains("CfgLogger", log4cplus::TRACE_LOG_LEVEL, "Reading axis Axis1 param"));
}

TEST_F(EposAxisTest, BadDriveValuesAreRefusedBeforeAnyUnitFactorChanges)
{
    // One bad value per case; the rest of the drive configuration is the valid acceptance example.
    struct Case {
        unsigned Memory;
        uint32_t MemoryValue;
        int8_t VelocityNotation;
        int8_t AccelerationNotation;
        const char* Error;
    };
    const std::vector<Case> Cases = {
        {2, 0, -3, 0, "Invalid gear numerator of value 0 read from device"},
        {3, 0, -3, 0, "Invalid gear denominator of value 0 read from device"},
        {3, 1, 5, 0, "Invalid notation index 5 read from device"},
        {3, 1, -3, -7, "Invalid notation index -7 read from device"},
    };
    // The capture is rebuilt per case so each case sees only its own exception log entry.
    for (const Case& C : Cases) {
        VxlTest::LogCapture Capture({"ExceptionLogger"});
        configureDrive();
        Drive.setCustomMemory(C.Memory, C.MemoryValue);
        Drive.setNotationIndices(C.VelocityNotation, C.AccelerationNotation);
        TestEposAxis& A = axis("<ReadAxisConfigFromDevice>1</ReadAxisConfigFromDevice>");
        // The error is raised from connectToDevice and also logged on ExceptionLogger with its
        // type name.
        EXPECT_EQ(C.Error, errorOf<Vxl::CDeviceAccessException>([&] { A.connectToDevice(); }));
        EXPECT_TRUE(Capture.containsFragment("ExceptionLogger",
                                             std::string("Exception Vxl::CDeviceAccessException thrown: ") + C.Error));
        // The unit factors keep their defaults of 1.0, 1.0 and 1000 revolutions per metre, so
        // every value is checked before any factor is written.
        EXPECT_DOUBLE_EQ(1.0, A.siUnits()->devPosUnitsPerRevolution()) << C.Error;
        EXPECT_DOUBLE_EQ(1.0, A.siUnits()->devVelocityUnitsPerRPM()) << C.Error;
        EXPECT_DOUBLE_EQ(1000.0, A.revolutionsPerMeter()) << C.Error;
    }
}

TEST_F(EposAxisTest, WithoutTheKeyTheDriveIsNotAskedForItsConfiguration)
{
    configureDrive();
    // A missing key and an explicit false behave alike.
    for (const char* Extra : {"", "<ReadAxisConfigFromDevice>false</ReadAxisConfigFromDevice>"}) {
        TestEposAxis& A = axis(Extra);
        const size_t Mark = Wire.mark();
        A.connectToDevice();
        Wire.settled();
        // None of these configuration objects is read over SDO after the mark, while the input
        // function mask is still read, as the next check shows.
        for (uint16_t Index : {0x607C, 0x607F, 0x200C, 0x2210, 0x608B, 0x608D})
            for (const SdoAccess& S : Wire.accessesSince(Mark))
                EXPECT_NE(Index, S.Index) << Extra;
        EXPECT_EQ(16, A.d_func()->DigitalInputMask) << "the input functions are read";
        EXPECT_DOUBLE_EQ(1.0, A.siUnits()->devPosUnitsPerRevolution());
        EXPECT_EQ(0u, A.getEncoderResolution());
    }
}

// ---------------------------------------------------------------------------
// Enable input, brake, minimum velocity

TEST_F(EposAxisTest, EnableInputGuardsEnabling)
{
    // The enable function is configured before connecting, so connectToDevice picks it up.
    Drive.setEposInputMask(16);
    TestEposAxis& A = axis("<Brake DigitalOutChannel=\"3\"/>");
    A.connectToDevice();
    // 0xFFEF has every bit but bit 4 set, so exactly the enable input is off.
    Drive.setEposInputs(0xFFEF);
    Drive.clearWrites();
    EXPECT_EQ("Enabling drive is not possible because enable input is not set. Either the emergency stop button is "
              "still pressed or the safety cover is not present or not closed.",
              errorOf<Vxl::CDeviceAccessException>([&] { A.enable(); }));
    // A refused enable sends no control word and leaves the brake output unwritten.
    EXPECT_TRUE(Drive.controlWords().empty());
    EXPECT_TRUE(writes().empty()) << "brake untouched";

    // 0x0010 sets bit 4 alone, which is enough for enabling to proceed.
    Drive.setEposInputs(0x0010);
    Drive.setStatusWord(0x0040);
    A.enable();
    EXPECT_FALSE(Drive.controlWords().empty());

    // Without the enable function no input is read.
    Drive.setEposInputMask(0);
    TestEposAxis& B = axis();
    B.connectToDevice();
    Drive.setEposInputs(0);
    Drive.refuseReads(0x2071, 1, 0x06020000);
    Drive.setStatusWord(0x0040);
    Drive.clearWrites();
    EXPECT_NO_THROW(B.enable());
    EXPECT_FALSE(Drive.controlWords().empty());
    // Code 0 lifts the refusal again, as AFailedOutputReadWritesNothing relies on after its own
    // refusal.
    Drive.refuseReads(0x2071, 1, 0);
}

TEST_F(EposAxisTest, TheBrakeIsReleasedAfterEnablingAndAppliedBeforeDisabling)
{
    TestEposAxis& A = axis("<Brake DigitalOutChannel=\"3\" Inverted=\"true\"/>");
    A.connectToDevice();
    Drive.setStatusWord(0x0040);
    Drive.clearWrites();
    // Lists the writes in order, with each control word written as cw and any other write as
    // index=value in decimal.
    const auto order = [&] {
        std::vector<std::string> Out;
        for (const auto& W : Drive.writes())
            Out.push_back(W.Index == 0x6040 ? "cw" : std::to_string(W.Index) + "=" + std::to_string(W.Value));
        return Out;
    };
    A.enable();
    std::vector<std::string> Seen = order();
    ASSERT_FALSE(Seen.empty());
    // Channel 3 inverted gives 1 << 3 = 8 on 0x2078, written after the first control word.
    EXPECT_EQ(std::to_string(0x2078) + "=8", Seen.back()) << "output 3 on (inverted), after the enable";
    EXPECT_EQ("cw", Seen.front());
    Drive.clearWrites();
    A.disable();
    Seen = order();
    ASSERT_FALSE(Seen.empty());
    // On disable the brake output is cleared before any control word is sent.
    EXPECT_EQ(std::to_string(0x2078) + "=0", Seen.front()) << "output 3 off, before the disable";
    EXPECT_EQ("cw", Seen.back());
}

TEST_F(EposAxisTest, BrakeChannelKeys)
{
    // Channels 0 to 15 are kept; -1, a non-number or no Brake element all give -1, meaning no
    // brake.
    const std::vector<std::pair<std::string, int>> Accepted = {
        {"<Brake DigitalOutChannel=\"15\"/>", 15}, {"<Brake DigitalOutChannel=\"0\"/>", 0},
        {"<Brake DigitalOutChannel=\"-1\"/>", -1}, {"<Brake DigitalOutChannel=\"x\"/>", -1}, {"", -1}};
    for (const auto& C : Accepted) {
        TestEposAxis& A = axis(C.first);
        A.connectToDevice();
        EXPECT_EQ(C.second, A.d_func()->BrakeOutputChannel) << C.first;
    }
    // 271 and 256 have the low bytes 15 and 0, both valid channels, so their refusal shows the
    // value is checked whole, not cut to a byte.
    for (const char* Channel : {"16", "271", "256"}) {
        VxlTest::LogCapture Capture({"ExceptionLogger"});
        TestEposAxis& A = axis(std::string("<Brake DigitalOutChannel=\"") + Channel +
                               "\"/><MinimumAbsoluteVelocity>7</MinimumAbsoluteVelocity>");
        const std::string Expected =
            std::string("BrakeOutputChannel ") + Channel + " out of range.Maximum channel number is 15.";
        EXPECT_EQ(Expected, errorOf<Vxl::CConfigurationException>([&] { A.connectToDevice(); }));
        EXPECT_TRUE(Capture.containsFragment("ExceptionLogger", "Exception CConfigurationException thrown: " + Expected));
        EXPECT_EQ(-1, A.d_func()->BrakeOutputChannel);
        // The minimum velocity key is still 0, so the connection stopped at the brake error.
        EXPECT_EQ(0u, A.d_func()->MinimumAbsoluteVelocity) << "nothing further of the connection ran";
        Drive.clearWrites();
        // With no brake channel left, setBrakeOn writes nothing.
        A.setBrakeOn(true);
        EXPECT_TRUE(writes().empty());
    }
}

TEST_F(EposAxisTest, MinimumAbsoluteVelocityInDeviceUnits)
{
    TestEposAxis& A = axis("<MinimumAbsoluteVelocity>7</MinimumAbsoluteVelocity>");
    A.connectToDevice();
    EXPECT_EQ(7u, A.d_func()->MinimumAbsoluteVelocity);
    // The key is taken in device units and converted to velocity units on the way out.
    EXPECT_DOUBLE_EQ(A.siUnits()->toVelocityUnit(7.0), A.minAbsoluteVelocity());
    TestEposAxis& B = axis("<MinimumAbsoluteVelocity>-3</MinimumAbsoluteVelocity>");
    B.connectToDevice();
    EXPECT_EQ(0u, B.d_func()->MinimumAbsoluteVelocity) << "a negative value is no unsigned number";
}

// ---------------------------------------------------------------------------
// I/O devices

TEST_F(EposAxisTest, TheIoDevicesAreNamedAfterTheAxis)
{
    // The I/O devices exist right after construction, before any connection, under the axis name
    // plus a suffix.
    TestEposAxis& A = axis();
    EXPECT_EQ(A.digitalIn(), Vxl::IDigitalInInterface::NameServer.getObject("Axis1DigitalIn"));
    EXPECT_EQ(A.digitalOut(), Vxl::IDigitalOutInterface::NameServer.getObject("Axis1DigitalOut"));
    EXPECT_EQ(A.analogIn(), Vxl::IAnalogInInterface::NameServer.getObject("Axis1AnalogIn"));
    EXPECT_EQ(&A, A.digitalIn()->device());
    EXPECT_EQ(&A, A.digitalOut()->device());
    EXPECT_EQ(&A, A.analogIn()->device());
    EXPECT_EQ(16, A.digitalIn()->getNoOfChannels());
    EXPECT_EQ(16, A.digitalOut()->getNoOfChannels());
    EXPECT_EQ(2, A.analogIn()->getNoOfChannels());
    ASSERT_NE(nullptr, A.positionMarker());
    // Destroying the axis removes its I/O devices from the name servers.
    Axis.reset();
    EXPECT_EQ(nullptr, Vxl::IDigitalInInterface::NameServer.getObjectOrDefault("Axis1DigitalIn", nullptr));
    EXPECT_EQ(nullptr, Vxl::IAnalogInInterface::NameServer.getObjectOrDefault("Axis1AnalogIn", nullptr));
}

TEST_F(EposAxisTest, OutputsWriteOverTheShadowReadOnce)
{
    VxlTest::LogCapture Capture({"ExceptionLogger"});
    TestEposAxis& A = axis();
    Vxl::IDigitalOutInterface& Out = *A.digitalOut();
    // Channel 16 is past the 16 channels and throws std::range_error, which is also logged.
    EXPECT_EQ("EPOS digital output channel index out of range",
              errorOf<std::range_error>([&] { Out.writeOutput(16, true); }));
    EXPECT_TRUE(Capture.containsFragment(
        "ExceptionLogger", "Exception std::range_error thrown: EPOS digital output channel index out of range"));
    Drive.setDigitalOutputs(0x0011);
    Out.writeOutput(2, true);
    // The outputs are read once, 0x0011 (channels 0 and 4), and channel 2 is added: 0x15 = 21.
    EXPECT_EQ((Strings{"2078:1=21"}), writes()) << "the drive's outputs 0 and 4 are kept";
    // Read once: a later change on the drive's side is not seen.
    Drive.setDigitalOutputs(0x0000);
    Drive.clearWrites();
    Out.writeOutput(2, true);
    EXPECT_EQ((Strings{"2078:1=21"}), writes());
    Drive.clearWrites();
    // States 0x0001 under mask 0x0003 set channel 0 and clear channel 1, both already so, leaving
    // 0x15 = 21.
    Out.writeOutputs(0x0001, 0x0003);
    EXPECT_EQ((Strings{"2078:1=21"}), writes()) << "states outside the mask are not written";
    EXPECT_EQ(0x15u, Out.readOutputs());
    EXPECT_TRUE(Out.isOn(4));
    EXPECT_FALSE(Out.isOn(1));
    EXPECT_THROW(Out.isOn(16), std::range_error);
    Drive.clearWrites();
    // Channel 15 adds 0x8000 to the shadow 0x15, giving 0x8015.
    Out.writeOutput(15, true);
    EXPECT_EQ(0x8015, Drive.eposOutputs());
}

TEST_F(EposAxisTest, AFailedOutputReadWritesNothing)
{
    TestEposAxis& A = axis();
    Drive.refuseReads(0x2078, 1, 0x06020000);
    // Without the current outputs the write is not attempted at all.
    EXPECT_THROW(A.digitalOut()->writeOutput(0, true), Vxl::CDeviceAccessException);
    EXPECT_TRUE(writes().empty());
    Drive.refuseReads(0x2078, 1, 0);
    Drive.setDigitalOutputs(0x0100);
    A.digitalOut()->writeOutput(0, true);
    // The drive's 0x0100 plus channel 0 gives 0x101 = 257.
    EXPECT_EQ((Strings{"2078:1=257"}), writes());
    Drive.refuseNextWrite(0x2078, 1, 0x08000020);
    EXPECT_THROW(A.digitalOut()->writeOutput(1, true), Vxl::CDeviceAccessException);
    // The refused write leaves the shadow at 0x101, not 0x103.
    EXPECT_EQ(0x101u, A.digitalOut()->readOutputs()) << "the shadow stays";
}

TEST_F(EposAxisTest, AnalogInputs)
{
    VxlTest::LogCapture Capture({"ExceptionLogger"});
    TestEposAxis& A = axis();
    Vxl::IAnalogInInterface& In = *A.analogIn();
    const size_t Mark = Wire.mark();
    // The range check comes before any SDO request.
    EXPECT_EQ("EPOS analog input channel index out of range", errorOf<std::range_error>([&] { In.readInput(2); }));
    EXPECT_TRUE(Wire.requestsSince(Mark).empty());
    Drive.setAnalogIn(1, -5);
    Drive.setAnalogIn(0, 300);
    EXPECT_EQ(-5.0, In.readInput(1));
    EXPECT_EQ(300.0, In.readInput(0));
    EXPECT_EQ(0u, In.readStatus(0));
    auto& Mixin = dynamic_cast<Vxl::ICANopenAnalogIn&>(In);
    // Channel n maps to sub n + 1 of 0x207C; here channel 1 is 0x207C:2.
    EXPECT_EQ(Kelvo::CObjDicIndex(0x207C, 2), Mixin.channelObjDicIndex(1));
    // The inhibit time can only be set through a transmit PDO that maps the channel, so -1 comes
    // back here.
    EXPECT_EQ(-1, Mixin.setChannelInhibitTime_100us(1, 10)) << "no transmit PDO maps the input";
}

TEST_F(EposAxisTest, InputEventsPerChangedBit)
{
    TestEposAxis& A = axis();
    auto& In = dynamic_cast<Vxl::CEposDigitalIn&>(*A.digitalIn());
    listen(In);
    // From 0 to 0x0009 bits 0 and 3 change and each gets its own event; from 0x0009 to 0x0008 only
    // bit 0 changes.
    Drive.setEposInputs(0x0009);
    In.deviceEvent(1);
    EXPECT_EQ((Events{{0, 1}, {3, 1}}), Log.take());
    Drive.setEposInputs(0x0008);
    In.deviceEvent(1);
    EXPECT_EQ((Events{{0, 1}}), Log.take());
    // An input channel out of range reads as off instead of throwing, unlike the outputs.
    EXPECT_FALSE(In.isOn(20));
    EXPECT_TRUE(In.isOn(3));
    EXPECT_EQ(0x8u, In.getInputs());

    auto& Analog = dynamic_cast<Vxl::CEposAnalogIn&>(*A.analogIn());
    listen(Analog);
    Analog.deviceEvent(0x0101);
    EXPECT_EQ((Events{{1, 1}}), Log.take());
    // A failed read on the event thread is logged, not thrown.
    VxlTest::LogCapture Capture({"VxlDeviceLogger"});
    Drive.refuseReads(0x2071, 1, 0x06020000);
    EXPECT_NO_THROW(In.deviceEvent(1));
    EXPECT_TRUE(Capture.containsFragment("VxlDeviceLogger", "Input event of device Axis1 failed"));
    Drive.refuseReads(0x2071, 1, 0);
}

// ---------------------------------------------------------------------------
// Position marker

TEST_F(EposAxisTest, PositionMarker)
{
    TestEposAxis& A = axis();
    Vxl::IPositionMarker& M = *A.positionMarker();
    const size_t Mark = Wire.mark();
    // The history size is a constant answered without bus traffic; index 3, one past it, gives
    // error code 513.
    EXPECT_EQ(3u, M.getPositionHistorySize());
    EXPECT_TRUE(Wire.requestsSince(Mark).empty());
    try {
        M.readCapturedPosition(3);
        ADD_FAILURE() << "no error";
    } catch (const Vxl::CDeviceAccessException& e) {
        EXPECT_EQ(513, e.getErrorCode());
    }

    // In plain device units with no scaling, the captured values come back unchanged.
    A.siUnits()->setPositionUnit(Vxl::SiUnits::CUnit(0, Vxl::SiUnits::DEVICE, 1));
    // The three history entries are held in subs 1, 5 and 6, which become indices 0, 1 and 2.
    Drive.setCapturedPosition(1, -1234);
    Drive.setCapturedPosition(5, 10);
    Drive.setCapturedPosition(6, 20);
    EXPECT_EQ(-1234.0, M.readCapturedPosition(0));
    EXPECT_EQ(10.0, M.readCapturedPosition(1));
    EXPECT_EQ(20.0, M.readCapturedPosition(2));
    A.setPositionPolarityInverted(true);
    EXPECT_EQ(-1234.0, M.readCapturedPosition(0)) << "no polarity";
    // In millimetres at 1000 units per revolution and 1000 revolutions per metre.
    A.siUnits()->setPositionUnit(Vxl::SiUnits::CUnit(-3, Vxl::SiUnits::METERS, 1));
    A.siUnits()->setDevPosUnitsPerRevolution(1000.0);
    // -1234 units / 1000 units per revolution / 1000 revolutions per metre = -0.001234 m = -1.234
    // mm.
    EXPECT_DOUBLE_EQ(-1.234, M.readCapturedPosition(0));

    Drive.clearWrites();
    M.writeEdgeType(Vxl::IPositionMarker::EDGE_FALLING);
    M.writeMode(Vxl::IPositionMarker::MODE_MULTIPLE);
    M.clearCapturedPositions();
    // Edge type, mode and clearing are written to subs 2, 3 and 4 of 0x2074 in call order.
    EXPECT_EQ((Strings{"2074:2=2", "2074:3=2", "2074:4=0"}), writes());
    EXPECT_EQ(2, M.readEdgeType());
    EXPECT_EQ(2, M.readMode());
    EXPECT_EQ(0, M.readCounter());

    // The drive keeps each in one byte: a value beyond it is refused, not
    // cut to its low byte (257 would run as 1).
    Drive.clearWrites();
    EXPECT_THROW(M.writeEdgeType(static_cast<Vxl::IPositionMarker::TEdgeType>(257)), Vxl::COutOfRangeException);
    EXPECT_THROW(M.writeMode(static_cast<Vxl::IPositionMarker::TCaptureMode>(65535)), Vxl::COutOfRangeException);
    EXPECT_EQ(Strings(), writes());
    // 127 fits the byte and is written as is.
    M.writeMode(static_cast<Vxl::IPositionMarker::TCaptureMode>(127));
    EXPECT_EQ((Strings{"2074:3=127"}), writes());
    Drive.refuseReads(0x2074, 4, 0x06020000);
    EXPECT_THROW(M.readCounter(), Vxl::CDeviceAccessException);
    Drive.refuseReads(0x2074, 4, 0);
}

// ---------------------------------------------------------------------------
// Process data: node operational, the inputs in transmit PDOs.

class EposAxisPdoTest : public EposAxisTest {
protected:
    void SetUp() override
    {
        EposAxisTest::SetUp();
        // Connects the double to the peer bus so it can send its transmit PDOs.
        Drive.setBus(&Wire.peerBus());
        Dev.setInitPdoMappingFromDev(false);
        Kelvo::CRemoteTxPDO* Pdo = Proxy->createRemoteTxPDO(1);
        ASSERT_NE(nullptr, Pdo);
        // Transmit PDO 1 carries the digital inputs 0x2071:1 and analog channel 1 at 0x207C:2.
        ASSERT_EQ(0, Pdo->mapProcessData(2, 0x2071, 1));
        ASSERT_EQ(0, Pdo->mapProcessData(2, 0x207C, 2));
        ASSERT_EQ(0, Dev.initCommParam());
        ASSERT_EQ(0, Dev.start(true));
        // Waits until the double reports NMT state 5, the operational state this section runs in.
        ASSERT_TRUE(KelvoTest::waitUntil([&] { return Drive.getNmtState() == 5; }, 30000));
    }
};

TEST_F(EposAxisPdoTest, ReceivedInputChangesBecomeChannelEventsUntilTheAxisGoes)
{
    TestEposAxis& A = axis();
    A.connectToDevice();
    listen(*A.digitalIn());
    ChannelLog AnalogLog(2);
    A.analogIn()->setChannelEventListener(1, AnalogLog.channel(1));
    Drive.setEposInputs(0x0009);
    Events Seen;
    // Events come from the PDO thread, so they are collected until both expected events have
    // arrived.
    ASSERT_TRUE(KelvoTest::waitUntil([&] {
        for (const auto& E : Log.take())
            Seen.push_back(E);
        return Seen.size() >= 2;
    }, 30000));
    EXPECT_EQ((Events{{0, 1}, {3, 1}}), Seen);
    Drive.setAnalogIn(1, 77);
    Events Analog;
    ASSERT_TRUE(KelvoTest::waitUntil([&] {
        for (const auto& E : AnalogLog.take())
            Analog.push_back(E);
        return !Analog.empty();
    }, 30000));
    EXPECT_EQ((Events{{1, 1}}), Analog);

    // Once the axis is gone, input changes still reach the proxy, since readDigInputs sees 0, yet
    // no channel event is logged.
    Axis.reset();
    Drive.setEposInputs(0x0000);
    Drive.setAnalogIn(1, 78);
    Wire.settled();
    uint16_t States = 0xFFFF;
    ASSERT_TRUE(KelvoTest::waitUntil([&] { return Proxy->ioInterface()->readDigInputs(States) == 0 && States == 0; }, 30000));
    EXPECT_TRUE(Log.take().empty());
    EXPECT_TRUE(AnalogLog.take().empty());
}

// A version-1 EPOS keeps a 16-bit encoder pulse number.
TEST(EposAxisVersion1Test, TheEncoderPulseNumberOfAVersion1Drive)
{
    Kelvo::CManualAlarmTimerManager Timers;
    Kelvo::CAlarmTimerManager::setDefaultManager(&Timers);
    KelvoTest::DriveNetwork Wire;
    // The third argument sets the version of this double; only the resulting encoder resolution is
    // checked.
    KelvoTest::ScriptedEposDrive Drive{5, KelvoTest::ScriptedEposDrive::Epos, 0x00100000};
    Kelvo::CRemoteDevice Dev{5};
    Drive.setStatusWord(0x0027);
    Wire.start(Drive, Dev);
    Kelvo::Epos::CEposDrive Proxy(&Dev);
    ASSERT_EQ(0, Proxy.setupOperationModes());
    Drive.setCustomMemory(1, 1000);
    Drive.setCustomMemory(2, 1);
    Drive.setCustomMemory(3, 1);
    Drive.setPulseNumber(512);
    {
        // The scope destroys the axis before the default timer manager is cleared.
        TestEposAxis A(&Proxy, "V1");
        A.setProperties(AxisTest::config(Units + "<ReadAxisConfigFromDevice>1</ReadAxisConfigFromDevice>"));
        A.connectToDevice();
        // The pulse number 512 gives 2048.
        EXPECT_EQ(2048u, A.getEncoderResolution());
    }
    Kelvo::CAlarmTimerManager::setDefaultManager(nullptr);
}
