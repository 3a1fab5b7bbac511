// The valve C API on test valves on the real valve name server.
#include "CApiTestDoubles.h"

#include <c_api/vorlixCAN_Bus_API.h>
#include <c_api/vorlixCAN_Valve_API.h>

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <cstring>

using namespace CApiTest;

namespace {

// Copies the last-error text into a 512-byte buffer and bounds the string length with strnlen, so
// even an unterminated buffer gives at most 512 characters.
std::string lastErrorText()
{
    char Buffer[512];
    VXB_GetExtendedLastErrorString(Buffer, sizeof(Buffer));
    return std::string(Buffer, strnlen(Buffer, sizeof(Buffer)));
}

class Valves : public ::testing::Test {
protected:
    // A marker text lets each test check whether a call changed the last-error text.
    void SetUp() override { VXB_SetLastErrorString("untouched"); }

    // The API's handle for V1 is the one of its IValve view; the same object seen as
    // IDeviceInterface gives a different handle, which UnknownHandlesAreRefusedSilently expects to
    // be refused.
    dev_hdl valve() { return handleOf(static_cast<Vxl::IValve*>(&V1)); }

    FakeValveDevice V1{"V1"};
};

TEST_F(Valves, LookUps)
{
    EXPECT_EQ(1, VXV_GetNoOfValves());
    dev_hdl Handle = 7;
    EXPECT_EQ(0, VXV_GetValveHandle(0, &Handle));
    EXPECT_EQ(valve(), Handle);
    EXPECT_EQ(0, VXV_LookupValveByName("V1", &Handle));
    EXPECT_EQ(valve(), Handle);

    VxlTest::LogCapture Log({"CApiLogger"});
    // With one valve, index 1 is out of range: -513, the handle is zeroed and an error is logged.
    EXPECT_EQ(-513, VXV_GetValveHandle(1, &Handle));
    EXPECT_EQ(0, Handle);
    EXPECT_TRUE(Log.contains("CApiLogger", log4cplus::ERROR_LOG_LEVEL, "Invalid valve index 1 (max. index: 1)"));
    Handle = 7;
    // An unknown name gives -19 and zeroes the handle but leaves the last-error text as it was.
    EXPECT_EQ(-19, VXV_LookupValveByName("nope", &Handle));
    EXPECT_EQ(0, Handle);
    EXPECT_EQ("untouched", lastErrorText());
    EXPECT_EQ(-515, VXV_LookupValveByName(nullptr, &Handle));
}

TEST_F(Valves, PositionsAndSpecialValues)
{
    EXPECT_EQ(3, VXV_NumberOfValvePositions(valve()));
    // A fresh fake valve answers -2 (not initialised); POS_UNKNOWN comes back as -1.
    EXPECT_EQ(-2, VXV_ActualValvePosition(valve()));
    V1.Actual = Vxl::IValve::POS_UNKNOWN;
    EXPECT_EQ(-1, VXV_ActualValvePosition(valve()));
    for (int Position = 0; Position < 3; ++Position) {
        EXPECT_EQ(0, VXV_SwitchValveToPosition(valve(), Position));
        EXPECT_EQ(Position, VXV_ActualValvePosition(valve()));
    }
    EXPECT_EQ("untouched", lastErrorText());
}

TEST_F(Valves, RangeErrorOfTheValve)
{
    // Positions 3 and -1 lie outside 0..2, so each gives -513 and sets the last-error text; the
    // position then stays at its initial -2.
    for (int Position : {3, -1}) {
        EXPECT_EQ(-513, VXV_SwitchValveToPosition(valve(), Position));
        EXPECT_NE("untouched", lastErrorText());
    }
    EXPECT_EQ(-2, VXV_ActualValvePosition(valve()));
}

TEST_F(Valves, UnknownHandlesAreRefusedSilently)
{
    int Local = 0;
    VxlTest::LogCapture Log({"CApiLogger"});
    // Zero, an arbitrary number, a pointer to a non-valve and V1 seen through another interface
    // all give -22 with no log record and no change to the last-error text.
    for (dev_hdl Handle : {dev_hdl(0), dev_hdl(1234), handleOf(&Local),
                           handleOf(static_cast<Vxl::IDeviceInterface*>(&V1))}) {
        EXPECT_EQ(-22, VXV_NumberOfValvePositions(Handle));
        EXPECT_EQ(-22, VXV_ActualValvePosition(Handle));
        EXPECT_EQ(-22, VXV_SwitchValveToPosition(Handle, 0));
    }
    EXPECT_TRUE(Log.records("CApiLogger").empty());
    EXPECT_EQ("untouched", lastErrorText());
}

} // namespace
