// The position-marker functions of the motion-control C API on EPOS and
// EPOS4 axes over their drive doubles on a simulated CAN network: what
// reaches the drive's capture objects (0x2074) and what comes back.
#include "MotionApiTestDoubles.h"

#include <driver/canopen/tests/EposAxisFixture.h>

#include <common/Exceptions.h>
#include <driver/canopen/Axis/Epos4Axis.h>
#include <driver/canopen/Axis/EposAxis.h>
#include <driver/canopen/Axis/EposAxisPositionMarker.h>
#include <driver/sim/Axis/SimAxis.h>

#include <opalio/driver/ds402/Epos4Drive.h>
#include <opalio/driver/ds402/EposDrive.h>

#include <testsupport/LogCapture.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace MotionApiTest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

const char* const NotEpos = "Axis handle is not a EPOS axis.";

typedef std::vector<std::string> Strings;

// The axis' handle as the look-up gives it.
dev_hdl handleOf(const char* Name)
{
    dev_hdl Handle = 0;
    EXPECT_EQ(0, VXA_LookupAxisByName(Name, &Handle)) << Name;
    return Handle;
}

// Each test starts with the last-error text "sentinel" and captures
// "CApiLogger".
template <class TProxy, KelvoTest::ScriptedEposDrive::Generation Gen>
class MarkerFixture : public AxisTest::EposAxisFixture<TProxy, Gen> {
protected:
    void SetUp() override
    {
        AxisTest::EposAxisFixture<TProxy, Gen>::SetUp();
        VXB_SetLastErrorString("sentinel");
    }
    // The texts of the lines on "CApiLogger", all at error level.
    Strings errorTexts()
    {
        Strings Texts;
        for (const VxlTest::LogRecord& Record : Log.records("CApiLogger")) {
            EXPECT_EQ(log4cplus::ERROR_LOG_LEVEL, Record.level);
            Texts.push_back(Record.text);
        }
        return Texts;
    }

    VxlTest::LogCapture Log{{"CApiLogger"}};
};

// An EPOS axis "E" whose drive captured 1000, 2000 and 3000 (0x2074:1, 5
// and 6), its positions in device units.
class EposMarker : public MarkerFixture<Kelvo::Epos::CEposDrive, KelvoTest::ScriptedEposDrive::Epos> {
protected:
    void SetUp() override
    {
        MarkerFixture::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        Epos = &make<Vxl::CEposAxis>(AxisTest::unitKeys(), "E");
        Drive.setCapturedPosition(1, 1000);
        Drive.setCapturedPosition(5, 2000);
        Drive.setCapturedPosition(6, 3000);
        E = handleOf("E");
        ASSERT_EQ(0, VXA_SetDefaultPosUnit(E, 0, Vxl::SiUnits::DEVICE));
    }

    Vxl::CEposAxis* Epos = nullptr;
    dev_hdl E = 0;
};

class Epos4Marker : public MarkerFixture<Kelvo::Epos4::CEpos4Drive, KelvoTest::ScriptedEposDrive::Epos4> {};

TEST_F(EposMarker, SupportIsAKindTestAlone)
{
    const size_t Mark = Wire.mark();
    EXPECT_EQ(1, VXA_IsPosMarkerSupported(E));
    EXPECT_EQ(0, VXA_IsPosMarkerSupported(0));
    EXPECT_EQ(Mark, Wire.mark()) << "no drive access";
    EXPECT_THAT(errorTexts(), IsEmpty());
    EXPECT_EQ("sentinel", lastErrorText());
}

TEST_F(EposMarker, CapturedPositionsWithinTheHistoryOnly)
{
    double Position = 0;
    ASSERT_EQ(0, VXA_ReadCapturedPosition(E, 0, &Position)) << lastErrorText();
    EXPECT_EQ(1000.0, Position);
    ASSERT_EQ(0, VXA_ReadCapturedPosition(E, 1, &Position));
    EXPECT_EQ(2000.0, Position);
    ASSERT_EQ(0, VXA_ReadCapturedPosition(E, 2, &Position));
    EXPECT_EQ(3000.0, Position);
    EXPECT_THAT(errorTexts(), IsEmpty());

    // Refused as the marker refuses an index beyond its history; 256 and
    // 65535 do not wrap to an entry, and no request goes out.
    const std::string Refusal =
        errorOf<Vxl::CDeviceAccessException>([&] { Epos->positionMarker()->readCapturedPosition(3); });
    EXPECT_EQ(Vxl::CDeviceAccessException(-513).what(), Refusal);
    for (unsigned short Index : {3, 256, 65535}) {
        SCOPED_TRACE(Index);
        Log.clear();
        VXB_SetLastErrorString("sentinel");
        Position = 5;
        const size_t Mark = Wire.mark();
        EXPECT_EQ(-513, VXA_ReadCapturedPosition(E, Index, &Position));
        EXPECT_EQ(Mark, Wire.mark());
        EXPECT_EQ(5, Position);
        EXPECT_EQ(Refusal, lastErrorText());
        EXPECT_THAT(errorTexts(), ElementsAre(Refusal));
    }
}

