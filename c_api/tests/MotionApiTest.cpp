// The motion-control C API on test axes and axis systems on the real name
// servers.
#include "MotionApiTestDoubles.h"

#include <c_api/motion/MotionApiSupport.h>

#include <common/Exceptions.h>
#include <driver/canopen/Axis/EposAxis.h>

#include <opalio/device/RemoteDevice.h>
#include <opalio/driver/ds402/EposDrive.h>

#include <testsupport/LogCapture.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

using namespace MotionApiTest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Last-error texts expected when a handle is of the wrong kind or the axis lacks an interface.
const char* const NotAnAxis = "The given device handle is not an axis handle.";
const char* const NotAnAxisSystem = "The given device handle is not an axis system handle.";
const char* const NoHoming = "The axis has no homing interface.";
const char* const NotEpos = "Axis handle is not a EPOS axis.";
// The standard library's message when a std::string is built from a null pointer.
const char* const NullName = "basic_string: construction from null is not valid";
// 4294967295 (2^32 - 1) as a velocity makes the move functions substitute the axis's maximum
// velocity, as the move tests show with 50.
const double MaximumMarker = 4294967295.0;
const double NaN = std::numeric_limits<double>::quiet_NaN();

// Collects the texts logged to "CApiLogger" and checks that each record was logged at error level.
std::vector<std::string> errorTexts(const VxlTest::LogCapture& Log)
{
    std::vector<std::string> Texts;
    for (const VxlTest::LogRecord& Record : Log.records("CApiLogger")) {
        EXPECT_EQ(Record.level, log4cplus::ERROR_LOG_LEVEL);
        Texts.push_back(Record.text);
    }
    return Texts;
}

// Every test starts with the last-error text "sentinel" and captures
// "CApiLogger".
class MotionFrame : public ::testing::Test {
protected:
    void SetUp() override { VXB_SetLastErrorString("sentinel"); }

    // Calls records, in order, every call that the test doubles receive; Log captures "CApiLogger"
    // for the whole test.
    Journal Calls;
    VxlTest::LogCapture Log{{"CApiLogger"}};
};

// Axes X, Y, Z and the system XYZ over them.
class Motion : public MotionFrame {
protected:
    // The axes are declared before XYZ, so they exist while the system holds them; XYZ lists them
    // in the order that gives X, Y and Z indexes 0, 1 and 2.
    TestAxis X{"X", Calls};
    TestAxis Y{"Y", Calls};
    TestAxis Z{"Z", Calls};
    TestAxisSystem XYZ{"XYZ", Calls, {&X, &Y, &Z}};
};

// With no doubles alive, both counts are 0, and lookups return -19 and zero the handle without
// logging or changing the text.
TEST_F(MotionFrame, NothingRegistered)
{
    EXPECT_EQ(0, VXA_AxisCount());
    EXPECT_EQ(0, VXA_GetNoOfAxisSystems());
    dev_hdl Handle = 7;
    EXPECT_EQ(-19, VXA_LookupAxisByName("X", &Handle));
    EXPECT_EQ(0, Handle);
    Handle = 7;
    EXPECT_EQ(-19, VXA_LookupAxisSystemByName("X", &Handle));
    EXPECT_EQ(0, Handle);
    EXPECT_THAT(errorTexts(Log), IsEmpty());
    EXPECT_EQ("sentinel", lastErrorText());
}

TEST_F(MotionFrame, AxisSystemsByIndexAndName)
{
    // The systems are created in the order b, a, c, yet index 0 is "a" and index 2 is "c": indexes
    // follow name order, not creation order.
    TestAxisSystem B("b", Calls), A("a", Calls), C("c", Calls);
    EXPECT_EQ(3, VXA_GetNoOfAxisSystems());
    dev_hdl Handle = 7;
    EXPECT_EQ(0, VXA_GetAxisSystemHandle(0, &Handle));
    EXPECT_EQ(A.handle(), Handle);
    EXPECT_EQ(0, VXA_GetAxisSystemHandle(2, &Handle));
    EXPECT_EQ(C.handle(), Handle);
    EXPECT_EQ(0, VXA_LookupAxisSystemByName("b", &Handle));
    EXPECT_EQ(B.handle(), Handle);
    EXPECT_THAT(errorTexts(Log), IsEmpty());

    // Index 3 among three systems fails with -513, zeroes the handle and is logged at error level.
    EXPECT_EQ(-513, VXA_GetAxisSystemHandle(3, &Handle));
    EXPECT_EQ(0, Handle);
    EXPECT_THAT(errorTexts(Log), ElementsAre("Invalid axis system index 3 (max. index: 3)"));
    Log.clear();
    Handle = 7;
    // Lookup is case-sensitive: "A" does not find "a"; the miss is not logged.
    EXPECT_EQ(-19, VXA_LookupAxisSystemByName("A", &Handle));
    EXPECT_EQ(0, Handle);
    EXPECT_THAT(errorTexts(Log), IsEmpty());
    EXPECT_EQ("sentinel", lastErrorText());

    // Null output pointers are refused with -22 and reach no double.
    EXPECT_EQ(-22, VXA_GetAxisSystemHandle(0, nullptr));
    EXPECT_EQ(-22, VXA_LookupAxisSystemByName("a", nullptr));
    EXPECT_THAT(Calls.Calls, IsEmpty());
}

TEST_F(Motion, NullNamesFailAsAStringFromNull)
{
    using Lookup = long (*)(const char*, dev_hdl*);
    // Both lookups run through the same pointer type; building a std::string from the null name
    // throws, which the ladder turns into -515, logs with the "unexpected exception: " prefix and
    // stores without it.
    for (Lookup Function : {&VXA_LookupAxisByName, &VXA_LookupAxisSystemByName}) {
        VXB_SetLastErrorString("sentinel");
        Log.clear();
        dev_hdl Handle = 7;
        EXPECT_EQ(-515, Function(nullptr, &Handle));
        EXPECT_EQ(0, Handle);
        EXPECT_THAT(errorTexts(Log), ElementsAre(std::string("unexpected exception: ") + NullName));
        EXPECT_EQ(NullName, lastErrorText());
    }
}

