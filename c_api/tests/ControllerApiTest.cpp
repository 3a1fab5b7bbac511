// The controller C API on channels over test devices on the real name
// servers, and on host-side channels built at run time.
#include "CApiTestDoubles.h"
#include "PumpApiTestDoubles.h"

#include <c_api/vorlixCAN_Bus_API.h>
#include <c_api/vorlixCAN_Controller_API.h>

#include <driver/local/controller/ControlParameters.h>
#include <driver/local/controller/LocalControllerChannel.h>
#include <driver/local/controller/LoopElements.h>
#include <driver/local/controller/PT1Element.h>
#include <driver/local/controller/TwoLevelControlLoop.h>

#include <common/Pt100Scaling.h>
#include <core/Environment.h>
#include <device/controller/ControllerChannel.h>
#include <device/controller/ControllerInterface.h>
#include <device/io/AnalogInChannel.h>
#include <device/io/AnalogOutChannel.h>
#include <device/io/DigitalOutChannel.h>

#include <testsupport/LogCapture.h>
#include <testsupport/Wait.h>

#include <boost/property_tree/xml_parser.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

using CApiTest::FakeAnalogInDevice;
using CApiTest::FakeAnalogOutDevice;
using CApiTest::FakeDigitalOutDevice;
using CApiTest::handleOf;
using PumpApiTest::lastErrorText;

// A controller that keeps no hardware state: it has four channels, stores each written set point
// in SetPoint and reads it back, reports Actual as the actual value and Status as the status, and
// ignores every other command. Its channel argument is never used, so all four channels share
// these fields.
class FakeController : public Vxl::IControllerInterface {
public:
    explicit FakeController(const std::string& Name) : Vxl::IControllerInterface(Name), m_Device(Name) {}
    uint16_t getNoOfChannels() const override { return 4; }
    Vxl::IDeviceInterface* device() override { return &m_Device; }
    void writeSetPoint(uint8_t, double Value) override { SetPoint = Value; }
    void writeManualControlValue(uint8_t, double) override {}
    double readSetpoint(uint8_t) override { return SetPoint; }
    double readActualValue(uint8_t) override { return Actual; }
    double readControlValue(uint8_t) override { return 0; }
    // With Fails set the read throws; VXC_ReadStatus turns that into -515 and writes 0 to the
    // caller's status.
    uint32_t readStatus(uint8_t) override
    {
        if (Fails) {
            throw std::runtime_error("status failed");
        }
        return Status;
    }
    void startCalibration(uint8_t) override {}
    void enableControlLoop(uint8_t, bool) override {}
    void setManualMode(uint8_t, bool) override {}
    bool isControlLoopEnabled(uint8_t) override { return false; }

    double SetPoint = 0;
    double Actual = 0;
    uint32_t Status = 0;
    bool Fails = false;

private:
    CApiTest::FakeDevice m_Device;
};

