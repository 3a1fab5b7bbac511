// The Elmo axis over a CiA 402 drive double with the Elmo analog inputs
// (node 5, pre-operational: every read is an SDO transfer).
#include "AxisTestUtil.h"

#include <opalio/tests/DriveProxyTestUtil.h>

#include "ElmoDs402Drive.h"

#include <common/Exceptions.h>
#include <device/io/DigitalInInterface.h>
#include <device/io/DigitalOutInterface.h>
#include <driver/canopen/Axis/ElmoAxis.h>

#include <opalio/driver/ds402/ElmoDrive.h>
#include <opalio/profiles/ds402/DS402DriveDevice.h>

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using AxisTest::ChannelLog;
using Vxl::CElmoAxis;

namespace {

// Pairs of ints in the form ChannelLog::take returns them, compared as whole lists.
typedef std::vector<std::pair<int, int>> Events;

using AxisTest::ElmoDs402Drive;

// Fixture with an Elmo drive proxy over the double at node 5, and an axis X configured with the
// unit keys. Creating the axis publishes its analog, digital-in and digital-out blocks under names
// prefixed with X.
class ElmoAxisTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The status word is set before the network starts, so the double reports it from the
        // first access.
        Drive.setStatusWord(0x0027);
        Wire.start(Drive, Dev);
        Proxy.reset(new Kelvo::Elmo::CElmoDrive(&Dev));
        Axis.reset(new CElmoAxis(Proxy.get(), "X"));
        Axis->setProperties(AxisTest::config(AxisTest::unitKeys()));
    }
    void TearDown() override
    {
        // The axis goes first because it was built on the raw proxy pointer.
        Axis.reset();
        Proxy.reset();
    }
    // getObject throws CConfigurationException for a missing name, as the test at 331 relies on.
    Vxl::IAnalogInInterface* analogIn() { return Vxl::IAnalogInInterface::NameServer.getObject("XAnalogIn"); }
    Vxl::IDigitalInInterface* digitalIn() { return Vxl::IDigitalInInterface::NameServer.getObject("XDigitalIn"); }

    KelvoTest::DriveNetwork Wire;
    ElmoDs402Drive Drive{5};
    Kelvo::CRemoteDevice Dev{5};
    std::unique_ptr<Kelvo::DS402::CDriveDevice> Proxy;
    std::unique_ptr<CElmoAxis> Axis;
};

} // namespace

TEST_F(ElmoAxisTest, IoBlocksAreNamedAfterTheAxis)
{
    ASSERT_NE(nullptr, analogIn());
    EXPECT_EQ(Axis.get(), analogIn()->device());
    // There are two channels, fed by sub-indices 1 and 2 of object 0x2205.
    EXPECT_EQ(2, analogIn()->getNoOfChannels());
    ASSERT_NE(nullptr, digitalIn());
    EXPECT_EQ(Axis.get(), digitalIn()->device());
    EXPECT_NE(nullptr, Vxl::IDigitalOutInterface::NameServer.getObject("XDigitalOut"));
    Axis.reset();
    // Destroying the axis unregisters its blocks.
    EXPECT_THROW(analogIn(), Vxl::CConfigurationException) << "the blocks go with the axis";
}

TEST_F(ElmoAxisTest, AnalogInputsAreRawSignedValuesOfTheirSubIndex)
{
    // The raw 16-bit value is read as signed: 0xFFFF gives -1 and 0x8000 gives -32768.
    Drive.setAnalog(0, 0xFFFF);
    Drive.setAnalog(1, 1234);
    EXPECT_EQ(-1.0, analogIn()->readInput(0));
    EXPECT_EQ(1234.0, analogIn()->readInput(1));
    Drive.setAnalog(1, 0x8000);
    EXPECT_EQ(-32768.0, analogIn()->readInput(1));
}

