// The digital I/O C API on channels over test devices on the real name
// servers.
#include "CApiTestDoubles.h"

#include <c_api/vorlixCAN_DigIO_API.h>
#include <c_api/vorlixCAN_Bus_API.h>

#include <common/Exceptions.h>
#include <device/io/DigitalInChannel.h>
#include <device/io/DigitalOutChannel.h>

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using namespace CApiTest;

namespace {

// Copies the extended last-error text into a 512-byte buffer and builds the string up to the first
// zero byte, or up to the buffer's end if there is none, so tests can compare it as a std::string.
std::string lastErrorText()
{
    char Buffer[512];
    VXB_GetExtendedLastErrorString(Buffer, sizeof(Buffer));
    return std::string(Buffer, strnlen(Buffer, sizeof(Buffer)));
}

// Fake input and output devices with channels built on them; the C API then finds these channels
// by count, index and name for as long as the fixture lives, so each test sees exactly three
// inputs and two outputs.
class DigIo : public ::testing::Test {
protected:
    void SetUp() override
    {
        Inputs = std::make_unique<FakeDigitalInDevice>("DI0");
        // Bits 0 and 2 are set (0x5 is binary 101), so din0 and din2 read on and din1 reads off.
        Inputs->Inputs = 0x5;
        Outputs = std::make_unique<FakeDigitalOutDevice>("DO0");
        for (int i = 0; i < 3; ++i) {
            In.push_back(std::make_unique<Vxl::CDigitalInChannel>("din" + std::to_string(i), Inputs.get(), i, false));
        }
        // Both output channels share one fake device: dout0 drives bit 4 inverted and dout1 drives
        // bit 5 as given, so tests read a single Outputs word.
        Out0 = std::make_unique<Vxl::CDigitalOutChannel>("dout0", Outputs.get(), 4, true);
        Out1 = std::make_unique<Vxl::CDigitalOutChannel>("dout1", Outputs.get(), 5, false);
        // Sets a known last-error text so a test can prove that a call left it alone.
        VXB_SetLastErrorString("untouched");
    }

