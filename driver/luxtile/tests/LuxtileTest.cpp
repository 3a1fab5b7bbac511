// LED-array functions against the scripted device.
#include <driver/luxtile/luxtile_api.h>

#include <ScriptedDevice.h>

#include <dwen/dwen_dev.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using SerialTest::ScriptedDevice;
using Strings = std::vector<std::string>;

namespace {

// Abort code the scripted device answers with. In these tests the library reports it as status
// -1036.
constexpr uint32_t NOT_EXIST = 0x06020000;

class LuxtileTest : public ::testing::Test {
protected:
    // The device type and software version are seeded so the read in LXT_Open succeeds. The open
    // traffic is saved and the log cleared, so each test sees only its own accesses.
    void SetUp() override
    {
        Dev.set(0x1000, 0, 0x00020191);
        Dev.set(0x100A, 0, 0x80000102);
        ASSERT_EQ(0, LXT_Open(Dev.portName().c_str(), &Handle));
        ASSERT_NE(nullptr, Handle);
        OpenTrace = Dev.trace();
        Dev.clearLog();
    }
    void TearDown() override
    {
        // A test that closes the handle itself sets it to null, so it is not closed twice.
        if (Handle != nullptr) {
            EXPECT_EQ(0, LXT_Close(Handle));
        }
    }

    ScriptedDevice Dev;
    lxt_hdl Handle = nullptr;
    Strings OpenTrace;
};

} // namespace

TEST_F(LuxtileTest, OpenProbesTheDeviceAndFailuresLeaveTheHandle)
{
    const TLuxtile* Record = static_cast<const TLuxtile*>(Handle);
    EXPECT_EQ(1, Record->Device.NodeId);
    EXPECT_EQ(DWEN_SERIAL_PROTOCOL_V1, Record->Device.SerProtocolVersion);
    ASSERT_NE(nullptr, Record->Device.pBus);
    EXPECT_EQ(38400u, Record->Device.pBus->SerChannel.BaudRate);

    EXPECT_EQ((Strings{"r1000/0"}), OpenTrace);

    // A recognisable non-null value shows that failed opens leave the caller's handle unchanged.
    lxt_hdl Unchanged = reinterpret_cast<lxt_hdl>(0x1234);
    const long r = LXT_Open("/nonexistent", &Unchanged);
    EXPECT_LT(r, 0);
    EXPECT_EQ(reinterpret_cast<lxt_hdl>(0x1234), Unchanged);

    // A device without a device type refuses the probe; the line is free
    // again afterwards.
    ASSERT_EQ(0, LXT_Close(Handle));
    Handle = nullptr;
    // The device-type read is now refused, so LXT_Open fails after the port was already opened.
    Dev.abortOn(0x1000, 0, NOT_EXIST);
    EXPECT_EQ(-1036, LXT_Open(Dev.portName().c_str(), &Unchanged));
    EXPECT_EQ(reinterpret_cast<lxt_hdl>(0x1234), Unchanged);
    Dev.clearLog();
    // A second open can use the port again, and the trace shows a single refused probe read.
    EXPECT_EQ(-1036, LXT_Open(Dev.portName().c_str(), &Unchanged));
    EXPECT_EQ((Strings{"r1000/0!"}), Dev.trace());

    EXPECT_EQ(-22, LXT_Open(nullptr, &Unchanged));
    EXPECT_EQ(-22, LXT_Open(Dev.portName().c_str(), nullptr));
    EXPECT_EQ(reinterpret_cast<lxt_hdl>(0x1234), Unchanged);
}

TEST_F(LuxtileTest, FlashSequence)
{
    EXPECT_EQ(0, LXT_WriteFlashSequenceEntry(Handle, 7, 100, 100));
    EXPECT_EQ(0x00640064u, Dev.get(0x2004, 8));
    EXPECT_EQ(0, LXT_WriteFlashSequenceEntry(Handle, 0, 0, 0xFFFF));
    EXPECT_EQ(0x0000FFFFu, Dev.get(0x2004, 1));
    // The index is checked before the order, so both calls give -513.
    EXPECT_EQ(-513, LXT_WriteFlashSequenceEntry(Handle, 8, 100, 100));
    EXPECT_EQ(-513, LXT_WriteFlashSequenceEntry(Handle, 8, 200, 100));
    // A valid index with off time 100 shorter than on time 200 is refused with -22.
    EXPECT_EQ(-22, LXT_WriteFlashSequenceEntry(Handle, 7, 200, 100));
    // The trace prints values as signed decimals, and rejected calls send nothing.
    EXPECT_EQ((Strings{"w2004/8=6553700", "w2004/1=65535"}), Dev.trace());

    Dev.set(0x2004, 3, 0x00C80190);
    uint16_t On = 0;
    uint16_t Off = 0;
    EXPECT_EQ(0, LXT_ReadFlashSequenceEntry(Handle, 2, &On, &Off));
    EXPECT_EQ(200, On);
    EXPECT_EQ(400, Off);
    EXPECT_EQ(-513, LXT_ReadFlashSequenceEntry(Handle, 8, &On, &Off));
    EXPECT_EQ(-22, LXT_ReadFlashSequenceEntry(Handle, 2, nullptr, &Off));
    On = 1;
    Off = 2;
    // Entry 6 (subindex 7) was never set on the scripted device, so the read is refused and On and
    // Off keep 1 and 2.
    EXPECT_EQ(-1036, LXT_ReadFlashSequenceEntry(Handle, 6, &On, &Off));
    EXPECT_EQ(1, On);
    EXPECT_EQ(2, Off);

    Dev.clearLog();
    EXPECT_EQ(0, LXT_ExecFlashSequence(Handle));
    EXPECT_EQ((Strings{"w2005/0=1"}), Dev.trace());
}