TEST_F(ElmoAxisTest, AChannelOutOfRangeIsRefusedWithoutAFrame)
{
    VxlTest::LogCapture Capture({"ExceptionLogger"});
    // An unchanged mark proves the channel check happens before any SDO transfer is sent.
    const size_t Before = Wire.mark();
    try {
        analogIn()->readInput(2);
        ADD_FAILURE() << "channel 2 read";
    } catch (const std::range_error& e) {
        EXPECT_EQ(std::string("Elmo analog input channel index out of range"), e.what());
    }
    EXPECT_EQ(Before, Wire.mark()) << "nothing sent";
    // The range error is also logged through ExceptionLogger.
    EXPECT_TRUE(Capture.containsFragment(
        "ExceptionLogger", "Exception std::range_error thrown: Elmo analog input channel index out of range"));
}

TEST_F(ElmoAxisTest, AFailedAnalogReadRaisesTheStackCode)
{
    VxlTest::LogCapture Capture({"ExceptionLogger"});
    // Reads of sub-index 1 are refused, which is channel 0, so the abort surfaces as a device
    // access exception.
    Drive.refuseReads(0x2205, 1, 0x06020000);
    EXPECT_THROW(analogIn()->readInput(0), Vxl::CDeviceAccessException);
    EXPECT_TRUE(Capture.containsFragment("ExceptionLogger", "Exception Vxl::CDeviceAccessException thrown: "));
}

TEST_F(ElmoAxisTest, LimitSwitchesAreTheLowBitsOfTheDigitalInputs)
{
    // Bit 0 is the reverse switch and bit 1 the forward switch; 0xFFFFFFFC sets every other bit,
    // and both switches still read inactive.
    const struct {
        uint32_t Inputs;
        bool Reverse;
        bool Forward;
    } Cases[] = {{0x0, false, false},
                 {0x1, true, false},
                 {0x2, false, true},
                 {0xFFFFFFFC, false, false},
                 {0x3, true, true}};
    for (const auto& C : Cases) {
        Drive.setDigitalInputs(C.Inputs);
        EXPECT_EQ(C.Reverse, Axis->readLimitSwitchActive(CElmoAxis::LIMIT_SWITCH_REVERSE)) << std::hex << C.Inputs;
        EXPECT_EQ(C.Forward, Axis->readLimitSwitchActive(CElmoAxis::LIMIT_SWITCH_FORWARD)) << std::hex << C.Inputs;
    }
}

TEST_F(ElmoAxisTest, ProcessDataChangesBecomeChannelEvents)
{
    ChannelLog Analog(2);
    ChannelLog Digital(32);
    analogIn()->setChannelEventListener(0, Analog.channel(0));
    analogIn()->setChannelEventListener(1, Analog.channel(1));
    for (int Channel = 0; Channel < 32; ++Channel)
        digitalIn()->setChannelEventListener(static_cast<uint16_t>(Channel), Digital.channel(Channel));

    // A change of sub-index 2 reports channel 1 and sub-index 1 reports channel 0, so the channel
    // is the sub-index minus one.
    Dev.handleProcDataChange(0x2205, 2);
    EXPECT_EQ((Events{{1, 1}}), Analog.take());
    Dev.handleProcDataChange(0x2205, 1);
    EXPECT_EQ((Events{{0, 1}}), Analog.take());
    // Sub-index 3 maps to no channel, and object 0x6041 is not an input object, so neither
    // produces an event.
    Dev.handleProcDataChange(0x2205, 3);
    Dev.handleProcDataChange(0x6041, 0);
    EXPECT_EQ(Events(), Analog.take()) << "no channel for sub-index 3, nothing for other objects";
    EXPECT_EQ(Events(), Digital.take());

    // A change of 0x60FD re-reads the inputs; 0x5 has bits 0 and 2 set, so only channels 0 and 2
    // report.
    Drive.setDigitalInputs(0x5);
    Dev.handleProcDataChange(0x60FD, 0);
    EXPECT_EQ((Events{{0, 1}, {2, 1}}), Digital.take());
}