    std::unique_ptr<FakeDigitalInDevice> Inputs;
    std::unique_ptr<FakeDigitalOutDevice> Outputs;
    // In[i] is "din" followed by i on input bit i, and VXDIO_GetInChanHandle(i) returns In[i]'s
    // handle, as checked for index 2.
    std::vector<std::unique_ptr<Vxl::CDigitalInChannel>> In;
    std::unique_ptr<Vxl::CDigitalOutChannel> Out0, Out1;
};

TEST_F(DigIo, CountsAndLookUps)
{
    EXPECT_EQ(3, VXDIO_GetNoOfInputChannels());
    EXPECT_EQ(2, VXDIO_GetNoOfOutputChannels());
    dev_hdl Handle = 7;
    // Handle starts at 7 so a failing call's reset to 0 is visible; index 2 is the last valid
    // input.
    EXPECT_EQ(0, VXDIO_GetInChanHandle(2, &Handle));
    EXPECT_EQ(handleOf(In[2].get()), Handle);
    EXPECT_EQ(0, VXDIO_LookupOutChanByName("dout1", &Handle));
    EXPECT_EQ(handleOf(Out1.get()), Handle);

    // From here on, neither the index errors nor the failed name lookups change the last-error
    // text, which is still "untouched" further down; index errors are only logged.
    VxlTest::LogCapture Log({"CApiLogger"});
    // Output index 2 is one past the last of two outputs: the call returns -513, zeroes the handle
    // and logs the message checked below.
    EXPECT_EQ(-513, VXDIO_GetOutChanHandle(2, &Handle));
    EXPECT_EQ(0, Handle);
    EXPECT_EQ(-513, VXDIO_GetInChanHandle(3, &Handle));
    EXPECT_EQ((std::vector<std::string>{"Invalid digital out channel index 2 (max. index: 2)",
                                        "Invalid digital input channel index 3 (max. index: 3)"}),
              Log.texts("CApiLogger"));

    Handle = 7;
    // An unknown name returns -2 for inputs but -19 for outputs, and both zero the handle.
    EXPECT_EQ(-2, VXDIO_LookupInChanByName("nope", &Handle));
    EXPECT_EQ(0, Handle);
    Handle = 7;
    EXPECT_EQ(-19, VXDIO_LookupOutChanByName("nope", &Handle));
    EXPECT_EQ(0, Handle);
    EXPECT_EQ("untouched", lastErrorText());
    // A null name and a null output pointer fail with different codes.
    EXPECT_EQ(-515, VXDIO_LookupInChanByName(nullptr, &Handle));
    EXPECT_EQ(-22, VXDIO_LookupOutChanByName("dout0", nullptr));
}

TEST_F(DigIo, InputsAndInvertedOutputs)
{
    // Each input reports its bit of 0x5: bit 0 on, bit 1 off, bit 2 on.
    EXPECT_EQ(1, VXDIO_IsInputOn(handleOf(In[0].get())));
    EXPECT_EQ(0, VXDIO_IsInputOn(handleOf(In[1].get())));
    EXPECT_EQ(1, VXDIO_IsInputOn(handleOf(In[2].get())));

    // Any nonzero value counts as on: writing 2 switches dout0 on, and because it is inverted, bit
    // 4 of the device word is cleared while VXDIO_IsOutputOn still returns 1.
    EXPECT_EQ(0, VXDIO_WriteOn(handleOf(Out0.get()), 2));
    EXPECT_EQ(1, VXDIO_IsOutputOn(handleOf(Out0.get())));
    EXPECT_EQ(0u, Outputs->Outputs & (1u << 4)); // inverted

    // dout1 is not inverted, so its state shows directly in bit 5.
    EXPECT_EQ(0, VXDIO_WriteOn(handleOf(Out1.get()), 1));
    EXPECT_EQ(1u << 5, Outputs->Outputs & (1u << 5));
    EXPECT_EQ(0, VXDIO_WriteOn(handleOf(Out1.get()), 0));
    EXPECT_EQ(0u, Outputs->Outputs & (1u << 5));
    EXPECT_EQ(0, VXDIO_IsOutputOn(handleOf(Out1.get())));
}

TEST_F(DigIo, DeviceFailureGoesThroughTheLadder)
{
    // The fake device throws from the write; the call returns -515 and the exception's message
    // becomes the last-error text.
    Outputs->Failure = [] { throw Vxl::CDeviceAccessException(std::string("Data link layer error - bus X not connected")); };
    EXPECT_EQ(-515, VXDIO_WriteOn(handleOf(Out1.get()), 1));
    EXPECT_EQ("Data link layer error - bus X not connected", lastErrorText());
}

TEST_F(DigIo, HandlesOfTheWrongKindAreRefused)
{
    // Handles of the other channel kind, zero and an arbitrary number are all refused with -22
    // without changing the last-error text.
    const dev_hdl InHandle = handleOf(In[0].get());
    const dev_hdl OutHandle = handleOf(Out0.get());
    EXPECT_EQ(-22, VXDIO_WriteOn(InHandle, 1));
    EXPECT_EQ(-22, VXDIO_IsOutputOn(InHandle));
    EXPECT_EQ(-22, VXDIO_IsInputOn(OutHandle));
    for (dev_hdl Handle : {dev_hdl(0), dev_hdl(1234)}) {
        EXPECT_EQ(-22, VXDIO_WriteOn(Handle, 1));
        EXPECT_EQ(-22, VXDIO_IsOutputOn(Handle));
        EXPECT_EQ(-22, VXDIO_IsInputOn(Handle));
        EXPECT_EQ(-22, VXDIO_GetChanName(Handle, nullptr, 0));
    }
    EXPECT_EQ("untouched", lastErrorText());
    // Once the channel is destroyed, its old handle is refused like an unknown one.
    Out0.reset();
    EXPECT_EQ(-22, VXDIO_IsOutputOn(OutHandle));
}

TEST_F(DigIo, ChannelNamesOfBothKinds)
{
    char Name[8];
    // Filling with '#' shows exactly which bytes the call writes.
    std::memset(Name, '#', sizeof(Name));
    // With size 3, only "di" and the terminator are written, so the fourth byte keeps its '#'.
    EXPECT_EQ(0, VXDIO_GetChanName(handleOf(In[0].get()), Name, 3));
    EXPECT_EQ(0, std::memcmp(Name, "di\0#", 4)); // cut so that the zero fits
    EXPECT_EQ(0, VXDIO_GetChanName(handleOf(Out0.get()), Name, sizeof(Name)));
    EXPECT_STREQ("dout0", Name);
}

TEST_F(DigIo, DeviceLookUp)
{
    dev_hdl Handle = 0;
    EXPECT_EQ(0, VXDIO_LookupIoDeviceByName("DI0", &Handle));
    // The handle returned for a device name is the handle of the fake's device() object.
    EXPECT_EQ(handleOf(Inputs->device()), Handle);
    EXPECT_EQ(0, VXDIO_LookupIoDeviceByName("DO0", &Handle));
    EXPECT_EQ(handleOf(Outputs->device()), Handle);
    char Name[8] = {};
    // A device handle from the digital I/O lookup also works with the bus API's name query.
    EXPECT_EQ(0, VXB_GetDevName(Handle, Name, sizeof(Name)));
    EXPECT_STREQ("DO0", Name);

    Handle = 9;
    EXPECT_EQ(-2, VXDIO_LookupIoDeviceByName("nope", &Handle));
    EXPECT_EQ(0, Handle);
    Handle = 9;
    // A null name returns -515 and leaves the handle at its preset 9, whereas an unknown name
    // zeroes it.
    EXPECT_EQ(-515, VXDIO_LookupIoDeviceByName(nullptr, &Handle));
    EXPECT_EQ(9, Handle);
}

} // namespace
