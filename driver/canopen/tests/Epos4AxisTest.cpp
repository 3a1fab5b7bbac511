// The EPOS4 axis over the EPOS4 double: its I/O devices, the analog inputs
// and outputs, and received process data as channel events.
#include "EposAxisFixture.h"

#include <driver/canopen/Axis/DS402DigitalIo.h>
#include <driver/canopen/Axis/Epos4Axis.h>
#include <driver/canopen/Axis/Epos4AxisPrivate.h>

#include <common/Exceptions.h>
#include <device/io/DigitalInInterface.h>
#include <device/io/DigitalOutInterface.h>

#include <opalio/driver/ds402/Epos4Drive.h>
#include <opalio/pdo/RemotePDO.h>

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using AxisTest::ChannelLog;

namespace {

typedef std::vector<std::string> Strings;
// Pairs in the form ChannelLog::take returns them, channel first: setting digital input mask 0x4
// yields the single pair {2, 1}.
typedef std::vector<std::pair<int, int>> Events;

// The derived destructor runs before the base destructor, so the continue-move timer is destroyed
// while the whole axis still exists; d_func is exposed so the tests can compare the private I/O
// devices and call onProcessDataChanged.
class TestEpos4Axis : public Vxl::CEpos4Axis {
public:
    using CEpos4Axis::CEpos4Axis;
    ~TestEpos4Axis() override { destroyContinueMoveTimer(); }
    using CEpos4Axis::d_func;
};

class Epos4AxisTest
    : public AxisTest::EposAxisFixture<Kelvo::Epos4::CEpos4Drive, KelvoTest::ScriptedEposDrive::Epos4> {
protected:
    // Builds the axis under the name "Pump1"; its I/O devices register under that name plus
    // "AnalogIn", "AnalogOut", "DigitalIn" and "DigitalOut", and the getters below look them up by
    // those names.
    TestEpos4Axis& axis() { return make<TestEpos4Axis>(AxisTest::unitKeys(), "Pump1"); }
    // Dereferences the lookup result directly, so it is only usable while the axis and its devices
    // are registered.
    Vxl::IAnalogInInterface& analogIn() { return *Vxl::IAnalogInInterface::NameServer.getObject("Pump1AnalogIn"); }
    Vxl::IAnalogOutInterface& analogOut()
    {
        return *Vxl::IAnalogOutInterface::NameServer.getObject("Pump1AnalogOut");
    }
    Vxl::IDigitalInInterface& digitalIn() { return *Vxl::IDigitalInInterface::NameServer.getObject("Pump1DigitalIn"); }
};

} // namespace

TEST_F(Epos4AxisTest, TheIoDevicesAreNamedAfterTheAxisAndTakenOnce)
{
    TestEpos4Axis& A = axis();
    Vxl::IAnalogInInterface* pIn = &analogIn();
    Vxl::IAnalogOutInterface* pOut = &analogOut();
    Vxl::IDigitalInInterface* pDigIn = &digitalIn();
    Vxl::IDigitalOutInterface* pDigOut = Vxl::IDigitalOutInterface::NameServer.getObject("Pump1DigitalOut");
    // Each registered device is the very object that the axis holds in its private part.
    EXPECT_EQ(A.d_func()->AnalogIn.get(), pIn);
    EXPECT_EQ(A.d_func()->DigitalOut.get(), pDigOut);
    EXPECT_EQ(&A, pIn->device());
    EXPECT_EQ(&A, pOut->device());
    EXPECT_EQ(2, pIn->getNoOfChannels());
    EXPECT_EQ(2, pOut->getNoOfChannels());
    // The digital input device has 32 channels, one per bit of the mask that setDigitalInputs
    // sets.
    EXPECT_EQ(32, pDigIn->getNoOfChannels());
    EXPECT_EQ(Proxy.get(), A.epos4CANopenDrive());

    // A second axis under the same name is refused with a configuration exception, and each
    // registration that follows still points to the first axis's objects.
    EXPECT_THROW(TestEpos4Axis Again(Proxy.get(), "Pump1"), Vxl::CConfigurationException);
    EXPECT_EQ(pIn, &analogIn());
    EXPECT_EQ(pOut, &analogOut());
    EXPECT_EQ(pDigIn, &digitalIn());
    EXPECT_EQ(pDigOut, Vxl::IDigitalOutInterface::NameServer.getObject("Pump1DigitalOut"));
    EXPECT_EQ(&A, Vxl::IAxisInterface::NameServer.getObject("Pump1"));

    // Destroying the axis removes its devices from the name servers, so each lookup falls back to
    // the nullptr default.
    Axis.reset();
    for (const char* Name : {"Pump1AnalogIn", "Pump1AnalogOut"})
        EXPECT_EQ(nullptr, Vxl::IAnalogInInterface::NameServer.getObjectOrDefault(Name, nullptr)) << Name;
    EXPECT_EQ(nullptr, Vxl::IAnalogOutInterface::NameServer.getObjectOrDefault("Pump1AnalogOut", nullptr));
    EXPECT_EQ(nullptr, Vxl::IDigitalInInterface::NameServer.getObjectOrDefault("Pump1DigitalIn", nullptr));
}

