// The analog I/O C API on channels over test devices on the real name
// servers.
#include "CApiTestDoubles.h"

#include <c_api/vorlixCAN_AnalogIO_API.h>
#include <c_api/vorlixCAN_Bus_API.h>

#include <common/Exceptions.h>
#include <common/Pt100Scaling.h>
#include <device/io/AnalogInChannel.h>
#include <device/io/AnalogOutChannel.h>

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

using namespace CApiTest;

namespace {

// Tests the analog I/O C API against fake input and output devices. SetUp builds two input
// channels on one fake input device and one output channel on a fake output device. It caps the
// output at 10, gives the second input a Pt100 scaling, and seeds the last-error text with
// "untouched". Each test calls VXAIO_ functions with handles made by handleOf from channel
// pointers. It then checks the return codes, the out-parameters, the fake devices' Raw and Status
// slots, the CApiLogger lines, and whether the seeded text survived.
std::string lastErrorText()
{
    char Buffer[512];
    VXB_GetExtendedLastErrorString(Buffer, sizeof(Buffer));
    return std::string(Buffer, strnlen(Buffer, sizeof(Buffer)));
}

class AnalogIo : public ::testing::Test {
protected:
    void SetUp() override
    {
        Inputs = std::make_unique<FakeAnalogInDevice>("AI0");
        Outputs = std::make_unique<FakeAnalogOutDevice>("AOdev");
        // Registered out of name order on purpose.
        InPt = std::make_unique<Vxl::CAnalogInChannel>("ainPt", Inputs.get(), 1);
        In = std::make_unique<Vxl::CAnalogInChannel>("ain0", Inputs.get(), 0);
        Out = std::make_unique<Vxl::CAnalogOutChannel>("aout0", Outputs.get(), 3);
        boost::property_tree::ptree Properties;
        // OutputValueMax 10 is the upper bound that WriteChecksTheOutputRange runs into.
        Properties.put("OutputValueMax", 10);
        Out->setProperties(Properties);
        // The Pt100 scaling makes InPt the non-linear channel of NonLinearScalingIsNotSupported.
        InPt->setScaling(new Vxl::CPt100Scaling());
        // A known text lets each test tell which failures set the last-error text and which leave
        // it alone.
        VXB_SetLastErrorString("untouched");
    }

    // handleOf turns a channel pointer into the same dev_hdl value that the look-up functions hand
    // out.
    dev_hdl in() const { return handleOf(In.get()); }
    dev_hdl out() const { return handleOf(Out.get()); }