TEST_F(Motion, AxesByNameAndBySystem)
{
    EXPECT_EQ(3, VXA_AxisCount());
    dev_hdl Handle = 0;
    ASSERT_EQ(0, VXA_LookupAxisByName("Y", &Handle));
    // The interface's address, not the object's.
    EXPECT_EQ(Y.handle(), Handle);
    // The object's address differs from its handle.
    EXPECT_NE(static_cast<dev_hdl>(reinterpret_cast<uintptr_t>(&Y)), Handle);
    EXPECT_EQ(-19, VXA_LookupAxisByName("y", &Handle));
    EXPECT_EQ(0, Handle);

    EXPECT_EQ(3, VXA_GetAxisSystemAxisNumber(XYZ.handle()));
    Handle = 7;
    // XYZ has three axes, so indexes 3 and 255 fail with -513 and a zeroed handle; unlike the
    // system index above, nothing is logged.
    EXPECT_EQ(-513, VXA_GetAxisHandle(XYZ.handle(), 3, &Handle));
    EXPECT_EQ(0, Handle);
    EXPECT_EQ(-513, VXA_GetAxisHandle(XYZ.handle(), 255, &Handle));
    EXPECT_THAT(errorTexts(Log), IsEmpty());
    EXPECT_EQ("sentinel", lastErrorText());

    ASSERT_EQ(0, VXA_GetAxisHandle(XYZ.handle(), 2, &Handle));
    EXPECT_EQ(Z.handle(), Handle);
    Calls.Calls.clear();
    // A handle taken from a system is a full axis handle: enabling it reaches Z and nothing else.
    EXPECT_EQ(0, VXA_EnableAxis(Handle));
    EXPECT_THAT(Calls.names(), ElementsAre("Z.enable"));
}

TEST_F(Motion, DefaultUnits)
{
    const dev_hdl H = X.handle();
    int Prefix = 0, Numerator = 0, Denominator = 0;
    // Prefix and Numerator are passed in; StoredPrefix is what reading back yields.
    struct PosCase {
        int Prefix, Numerator, StoredPrefix;
    };
    // The prefix reads back as its low 8 bits taken as signed: 300 - 256 gives 44 and 200 - 256
    // gives -56, while -6 stays; the numerator 999 comes back whole.
    for (const PosCase& Case : {PosCase{300, 1, 44}, PosCase{200, 1, -56}, PosCase{-6, 999, -6}}) {
        EXPECT_EQ(0, VXA_SetDefaultPosUnit(H, Case.Prefix, Case.Numerator));
        EXPECT_EQ(0, VXA_GetDefaultPosUnit(H, &Prefix, &Numerator));
        EXPECT_EQ(Case.StoredPrefix, Prefix);
        EXPECT_EQ(Case.Numerator, Numerator);
    }

    EXPECT_EQ(0, VXA_SetDefaultVelUnit(H, -3, 1, 60));
    EXPECT_EQ(0, VXA_GetDefaultVelUnit(H, &Prefix, &Numerator, &Denominator));
    EXPECT_EQ(-3, Prefix);
    EXPECT_EQ(1, Numerator);
    EXPECT_EQ(60, Denominator);
    // Denominators 0 and -1 are refused with -22, and the unit read back below is still -3, 1, 60.
    for (int Bad : {0, -1}) {
        EXPECT_EQ(-22, VXA_SetDefaultVelUnit(H, 3, 16, Bad));
    }
    Prefix = Numerator = Denominator = 0;
    EXPECT_EQ(0, VXA_GetDefaultVelUnit(H, &Prefix, &Numerator, &Denominator));
    EXPECT_EQ(-3, Prefix);
    EXPECT_EQ(1, Numerator);
    EXPECT_EQ(60, Denominator);

    // The position unit's denominator is not reported; null outputs refused.
    EXPECT_EQ(-22, VXA_GetDefaultPosUnit(H, &Prefix, nullptr));
    // A null output refuses the whole read: Prefix keeps -3 from the last successful read.
    EXPECT_EQ(-22, VXA_GetDefaultVelUnit(H, nullptr, &Numerator, &Denominator));
    EXPECT_EQ(-3, Prefix);
    EXPECT_THAT(errorTexts(Log), IsEmpty());
    EXPECT_EQ("sentinel", lastErrorText());
}

TEST_F(Motion, ExceptionLadder)
{
    // The exception a call throws, the code expected back, the text expected in the log and the
    // text expected as the last error.
    struct Case {
        std::function<void()> Throw;
        long Result;
        std::string Logged;
        std::string Text;
    };
    // Built only for the message that the exception class formats for code 5.
    const Vxl::CDeviceAccessException Code5(5);
    const Vxl::COutOfRangeException OutOfRange(0, 7, 5, "Velocity out of range.");
    // Codes 5 and -5 both give -5, code 0 gives -515 with its own text, range exceptions give
    // -513, any other std::exception gives -515 with a prefixed log entry, and a thrown int gives
    // "unknown exception".
    const std::vector<Case> Cases = {
        {[] { throw Vxl::CDeviceAccessException(5); }, -5, Code5.what(), Code5.what()},
        {[] { throw Vxl::CDeviceAccessException(-5); }, -5, Code5.what(), Code5.what()},
        {[] { throw Vxl::CDeviceAccessException(0, "code zero"); }, -515, "code zero", "code zero"},
        {[&] { throw OutOfRange; }, -513, OutOfRange.what(), OutOfRange.what()},
        {[] { throw std::range_error("range"); }, -513, "range", "range"},
        {[] { throw Vxl::CConfigurationException("x"); }, -515, "unexpected exception: x", "x"},
        {[] { throw 42; }, -515, "unknown exception", "unknown exception"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Text);
        Log.clear();
        VXB_SetLastErrorString("sentinel");
        // The script runs for every call the double records; only moveToPos throws here.
        X.Rec.Script = [&](const std::string& Name) {
            if (Name == "X.moveToPos") {
                C.Throw();
            }
        };
        EXPECT_EQ(C.Result, VXA_MoveToPos(X.handle(), 1, 2, 0));
        EXPECT_THAT(errorTexts(Log), ElementsAre(C.Logged));
        EXPECT_EQ(C.Text, lastErrorText());
    }
    // A later success keeps the text and logs nothing.
    X.Rec.Script = nullptr;
    Log.clear();
    EXPECT_EQ(0, VXA_MoveToPos(X.handle(), 1, 2, 0));
    // The last case's text remains after a success.
    EXPECT_EQ("unknown exception", lastErrorText());
    EXPECT_THAT(errorTexts(Log), IsEmpty());
}