TEST_F(LuxtileTest, Brightness)
{
    EXPECT_EQ(0, LXT_WriteGroupBrightness(Handle, 0x0FFF, 50));
    EXPECT_EQ(0x0FFF0032u, Dev.get(0x6412, 0));
    // All sixteen mask bits are accepted.
    EXPECT_EQ(0, LXT_WriteGroupBrightness(Handle, 0xFFFF, 100));
    EXPECT_EQ(0xFFFF0064u, Dev.get(0x6412, 0));
    EXPECT_EQ(-513, LXT_WriteGroupBrightness(Handle, 0x0FFF, 101));
    EXPECT_EQ(-513, LXT_WriteGroupBrightness(Handle, 0, 255));
    EXPECT_EQ(0, LXT_WriteBrightness(Handle, 11, 100));
    EXPECT_EQ(0, LXT_WriteBrightness(Handle, 0, 0));
    EXPECT_EQ(-513, LXT_WriteBrightness(Handle, 12, 100));
    EXPECT_EQ(-513, LXT_WriteBrightness(Handle, 0, 101));
    // 0xFFFF0064 shows as -65436 in the signed trace. Channel 11 goes to subindex 12 and channel 0
    // to subindex 1.
    EXPECT_EQ((Strings{"w6412/0=268369970", "w6412/0=-65436", "w6411/12=100", "w6411/1=0"}), Dev.trace());

    EXPECT_EQ(100, LXT_ReadBrightness(Handle, 11));
    EXPECT_EQ(-513, LXT_ReadBrightness(Handle, 12));
    // Channel 5 was never written, so its subindex 6 is refused by the scripted device.
    EXPECT_EQ(-1036, LXT_ReadBrightness(Handle, 5));
}

TEST_F(LuxtileTest, SettingsAndReadings)
{
    EXPECT_EQ(0, LXT_WriteEnable(Handle, 5));
    EXPECT_EQ(0, LXT_WriteEnable(Handle, 0));
    EXPECT_EQ(0, LXT_StoreParameters(Handle));
    EXPECT_EQ(0, LXT_WriteStandbyTimer(Handle, 0xFFFFFFFF));
    EXPECT_EQ(0, LXT_WriteDigOutPolarity(Handle, 0xA5));
    // Enable 5 is written as 1, and 0xFFFFFFFF appears as -1 in the trace.
    EXPECT_EQ((Strings{"w2006/0=1", "w2006/0=0", "w1010/1=1702257011", "w2003/0=-1", "w6202/1=165"}), Dev.trace());
    EXPECT_EQ(0x65766173u, Dev.get(0x1010, 1));

    // Values come back as non-negative numbers, failures as their status.
    EXPECT_EQ(0xFFFFFFFFL, LXT_ReadStandbyTimer(Handle));
    EXPECT_EQ(0xA5, LXT_ReadDigOutPolarity(Handle));
    EXPECT_EQ(0x00020191, LXT_ReadDevType(Handle));
    EXPECT_EQ(0x80000102L, LXT_ReadManufSwVersion(Handle));
    // The abort affects both reads and writes of that object.
    Dev.abortOn(0x2003, 0, NOT_EXIST);
    EXPECT_EQ(-1036, LXT_ReadStandbyTimer(Handle));
    EXPECT_EQ(-1036, LXT_WriteStandbyTimer(Handle, 1));

    EXPECT_STREQ(DwenErrorToString(-1036), LXT_ErrorToString(-1036));
    EXPECT_STREQ(DwenErrorToString(-22), LXT_ErrorToString(-22));
}

TEST_F(LuxtileTest, NullHandlesAreRefused)
{
    uint16_t On = 0;
    uint16_t Off = 0;
    // Each call also has out-of-range arguments, and -22 for every one shows that the null check
    // comes first.
    const long Results[] = {
        LXT_Close(nullptr),
        LXT_ReadDevType(nullptr),
        LXT_ReadManufSwVersion(nullptr),
        LXT_StoreParameters(nullptr),
        LXT_WriteStandbyTimer(nullptr, 1),
        LXT_ReadStandbyTimer(nullptr),
        LXT_WriteFlashSequenceEntry(nullptr, 9, 2, 1),
        LXT_ReadFlashSequenceEntry(nullptr, 0, &On, &Off),
        LXT_ExecFlashSequence(nullptr),
        LXT_WriteDigOutPolarity(nullptr, 1),
        LXT_ReadDigOutPolarity(nullptr),
        LXT_WriteBrightness(nullptr, 12, 101),
        LXT_WriteGroupBrightness(nullptr, 1, 101),
        LXT_ReadBrightness(nullptr, 12),
        LXT_WriteEnable(nullptr, 1),
    };
    for (size_t k = 0; k < sizeof(Results) / sizeof(Results[0]); ++k)
        EXPECT_EQ(-22, Results[k]) << k;
    // No refused call reaches the device.
    EXPECT_TRUE(Dev.trace().empty());
}

// The own codes have texts of their own in the system's table.
TEST(LuxtileErrorTexts, OwnCodes)
{
    // Codes are first checked against the generic unknown text, then three of them against exact
    // texts.
    for (long Code : {-516L, -1602L, -1604L})
        EXPECT_STRNE("Unknown error code", LXT_ErrorToString(Code)) << Code;
    EXPECT_STREQ("Awaited drive state not reached in time", LXT_ErrorToString(-1602));
    EXPECT_STREQ("Drive is in fault or fault reaction state", LXT_ErrorToString(-1604));
    EXPECT_STREQ("Unsupported drive configuration", LXT_ErrorToString(-516));
}