// Each test starts and ends with the environment shut down, so channels built by
// VXC_CreatePIDControlChannel in one test are gone before the next. Around that it builds fake
// devices, channels over them, a test pump and the device-side controller channel cc0 on C1.
class ControllerApi : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tests expect their first build to be named DynamicControlChannel0, and a second
        // build under that name is refused, so a build left over from an earlier test must not
        // survive.
        Vxl::CEnvironment::getInstance()->shutdown();
        InDevice = std::make_unique<FakeAnalogInDevice>("C_AI");
        OutDevice = std::make_unique<FakeAnalogOutDevice>("C_AO");
        DigDevice = std::make_unique<FakeDigitalOutDevice>("C_DO");
        // BuildsAndRunsAPidChannel sets point 100 against this input; the error is large enough
        // that the output ends at its limit.
        InDevice->Raw[0] = 20;
        Ain0 = std::make_unique<Vxl::CAnalogInChannel>("ain0", InDevice.get(), 0);
        Aout0 = std::make_unique<Vxl::CAnalogOutChannel>("aout0", OutDevice.get(), 0);
        // The output channel's range ends at 10, the same value as the MAX_U that
        // BuildsAndRunsAPidChannel sets.
        boost::property_tree::ptree Range;
        Range.put("OutputValueMax", 10);
        Aout0->setProperties(Range);
        Dout0 = std::make_unique<Vxl::CDigitalOutChannel>("dout0", DigDevice.get(), 0, false);
        Pump = std::make_unique<PumpApiTest::TestPump>("P");
        // Flow limit for DigitalAndPumpOutputs: there U = 5 x (1 - 0) = 5, and the pump is asked
        // for 3.
        Pump->maxFlow = 3;
        Controller = std::make_unique<FakeController>("C1");
        Cc0 = std::make_unique<Vxl::CControllerChannel>("cc0", Controller.get(), 0);
        // Tests compare the last error text with this value to show that a refused call left the
        // text alone.
        VXB_SetLastErrorString("untouched");
    }
    void TearDown() override { Vxl::CEnvironment::getInstance()->shutdown(); }

    // The handle comes from the IControllerChannel view of Cc0, the pointer type the controller
    // calls take.
    dev_hdl cc0() const { return handleOf(static_cast<Vxl::IControllerChannel*>(Cc0.get())); }

    // Builds a PID channel from ain0 to Output and returns the handle the call wrote; a refused
    // build leaves it at 0.
    dev_hdl create(dev_hdl Output, unsigned Type, long Expected = 0)
    {
        dev_hdl Handle = 0;
        EXPECT_EQ(Expected, VXC_CreatePIDControlChannel(handleOf(Ain0.get()), Output, Type, &Handle))
            << lastErrorText();
        return Handle;
    }

    // A PID set point and gain that give U = K x (w - y) with no integral.
    void proportional(dev_hdl Handle, double K)
    {
        EXPECT_EQ(0, VXC_SetPIDParameter(Handle, PID_PARAM_K, K));
        // Wide limits, so that only the output's own limit (such as the pump's maxFlow) cuts U in
        // these tests.
        EXPECT_EQ(0, VXC_SetPIDParameter(Handle, PID_PARAM_MAX_U, 100));
        EXPECT_EQ(0, VXC_SetPIDParameter(Handle, PID_PARAM_MIN_U, -100));
    }

    std::unique_ptr<FakeAnalogInDevice> InDevice;
    std::unique_ptr<FakeAnalogOutDevice> OutDevice;
    std::unique_ptr<FakeDigitalOutDevice> DigDevice;
    std::unique_ptr<Vxl::CAnalogInChannel> Ain0;
    std::unique_ptr<Vxl::CAnalogOutChannel> Aout0;
    std::unique_ptr<Vxl::CDigitalOutChannel> Dout0;
    std::unique_ptr<PumpApiTest::TestPump> Pump;
    std::unique_ptr<FakeController> Controller;
    std::unique_ptr<Vxl::CControllerChannel> Cc0;
};

using ControllerApiTiming = ControllerApi;

// The first build gets the name DynamicControlChannel0, adds one to the channel count and starts
// with its loop disabled.
TEST_F(ControllerApiTiming, BuildsAndRunsAPidChannel)
{
    const long Count = VXC_GetNoOfControlChannels();
    const dev_hdl Handle = create(handleOf(Aout0.get()), ANALOG);
    ASSERT_NE(0u, Handle);
    EXPECT_EQ(Count + 1, VXC_GetNoOfControlChannels());
    dev_hdl Found = 0;
    EXPECT_EQ(0, VXC_LookupChanByName("DynamicControlChannel0", &Found));
    EXPECT_EQ(Handle, Found);
    char Name[64] = {};
    EXPECT_EQ(0, VXC_GetChanName(Handle, Name, sizeof(Name)));
    EXPECT_STREQ("DynamicControlChannel0", Name);
    EXPECT_EQ(0, VXC_IsControlLoopEnabled(Handle));

    EXPECT_EQ(0, VXC_SetPIDParameter(Handle, PID_PARAM_K, 1));
    EXPECT_EQ(0, VXC_SetPIDParameter(Handle, PID_PARAM_MAX_U, 10));
    EXPECT_EQ(0, VXC_SetPIDParameter(Handle, PID_PARAM_SAMPLE_TIME, 50));
    auto* Local = dynamic_cast<Vxl::CLocalControllerChannel*>(Vxl::IControllerChannel::NameServer.getObject(
        "DynamicControlChannel0"));
    ASSERT_TRUE(Local);
    // Only the three parameters set appear: K in slot 0, MAX_U in slot 5 and the sample time in
    // slot 9; every other slot stays 0.
    EXPECT_EQ((Vxl::tDoubleVector{1, 0, 0, 0, 0, 10, 0, 0, 0, 50}), Local->parameters().data());

    EXPECT_EQ(0, VXC_WriteSetPoint(Handle, 100));
    EXPECT_EQ(0, VXC_EnableControlLoop(Handle, 1));
    EXPECT_EQ(1, VXC_IsControlLoopEnabled(Handle));
    // The set point lies far above the input, so U is cut to MAX_U and the output reaches 10.
    EXPECT_TRUE(VxlTest::waitUntil([this] { return Aout0->getOutputValue() == 10.0; }));
    EXPECT_EQ(0, VXC_EnableControlLoop(Handle, 0));
    // Disabling the loop writes 0 to the output before the call returns, with no wait for a
    // sample.
    EXPECT_EQ(0.0, Aout0->getOutputValue());
    EXPECT_EQ(0, VXC_IsControlLoopEnabled(Handle));
}