// Each function that takes an axis handle, called with Handle; outputs
// point at Out (bytes set to 0x5A beforehand).
std::vector<std::function<long(dev_hdl, OutputBuffer&)>> axisFunctions()
{
    // One lambda per axis-handle function; every output goes into the buffer, so an untouched
    // buffer proves that nothing was written.
    return {
        [](dev_hdl H, OutputBuffer&) { return VXA_SetDefaultPosUnit(H, -3, 1); },
        [](dev_hdl H, OutputBuffer& O) { return VXA_GetDefaultPosUnit(H, O.as<int>(), O.as<int>() + 1); },
        [](dev_hdl H, OutputBuffer&) { return VXA_SetDefaultVelUnit(H, -3, 1, 1); },
        [](dev_hdl H, OutputBuffer& O) {
            return VXA_GetDefaultVelUnit(H, O.as<int>(), O.as<int>() + 1, O.as<int>() + 2);
        },
        [](dev_hdl H, OutputBuffer&) { return VXA_EnableAxis(H); },
        [](dev_hdl H, OutputBuffer&) { return VXA_DisableAxis(H); },
        [](dev_hdl H, OutputBuffer&) { return VXA_MoveToPos(H, 1, 1, 0); },
        [](dev_hdl H, OutputBuffer&) { return VXA_MoveDistance(H, 1, 1, 0); },
        [](dev_hdl H, OutputBuffer&) { return VXA_MoveWithVelocity(H, 1, 0); },
        [](dev_hdl H, OutputBuffer&) { return VXA_FindHomeOfAxis(H); },
        [](dev_hdl H, OutputBuffer&) { return VXA_StopMoveOfAxis(H); },
        [](dev_hdl H, OutputBuffer& O) { return VXA_GetAxisPosIs(H, O.as<double>()); },
        [](dev_hdl H, OutputBuffer& O) { return VXA_GetAxisVelIs(H, O.as<double>()); },
        [](dev_hdl H, OutputBuffer&) { return VXA_IsAxisEnabled(H); },
        [](dev_hdl H, OutputBuffer&) { return VXA_IsAxisInFaultState(H); },
        [](dev_hdl H, OutputBuffer&) { return VXA_IsAxisStopped(H); },
        [](dev_hdl H, OutputBuffer&) { return VXA_IsAxisTargetPosReached(H); },
        [](dev_hdl H, OutputBuffer&) { return VXA_IsAxisHomingPosAttained(H); },
        [](dev_hdl H, OutputBuffer&) { return VXA_ClearAxisFault(H); },
        [](dev_hdl H, OutputBuffer& O) { return VXA_GetAxisPosCnt(H, O.as<long>()); },
        [](dev_hdl H, OutputBuffer&) { return VXA_RestoreAxisPosCnt(H, 5); },
        [](dev_hdl H, OutputBuffer& O) { return VXA_GetAxisPosMin(H, O.as<double>()); },
        [](dev_hdl H, OutputBuffer& O) { return VXA_GetAxisPosMax(H, O.as<double>()); },
        [](dev_hdl H, OutputBuffer& O) { return VXA_GetAxisVelMax(H, O.as<double>()); },
        [](dev_hdl H, OutputBuffer& O) { return VXA_ReadLastAxisDevErr(H, O.as<long>()); },
        [](dev_hdl H, OutputBuffer& O) { return VXA_GetDevErrMsg(H, 1, O.as<char>(), 8); },
        [](dev_hdl H, OutputBuffer&) { return VXA_SetAxisHomingSwitchSpeed(H, 1); },
        [](dev_hdl H, OutputBuffer& O) { return VXA_GetAxisHomingSwitchSpeed(H, O.as<double>()); },
        [](dev_hdl H, OutputBuffer&) { return VXA_SetAxisHomingOffset(H, 1); },
    };
}

// The same for the functions that take an axis-system handle.
std::vector<std::function<long(dev_hdl, OutputBuffer&)>> axisSystemFunctions()
{
    return {
        [](dev_hdl H, OutputBuffer&) { return VXA_GetAxisSystemAxisNumber(H); },
        [](dev_hdl H, OutputBuffer& O) { return VXA_GetAxisHandle(H, 0, O.as<dev_hdl>()); },
        [](dev_hdl H, OutputBuffer&) { return VXA_Enable(H); },
        [](dev_hdl H, OutputBuffer&) { return VXA_Disable(H); },
        [](dev_hdl H, OutputBuffer&) { return VXA_FindHome(H); },
        [](dev_hdl H, OutputBuffer&) { return VXA_StopMove(H); },
        [](dev_hdl H, OutputBuffer&) { return VXA_MoveToPosXY(H, 1, 2, 0.5, 0); },
        [](dev_hdl H, OutputBuffer& O) { return VXA_GetActualPostitionXY(H, O.as<double>(), O.as<double>() + 1); },
        [](dev_hdl H, OutputBuffer&) { return VXA_IsTargetPosReached(H); },
        [](dev_hdl H, OutputBuffer&) { return VXA_IsHomingPosAttained(H); },
    };
}