TEST_F(Epos4AxisTest, AnalogInputsInMillivolts)
{
    VxlTest::LogCapture Capture({"ExceptionLogger"});
    axis();
    // The raw word 0xFF38 read as int16 is -200; it comes back as -200.0 millivolts, so raw counts
    // map to millivolts one to one.
    Drive.setEpos4AnalogIn(1, static_cast<int16_t>(0xFF38));
    Drive.setEpos4AnalogIn(0, 1500);
    EXPECT_EQ(-200.0, analogIn().readInput(1));
    EXPECT_EQ(1500.0, analogIn().readInput(0));
    // A wire mark taken before the bad read shows that the index check fails before any request
    // goes onto the bus.
    const size_t Mark = Wire.mark();
    try {
        analogIn().readInput(2);
        ADD_FAILURE() << "channel 2 read";
    } catch (const std::range_error& e) {
        EXPECT_EQ(std::string("EPOS4 analog input channel index out of range"), e.what());
    }
    // The range error is also reported through ExceptionLogger, not only thrown.
    EXPECT_TRUE(Capture.containsFragment(
        "ExceptionLogger", "Exception std::range_error thrown: EPOS4 analog input channel index out of range"));
    EXPECT_TRUE(Wire.requestsSince(Mark).empty());
    // Channel 0 is read from sub-index 1 of 0x3160, so refusing that object makes readInput(0)
    // fail as a device access error; the refusal is lifted again with code 0.
    Drive.refuseReads(0x3160, 1, 0x06020000);
    EXPECT_THROW(analogIn().readInput(0), Vxl::CDeviceAccessException);
    Drive.refuseReads(0x3160, 1, 0);
}

TEST_F(Epos4AxisTest, AnalogOutputsAreRoundedHalfAwayFromZero)
{
    axis();
    // Channel n writes sub-index n+1 of 0x3182, and halves round away from zero: 1234.5 gives
    // 1235, -2.5 gives -3, 2.5 gives 3, and -0.4 gives 0.
    const std::vector<std::pair<std::pair<uint32_t, double>, std::string>> Cases = {
        {{1, 1234.5}, "3182:2=1235"}, {{0, -0.4}, "3182:1=0"}, {{0, -2.5}, "3182:1=-3"}, {{1, 2.5}, "3182:2=3"}};
    for (const auto& C : Cases) {
        Drive.clearWrites();
        analogOut().writeOutput(C.first.first, C.first.second);
        EXPECT_EQ((Strings{C.second}), writes()) << C.first.second;
    }
    // readOutput returns the value the drive now holds, which is the 3 written by the last case.
    EXPECT_EQ(3.0, analogOut().readOutput(1));
    // The read-back value is not limited to 16 bits: -70000 returns unchanged.
    Drive.setEpos4AnalogOut(0, -70000);
    EXPECT_EQ(-70000.0, analogOut().readOutput(0));
}