TEST_F(ControllerApiTiming, CloseEndsTheWaitOfALongSampleTime)
{
    // 60 s first: with 1e300 (cut to 2^31 - 1 ms) a close that waited for
    // the sample would not end at all.
    for (const double SampleTime : {60000.0, 1e300}) {
        SCOPED_TRACE(SampleTime);
        const dev_hdl Handle = create(handleOf(Aout0.get()), ANALOG);
        proportional(Handle, 1);
        ASSERT_EQ(0, VXC_SetPIDParameter(Handle, PID_PARAM_SAMPLE_TIME, SampleTime));
        ASSERT_EQ(0, VXC_EnableControlLoop(Handle, 1));
        // The close runs on another thread, so a close that hangs fails the test through the
        // time-out below instead of blocking it.
        auto Closed = std::async(std::launch::async, [] { return VXB_Close(); });
        // Well before the first sample would have been due.
        ASSERT_EQ(std::future_status::ready, Closed.wait_for(std::chrono::seconds(30)));
        EXPECT_EQ(0, Closed.get());
        // The close also removes the dynamic channel from the name server.
        EXPECT_EQ(nullptr,
                  Vxl::IControllerChannel::NameServer.getObjectOrDefault("DynamicControlChannel0", nullptr));
    }
}

TEST_F(ControllerApiTiming, DigitalAndPumpOutputs)
{
    // With the input at 0 and set point 1, the error is 1: U is 0.5 on the digital output and 5 on
    // the pump.
    InDevice->Raw[0] = 0;
    const dev_hdl Digital = create(handleOf(Dout0.get()), DIGITAL);
    proportional(Digital, 0.5);
    EXPECT_EQ(0, VXC_WriteSetPoint(Digital, 1));
    EXPECT_EQ(0, VXC_EnableControlLoop(Digital, 1));
    EXPECT_TRUE(VxlTest::waitUntil([this] { return Dout0->isOn(); }));
    // The shutdown removes the digital channel and stops its loop, so the pump build gets the name
    // again on an empty environment.
    Vxl::CEnvironment::getInstance()->shutdown();

    const dev_hdl Flow = create(PumpApiTest::handleOf(Pump.get()), PUMP_FLOW);
    proportional(Flow, 5);
    EXPECT_EQ(0, VXC_WriteSetPoint(Flow, 1));
    EXPECT_EQ(0, VXC_EnableControlLoop(Flow, 1));
    EXPECT_TRUE(VxlTest::waitUntil([this] { return Pump->count("generateFlow") > 0; }));
    EXPECT_EQ(0, VXC_EnableControlLoop(Flow, 0));
    const auto Calls = Pump->calls();
    ASSERT_GE(Calls.size(), 2u);
    // The first flow is U = 5 cut to maxFlow 3; the last is the 0 that disabling the loop writes.
    EXPECT_EQ(3.0, Calls.front().first);
    EXPECT_EQ(0.0, Calls.back().first);
}

// U beyond the flow limit is cut to +10 or -10 by sign, and values inside it pass as they are. The
// NaN gives no generateFlow and no stopPumping call, so five writes leave four flows.
TEST_F(ControllerApi, PumpOutputLimitsTheFlowEitherWay)
{
    Pump->maxFlow = 10;
    Vxl::CPumpLoopOut Output(Pump.get());
    for (const double U : {12.0, -12.0, 4.0, 0.0, std::nan("")}) {
        Output.writeOutputValue(U);
    }
    const auto Calls = Pump->calls();
    std::vector<double> Flows;
    for (const auto& Call : Calls) {
        if (Call.name == "generateFlow") {
            Flows.push_back(Call.first);
        }
    }
    EXPECT_EQ((std::vector<double>{10, -10, 4, 0}), Flows);
    EXPECT_EQ(0u, Pump->count("stopPumping"));
}