TEST_F(Motion, HandlesOfNoOrAnotherKindAreRefused)
{
    int Local = 0;
    // The address of a local, which is no registered axis or system.
    const dev_hdl Unknown = static_cast<dev_hdl>(reinterpret_cast<uintptr_t>(&Local));
    // The object's own address is not its axis handle.
    const dev_hdl ObjectOfX = static_cast<dev_hdl>(reinterpret_cast<uintptr_t>(&X));
    struct Table {
        std::vector<std::function<long(dev_hdl, OutputBuffer&)>> Functions;
        std::vector<dev_hdl> Handles;
        const char* Text;
    };
    // Axis functions get 0, an unknown address, X's object address and a system handle; system
    // functions get 0, an unknown address and an axis handle. Each call must return -22, write no
    // output and set the text for its kind.
    for (const Table& T : {Table{axisFunctions(), {0, Unknown, ObjectOfX, XYZ.handle()}, NotAnAxis},
                           Table{axisSystemFunctions(), {0, Unknown, X.handle()}, NotAnAxisSystem}}) {
        for (dev_hdl Handle : T.Handles) {
            for (size_t i = 0; i < T.Functions.size(); ++i) {
                SCOPED_TRACE(std::string(T.Text) + " function " + std::to_string(i));
                VXB_SetLastErrorString("sentinel");
                OutputBuffer Out;
                EXPECT_EQ(-22, T.Functions[i](Handle, Out));
                EXPECT_TRUE(Out.untouched());
                EXPECT_EQ(T.Text, lastErrorText());
            }
        }
    }
    // The refusals reach no double and log nothing.
    EXPECT_THAT(Calls.Calls, IsEmpty());
    EXPECT_THAT(errorTexts(Log), IsEmpty());
}

TEST_F(Motion, NullOutputsAreRefusedBeforeAnyCall)
{
    const dev_hdl H = X.handle();
    // Each getter refuses a null output with -22 before calling the axis, and leaves the
    // last-error text alone.
    EXPECT_EQ(-22, VXA_GetAxisPosIs(H, nullptr));
    EXPECT_EQ(-22, VXA_GetAxisVelIs(H, nullptr));
    EXPECT_EQ(-22, VXA_GetAxisPosCnt(H, nullptr));
    EXPECT_EQ(-22, VXA_GetAxisPosMin(H, nullptr));
    EXPECT_EQ(-22, VXA_GetAxisPosMax(H, nullptr));
    EXPECT_EQ(-22, VXA_GetAxisVelMax(H, nullptr));
    EXPECT_EQ(-22, VXA_ReadLastAxisDevErr(H, nullptr));
    EXPECT_EQ(-22, VXA_GetDevErrMsg(H, 1, nullptr, 4));
    EXPECT_EQ(-22, VXA_GetAxisHomingSwitchSpeed(H, nullptr));
    EXPECT_EQ(-22, VXA_GetAxisHandle(XYZ.handle(), 0, nullptr));
    double Y = 3;
    // One null output refuses the call, and the other output stays 3.
    EXPECT_EQ(-22, VXA_GetActualPostitionXY(XYZ.handle(), nullptr, &Y));
    EXPECT_EQ(3, Y);
    EXPECT_THAT(Calls.Calls, IsEmpty());
    EXPECT_EQ("sentinel", lastErrorText());
}

TEST_F(Motion, QueriesAnswerExactlyOneOrZero)
{
    // Name labels the trace, Ask calls the C function and Set sets the double's flag.
    struct Query {
        const char* Name;
        std::function<long()> Ask;
        std::function<void(bool)> Set;
    };
    // The two "isHomingAttained" entries cover the axis query and the system query.
    const std::vector<Query> Queries = {
        {"isEnabled", [&] { return VXA_IsAxisEnabled(X.handle()); }, [&](bool V) { X.Enabled = V; }},
        {"isInFaultState", [&] { return VXA_IsAxisInFaultState(X.handle()); }, [&](bool V) { X.Fault = V; }},
        {"isStopped", [&] { return VXA_IsAxisStopped(X.handle()); }, [&](bool V) { X.Stopped = V; }},
        {"isTargetPosReached", [&] { return VXA_IsAxisTargetPosReached(X.handle()); },
         [&](bool V) { X.TargetReached = V; }},
        {"isHomingAttained", [&] { return VXA_IsAxisHomingPosAttained(X.handle()); },
         [&](bool V) { X.Homing.Attained = V; }},
        {"isHomingAttained", [&] { return VXA_IsHomingPosAttained(XYZ.handle()); },
         [&](bool V) { XYZ.HomingAttained = V; }},
    };
    for (const Query& Q : Queries) {
        SCOPED_TRACE(Q.Name);
        Q.Set(true);
        EXPECT_EQ(1, Q.Ask());
        Q.Set(false);
        EXPECT_EQ(0, Q.Ask());
        // A failing query is negative.
        X.Rec.Script = XYZ.Rec.Script = [](const std::string&) { throw Vxl::CDeviceAccessException(9); };
        // Script is set on both X and XYZ, so one thrower serves axis and system queries alike;
        // code 9 comes back as -9.
        EXPECT_EQ(-9, Q.Ask());
        X.Rec.Script = XYZ.Rec.Script = nullptr;
    }
}