// The application destroys the axis from the listener of the first of two
// changed inputs: the digital inputs touch nothing of themselves afterwards
// (the sanitizers see any use) and report no channel after that.
TEST_F(ElmoAxisTest, AnAxisDestroyedFromAnInputChannelListenerReportsNoMoreChannels)
{
    // A listener that records its channel and then destroys the axis from inside the callback.
    class DestroyingListener : public Kelvo::IEventListener {
    public:
        DestroyingListener(std::unique_ptr<CElmoAxis>& Axis, std::vector<int>& Heard, int Channel)
            : m_Axis(Axis), m_Heard(Heard), m_Channel(Channel)
        {
        }
        void deviceEvent(int) override
        {
            m_Heard.push_back(m_Channel);
            m_Axis.reset();
        }

    private:
        std::unique_ptr<CElmoAxis>& m_Axis;
        std::vector<int>& m_Heard;
        int m_Channel;
    };
    std::vector<int> Heard;
    DestroyingListener First(Axis, Heard, 0), Second(Axis, Heard, 2);
    digitalIn()->setChannelEventListener(0, &First);
    digitalIn()->setChannelEventListener(2, &Second);

    Drive.setDigitalInputs(0x5);
    Dev.handleProcDataChange(0x60FD, 0);
    EXPECT_EQ(nullptr, Axis);
    // Channel 2 is never heard, because the axis was gone after channel 0's listener ran.
    EXPECT_EQ((std::vector<int>{0}), Heard);
}

TEST_F(ElmoAxisTest, AFailingInputReadInTheCallbackIsLoggedAndKeptInside)
{
    VxlTest::LogCapture Capture({"VxlDeviceLogger"});
    // A refused input read inside the process-data callback must not escape handleProcDataChange;
    // it is only logged under the axis name.
    Drive.refuseReads(0x60FD, 0, 0x06020000);
    EXPECT_NO_THROW(Dev.handleProcDataChange(0x60FD, 0));
    EXPECT_TRUE(Capture.containsFragment("VxlDeviceLogger", "Input event of device X failed"));
}

TEST_F(ElmoAxisTest, NoCallbackReachesADestroyedAxis)
{
    Axis.reset();
    // A destroyed axis's blocks are gone: a call reaching them would be a
    // use after free, which the sanitizer reports.
    Dev.handleProcDataChange(0x2205, 1);
    // Neither change may reach the destroyed axis's blocks.
    Dev.handleProcDataChange(0x60FD, 0);

    // A second axis on the node owns the callback; the first one going does
    // not take it away.
    Axis.reset(new CElmoAxis(Proxy.get(), "X"));
    // A second axis Y shares the same proxy and node.
    std::unique_ptr<CElmoAxis> Second(new CElmoAxis(Proxy.get(), "Y"));
    ChannelLog Analog(2);
    Vxl::IAnalogInInterface* pSecondIn = Vxl::IAnalogInInterface::NameServer.getObject("YAnalogIn");
    pSecondIn->setChannelEventListener(1, Analog.channel(1));
    // Destroying X must leave Y's callback registered.
    Axis.reset();
    // Sub-index 2 reaches Y's channel 1.
    Dev.handleProcDataChange(0x2205, 2);
    EXPECT_EQ((Events{{1, 1}}), Analog.take());
}

TEST_F(ElmoAxisTest, TheElmoDriveIsCheckedBeforeUse)
{
    // With an Elmo proxy, the accessor returns that proxy itself.
    EXPECT_EQ(Proxy.get(), Axis->elmoCANopenDrive());
    Axis.reset();
    // A plain CiA 402 proxy makes the accessor throw a message prefixed with the axis name, and
    // the error is also logged.
    Proxy.reset(new Kelvo::DS402::CDriveDevice(&Dev));
    Axis.reset(new CElmoAxis(Proxy.get(), "X"));
    VxlTest::LogCapture Capture({"ExceptionLogger"});
    try {
        Axis->elmoCANopenDrive();
        ADD_FAILURE() << "a CiA 402 drive taken as an Elmo drive";
    } catch (const Vxl::CConfigurationException& e) {
        EXPECT_EQ(std::string("X caused exception: drive is no Elmo drive"), e.what());
    }
    EXPECT_TRUE(Capture.containsFragment("ExceptionLogger", "drive is no Elmo drive"));
}