// A second build under the same name fails with -515 and the name server's message. The refused
// argument sets are: no input, an unknown type 4, no output, an analog output given as DIGITAL, an
// unknown handle given as pump, and an output channel as input. Each returns -22 and leaves the
// caller's handle at 77.
TEST_F(ControllerApi, SecondBuildAndRefusedArguments)
{
    EXPECT_NE(0u, create(handleOf(Aout0.get()), ANALOG));
    create(handleOf(Aout0.get()), ANALOG, -515);
    EXPECT_EQ("Object DynamicControlChannel0 is already registered on this name server", lastErrorText());

    const long Count = VXC_GetNoOfControlChannels();
    const dev_hdl Aout = handleOf(Aout0.get());
    struct Case {
        dev_hdl Input;
        dev_hdl Output;
        unsigned Type;
    };
    for (const Case& C : {Case{0, Aout, ANALOG}, Case{handleOf(Ain0.get()), Aout, 4},
                          Case{handleOf(Ain0.get()), 0, ANALOG}, Case{handleOf(Ain0.get()), Aout, DIGITAL},
                          Case{handleOf(Ain0.get()), 0x1234, PUMP_FLOW}, Case{Aout, Aout, ANALOG}}) {
        dev_hdl Out = 77;
        EXPECT_EQ(-22, VXC_CreatePIDControlChannel(C.Input, C.Output, C.Type, &Out));
        EXPECT_EQ(77u, Out);
    }
    // A null handle pointer is refused as well, and none of the refused builds changes the channel
    // count.
    EXPECT_EQ(-22, VXC_CreatePIDControlChannel(handleOf(Ain0.get()), Aout, ANALOG, nullptr));
    EXPECT_EQ(Count, VXC_GetNoOfControlChannels());

    // Once the environment is gone the name is free again.
    Vxl::CEnvironment::getInstance()->shutdown();
    // After the shutdown the name is free again: the lookup finds nothing and a new build
    // succeeds.
    dev_hdl Lookup = 0;
    EXPECT_EQ(-19, VXC_LookupChanByName("DynamicControlChannel0", &Lookup));
    EXPECT_NE(0u, create(Aout, ANALOG));
}

TEST_F(ControllerApi, NameTakenInTheChannelRegistry)
{
    // A plain channel in the I/O channel registry holds the name without being a controller
    // channel.
    auto Plain = std::make_shared<Vxl::IIoChannelInterface>("DynamicControlChannel0");
    ASSERT_TRUE(Vxl::CEnvironment::getInstance()->ioChannelRegistry().put(Plain));
    const long Count = VXC_GetNoOfControlChannels();
    dev_hdl Handle = 55;
    // The build is refused with -515, leaves the handle at 55, and nothing is left in the name
    // server or the count.
    EXPECT_EQ(-515, VXC_CreatePIDControlChannel(handleOf(Ain0.get()), handleOf(Aout0.get()), ANALOG, &Handle));
    EXPECT_EQ("Channel DynamicControlChannel0 is already registered in the I/O channel registry", lastErrorText());
    EXPECT_EQ(55u, Handle);
    EXPECT_EQ(Count, VXC_GetNoOfControlChannels());
    EXPECT_EQ(nullptr, Vxl::CLocalControllerChannel::NameServer.getObjectOrDefault("DynamicControlChannel0", nullptr));
}