TEST_F(EposMarker, CounterEdgeTypeAndModeReachTheCaptureObjects)
{
    Drive.setMarkerCounter(40000);
    size_t Mark = Wire.mark();
    unsigned short Value = 0;
    ASSERT_EQ(0, VXA_ReadPosMarkerCounter(E, &Value)) << lastErrorText();
    EXPECT_EQ(40000, Value);
    Wire.settled();
    EXPECT_THAT(Wire.requestsSince(Mark), ElementsAre("40 74 20 04 00 00 00 00"));

    // Cleared by a 2-byte 0 in the counter.
    Mark = Wire.mark();
    ASSERT_EQ(0, VXA_ClearCapturedPositions(E)) << lastErrorText();
    Wire.settled();
    EXPECT_THAT(Wire.requestsSince(Mark), ElementsAre("2B 74 20 04 00 00 00 00"));
    EXPECT_THAT(writes(), ElementsAre("2074:4=0"));

    // Edge type and mode pass unchecked; the drive keeps 8 bits, read back
    // widened without a sign.
    Mark = Wire.mark();
    EXPECT_EQ(0, VXA_WritePosMarkerEdgeType(E, 3));
    EXPECT_EQ(0, VXA_WritePosMarkerMode(E, 200));
    Wire.settled();
    EXPECT_THAT(Wire.requestsSince(Mark), ElementsAre("2F 74 20 02 03 00 00 00", "2F 74 20 03 C8 00 00 00"));
    ASSERT_EQ(0, VXA_ReadPosMarkerEdgeType(E, &Value));
    EXPECT_EQ(3, Value);
    ASSERT_EQ(0, VXA_ReadPosMarkerMode(E, &Value));
    EXPECT_EQ(200, Value);
    EXPECT_THAT(errorTexts(), IsEmpty());
    EXPECT_EQ("sentinel", lastErrorText());

    // The drive's refusal is the result, with the marker's text.
    Drive.refuseNextWrite(0x2074, 2, 0x06090030);
    long Code = 0;
    std::string Text;
    try {
        Epos->positionMarker()->writeEdgeType(Vxl::IPositionMarker::EDGE_FALLING);
        ADD_FAILURE() << "the drive took the edge type";
    } catch (const Vxl::CDeviceAccessException& e) {
        Code = e.getErrorCode();
        Text = e.what();
    }
    ASSERT_GT(Code, 0);
    Drive.refuseNextWrite(0x2074, 2, 0x06090030);
    EXPECT_EQ(-Code, VXA_WritePosMarkerEdgeType(E, 3));
    EXPECT_EQ(Text, lastErrorText());
    EXPECT_THAT(errorTexts(), ElementsAre(Text));

    // A refused read leaves the output as it was.
    Drive.refuseReads(0x2074, 3, 0x06020000);
    Value = 9;
    EXPECT_GT(0, VXA_ReadPosMarkerMode(E, &Value));
    EXPECT_EQ(9, Value);
    Drive.refuseReads(0x2074, 3, 0);
}

// The drive keeps edge type and mode in one byte each: a value beyond it is
// refused as out of range, not cut to its low byte, and nothing is sent.
TEST_F(EposMarker, EdgeTypeAndModeBeyondTheDrivesByteAreRefused)
{
    for (unsigned short Value : {256, 257, 65535}) {
        SCOPED_TRACE(Value);
        const size_t Mark = Wire.mark();
        EXPECT_EQ(-513, VXA_WritePosMarkerEdgeType(E, Value));
        EXPECT_EQ(0u, lastErrorText().rfind("Value out of device range.", 0)) << lastErrorText();
        EXPECT_EQ(-513, VXA_WritePosMarkerMode(E, Value));
        EXPECT_EQ(Mark, Wire.mark()) << "nothing sent";
    }
    const size_t Mark = Wire.mark();
    EXPECT_EQ(0, VXA_WritePosMarkerMode(E, 255)) << lastErrorText();
    Wire.settled();
    EXPECT_THAT(Wire.requestsSince(Mark), ElementsAre("2F 74 20 03 FF 00 00 00"));
}

TEST_F(EposMarker, HistorySizeNeedsNoBus)
{
    Wire.Net.bus(0).close();
    const size_t Mark = Wire.mark();
    EXPECT_EQ(3, VXA_GetPositionHistorySize(E));
    EXPECT_EQ(Mark, Wire.mark());
    EXPECT_THAT(errorTexts(), IsEmpty());
    EXPECT_EQ("sentinel", lastErrorText());
}

// Neither the EPOS4 axis nor the simulated axis has a marker: every marker
// function refuses them alike, and nothing reaches the drive.
TEST_F(Epos4Marker, Epos4AndSimulatedAxesHaveNoMarker)
{
    make<Vxl::CEpos4Axis>(AxisTest::unitKeys(), "E4");
    Vxl::CSimAxis Simulated("S");
    for (const char* Name : {"E4", "S"}) {
        SCOPED_TRACE(Name);
        const dev_hdl Handle = handleOf(Name);
        ASSERT_NE(0, Handle);
        const size_t Mark = Wire.mark();
        EXPECT_EQ(0, VXA_IsPosMarkerSupported(Handle));
        EXPECT_THAT(errorTexts(), IsEmpty());

        OutputBuffer Out;
        EXPECT_THAT(markerFunctionResults(Handle, Out), ::testing::Each(-22));
        EXPECT_TRUE(Out.untouched());
        EXPECT_EQ(Strings(8, NotEpos), errorTexts());
        EXPECT_EQ(Mark, Wire.mark());
        EXPECT_EQ("sentinel", lastErrorText());
        Log.clear();
    }
}

} // namespace