    std::unique_ptr<FakeAnalogInDevice> Inputs;
    std::unique_ptr<FakeAnalogOutDevice> Outputs;
    std::unique_ptr<Vxl::CAnalogInChannel> In, InPt;
    std::unique_ptr<Vxl::CAnalogOutChannel> Out;
};

TEST_F(AnalogIo, CountsAndIndexLookUps)
{
    EXPECT_EQ(2, VXAIO_GetNoOfInputChannels());
    EXPECT_EQ(1, VXAIO_GetNoOfOutputChannels());
    dev_hdl Handle = 7;
    // Index 0 yields In although InPt was built first, because "ain0" sorts before "ainPt".
    EXPECT_EQ(0, VXAIO_GetInChanHandle(0, &Handle));
    EXPECT_EQ(in(), Handle);
    EXPECT_EQ(0, VXAIO_GetInChanHandle(1, &Handle));
    EXPECT_EQ(handleOf(InPt.get()), Handle);

    VxlTest::LogCapture Log({"CApiLogger"});
    // An index equal to the count fails with -513 and zeroes the handle. It logs the count as the
    // max. index (1 for outputs, 2 for inputs) and sets no last-error text.
    EXPECT_EQ(-513, VXAIO_GetOutChanHandle(1, &Handle));
    EXPECT_EQ(0, Handle);
    EXPECT_EQ(-513, VXAIO_GetInChanHandle(2, &Handle));
    EXPECT_EQ((std::vector<std::string>{"Invalid analog out channel index 1 (max. index: 1)",
                                        "Invalid analog input channel index 2 (max. index: 2)"}),
              Log.texts("CApiLogger"));
    EXPECT_EQ("untouched", lastErrorText());
    // A null out-pointer is refused with -22 before any look-up.
    EXPECT_EQ(-22, VXAIO_GetOutChanHandle(0, nullptr));
}

TEST_F(AnalogIo, NameLookUps)
{
    dev_hdl Handle = 7;
    EXPECT_EQ(0, VXAIO_LookupOutChanByName("aout0", &Handle));
    EXPECT_EQ(out(), Handle);
    EXPECT_EQ(0, VXAIO_LookupInChanByName("ain0", &Handle));
    EXPECT_EQ(in(), Handle);
    // An output channel is no input channel.
    EXPECT_EQ(-19, VXAIO_LookupInChanByName("aout0", &Handle));
    // A failed name look-up still zeroes the caller's handle.
    EXPECT_EQ(0, Handle);
    Handle = 7;
    EXPECT_EQ(-19, VXAIO_LookupOutChanByName("nope", &Handle));
    EXPECT_EQ(0, Handle);
    EXPECT_EQ("untouched", lastErrorText());
    // A null name is reported as -515, not as the not-found code -19.
    EXPECT_EQ(-515, VXAIO_LookupOutChanByName(nullptr, &Handle));
    EXPECT_EQ(-515, VXAIO_LookupInChanByName(nullptr, &Handle));
    EXPECT_EQ(-22, VXAIO_LookupInChanByName("ain0", nullptr));
}

TEST_F(AnalogIo, WriteChecksTheOutputRange)
{
    double Value = 0;
    EXPECT_EQ(0, VXAIO_WriteOutput(out(), 2.5));
    EXPECT_EQ(0, VXAIO_GetOutputValue(out(), &Value));
    EXPECT_EQ(2.5, Value);
    // The fake output device stores the written value in Raw at the channel's number 3.
    EXPECT_EQ(2.5, Outputs->Raw[3]);

    // 10.00005 is accepted above the maximum of 10, but 10.0002 is refused, so a small tolerance
    // lies between those two values.
    EXPECT_EQ(0, VXAIO_WriteOutput(out(), 10.00005));
    EXPECT_EQ(-515, VXAIO_WriteOutput(out(), 10.0002));
    EXPECT_EQ("The output value 10.0002 is greater than the maximum output value of analog channel aout0",
              lastErrorText());
    EXPECT_EQ(-515, VXAIO_WriteOutput(out(), -0.5));
    EXPECT_NE(std::string::npos,
              lastErrorText().find("is smaller than the minimum output value of analog channel aout0"));
    // NaN and both infinities are refused like out-of-range values.
    for (double Bad : {std::nan(""), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(-515, VXAIO_WriteOutput(out(), Bad));
    }
    // None of the refused writes changed the stored value or the device, so both still hold
    // 10.00005.
    EXPECT_EQ(0, VXAIO_GetOutputValue(out(), &Value));
    EXPECT_EQ(10.00005, Value);
    EXPECT_EQ(10.00005, Outputs->Raw[3]);
}

TEST_F(AnalogIo, SwitchedOffChannelKeepsTheValueOnly)
{
    // While the channel is switched off, a write is stored and read back but never reaches the
    // device's Raw slot.
    Out->setOn(false);
    const double Before = Outputs->Raw[3];
    EXPECT_EQ(0, VXAIO_WriteOutput(out(), 3));
    double Value = 0;
    EXPECT_EQ(0, VXAIO_GetOutputValue(out(), &Value));
    EXPECT_EQ(3, Value);
    EXPECT_EQ(Before, Outputs->Raw[3]);
}

TEST_F(AnalogIo, OutputScaling)
{
    // Output scaling is inverted on the way to the device. With factor 2 and offset 1, writing 5
    // drives (5 - 1) / 2 = 2.
    EXPECT_EQ(0, VXAIO_SetOutputSwScalingParam(out(), 2, 1));
    EXPECT_EQ(0, VXAIO_WriteOutput(out(), 5));
    EXPECT_EQ(2.0, Outputs->Raw[3]);
    double Factor = 0, Offset = 0;
    EXPECT_EQ(0, VXAIO_GetOutputSwScalingParam(out(), &Factor, &Offset));
    EXPECT_EQ(2, Factor);
    EXPECT_EQ(1, Offset);
    // With scaling off, the written value goes to the device unchanged.
    EXPECT_EQ(0, VXAIO_SetOutputSwScalingOn(out(), 0));
    EXPECT_EQ(0, VXAIO_WriteOutput(out(), 5));
    EXPECT_EQ(5.0, Outputs->Raw[3]);

    // Refused values leave the scaling as it was.
    EXPECT_EQ(-22, VXAIO_SetOutputSwScalingParam(out(), 0, 1));
    // NaN and infinite parameters are refused with -22 just like factor 0.
    EXPECT_EQ(-22, VXAIO_SetOutputSwScalingParam(out(), std::nan(""), 1));
    EXPECT_EQ(-22, VXAIO_SetOutputSwScalingParam(out(), 2, std::numeric_limits<double>::infinity()));
    EXPECT_EQ(0, VXAIO_GetOutputSwScalingParam(out(), &Factor, &Offset));
    EXPECT_EQ(2, Factor);
    EXPECT_EQ(1, Offset);
    // A null out-pointer for either parameter is refused.
    EXPECT_EQ(-22, VXAIO_GetOutputSwScalingParam(out(), nullptr, &Offset));
}

TEST_F(AnalogIo, InputScaling)
{
    Inputs->Raw[0] = 0.5;
    // Input scaling is applied forward. With factor 10 and offset -5, the raw 0.5 reads as 0.5 *
    // 10 - 5 = 0.
    EXPECT_EQ(0, VXAIO_SetInputSwScalingParam(in(), 10, -5));
    EXPECT_EQ(0, VXAIO_SetInputSwScalingOn(in(), 1));
    double Value = 1;
    EXPECT_EQ(0, VXAIO_ReadInput(in(), &Value));
    EXPECT_EQ(0, Value);
    EXPECT_EQ(0, VXAIO_SetInputSwScalingOn(in(), 0));
    EXPECT_EQ(0, VXAIO_ReadInput(in(), &Value));
    EXPECT_EQ(0.5, Value);
    // Factor 0 is allowed on an input: it reads the offset.
    EXPECT_EQ(0, VXAIO_SetInputSwScalingParam(in(), 0, 1));
    // Even on an input, a NaN factor is refused.
    EXPECT_EQ(-22, VXAIO_SetInputSwScalingParam(in(), std::nan(""), 1));
}

TEST_F(AnalogIo, NonLinearScalingIsNotSupported)
{
    const dev_hdl Pt = handleOf(InPt.get());
    double Factor = 7, Offset = 8;
    // A channel with the Pt100 scaling answers -95 to both parameter calls and leaves Factor and
    // Offset as they were. Switching its scaling off is still accepted.
    EXPECT_EQ(-95, VXAIO_SetInputSwScalingParam(Pt, 2, 1));
    EXPECT_EQ(-95, VXAIO_GetInputSwScalingParam(Pt, &Factor, &Offset));
    EXPECT_EQ(7, Factor);
    EXPECT_EQ(8, Offset);
    EXPECT_EQ(0, VXAIO_SetInputSwScalingOn(Pt, 0));
}

TEST_F(AnalogIo, StatusAndDeviceFailure)
{
    // All 32 status bits must pass through to the unsigned long unchanged.
    Inputs->Status[0] = 0xFFFFFFFFu;
    unsigned long Status = 1;
    EXPECT_EQ(0, VXAIO_ReadStatus(in(), &Status));
    EXPECT_EQ(0xFFFFFFFFul, Status);

    // The Failure hook makes the fake device throw. The API must return the exception's code, put
    // its what() text into the last-error text, and leave Status untouched.
    Inputs->Failure = [] { throw Vxl::CDeviceAccessException(-1027); };
    Status = 5;
    EXPECT_EQ(-1027, VXAIO_ReadStatus(in(), &Status));
    EXPECT_EQ(5u, Status);
    EXPECT_EQ(Vxl::CDeviceAccessException(-1027).what(), lastErrorText());
}

TEST_F(AnalogIo, HandlesOfTheWrongKindAreRefused)
{
    double Value = 4;
    unsigned long Status = 4;
    int Local = 0;
    // Three invalid handles are tried: null, an arbitrary number, and the address of an object
    // that is not a channel.
    for (dev_hdl Handle : {dev_hdl(0), dev_hdl(1234), handleOf(&Local)}) {
        EXPECT_EQ(-22, VXAIO_WriteOutput(Handle, 1));
        EXPECT_EQ(-22, VXAIO_ReadInput(Handle, &Value));
        EXPECT_EQ(-22, VXAIO_GetChanName(Handle, nullptr, 0));
    }
    // A handle of the wrong channel kind is refused just like an unknown one.
    EXPECT_EQ(-22, VXAIO_ReadInput(out(), &Value));
    EXPECT_EQ(-22, VXAIO_ReadStatus(out(), &Status));
    EXPECT_EQ(-22, VXAIO_WriteOutput(in(), 1));
    EXPECT_EQ(-22, VXAIO_GetOutputValue(in(), &Value));
    EXPECT_EQ(-22, VXAIO_SetOutputSwScalingOn(in(), 1));
    EXPECT_EQ(-22, VXAIO_SetInputSwScalingParam(out(), 1, 0));
    EXPECT_EQ(-22, VXAIO_ReadInput(in(), nullptr));
    // The refused calls wrote nothing to the out-parameters and set no last-error text.
    EXPECT_EQ(4, Value);
    EXPECT_EQ(4u, Status);
    EXPECT_EQ("untouched", lastErrorText());

    // A destroyed channel's handle is unknown.
    const dev_hdl Stale = out();
    // Destroying the channel removes it, so its old handle is unknown from then on.
    Out.reset();
    EXPECT_EQ(-22, VXAIO_WriteOutput(Stale, 1));
}

TEST_F(AnalogIo, ChannelNames)
{
    char Name[8];
    std::memset(Name, '#', sizeof(Name));
    // An 8-byte buffer holds "aout0" and its terminating zero.
    EXPECT_EQ(0, VXAIO_GetChanName(out(), Name, sizeof(Name)));
    EXPECT_STREQ("aout0", Name);
    EXPECT_EQ(0, VXAIO_GetChanName(in(), Name, 3));
    EXPECT_EQ(0, std::memcmp(Name, "ai", 3)); // cut so that the zero fits
    std::memset(Name, '#', sizeof(Name));
    // A negative size is refused before anything is written.
    EXPECT_EQ(-22, VXAIO_GetChanName(in(), Name, -1));
    EXPECT_EQ('#', Name[0]);
}

TEST_F(AnalogIo, DevicesOfChannelsAndNames)
{
    dev_hdl FromIn = 0, FromOut = 0, ByName = 0;
    EXPECT_EQ(0, VXAIO_GetAnalogIoDevice(in(), &FromIn));
    // The device handle is made from the object returned by the fake's device().
    EXPECT_EQ(handleOf(Inputs->device()), FromIn);
    EXPECT_EQ(0, VXAIO_GetAnalogIoDevice(out(), &FromOut));
    EXPECT_EQ(handleOf(Outputs->device()), FromOut);
    EXPECT_EQ(0, VXAIO_LookupAnalogIoDeviceByName(const_cast<char*>("AI0"), &ByName));
    EXPECT_EQ(FromIn, ByName);
    EXPECT_EQ(0, VXAIO_LookupAnalogIoDeviceByName(const_cast<char*>("AOdev"), &ByName));
    EXPECT_EQ(FromOut, ByName);

    char Name[16] = {};
    EXPECT_EQ(0, VXB_GetDevName(FromIn, Name, sizeof(Name)));
    EXPECT_STREQ("AI0", Name);

    ByName = 9;
    // An unknown device name gives -2 and zeroes the handle. A null name gives -515 and leaves the
    // handle at 9.
    EXPECT_EQ(-2, VXAIO_LookupAnalogIoDeviceByName(const_cast<char*>("nope"), &ByName));
    EXPECT_EQ(0, ByName);
    ByName = 9;
    EXPECT_EQ(-515, VXAIO_LookupAnalogIoDeviceByName(nullptr, &ByName));
    EXPECT_EQ(9, ByName);

    // An input device without a device object is skipped.
    Inputs->HasDevice = false;
    // With no device object, "AI0" can no longer be found.
    EXPECT_EQ(-2, VXAIO_LookupAnalogIoDeviceByName(const_cast<char*>("AI0"), &ByName));
}

TEST_F(AnalogIo, HostControllerChannelHasNoIoDevice)
{
    FakeHostControllerChannel Host("host1");
    dev_hdl Device = 9;
    // The handle is made from the IControllerChannel pointer. The host channel has no analog I/O
    // device, so the call answers -95 and leaves Device at 9.
    EXPECT_EQ(-95, VXAIO_GetAnalogIoDevice(handleOf(static_cast<Vxl::IControllerChannel*>(&Host)), &Device));
    EXPECT_EQ(9, Device);
    char Name[8] = {};
    // The same handle still works for the name query.
    EXPECT_EQ(0, VXAIO_GetChanName(handleOf(static_cast<Vxl::IControllerChannel*>(&Host)), Name, sizeof(Name)));
    EXPECT_STREQ("host1", Name);
}

} // namespace