TEST_F(Motion, ReadingFunctionsStoreWhatTheAxisAnswers)
{
    const dev_hdl H = X.handle();
    // Minus 2^40 minus 3 does not fit 32 bits; the position counter returns it whole.
    X.Counter = -(int64_t(1) << 40) - 3;
    double Value = 0;
    long Count = 0;
    // The values below are fixed answers of the test axis.
    EXPECT_EQ(0, VXA_GetAxisPosIs(H, &Value));
    EXPECT_EQ(1.25, Value);
    EXPECT_EQ(0, VXA_GetAxisVelIs(H, &Value));
    EXPECT_EQ(2.5, Value);
    EXPECT_EQ(0, VXA_GetAxisPosMin(H, &Value));
    EXPECT_EQ(-10, Value);
    EXPECT_EQ(0, VXA_GetAxisPosMax(H, &Value));
    EXPECT_EQ(100, Value);
    EXPECT_EQ(0, VXA_GetAxisVelMax(H, &Value));
    EXPECT_EQ(50, Value);
    EXPECT_EQ(0, VXA_GetAxisHomingSwitchSpeed(H, &Value));
    EXPECT_EQ(12.5, Value);
    EXPECT_EQ(0, VXA_GetAxisPosCnt(H, &Count));
    EXPECT_EQ(X.Counter, Count);

    // A failing read leaves the caller's variable as it was.
    X.Rec.Script = [](const std::string&) { throw Vxl::CDeviceAccessException(4); };
    Value = 77;
    Count = 77;
    // Each failing read returns the negated code -4, and the caller's 77 stays.
    EXPECT_EQ(-4, VXA_GetAxisPosIs(H, &Value));
    EXPECT_EQ(-4, VXA_GetAxisVelMax(H, &Value));
    EXPECT_EQ(-4, VXA_GetAxisHomingSwitchSpeed(H, &Value));
    EXPECT_EQ(-4, VXA_GetAxisPosCnt(H, &Count));
    EXPECT_EQ(-4, VXA_ReadLastAxisDevErr(H, &Count));
    EXPECT_EQ(77, Value);
    EXPECT_EQ(77, Count);
}

TEST_F(Motion, DeviceErrorCodeAndText)
{
    const dev_hdl H = X.handle();
    // 0x80000000 comes back as 2147483648, positive and not sign-extended.
    X.LastDevErr = 0x80000000u;
    long Code = 0;
    EXPECT_EQ(0, VXA_ReadLastAxisDevErr(H, &Code));
    EXPECT_EQ(2147483648L, Code);

    X.DevErrText = "fault";
    char Buffer[10];
    std::memset(Buffer, 'x', sizeof(Buffer));
    // Index -1 reaches the axis as 0xFFFFFFFF; the 8-byte buffer gets "fault" with zeros up to
    // byte 8, and bytes 8 and 9 keep their 'x'.
    EXPECT_EQ(0, VXA_GetDevErrMsg(H, -1, Buffer, 8));
    EXPECT_EQ(0xFFFFFFFFu, Calls.Calls.back().First);
    EXPECT_EQ(0, std::memcmp(Buffer, "fault\0\0\0xx", 10));

    // A text of exactly the size is cut so that the terminator fits.
    std::memset(Buffer, 'x', sizeof(Buffer));
    // 2^32 + 3 reaches the axis as 3: only the low 32 bits of the index pass.
    EXPECT_EQ(0, VXA_GetDevErrMsg(H, (1L << 32) + 3, Buffer, 5));
    EXPECT_EQ(3u, Calls.Calls.back().First);
    EXPECT_EQ(0, std::memcmp(Buffer, "faul\0xxxxx", 10));

    std::memset(Buffer, 'x', sizeof(Buffer));
    // Size 0 writes nothing and still succeeds.
    EXPECT_EQ(0, VXA_GetDevErrMsg(H, 1, Buffer, 0));
    EXPECT_EQ(0, std::memcmp(Buffer, "xxxxxxxxxx", 10));

    Calls.Calls.clear();
    // A negative size is refused with -22 before the axis is called.
    EXPECT_EQ(-22, VXA_GetDevErrMsg(H, 1, Buffer, -1));
    EXPECT_EQ(0, std::memcmp(Buffer, "xxxxxxxxxx", 10));
    EXPECT_THAT(Calls.Calls, IsEmpty());

    // A failing device writes nothing into the buffer.
    X.Rec.Script = [](const std::string&) { throw Vxl::CDeviceAccessException(3); };
    // The device's code 3 comes back as -3.
    EXPECT_EQ(-3, VXA_GetDevErrMsg(H, 1, Buffer, 8));
    EXPECT_EQ(0, std::memcmp(Buffer, "xxxxxxxxxx", 10));
}

TEST_F(Motion, PositionCounterRestoreTakesTheLow32Bits)
{
    const dev_hdl H = X.handle();
    // Each value reaches the axis as its low 32 bits read as signed: 2^32 + 5 gives 5, -1 stays -1
    // and 0x80000000 gives -2147483648.
    EXPECT_EQ(0, VXA_RestoreAxisPosCnt(H, (1L << 32) + 5));
    EXPECT_EQ(0, VXA_RestoreAxisPosCnt(H, -1));
    EXPECT_EQ(0, VXA_RestoreAxisPosCnt(H, 0x80000000L));
    ASSERT_EQ(3u, Calls.Calls.size());
    EXPECT_EQ(5, Calls.Calls[0].First);
    EXPECT_EQ(-1, Calls.Calls[1].First);
    EXPECT_EQ(-2147483648.0, Calls.Calls[2].First);

    // The double now keeps the interface's default restore, which fails with the axis's name in
    // its message and comes back as -515.
    X.KeepDefaultRestore = true;
    EXPECT_EQ(-515, VXA_RestoreAxisPosCnt(H, 5));
    EXPECT_EQ("X does not support position counter recovery", lastErrorText());
}

