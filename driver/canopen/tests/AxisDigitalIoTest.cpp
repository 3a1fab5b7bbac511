// Digital inputs and outputs of a CiA 402 drive as I/O devices of the axis.
#include "DriveAxisFixture.h"

#include <common/Exceptions.h>
#include <device/io/IoDeviceInterface.h>
#include <driver/canopen/Axis/DS402DigitalIo.h>

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using AxisTest::ChannelLog;
using AxisTest::Strings;
using Vxl::CDS402DigitalIn;
using Vxl::CDS402DigitalOut;
using Vxl::CDS402StandardDigitalIn;
using Vxl::CDS402StandardDigitalOut;

namespace {

// Expected (channel, event id) pairs in the order ChannelLog::take returns them.
typedef std::vector<std::pair<int, int>> Events;

class AxisDigitalIoTest : public AxisTest::DriveAxisFixture {
protected:
    void SetUp() override
    {
        DriveAxisFixture::SetUp();
        // The axis is named X1, and the digital I/O devices built on it are looked up below as
        // X1DigitalIn and X1DigitalOut.
        make<Vxl::CAxisCANopenDS402>("", "X1");
    }
    // Channel listeners 0-31 on the inputs.
    void listen(Vxl::IIoDeviceInterface& Io)
    {
        // Each channel gets the listener of the same number from Log; ChannelLog::channel uses
        // at(), so a device with more than 32 channels would throw here.
        for (int Channel = 0; Channel < Io.getNoOfChannels(); ++Channel)
            Io.setChannelEventListener(static_cast<uint16_t>(Channel), Log.channel(Channel));
    }
    ChannelLog Log{32};
};

} // namespace

TEST_F(AxisDigitalIoTest, InputChangesAreReportedPerChangedBitFromBitZeroUp)
{
    CDS402StandardDigitalIn In(Axis.get());
    EXPECT_EQ(&In, Vxl::IDigitalInInterface::NameServer.getObject("X1DigitalIn"));
    EXPECT_EQ(Axis.get(), In.device());
    listen(In);
    // 0x10005 sets bits 0, 2 and 16, so the first emit reports those three channels, each with
    // event 1, in ascending order.
    Drive.setDigitalInputs(0x10005);
    In.emitInputChangeEvent();
    EXPECT_EQ((Events{{0, 1}, {2, 1}, {16, 1}}), Log.take());
    In.emitInputChangeEvent();
    EXPECT_EQ(Events(), Log.take()) << "unchanged word";
    // 0x10005 XOR 0x80000004 is 0x80010001: bits 0 and 16 fall and bit 31 rises, and all three are
    // reported as event 1, so the event id does not tell a rise from a fall.
    Drive.setDigitalInputs(0x80000004);
    In.emitInputChangeEvent();
    EXPECT_EQ((Events{{0, 1}, {16, 1}, {31, 1}}), Log.take());

    Drive.setDigitalInputs(0x4);
    // isOn sees the new word without an emitInputChangeEvent in between.
    EXPECT_TRUE(In.isOn(2));
    EXPECT_FALSE(In.isOn(31));
    Drive.setDigitalInputs(0x80000000);
    EXPECT_TRUE(In.isOn(31));
    EXPECT_FALSE(In.isOn(40)) << "no bit 40";
    EXPECT_EQ(0x80000000u, In.getInputs());
}

TEST_F(AxisDigitalIoTest, AFailedInputReadKeepsTheCache)
{
    VxlTest::LogCapture Capture({"ExceptionLogger"});
    CDS402StandardDigitalIn In(Axis.get());
    listen(In);
    Drive.setDigitalInputs(0x1);
    In.emitInputChangeEvent();
    Log.take();
    // A non-zero code makes reads of object 0x60FD sub 0 fail until the same call with 0 lifts it.
    Drive.refuseReads(0x60FD, 0, 0x06020000);
    Drive.setDigitalInputs(0x3);
    EXPECT_THROW(In.emitInputChangeEvent(), Vxl::CDeviceAccessException);
    EXPECT_TRUE(Capture.containsFragment("ExceptionLogger", "Exception Vxl::CDeviceAccessException thrown: "));
    Drive.refuseReads(0x60FD, 0, 0);
    In.emitInputChangeEvent();
    // The cached word is still 0x1, so 0x3 differs from it only in bit 1.
    EXPECT_EQ((Events{{1, 1}}), Log.take()) << "measured against the word before the failure";
}