TEST_F(ControllerApi, PidParameters)
{
    const dev_hdl Handle = create(handleOf(Aout0.get()), ANALOG);
    EXPECT_EQ(0, VXC_SetPIDParameter(Handle, PID_PARAM_K, 2.5));
    // Slots 0 to 9 exist, so -1 and 10 are out of range.
    for (const int Id : {-1, 10}) {
        EXPECT_EQ(-22, VXC_SetPIDParameter(Handle, Id, 1));
    }
    EXPECT_EQ(-22, VXC_SetPIDParameter(Handle, PID_PARAM_T_I, std::numeric_limits<double>::quiet_NaN()));
    // A device-side channel and handle 0 are refused with -22, as is a NaN value.
    EXPECT_EQ(-22, VXC_SetPIDParameter(cc0(), PID_PARAM_K, 1));
    EXPECT_EQ(-22, VXC_SetPIDParameter(0, PID_PARAM_K, 1));
    auto* Local = dynamic_cast<Vxl::CLocalControllerChannel*>(Vxl::IControllerChannel::NameServer.getObject(
        "DynamicControlChannel0"));
    ASSERT_TRUE(Local);
    // Only K = 2.5 shows in the vector: none of the refused sets left a trace.
    EXPECT_EQ((Vxl::tDoubleVector{2.5, 0, 0, 0, 0, 0, 0, 0, 0, 0}), Local->parameters().data());

    // A host-side two-level channel refuses a PID set.
    std::istringstream Xml("<L><Parameters SampleTime_ms=\"5\" Setpoint=\"1\" LowerThreshold=\"1\" "
                           "UpperThreshold=\"1\" U_Up=\"1\" U_Down=\"0\" U_Disabled=\"0\"/></L>");
    boost::property_tree::ptree Tree;
    boost::property_tree::read_xml(Xml, Tree);
    // The plant serves as both input and output, which is all the loop needs to be built.
    auto Loop = std::make_shared<Vxl::CTwoLevelControlLoop>(Tree.get_child("L"));
    auto Plant = std::make_shared<Vxl::CPT1Element>("plant", 1.0);
    Loop->setInput(Plant);
    Loop->setOutput(Plant);
    Vxl::CLocalControllerChannel TwoLevel("twolevel", Loop);
    const Vxl::tDoubleVector Before = Loop->parameters().data();
    // The PID set reaches the two-level loop and fails there with -515; its parameters stay as
    // they were.
    EXPECT_EQ(-515, VXC_SetPIDParameter(handleOf(static_cast<Vxl::IControllerChannel*>(&TwoLevel)),
                                        PID_PARAM_SAMPLE_TIME, 50));
    EXPECT_EQ("Parameters is not of type Vxl::CTwoLevelParameters", lastErrorText());
    EXPECT_EQ(Before, Loop->parameters().data());
}

TEST_F(ControllerApi, StatusOfDeviceChannelsOnly)
{
    // All 32 status bits reach the caller unchanged.
    Controller->Status = 0xFFFFFFFFu;
    unsigned long Status = 0;
    EXPECT_EQ(0, VXC_ReadStatus(cc0(), &Status));
    EXPECT_EQ(4294967295ul, Status);

    const dev_hdl Host = create(handleOf(Aout0.get()), ANALOG);
    Status = 9;
    VxlTest::LogCapture Log({"CApiLogger"});
    // A host-side channel has no status: -22, the caller's value stays 9, and nothing is logged or
    // put in the error text.
    EXPECT_EQ(-22, VXC_ReadStatus(Host, &Status));
    EXPECT_EQ(9ul, Status);
    EXPECT_TRUE(Log.records().empty());
    EXPECT_EQ("untouched", lastErrorText());
    EXPECT_EQ(-22, VXC_ReadStatus(cc0(), nullptr));

    // The throwing status read gives -515 and writes 0 to the caller's value.
    Controller->Fails = true;
    EXPECT_EQ(-515, VXC_ReadStatus(cc0(), &Status));
    EXPECT_EQ(0ul, Status);
}