TEST_F(Motion, MovesOfOneAxis)
{
    const dev_hdl H = X.handle();
    // fixupAxisVelocity turns the marker into X's maximum of 50 and passes NaN through unchanged.
    EXPECT_EQ(50, fixupAxisVelocity(&X, MaximumMarker));
    EXPECT_TRUE(std::isnan(fixupAxisVelocity(&X, NaN)));
    Calls.Calls.clear();

    // Only the marker velocity causes a maxVelocity query before the move; 4294967294, one below
    // the marker, and 3 are passed as given.
    EXPECT_EQ(0, VXA_MoveToPos(H, 10, MaximumMarker, 0));
    EXPECT_EQ(0, VXA_MoveToPos(H, 10, 4294967294.0, 123));
    EXPECT_EQ(0, VXA_MoveDistance(H, -4, MaximumMarker, 99));
    EXPECT_EQ(0, VXA_MoveDistance(H, -4, 3, 0));
    EXPECT_EQ(0, VXA_MoveWithVelocity(H, MaximumMarker, 7));
    EXPECT_EQ(0, VXA_MoveWithVelocity(H, -25, 0));
    EXPECT_EQ(0, VXA_StopMoveOfAxis(H));
    EXPECT_EQ(0, VXA_DisableAxis(H));
    EXPECT_EQ(0, VXA_ClearAxisFault(H));
    // VXA_MoveWithVelocity becomes moveToLimit, and the stop, disable and clear-fault functions
    // forward one call each.
    EXPECT_THAT(Calls.names(), ElementsAre("X.maxVelocity", "X.moveToPos", "X.moveToPos", "X.maxVelocity",
                                           "X.moveDistance", "X.moveDistance", "X.moveToLimit", "X.moveToLimit",
                                           "X.stopMove", "X.disable", "X.clearFault"));
    const std::vector<Call>& C = Calls.Calls;
    // C[1] is the first moveToPos, at the substituted 50.
    EXPECT_EQ(50, C[1].Second);
    EXPECT_EQ(4294967294.0, C[2].Second);
    EXPECT_EQ(-4, C[4].First);
    EXPECT_EQ(50, C[4].Second);
    EXPECT_EQ(3, C[5].Second);
    // Towards a limit with the velocity as given: no substitution.
    EXPECT_EQ(MaximumMarker, C[6].First);
    // The velocity of a moveToLimit is passed as given, even when it is negative.
    EXPECT_EQ(-25, C[7].First);

    // A failing maximum query fails the move through the ladder.
    X.Rec.Script = [](const std::string& Name) {
        if (Name == "X.maxVelocity") {
            throw Vxl::CDeviceAccessException(6);
        }
    };
    Calls.Calls.clear();
    // The query's code 6 comes back as -6, and no move follows.
    EXPECT_EQ(-6, VXA_MoveToPos(H, 1, MaximumMarker, 0));
    EXPECT_THAT(Calls.names(), ElementsAre("X.maxVelocity"));
}

TEST_F(Motion, HomingOfOneAxis)
{
    const dev_hdl H = X.handle();
    // The homing functions pass their values through to the axis's homing interface.
    EXPECT_EQ(0, VXA_FindHomeOfAxis(H));
    EXPECT_EQ(0, VXA_SetAxisHomingSwitchSpeed(H, 4.5));
    EXPECT_EQ(0, VXA_SetAxisHomingOffset(H, -2.5));
    EXPECT_THAT(Calls.names(), ElementsAre("X.findHome", "X.setHomingSwitchSpeed", "X.setHomingOffset"));
    EXPECT_EQ(4.5, Calls.Calls[1].First);
    EXPECT_EQ(-2.5, Calls.Calls[2].First);

    // A homing interface that cannot take the speed.
    X.Rec.Script = [](const std::string&) { throw std::runtime_error("no switch speed"); };
    // A std::runtime_error comes back as -515, with its message as the text.
    EXPECT_EQ(-515, VXA_SetAxisHomingSwitchSpeed(H, 1));
    EXPECT_EQ("no switch speed", lastErrorText());
}

TEST_F(MotionFrame, AxisWithoutHomingInterface)
{
    // false builds the axis without a homing interface.
    TestAxis Bare("Bare", Calls, false);
    double Speed = 3;
    const dev_hdl H = Bare.handle();
    // All five calls run before any check; each returns -22 with the NoHoming text, leaves Speed
    // at 3, logs nothing and calls nothing.
    for (long Result : {VXA_FindHomeOfAxis(H), VXA_IsAxisHomingPosAttained(H), VXA_SetAxisHomingSwitchSpeed(H, 1),
                        VXA_GetAxisHomingSwitchSpeed(H, &Speed), VXA_SetAxisHomingOffset(H, 1)}) {
        EXPECT_EQ(-22, Result);
    }
    EXPECT_EQ(3, Speed);
    EXPECT_EQ(NoHoming, lastErrorText());
    EXPECT_THAT(errorTexts(Log), IsEmpty());
    EXPECT_THAT(Calls.Calls, IsEmpty());
}

TEST_F(Motion, AxisSystemCommands)
{
    const dev_hdl H = XYZ.handle();
    // FindHome and StopMove go to the system itself; Disable asks for the axis count and then
    // disables the axes in order.
    EXPECT_EQ(0, VXA_FindHome(H));
    EXPECT_EQ(0, VXA_StopMove(H));
    EXPECT_EQ(0, VXA_Disable(H));
    EXPECT_THAT(Calls.names(), ElementsAre("XYZ.findHome", "XYZ.stopMovement", "XYZ.axisNumber", "X.disable",
                                           "Y.disable", "Z.disable"));

    // Clears the faults of all axes, then enables all.
    Calls.Calls.clear();
    EXPECT_EQ(0, VXA_Enable(H));
    EXPECT_THAT(Calls.names(), ElementsAre("XYZ.axisNumber", "X.clearFault", "Y.clearFault", "Z.clearFault",
                                           "XYZ.axisNumber", "X.enable", "Y.enable", "Z.enable"));
    // The second axis failing leaves the third untouched.
    Calls.Calls.clear();
    // Only Y's fault clearing throws, with code 17.
    Y.Rec.Script = [](const std::string& Name) {
        if (Name == "Y.clearFault") {
            throw Vxl::CDeviceAccessException(17);
        }
    };
    // The first failure returns -17 at once: Z's fault is not cleared and no axis is enabled.
    EXPECT_EQ(-17, VXA_Enable(H));
    EXPECT_THAT(Calls.names(), ElementsAre("XYZ.axisNumber", "X.clearFault", "Y.clearFault"));
}