TEST_F(AxisDigitalIoTest, BitsWithoutChannelAreNotReported)
{
    // Eight channels over object 0x60FD sub 0: 0x402 sets bits 1 and 10, bit 10 lies beyond
    // channel 7, so only channel 1 is reported and the emit does not throw.
    CDS402DigitalIn In(Axis.get(), Kelvo::CObjDicIndex(0x60FD, 0), 8);
    listen(In);
    Drive.setDigitalInputs(0x402);
    EXPECT_NO_THROW(In.emitInputChangeEvent());
    EXPECT_EQ((Events{{1, 1}}), Log.take());
}

TEST_F(AxisDigitalIoTest, OutputsWriteOverTheShadowLoadedFromTheDrive)
{
    CDS402StandardDigitalOut Out(Axis.get());
    EXPECT_EQ(&Out, Vxl::IDigitalOutInterface::NameServer.getObject("X1DigitalOut"));
    // Before the write the drive's outputs are 0x10001; setting bit 1 gives 0x10003, written to
    // 60FE sub 1 as 65539.
    Drive.setDigitalOutputs(0x10001);
    Out.writeOutput(1, true);
    EXPECT_EQ((Strings{"60FE:1=65539"}), writes()) << "0x10003: the drive's outputs are kept";
    Drive.clearWrites();
    // The first argument acts as the mask and the second as the states: bit 0 is cleared from
    // 0x10003 and the state of bit 2 is dropped, leaving 0x10002.
    Out.writeOutputs(0x1, 0x6);
    EXPECT_EQ((Strings{"60FE:1=65538"}), writes()) << "0x10002: states outside the mask are not written";
    EXPECT_EQ(0x10002u, Out.readOutputs());
    EXPECT_TRUE(Out.isOn(1));
    EXPECT_FALSE(Out.isOn(0));
    EXPECT_FALSE(Out.isOn(40));
}

TEST_F(AxisDigitalIoTest, OutputErrorsLeaveShadowAndDriveAlone)
{
    VxlTest::LogCapture Capture({"ExceptionLogger"});
    CDS402StandardDigitalOut Out(Axis.get());
    try {
        // Channels run 0 to 31, so 32 raises std::range_error, which is also logged through
        // ExceptionLogger.
        Out.writeOutput(32, true);
        ADD_FAILURE() << "channel 32 written";
    } catch (const std::range_error& e) {
        EXPECT_EQ(std::string("Digital output channel index 32of drive device out of range"), e.what());
    }
    EXPECT_TRUE(Capture.containsFragment(
        "ExceptionLogger", "Exception std::range_error thrown: Digital output channel index 32of drive device"));

    Drive.refuseReads(0x60FE, 1, 0x06020000);
    EXPECT_THROW(Out.writeOutput(0, true), Vxl::CDeviceAccessException);
    EXPECT_EQ(Strings(), writes()) << "nothing written without the drive's outputs";
    Drive.refuseReads(0x60FE, 1, 0);

    // readOutputs follows the drive's new value 0x8 without any write from this side.
    Drive.setDigitalOutputs(0x8);
    EXPECT_EQ(0x8u, Out.readOutputs());
    // Only the next write to 60FE sub 1 is refused; the retry below goes through.
    Drive.refuseNextWrite(0x60FE, 1, 0x08000020);
    EXPECT_THROW(Out.writeOutput(0, true), Vxl::CDeviceAccessException);
    // The failed write of 0x9 has not reached the value readOutputs reports.
    EXPECT_EQ(0x8u, Out.readOutputs());
    Out.writeOutput(0, true);
    EXPECT_EQ(0x9u, Out.readOutputs());
    EXPECT_EQ(0x9u, Drive.digitalOutputs());
}

TEST_F(AxisDigitalIoTest, ANameIsTakenOnce)
{
    CDS402StandardDigitalIn In(Axis.get());
    // The second device would take the name X1DigitalIn again and is refused; the first keeps the
    // name.
    EXPECT_THROW(CDS402StandardDigitalIn Again(Axis.get()), Vxl::CConfigurationException);
    EXPECT_EQ(&In, Vxl::IDigitalInInterface::NameServer.getObject("X1DigitalIn"));
}