TEST_F(Epos4AxisTest, ValuesAndChannelsWithoutAnOutputWriteNothing)
{
    VxlTest::LogCapture Capture({"ExceptionLogger"});
    axis();
    Drive.clearWrites();
    // NaN and infinity are refused, as are 3e9, which is above the INT32 maximum, and
    // -2147483648.6, which rounds to -2147483649, one below the INT32 minimum; each refusal
    // reports the INT32 limits as the range.
    for (double Value : {std::nan(""), 3e9, -2147483648.6, std::numeric_limits<double>::infinity()}) {
        try {
            analogOut().writeOutput(0, Value);
            ADD_FAILURE() << Value << " written";
        } catch (const Vxl::COutOfRangeException& e) {
            EXPECT_EQ(-2147483648.0, e.minimum());
            EXPECT_EQ(2147483647.0, e.maximum());
            EXPECT_EQ(0u, std::string(e.what()).find("Value out of device range.")) << e.what();
        }
    }
    EXPECT_TRUE(Capture.containsFragment("ExceptionLogger", "Exception COutOfRangeException"));
    // -2147483648.4 rounds to exactly the INT32 minimum, so it passes the check and is written.
    analogOut().writeOutput(0, -2147483648.4);
    EXPECT_EQ((Strings{"3182:1=-2147483648"}), writes());
    Drive.clearWrites();
    // Channels at and above 255, up to the largest uint32, fail the index check with a range error
    // before any bus access.
    for (uint32_t Channel : {255u, 256u, 0xFFFFFFFFu}) {
        try {
            analogOut().writeOutput(Channel, 1.0);
            ADD_FAILURE() << "channel " << Channel << " written";
        } catch (const std::range_error& e) {
            EXPECT_EQ(std::string("EPOS4 analog output channel index out of range"), e.what());
        }
    }
    EXPECT_THROW(analogOut().readOutput(255), std::range_error);
    // Channel 2 passes the index check, so the write reaches the drive, where object 0x3182:3 does
    // not exist.
    EXPECT_THROW(analogOut().writeOutput(2, 1.0), Vxl::CDeviceAccessException) << "no object 0x3182:3";
    EXPECT_TRUE(writes().empty());
}

TEST_F(Epos4AxisTest, FailingChannelEventsAreLoggedOnTheEventPath)
{
    VxlTest::LogCapture Capture({"VxlDeviceLogger"});
    TestEpos4Axis& A = axis();
    ChannelLog Log(2);
    analogIn().setChannelEventListener(0, Log.channel(0));
    analogIn().setChannelEventListener(1, Log.channel(1));
    // Sub-index 0 of 0x3160 notifies every analog channel once.
    A.d_func()->onProcessDataChanged(Kelvo::CObjDicIndex(0x3160, 0));
    EXPECT_EQ((Events{{0, 1}, {1, 1}}), Log.take()) << "sub-index 0 addresses every channel";
    // Sub-index 3 would address channel 2, which does not exist; the failure is logged to
    // VxlDeviceLogger and swallowed, and no event reaches any listener.
    EXPECT_NO_THROW(A.d_func()->onProcessDataChanged(Kelvo::CObjDicIndex(0x3160, 3)));
    EXPECT_TRUE(Capture.containsFragment("VxlDeviceLogger", "Input event of device Pump1 failed"));
    EXPECT_TRUE(Log.take().empty());
}