TEST_F(Motion, XYMoveTakesAFractionAboveZeroUpTo1001)
{
    const dev_hdl H = XYZ.handle();
    // The fraction must lie above 0 and at most 1.001; 0, negatives, 1.0011, NaN and infinity are
    // refused with -22 even for handle 0.
    for (double Refused : {0.0, -0.5, 1.0011, NaN, -NaN, std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(-22, VXA_MoveToPosXY(H, 5, 7, Refused, 0)) << Refused;
        // Refused before the handle is looked at.
        EXPECT_EQ(-22, VXA_MoveToPosXY(0, 5, 7, Refused, 0)) << Refused;
    }
    EXPECT_THAT(Calls.Calls, IsEmpty());
    EXPECT_THAT(errorTexts(Log), IsEmpty());
    EXPECT_EQ("sentinel", lastErrorText());

    // Values inside the range, up to 1.001 itself, are accepted with any PrivData, including all
    // bits set.
    for (double Accepted : {1.0005, 1.001, 0.5}) {
        for (unsigned long PrivData : {0ul, 123ul, ~0ul}) {
            Calls.Calls.clear();
            EXPECT_EQ(0, VXA_MoveToPosXY(H, 5, 7, Accepted, PrivData));
            ASSERT_EQ(1u, Calls.Calls.size());
            EXPECT_EQ("XYZ.moveToPositionXY", Calls.Calls[0].Name);
            EXPECT_EQ(5, Calls.Calls[0].First);
            EXPECT_EQ(7, Calls.Calls[0].Second);
            // The system receives x, y and the fraction unchanged in one call.
            EXPECT_EQ(Accepted, Calls.Calls[0].Third);
        }
    }

    // The interface's own move over the axes: each at the fraction of its
    // maximum.
    XYZ.MoveAxes = true;
    // With MoveAxes set, the system's default move runs over the axes, and each axis moves at the
    // fraction of its maximum.
    Calls.Calls.clear();
    EXPECT_EQ(0, VXA_MoveToPosXY(H, 5, 7, 0.5, 0));
    ASSERT_EQ("X.moveToPos", Calls.Calls[3].Name);
    EXPECT_EQ(5, Calls.Calls[3].First);
    // Half of X's maximum of 50 gives 25; the move of X to 5 is the fourth recorded call.
    EXPECT_EQ(25, Calls.Calls[3].Second);
    // A system of one axis cannot move in the plane.
    TestAxisSystem One("One", Calls, {&X});
    // One axis is too few for a plane, and the move returns -95.
    One.MoveAxes = true;
    EXPECT_EQ(-95, VXA_MoveToPosXY(One.handle(), 5, 7, 0.5, 0));
}

TEST_F(Motion, ActualXYPosition)
{
    const dev_hdl H = XYZ.handle();
    double PosX = 1, PosY = 2;
    // The interface's own answer: not supported.
    EXPECT_EQ(-95, VXA_GetActualPostitionXY(H, &PosX, &PosY));
    // The unsupported query writes neither output.
    EXPECT_EQ(1, PosX);
    EXPECT_EQ(2, PosY);
    // The failure replaces the last-error text.
    EXPECT_NE("sentinel", lastErrorText());

    // With HasPosition set, the double returns Position, and the outputs take its x and y.
    XYZ.HasPosition = true;
    XYZ.Position = Vxl::CPoint(5, 7);
    EXPECT_EQ(0, VXA_GetActualPostitionXY(H, &PosX, &PosY));
    EXPECT_EQ(5, PosX);
    EXPECT_EQ(7, PosY);
}

TEST_F(Motion, TargetReachedOfASystemStopsAtTheFirstAxisNotThere)
{
    TestAxisSystem Empty("Empty", Calls);
    // A system without axes counts as having reached its target.
    EXPECT_EQ(1, VXA_IsTargetPosReached(Empty.handle()));
    EXPECT_EQ(1, VXA_IsTargetPosReached(XYZ.handle()));
    X.TargetReached = false;
    Calls.Calls.clear();
    // The query stops at X, the first axis not at its target: Y and Z are never asked.
    EXPECT_EQ(0, VXA_IsTargetPosReached(XYZ.handle()));
    EXPECT_THAT(Calls.names(), ElementsAre("XYZ.axisNumber", "X.isTargetPosReached"));
}

TEST_F(Motion, PositionMarkerFunctionsRefuseAxesWithoutMarker)
{
    int Local = 0;
    const dev_hdl Unknown = static_cast<dev_hdl>(reinterpret_cast<uintptr_t>(&Local));
    for (dev_hdl Handle : {dev_hdl(0), Unknown, X.handle(), XYZ.handle()}) {
        // None of these handles belongs to an EPOS axis, so the support query returns 0 without
        // logging.
        EXPECT_EQ(0, VXA_IsPosMarkerSupported(Handle));
        EXPECT_THAT(errorTexts(Log), IsEmpty());

        OutputBuffer Out;
        // Every marker function returns -22 and writes no output.
        EXPECT_THAT(markerFunctionResults(Handle, Out), ::testing::Each(-22));
        EXPECT_TRUE(Out.untouched());
        // All eight refusals log the NotEpos text, while the last-error text keeps "sentinel".
        EXPECT_EQ(std::vector<std::string>(8, NotEpos), errorTexts(Log));
        Log.clear();
    }
    EXPECT_EQ("sentinel", lastErrorText());
    EXPECT_THAT(Calls.Calls, IsEmpty());
}

// The marker functions' work on a marker, under the ladder as the C
// functions run it.
class MarkerWork : public MotionFrame {
protected:
    // run executes body on Marker inside Vxl::CApi::guarded, so a thrown exception becomes a
    // return code, a log record and a last-error text, as it does for the C functions.
    template <class Body>
    long run(Body&& body)
    {
        return Vxl::CApi::guarded(VXL_CAPI_HERE, [&] { return body(Marker); });
    }

    TestPositionMarker Marker{Calls};
};

TEST_F(MarkerWork, CapturedPositionsWithinTheHistoryOnly)
{
    namespace M = Vxl::MotionApi::Markers;
    double Position = 0;
    // The history holds three entries, and entries 0 and 2 hold 1000 and 3000.
    EXPECT_EQ(0, run([&](TestPositionMarker& P) { return M::readCapturedPosition(P, 0, &Position); }));
    EXPECT_EQ(1000.0, Position);
    EXPECT_EQ(0, run([&](TestPositionMarker& P) { return M::readCapturedPosition(P, 2, &Position); }));
    EXPECT_EQ(3000.0, Position);

    // Built only for the message of a device-access exception with code -513.
    const Vxl::CDeviceAccessException Refusal(-513);
    Calls.Calls.clear();
    // Indexes from 3 up are refused with -513 before the marker is asked; 256 and 258 have the low
    // bytes 0 and 2 of valid entries. The position keeps its 5, and the message is both logged and
    // stored.
    for (unsigned short Index : {3, 256, 258, 65535}) {
        Log.clear();
        Position = 5;
        EXPECT_EQ(-513, run([&](TestPositionMarker& P) { return M::readCapturedPosition(P, Index, &Position); }));
        EXPECT_EQ(5, Position);
        EXPECT_EQ(Refusal.what(), lastErrorText());
        EXPECT_THAT(errorTexts(Log), ElementsAre(Refusal.what()));
    }
    EXPECT_THAT(Calls.Calls, IsEmpty());
    // A null output is refused with -22.
    EXPECT_EQ(-22, run([&](TestPositionMarker& P) { return M::readCapturedPosition(P, 0, nullptr); }));
}

TEST_F(MarkerWork, CounterEdgeTypeModeAndHistory)
{
    namespace M = Vxl::MotionApi::Markers;
    // The full unsigned short and byte ranges come back unchanged.
    Marker.Counter = 65535;
    Marker.EdgeType = 255;
    Marker.Mode = 2;
    unsigned short Value = 0;
    EXPECT_EQ(0, run([&](TestPositionMarker& P) { return M::readCounter(P, &Value); }));
    EXPECT_EQ(65535, Value);
    EXPECT_EQ(0, run([&](TestPositionMarker& P) { return M::readEdgeType(P, &Value); }));
    EXPECT_EQ(255, Value);
    EXPECT_EQ(0, run([&](TestPositionMarker& P) { return M::readMode(P, &Value); }));
    EXPECT_EQ(2, Value);
    // The history size is the return value itself, not an output.
    EXPECT_EQ(3, run([&](TestPositionMarker& P) { return M::historySize(P); }));
    Calls.Calls.clear();
    EXPECT_EQ(0, run([&](TestPositionMarker& P) { return M::clearCapturedPositions(P); }));
    // Edge type and mode reach the drive unchecked.
    EXPECT_EQ(0, run([&](TestPositionMarker& P) { return M::writeEdgeType(P, 3); }));
    EXPECT_EQ(0, run([&](TestPositionMarker& P) { return M::writeMode(P, 65535); }));
    EXPECT_THAT(Calls.names(),
                ElementsAre("Marker.clearCapturedPositions", "Marker.writeEdgeType", "Marker.writeMode"));
    // Edge type 3 and mode 65535 reach the marker exactly as written.
    EXPECT_EQ(3, Calls.Calls[1].First);
    EXPECT_EQ(65535, Calls.Calls[2].First);

    // The drive's refusal comes back as its code; outputs stay.
    Marker.Rec.Script = [](const std::string&) { throw Vxl::CDeviceAccessException(-11); };
    Value = 9;
    // The code -11 comes back unchanged, and the failing reads leave Value at 9.
    EXPECT_EQ(-11, run([&](TestPositionMarker& P) { return M::writeEdgeType(P, 3); }));
    EXPECT_EQ(-11, run([&](TestPositionMarker& P) { return M::readCounter(P, &Value); }));
    EXPECT_EQ(-11, run([&](TestPositionMarker& P) { return M::readMode(P, &Value); }));
    EXPECT_EQ(9, Value);
    // A null output is refused with -22.
    EXPECT_EQ(-22, run([&](TestPositionMarker& P) { return M::readEdgeType(P, nullptr); }));
}

} // namespace

// An EPOS axis captures positions: the marker functions take its handle, and
// the history size needs no bus.
TEST_F(Motion, EposAxisHasAPositionMarker)
{
    // Node 5 needs no bus for these calls.
    Kelvo::CRemoteDevice Node(5);
    Kelvo::Epos::CEposDrive Drive(&Node);
    Vxl::CEposAxis Axis(&Drive, "E");
    // The handle is the address of the axis's IAxisInterface part, the same form of handle the C
    // API gives for axes.
    const dev_hdl Handle = static_cast<dev_hdl>(reinterpret_cast<uintptr_t>(static_cast<Vxl::IAxisInterface*>(&Axis)));
    EXPECT_EQ(1, VXA_IsPosMarkerSupported(Handle));
    // The history size of 3 comes back without bus access and without changing the last-error
    // text.
    EXPECT_EQ(3, VXA_GetPositionHistorySize(Handle));
    EXPECT_EQ("sentinel", lastErrorText());
}
