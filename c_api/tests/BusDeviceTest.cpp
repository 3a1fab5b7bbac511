// Device functions, events and time functions of the bus library on test
// devices registered in a fresh environment.
#include "CApiTestDoubles.h"

#include <c_api/vorlixCAN_Bus_API.h>

#include <common/Exceptions.h>
#include <core/Environment.h>
#include <device/EmergencyEvent.h>
#include <driver/canopen/Bus/CANopenEvents.h>

#include <testsupport/LogCapture.h>

#include <CANopenTestDrivers.h>
#include <opalio/device/LogicalDevice.h>
#include <opalio/device/RemoteDevice.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

using namespace CApiTest;
using Vxl::CEvent;

namespace {

// Copies the library's extended last error into a 512-byte buffer. strnlen stops at the buffer
// end, so the result stays within the buffer even when no zero byte was written.
std::string lastErrorText()
{
    char Buffer[512];
    VXB_GetExtendedLastErrorString(Buffer, sizeof(Buffer));
    return std::string(Buffer, strnlen(Buffer, sizeof(Buffer)));
}

// Fetches a name through the C API and also expects the call to succeed. The zeroed buffer means a
// call that writes nothing still yields an empty string rather than stack garbage.
std::string deviceName(dev_hdl Handle)
{
    char Buffer[64] = {};
    EXPECT_EQ(0, VXB_GetDevName(Handle, Buffer, sizeof(Buffer)));
    return Buffer;
}

// Fixture for the device tests. Shutting the environment down before and after each test gives
// every test a fresh registry. D1 keeps its object dictionary, and D2 has HasObjDic cleared so it
// can serve the tests of unsupported dictionary access.
class BusDevices : public ::testing::Test {
protected:
    void SetUp() override
    {
        Vxl::CEnvironment::getInstance()->shutdown();
        Dev = registerFakeDevice("D1");
        Other = registerFakeDevice("D2");
        Other->HasObjDic = false;
    }
    void TearDown() override { Vxl::CEnvironment::getInstance()->shutdown(); }