TEST_F(ControllerApi, SetPointsAndScaling)
{
    Controller->Actual = 3;
    // Factor 2 and offset 1 scale the actual value 3 to 3 x 2 + 1 = 7; the unscaled read gives the
    // raw 3.
    EXPECT_EQ(0, VXC_SetSwScalingParam(cc0(), 2, 1));
    EXPECT_EQ(0, VXC_SetSwScalingOn(cc0(), 1));
    double Value = 0;
    EXPECT_EQ(0, VXC_ReadActualValue(cc0(), &Value));
    EXPECT_EQ(7.0, Value);
    EXPECT_EQ(0, VXC_ReadActualValueUnscaled(cc0(), &Value));
    EXPECT_EQ(3.0, Value);
    double Factor = 0, Offset = 0;
    EXPECT_EQ(0, VXC_GetSwScalingParam(cc0(), &Factor, &Offset));
    EXPECT_EQ(2.0, Factor);
    EXPECT_EQ(1.0, Offset);
    // A zero or NaN factor is refused and the factor 2 is kept.
    EXPECT_EQ(-22, VXC_SetSwScalingParam(cc0(), 0, 1));
    EXPECT_EQ(-22, VXC_SetSwScalingParam(cc0(), std::nan(""), 1));
    EXPECT_EQ(0, VXC_GetSwScalingParam(cc0(), &Factor, &Offset));
    EXPECT_EQ(2.0, Factor);

    // The set point is unscaled before it reaches the controller: (9 - 1) / 2 = 4. Infinite and
    // NaN set points are refused and the 4 stays.
    EXPECT_EQ(0, VXC_WriteSetPoint(cc0(), 9));
    EXPECT_EQ(4.0, Controller->SetPoint);
    EXPECT_EQ(-22, VXC_WriteSetPoint(cc0(), std::numeric_limits<double>::infinity()));
    EXPECT_EQ(-22, VXC_WriteSetPointUnscaled(cc0(), std::nan("")));
    EXPECT_EQ(4.0, Controller->SetPoint);
    EXPECT_EQ(-22, VXC_ReadActualValue(cc0(), nullptr));

    // Under Pt100 scaling, setting or getting the factor and offset gives -95, but turning scaling
    // off still succeeds.
    Cc0->setScaling(new Vxl::CPt100Scaling());
    EXPECT_EQ(-95, VXC_SetSwScalingParam(cc0(), 2, 1));
    EXPECT_EQ(-95, VXC_GetSwScalingParam(cc0(), &Factor, &Offset));
    EXPECT_EQ(0, VXC_SetSwScalingOn(cc0(), 0));

    // A host-side channel with a set-point range.
    const dev_hdl Host = create(handleOf(Aout0.get()), ANALOG);
    auto* Local = dynamic_cast<Vxl::CLocalControllerChannel*>(Vxl::IControllerChannel::NameServer.getObject(
        "DynamicControlChannel0"));
    // A scaled write is cut to the range (150 becomes 100), while the unscaled write keeps 150.
    Local->setSetpointRange(0, 100);
    EXPECT_EQ(0, VXC_WriteSetPoint(Host, 150));
    EXPECT_EQ(0, VXC_GetSetPoint(Host, &Value));
    EXPECT_EQ(100.0, Value);
    EXPECT_EQ(0, VXC_WriteSetPointUnscaled(Host, 150));
    EXPECT_EQ(0, VXC_GetSetPoint(Host, &Value));
    EXPECT_EQ(150.0, Value);
}

TEST_F(ControllerApi, LookUps)
{
    dev_hdl Handle = 5;
    // The handle of a controller device found by name gives back its device name through
    // VXB_GetDevName.
    EXPECT_EQ(0, VXC_LookupCtrlDeviceByName(const_cast<char*>("C1"), &Handle));
    char Name[16] = {};
    EXPECT_EQ(0, VXB_GetDevName(Handle, Name, sizeof(Name)));
    EXPECT_STREQ("C1", Name);
    // A channel name is no device: -2, and the handle is set to 0. A null name gives -515 and
    // leaves the handle at 5.
    EXPECT_EQ(-2, VXC_LookupCtrlDeviceByName(const_cast<char*>("cc0"), &Handle));
    EXPECT_EQ(0u, Handle);
    Handle = 5;
    EXPECT_EQ(-515, VXC_LookupCtrlDeviceByName(nullptr, &Handle));
    EXPECT_EQ(5u, Handle);

    VXB_SetLastErrorString("untouched");
    const long Count = VXC_GetNoOfControlChannels();
    VxlTest::LogCapture Log({"CApiLogger"});
    // Index Count is one past the last channel: -513, the handle is set to 0, and the error is
    // logged.
    EXPECT_EQ(-513, VXC_GetChannelHandle(static_cast<unsigned char>(Count), &Handle));
    EXPECT_EQ(0u, Handle);
    EXPECT_TRUE(Log.contains("CApiLogger", log4cplus::ERROR_LOG_LEVEL,
                             "Invalid control channel index " + std::to_string(Count) +
                                 " (max. index: " + std::to_string(Count) + ")"));
    // An unknown channel name gives -19 without touching the error text.
    EXPECT_EQ(-19, VXC_LookupChanByName("nothing", &Handle));
    EXPECT_EQ("untouched", lastErrorText());
    EXPECT_EQ(0, VXC_LookupChanByName("cc0", &Handle));
    EXPECT_EQ(cc0(), Handle);
    // An analog input handle is no control channel, and a negative buffer length is refused: each
    // gives -22.
    EXPECT_EQ(-22, VXC_GetChanName(handleOf(Ain0.get()), Name, sizeof(Name)));
    EXPECT_EQ(-22, VXC_EnableControlLoop(handleOf(Ain0.get()), 1));
    EXPECT_EQ(-22, VXC_GetChanName(cc0(), Name, -1));
}

} // namespace