// Process data: node operational, analog input 1, the digital inputs and
// the actual position in transmit PDOs.
class Epos4AxisPdoTest : public Epos4AxisTest {
protected:
    void SetUp() override
    {
        Epos4AxisTest::SetUp();
        // Connects the drive double to the peer bus so that its transmit PDOs reach the proxy's
        // process image.
        Drive.setBus(&Wire.peerBus());
        // Disables reading the mapping from the device, so the mappings set up below are the ones
        // in effect.
        Dev.setInitPdoMappingFromDev(false);
        Kelvo::CRemoteTxPDO* First = Proxy->createRemoteTxPDO(1);
        Kelvo::CRemoteTxPDO* Second = Proxy->createRemoteTxPDO(2);
        ASSERT_NE(nullptr, First);
        ASSERT_NE(nullptr, Second);
        // The first PDO carries 2 bytes of analog input sub-index 2, which is channel 1, and 4
        // bytes of the digital inputs 0x60FD; the actual position 0x6064 goes into the second PDO
        // on its own.
        ASSERT_EQ(0, First->mapProcessData(2, 0x3160, 2));
        ASSERT_EQ(0, First->mapProcessData(4, 0x60FD, 0));
        ASSERT_EQ(0, Second->mapProcessData(4, 0x6064, 0));
        ASSERT_EQ(0, Dev.initCommParam());
        ASSERT_EQ(0, Dev.start(true));
        // Waits up to 30 s for the drive to report NMT state 5; only after that does the drive
        // send PDOs.
        ASSERT_TRUE(KelvoTest::waitUntil([&] { return Drive.getNmtState() == 5; }, 30000));
    }
    // Reads the actual position from the proxy's local process image, so it shows what the last
    // received PDO carried without any SDO request.
    int32_t imagePosition()
    {
        int32_t Position = 0;
        Proxy->readProcData(&Position, sizeof(Position), 0x6064, 0, Kelvo::CONSIDER_ENDIAN, Kelvo::PDO_TRANSFER);
        return Position;
    }
};

TEST_F(Epos4AxisPdoTest, ReceivedChangesReachTheChannelsUntilTheAxisGoes)
{
    axis();
    ChannelLog Analog(2);
    ChannelLog Digital(32);
    analogIn().setChannelEventListener(1, Analog.channel(1));
    for (uint16_t Channel = 0; Channel < 32; ++Channel)
        digitalIn().setChannelEventListener(Channel, Digital.channel(Channel));
    // Lets start-up traffic finish, then discards the events it produced, so only the changes made
    // below are counted.
    Wire.settled();
    Analog.take();
    Digital.take();

    Drive.setEpos4AnalogIn(1, 42);
    Events Seen;
    ASSERT_TRUE(KelvoTest::waitUntil([&] {
        for (const auto& E : Analog.take())
            Seen.push_back(E);
        return !Seen.empty();
    }, 30000));
    EXPECT_EQ((Events{{1, 1}}), Seen);
    Drive.setDigitalInputs(0x4);
    Seen.clear();
    ASSERT_TRUE(KelvoTest::waitUntil([&] {
        for (const auto& E : Digital.take())
            Seen.push_back(E);
        return !Seen.empty();
    }, 30000));
    EXPECT_EQ((Events{{2, 1}}), Seen);
    // A position change travels in the second PDO and produces no channel event; once it is seen
    // in the image, the earlier PDOs have been processed too, and the logs must stay quiet.
    Drive.setActualPosition(1234);
    ASSERT_TRUE(KelvoTest::waitUntil([&] { return imagePosition() == 1234; }, 30000));
    Wire.settled();
    EXPECT_TRUE(Analog.take().empty());
    EXPECT_TRUE(Digital.take().empty());

    // After the axis is destroyed, new PDOs still update the image (the position reaches 99), but
    // no event reaches the listeners.
    Axis.reset();
    Drive.setEpos4AnalogIn(1, 43);
    Drive.setDigitalInputs(0x0);
    Drive.setActualPosition(99);
    ASSERT_TRUE(KelvoTest::waitUntil([&] { return imagePosition() == 99; }, 30000));
    Wire.settled();
    EXPECT_TRUE(Analog.take().empty());
    EXPECT_TRUE(Digital.take().empty());
}