    std::shared_ptr<FakeDevice> Dev, Other;
};

// Five handles must each be refused with -22 by all ten device functions: 0, 1, -1, the address of
// a local int and the address of a real but unregistered FakeDevice. The last two are real
// addresses, yet they are still rejected, so a handle is matched against registered devices before
// it is dereferenced.
TEST_F(BusDevices, UnknownHandlesAreRefusedWithoutBeingUsed)
{
    int Local = 0;
    FakeDevice Unregistered("ghost");
    const dev_hdl Handles[] = {0, 1, -1, handleOf(&Local), handleOf(&Unregistered)};
    for (dev_hdl Handle : Handles) {
        SCOPED_TRACE(Handle);
        // The last error is cleared on every pass, so the expected message must have been set by
        // this handle's own calls.
        VXB_SetLastErrorString("");
        // The capture is made anew on every pass, so the count of ten records matches the ten
        // refused calls of one handle, one log line each.
        VxlTest::LogCapture Log({"DiagLogger"});
        // Each output is preset to a sentinel ("unchanged", 7, 1.5) so that any write by a refused
        // call shows up.
        char Name[16] = "unchanged";
        unsigned long Err = 7;
        double Value = 1.5;
        uint8_t Buf[4] = {};
        EXPECT_EQ(-22, VXB_GetDevName(Handle, Name, sizeof(Name)));
        EXPECT_EQ(-22, VXB_IsSimulated(Handle));
        EXPECT_EQ(-22, VXB_ReadLastDevErr(Handle, &Err));
        EXPECT_EQ(-22, VXB_GetDevErrMsg(Handle, 1, Name, sizeof(Name)));
        EXPECT_EQ(-22, VXB_ReadDevParam(Handle, 0x20000001, Buf, 4, 0));
        EXPECT_EQ(-22, VXB_WriteDevParam(Handle, 0x20000001, Buf, 4, 0));
        EXPECT_EQ(-22, VXB_SetDeviceProperty(Handle, 1, 2.0));
        EXPECT_EQ(-22, VXB_GetDeviceProperty(Handle, 1, &Value));
        EXPECT_EQ(-22, VXB_SetCommState(Handle, 1));
        EXPECT_EQ(-22, VXB_GetNodeId(Handle));
        EXPECT_STREQ("unchanged", Name);
        EXPECT_EQ(7u, Err);
        EXPECT_EQ(1.5, Value);
        EXPECT_EQ("Invalid device handle parameter", lastErrorText());
        EXPECT_EQ(10u, Log.records("DiagLogger").size());
        EXPECT_TRUE(Log.contains("DiagLogger", log4cplus::ERROR_LOG_LEVEL, "Invalid device handle"));
    }
}

// A handle is only an address value. It is kept across the shutdown and must then be refused, not
// resolved to a device that is no longer registered.
TEST_F(BusDevices, HandlesBecomeInvalidWithTheEnvironment)
{
    const dev_hdl Handle = handleOf(Dev.get());
    EXPECT_EQ("D1", deviceName(Handle));
    Dev.reset();
    Other.reset();
    Vxl::CEnvironment::getInstance()->shutdown();
    char Name[8];
    EXPECT_EQ(-22, VXB_GetDevName(Handle, Name, sizeof(Name)));
}

// A 2-byte buffer receives "D" plus the terminating zero, because the name is truncated to leave
// room for it. A size of -1 and a null buffer are both refused with -22.
TEST_F(BusDevices, NameErrorAndSimulationFlag)
{
    const dev_hdl Handle = handleOf(Dev.get());
    char Name[2];
    EXPECT_EQ(0, VXB_GetDevName(Handle, Name, sizeof(Name)));
    EXPECT_EQ(0, std::memcmp(Name, "D", 2)); // cut so that the zero fits
    EXPECT_EQ(-22, VXB_GetDevName(Handle, Name, -1));
    EXPECT_EQ(-22, VXB_GetDevName(Handle, nullptr, 4));

    EXPECT_EQ(0, VXB_IsSimulated(Handle));
    // Setting the "Simulated" property to "true" changes the result of VXB_IsSimulated from 0 to
    // 1.
    boost::property_tree::ptree Properties;
    Properties.put("Simulated", "true");
    Dev->setProperties(Properties);
    EXPECT_EQ(1, VXB_IsSimulated(Handle));

    // With all 32 bits set, the error code must reach the unsigned long output unchanged.
    Dev->LastError = 0xFFFFFFFFu;
    unsigned long Err = 0;
    EXPECT_EQ(0, VXB_ReadLastDevErr(Handle, &Err));
    EXPECT_EQ(0xFFFFFFFFul, Err);
    EXPECT_EQ(-22, VXB_ReadLastDevErr(Handle, nullptr));

    char Message[32];
    // The code 0x100000005 yields "error 5", so only its low 32 bits (5) reach the fake's message
    // lookup.
    EXPECT_EQ(0, VXB_GetDevErrMsg(Handle, 0x100000005ul, Message, sizeof(Message)));
    EXPECT_STREQ("error 5", Message);
}

// The address packs the index into bits 16-31 and the subindex into bits 0-7. Thus 0x20000001
// gives index 0x2000 and sub 1. The read address 0x122000FF01 loses 0x12 and 0xFF and lands on the
// same entry. The last argument arrives as Adjust: 1 gives true and 0 gives false.
TEST_F(BusDevices, DeviceParametersAddressIndexAndSubIndex)
{
    const dev_hdl Handle = handleOf(Dev.get());
    uint8_t Data[4] = {1, 2, 3, 4};
    EXPECT_EQ(0, VXB_WriteDevParam(Handle, 0x20000001, Data, 4, 0));
    uint8_t Read[4] = {};
    // Bits 8-15 and above 31 are ignored; the size is cut to 32 bits.
    EXPECT_EQ(0, VXB_ReadDevParam(Handle, 0x122000FF01ul, Read, 0x100000004ul, 1));
    EXPECT_EQ(0, std::memcmp(Data, Read, 4));
    ASSERT_EQ(1u, Dev->ObjDic.Reads.size());
    EXPECT_EQ(0x2000, Dev->ObjDic.Reads[0].Index);
    EXPECT_EQ(1, Dev->ObjDic.Reads[0].Sub);
    EXPECT_EQ(4u, Dev->ObjDic.Reads[0].Size);
    EXPECT_TRUE(Dev->ObjDic.Reads[0].Adjust);
    EXPECT_FALSE(Dev->ObjDic.Writes[0].Adjust);
    // A null data buffer is refused before the dictionary is reached.
    EXPECT_EQ(-22, VXB_ReadDevParam(Handle, 0x20000001, nullptr, 4, 0));
}

// Without an object dictionary, read and write return -95 and set a message naming the device.
// Comm state and node id also return -95, but they leave the last error as it was. Nothing is
// logged, and the buffer keeps its 9s.
TEST_F(BusDevices, DeviceWithoutObjectDictionary)
{
    const dev_hdl Handle = handleOf(Other.get());
    uint8_t Buf[4] = {9, 9, 9, 9};
    VxlTest::LogCapture Log({"CApiLogger"});
    EXPECT_EQ(-95, VXB_ReadDevParam(Handle, 0x20000001, Buf, 4, 0));
    EXPECT_EQ("The device D2 does not support object dictionary access.", lastErrorText());
    // Resetting the error to "kept" proves that the write sets the message itself, not just the
    // earlier read.
    VXB_SetLastErrorString("kept");
    EXPECT_EQ(-95, VXB_WriteDevParam(Handle, 0x20000001, Buf, 4, 0));
    EXPECT_EQ("The device D2 does not support object dictionary access.", lastErrorText());
    // From here "kept" must survive, because SetCommState and GetNodeId report -95 without
    // touching the error string.
    VXB_SetLastErrorString("kept");
    EXPECT_EQ(-95, VXB_SetCommState(Handle, 1));
    EXPECT_EQ(-95, VXB_GetNodeId(Handle));
    EXPECT_EQ("kept", lastErrorText());
    EXPECT_TRUE(Log.records("CApiLogger").empty());
    EXPECT_EQ(9, Buf[0]);
}

// Each state value is passed on unchanged and in call order, so the C API does not range-check 77.
TEST_F(BusDevices, CommunicationStateAndNodeId)
{
    const dev_hdl Handle = handleOf(Dev.get());
    EXPECT_EQ(0, VXB_SetCommState(Handle, 1));
    EXPECT_EQ(0, VXB_SetCommState(Handle, 77));
    EXPECT_EQ((std::vector<int>{1, 77}), Dev->ObjDic.CommStates);
    // No CANopen device interface behind the dictionary.
    EXPECT_EQ(-95, VXB_GetNodeId(Handle));
}

// A CANopen test driver over node 5 is registered. The node id is read from the node at call time,
// so after setNodeId(127) the next call reports 127. A successful call leaves the last error
// untouched.
TEST_F(BusDevices, CANopenDeviceGivesItsNodeId)
{
    Kelvo::CRemoteDevice Node(5);
    Kelvo::CLogicalDevice Ld(&Node, 0);
    auto Driver = std::make_shared<VxlTest::TestCANopenDriver>("Node5", &Ld);
    ASSERT_TRUE(Vxl::CEnvironment::getInstance()->deviceRegistry().putDevice(Driver));
    VXB_SetLastErrorString("kept");
    // The handle is taken from the driver's IDeviceInterface base, because the driver's address as
    // a different base class can differ.
    EXPECT_EQ(5, VXB_GetNodeId(handleOf(static_cast<Vxl::IDeviceInterface*>(Driver.get()))));
    Node.setNodeId(127);
    EXPECT_EQ(127, VXB_GetNodeId(handleOf(static_cast<Vxl::IDeviceInterface*>(Driver.get()))));
    EXPECT_EQ("kept", lastErrorText());
    // The registered driver points at Ld, so the registry is emptied here while Ld and Node still
    // exist. The fixture's TearDown runs only after these locals are destroyed.
    Vxl::CEnvironment::getInstance()->shutdown();
}

// When the fake's dictionary fails, all four dictionary calls map the failure to -515, and the
// read puts the fake's failure text into the last error.
TEST_F(BusDevices, ObjectDictionaryFailureGoesThroughTheLadder)
{
    Dev->ObjDicFailure = true;
    const dev_hdl Handle = handleOf(Dev.get());
    uint8_t Buf[4];
    EXPECT_EQ(-515, VXB_ReadDevParam(Handle, 0x20000001, Buf, 4, 0));
    EXPECT_EQ("no dictionary here", lastErrorText());
    EXPECT_EQ(-515, VXB_WriteDevParam(Handle, 0x20000001, Buf, 4, 0));
    EXPECT_EQ(-515, VXB_SetCommState(Handle, 1));
    EXPECT_EQ(-515, VXB_GetNodeId(Handle));
}

// Unsupported property ids 7 and 8 return -95 with a message naming the id and the device. No
// CApiLogger line is written and Value is left unchanged. The null output gives -22 even for the
// unsupported id 7, so arguments are checked before support is queried.
TEST_F(BusDevices, UnsupportedPropertyGivesNotSupportedWithoutLogLine)
{
    const dev_hdl Handle = handleOf(Dev.get());
    double Value = 3.25;
    VxlTest::LogCapture Log({"CApiLogger"});
    EXPECT_EQ(-95, VXB_GetDeviceProperty(Handle, 7, &Value));
    EXPECT_EQ("Device property 7 not supported by the device D1.", lastErrorText());
    EXPECT_EQ(3.25, Value);
    EXPECT_EQ(-95, VXB_SetDeviceProperty(Handle, 8, 1.0));
    EXPECT_EQ("Device property 8 not supported by the device D1.", lastErrorText());
    EXPECT_TRUE(Log.records("CApiLogger").empty());
    EXPECT_EQ(-22, VXB_GetDeviceProperty(Handle, 7, nullptr));
}

// The valve's IValve and IDeviceInterface addresses differ, as the assertion shows. The handle
// taken through the valve view must still resolve to the device.
TEST_F(BusDevices, ValveThatIsADeviceServesByItsValveHandle)
{
    FakeValveDevice Valve("V9");
    const dev_hdl ValveHandle = handleOf(static_cast<Vxl::IValve*>(&Valve));
    ASSERT_NE(ValveHandle, handleOf(static_cast<Vxl::IDeviceInterface*>(&Valve)));
    EXPECT_EQ("V9", deviceName(ValveHandle));
}

// The device behind an I/O device object, reached through device(), is accepted as a handle.
TEST_F(BusDevices, DeviceOfAnIoDeviceIsAccepted)
{
    FakeAnalogInDevice Inputs("AIx");
    EXPECT_EQ("AIx", deviceName(handleOf(Inputs.device())));
}

class BusEvents : public BusDevices {};

// An empty queue gives -11 and leaves every output and the last error untouched, as the distinct
// preset values show.
TEST_F(BusEvents, EmptyQueueLeavesTheOutputsAlone)
{
    VXB_SetLastErrorString("kept");
    long Id = 11, D1 = 12, D2 = 13, D3 = 14;
    dev_hdl Sender = 15;
    char Text[8] = "abc";
    EXPECT_EQ(-11, VXB_ReadEvent(&Id, &D1, &D2, &D3));
    EXPECT_EQ(-11, VXB_ReadEventEx(&Id, &Sender, &D1, &D2, Text, sizeof(Text)));
    EXPECT_EQ(11, Id);
    EXPECT_EQ(12, D1);
    EXPECT_EQ(13, D2);
    EXPECT_EQ(14, D3);
    EXPECT_EQ(15, Sender);
    EXPECT_STREQ("abc", Text);
    EXPECT_EQ("kept", lastErrorText());
}

// Each case gives an event type byte, the id expected from VXB_ReadEventEx and whether the sender
// handle is filled in. Type 0x25 comes out as id 5, so the id is not simply the full type byte.
// D2, preset to 9, is always zeroed, and the text is copied back whole.
TEST_F(BusEvents, SenderHandleOnlyForStateEmergencyAndGuardEvents)
{
    struct Case {
        uint8_t Type;
        long Id;
        bool WithSender;
    };
    const Case Cases[] = {{1, 1, true}, {2, 2, false}, {3, 3, false}, {4, 4, false}, {0x25, 5, true}, {6, 6, true}};
    for (const auto& C : Cases) {
        SCOPED_TRACE(int(C.Type));
        queueEvent(Dev.get(), C.Type, 0xFFFFFFFFu, "event");
        long Id = 0, D1 = 0, D2 = 9;
        dev_hdl Sender = 9;
        char Text[16];
        ASSERT_EQ(0, VXB_ReadEventEx(&Id, &Sender, &D1, &D2, Text, sizeof(Text)));
        EXPECT_EQ(C.Id, Id);
        EXPECT_EQ(C.WithSender ? handleOf(Dev.get()) : 0, Sender);
        EXPECT_EQ(0xFFFFFFFFl, D1); // zero-extended
        EXPECT_EQ(0, D2);
        EXPECT_STREQ("event", Text);
    }
}

// A sender that is only an INamedObject, and a null sender, both give handle 0. Events are read in
// queue order, so the second read returns the guard event, which reports id 6.
TEST_F(BusEvents, SenderThatIsNoDeviceGivesHandleZero)
{
    struct Named : Vxl::INamedObject {
        const std::string& getName() const override { return Name; }
        std::string Name = "n";
    } NotADevice;
    queueEvent(&NotADevice, CEvent::DEVICE_EMERGENCY, 1, "e");
    queueEvent(static_cast<Vxl::INamedObject*>(nullptr), CEvent::DEVICE_GUARD, 2, "g");
    long Id, D1, D2;
    dev_hdl Sender = 9;
    ASSERT_EQ(0, VXB_ReadEventEx(&Id, &Sender, &D1, &D2, nullptr, 0));
    EXPECT_EQ(0, Sender);
    Sender = 9;
    ASSERT_EQ(0, VXB_ReadEventEx(&Id, &Sender, &D1, &D2, nullptr, 0));
    EXPECT_EQ(0, Sender);
    EXPECT_EQ(6, Id);
}

// A device's events wait in the queue while the device is destroyed; they are
// read afterwards with the name and texts of when they were made.
TEST_F(BusEvents, QueuedEventsOutliveTheirDevice)
{
    auto Gone = std::make_unique<FakeDevice>("Gone");
    const dev_hdl GoneHandle = handleOf(Gone.get());
    const std::vector<std::shared_ptr<CEvent>> Events = {
        std::make_shared<Vxl::CEmergencyEvent>(Gone.get(), 0x8130, ""),
        std::make_shared<Vxl::CANopen::CCommStateEvent>(Gone.get(), 2),
        std::make_shared<Vxl::CANopen::CDeviceGuardingEvent>(Gone.get(), 0),
    };
    // Each event is built and signalled while Gone still exists. Its text is fixed at that moment,
    // so destroying the device afterwards cannot change it.
    for (std::shared_ptr<CEvent> Event : Events) {
        Vxl::CEnvironment::getInstance()->signalEvent(Event);
    }
    Gone.reset();

    // The texts are expected in signalling order. Code 0x8130 is printed in hex and as 33072 in
    // decimal, comm state value 2 reads "operational", and guarding value 0 reads "node guarding
    // error occurred".
    const char* const Texts[] = {
        "Device emergency event emitted from Gone with emergency error code 0x8130 (33072d) - error 33072",
        "Communication state event emitted from Gone with event value operational",
        "Device monitoring of Gone has triggered the following event: node guarding error occurred"};
    for (const char* Expected : Texts) {
        long Id = 0, D1 = 0, D2 = 0;
        dev_hdl Sender = 0;
        char Text[128];
        ASSERT_EQ(0, VXB_ReadEventEx(&Id, &Sender, &D1, &D2, Text, sizeof(Text))) << lastErrorText();
        EXPECT_STREQ(Expected, Text);
        // The sender still comes back as the old handle value even though the device has been
        // destroyed.
        EXPECT_EQ(GoneHandle, Sender);
    }
}

// VXB_ReadEvent reports DATA_LINK_LAYER as id 2, puts the event's data 42 in D1 and zeroes D2 and
// D3, which were preset to 5.
TEST_F(BusEvents, ReadEventZeroesTheExtraData)
{
    queueEvent(Dev.get(), CEvent::DATA_LINK_LAYER, 42, "x");
    long Id = 0, D1 = 0, D2 = 5, D3 = 5;
    ASSERT_EQ(0, VXB_ReadEvent(&Id, &D1, &D2, &D3));
    EXPECT_EQ(2, Id);
    EXPECT_EQ(42, D1);
    EXPECT_EQ(0, D2);
    EXPECT_EQ(0, D3);
}

// Each refused call leaves the event queued: a null id or sender, a text size of -1, and a null D2
// for VXB_ReadEvent. The later successful read still gets the ERR event (id 4, data 1), and after
// it the queue is empty (-11).
TEST_F(BusEvents, NullOutputsTakeNoEvent)
{
    queueEvent(Dev.get(), CEvent::ERR, 1, "first");
    long Id = 0, D1 = 0, D2 = 0, D3 = 0;
    dev_hdl Sender = 0;
    char Text[8];
    EXPECT_EQ(-22, VXB_ReadEventEx(nullptr, &Sender, &D1, &D2, Text, sizeof(Text)));
    EXPECT_EQ(-22, VXB_ReadEventEx(&Id, nullptr, &D1, &D2, Text, sizeof(Text)));
    EXPECT_EQ(-22, VXB_ReadEventEx(&Id, &Sender, &D1, &D2, Text, -1));
    EXPECT_EQ(-22, VXB_ReadEvent(&Id, &D1, nullptr, &D3));
    // A null text buffer is allowed: the event is taken and the rest filled.
    ASSERT_EQ(0, VXB_ReadEventEx(&Id, &Sender, &D1, &D2, nullptr, 0));
    EXPECT_EQ(4, Id);
    EXPECT_EQ(1, D1);
    EXPECT_EQ(-11, VXB_ReadEvent(&Id, &D1, &D2, &D3));
}

// A 300-character text sent into a buffer of size 256 arrives as 255 characters plus a zero. The
// '#' placed one byte past the given size shows that nothing is written beyond it.
TEST_F(BusEvents, LongTextIsCutToEndWithAZeroInsideTheBuffer)
{
    queueEvent(Dev.get(), CEvent::DEVICE_EMERGENCY, 1, std::string(300, 'e'));
    long Id, D1, D2;
    dev_hdl Sender;
    char Text[257];
    Text[256] = '#';
    ASSERT_EQ(0, VXB_ReadEventEx(&Id, &Sender, &D1, &D2, Text, 256));
    EXPECT_EQ(std::string(255, 'e'), std::string(Text));
    EXPECT_EQ('#', Text[256]);
}

// This test uses no fixture and no devices. MakeTime and SplitTime round-trip 2024-03-15 12:30:45,
// and each traces its fields on CApiLogger. TimeToStr with size 0 writes nothing, and with room
// enough it gives the date, the time and ".000" milliseconds.
TEST(BusTime, MakeAndSplitAreInverse)
{
    unsigned long Time = 0;
    VxlTest::LogCapture Log({"CApiLogger"});
    ASSERT_EQ(0, VXB_MakeTime(2024, 3, 15, 12, 30, 45, &Time));
    EXPECT_TRUE(Log.contains("CApiLogger", log4cplus::TRACE_LOG_LEVEL, "VXB_MakeTime Y 2024 M 3D 15 H 12 m 30 s 45"));
    unsigned short Year = 0, Day = 0;
    unsigned char Month = 0, Hour = 0, Minute = 0, Second = 0;
    ASSERT_EQ(0, VXB_SplitTime(Time, &Year, &Month, &Day, &Hour, &Minute, &Second));
    EXPECT_EQ(2024, Year);
    EXPECT_EQ(3, Month);
    EXPECT_EQ(15, Day);
    EXPECT_EQ(12, Hour);
    EXPECT_EQ(30, Minute);
    EXPECT_EQ(45, Second);
    EXPECT_TRUE(Log.contains("CApiLogger", log4cplus::TRACE_LOG_LEVEL, "Results 2024 M 3D 15 H 12 m 30 s 45"));

    char Text[32];
    std::memset(Text, '#', sizeof(Text));
    EXPECT_EQ(0, VXB_TimeToStr(Time, Text, 0));
    EXPECT_EQ('#', Text[0]);
    EXPECT_EQ(0, VXB_TimeToStr(Time, Text, sizeof(Text)));
    EXPECT_STREQ("2024-03-15 12:30:45.000", Text);
}

// The result is compared with std::time, so it counts seconds on the same epoch. The 2-second
// tolerance allows for a second boundary between the two reads.
TEST(BusTime, CurrentTimeIsNow)
{
    unsigned long Time = 0;
    ASSERT_EQ(0, VXB_GetCurrentTime(&Time));
    const long Diff = static_cast<long>(Time) - static_cast<long>(std::time(nullptr));
    EXPECT_LE(std::labs(Diff), 2);
    EXPECT_EQ(-22, VXB_GetCurrentTime(nullptr));
}

// ULONG_MAX, LONG_MAX and 2^62 are refused by both SplitTime and TimeToStr, which leave Year and
// Text as they were. Month 13 and February 30 are refused (2024 is a leap year, but 30 is still
// too many), and Time keeps its 5.
TEST(BusTime, UnrepresentableTimesAndFieldsAreRefused)
{
    unsigned short Year = 1, Day = 1;
    unsigned char Month = 1, Hour = 1, Minute = 1, Second = 1;
    char Text[32] = "kept";
    for (unsigned long Time : {ULONG_MAX, static_cast<unsigned long>(LONG_MAX), 1ul << 62}) {
        EXPECT_EQ(-22, VXB_SplitTime(Time, &Year, &Month, &Day, &Hour, &Minute, &Second));
        EXPECT_EQ(-22, VXB_TimeToStr(Time, Text, sizeof(Text)));
    }
    EXPECT_EQ(1, Year);
    EXPECT_STREQ("kept", Text);
    EXPECT_EQ(-22, VXB_SplitTime(0, nullptr, &Month, &Day, &Hour, &Minute, &Second));

    unsigned long Time = 5;
    EXPECT_EQ(-22, VXB_MakeTime(2024, 13, 1, 0, 0, 0, &Time));
    EXPECT_EQ(-22, VXB_MakeTime(2024, 2, 30, 0, 0, 0, &Time));
    EXPECT_EQ(5u, Time);
    EXPECT_EQ(-22, VXB_MakeTime(2024, 1, 1, 0, 0, 0, nullptr));
}

} // namespace
