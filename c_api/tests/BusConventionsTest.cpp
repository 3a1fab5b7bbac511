// The conventions shared by every C library: the exception handler, the
// last-error text, the copy rule and the name-server look-ups.
#include <c_api/bus/CApiSupport.h>
#include <c_api/vorlixCAN_Bus_API.h>

#include <common/Exceptions.h>
#include <common/NameServer.h>
#include <kelvo/ErrorCodes.h>

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

using namespace Vxl;
using namespace Vxl::CApi;

namespace {

// Checks the conventions shared by the C libraries through CApiSupport. guarded runs a callable
// and turns each kind of exception into a return code, a per-thread last-error text, and possibly
// an ERROR line on CApiLogger; which exceptions get their own code depends on the LadderKind.
// copyText defines how every text is copied into a caller's buffer. countOf, lookupByIndex,
// lookupByName and findOn map a CNameServer's objects to dev_hdl handles and back.
std::string lastErrorText()
{
    char Buffer[512];
    EXPECT_EQ(0, VXB_GetExtendedLastErrorString(Buffer, sizeof(Buffer)));
    return std::string(Buffer, strnlen(Buffer, sizeof(Buffer)));
}

struct LadderCase {
    const char* Name;
    // Kind selects the ladder that guarded applies. Plug-in and property exceptions get their own
    // codes only under Open and Property.
    LadderKind Kind;
    std::function<void()> Throw;
    long Result;
    std::string Text;     // last-error text
    std::string LogLine;  // on CApiLogger; empty: none
};

TEST(CatchLadder, TranslatesEveryKindOfFailure)
{
    const std::string DeviceText5 = CDeviceAccessException(-5).what();
    const std::string DeviceText0 = CDeviceAccessException(0).what();
    const COutOfRangeException Range(0, 11, 10, "Position");
    const std::string RangeText = Range.what();
    // In these cases a device code is returned as a negative number (5 gives -5), while code 0 and
    // a text-only device exception give -515. Exceptions without their own code give -515, and
    // their log line gets the "unexpected exception: " prefix. A property exception under Property
    // gives -95 with no log line.
    const std::vector<LadderCase> Cases = {
        {"device code -5", LadderKind::Plain, [] { throw CDeviceAccessException(-5); }, -5, DeviceText5, DeviceText5},
        {"device code 5", LadderKind::Plain, [] { throw CDeviceAccessException(5); }, -5, DeviceText5, DeviceText5},
        {"device message", LadderKind::Plain, [] { throw CDeviceAccessException(std::string("x")); }, -515, "x", "x"},
        {"device code 0", LadderKind::Plain, [] { throw CDeviceAccessException(0); }, -515, DeviceText0, DeviceText0},
        {"out of range", LadderKind::Plain, [&] { throw Range; }, -513, RangeText, RangeText},
        {"range_error", LadderKind::Plain, [] { throw std::range_error("r"); }, -513, "r", "r"},
        {"runtime_error", LadderKind::Plain, [] { throw std::runtime_error("T"); }, -515, "T",
         "unexpected exception: T"},
        {"std::out_of_range", LadderKind::Plain, [] { throw std::out_of_range("T"); }, -515, "T",
         "unexpected exception: T"},
        {"not an exception", LadderKind::Plain, [] { throw 42; }, -515, "unknown exception", "unknown exception"},
        {"plug-in, open", LadderKind::Open, [] { throw CPluginLoadingException("P"); }, -521, "P", "P"},
        {"plug-in elsewhere", LadderKind::Plain, [] { throw CPluginLoadingException("P"); }, -515, "P",
         "unexpected exception: P"},
        {"property", LadderKind::Property, [] { throw CPropertyException("Q"); }, -95, "Q", ""},
        {"property elsewhere", LadderKind::Plain, [] { throw CPropertyException("Q"); }, -515, "Q",
         "unexpected exception: Q"},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        // Each case starts from a known text, so a case that set none would still show "before".
        VXB_SetLastErrorString("before");
        VxlTest::LogCapture Log({"CApiLogger"});
        EXPECT_EQ(Case.Result, guarded(VXL_CAPI_HERE, Case.Kind, [&]() -> long {
                      Case.Throw();
                      return 0;
                  }));
        EXPECT_EQ(Case.Text, lastErrorText());
        const auto Records = Log.records("CApiLogger");
        if (Case.LogLine.empty()) {
            EXPECT_TRUE(Records.empty());
        } else {
            ASSERT_EQ(1u, Records.size());
            EXPECT_EQ(log4cplus::ERROR_LOG_LEVEL, Records[0].level);
            EXPECT_EQ(Case.LogLine, Records[0].text);
        }
    }
}

TEST(CatchLadder, SuccessLeavesTheLastErrorText)
{
    VXB_SetLastErrorString("earlier failure");
    // On success guarded returns the callable's own value and keeps the earlier text.
    EXPECT_EQ(7, guarded(VXL_CAPI_HERE, []() -> long { return 7; }));
    EXPECT_EQ("earlier failure", lastErrorText());
}

TEST(LastErrorText, NullSetsAnEmptyText)
{
    VXB_SetLastErrorString("x");
    VXB_SetLastErrorString(nullptr);
    EXPECT_EQ("", lastErrorText());
}

TEST(LastErrorText, EachThreadReadsItsOwnText)
{
    std::string TextA, TextB;
    auto Worker = [](const char* Message, std::string& Out) {
        guarded(VXL_CAPI_HERE, [&]() -> long { throw std::runtime_error(Message); });
        // yield lets the other thread fail in between, which would overwrite a shared text before
        // this read.
        std::this_thread::yield();
        Out = lastErrorText();
    };
    std::thread A(Worker, "failure A", std::ref(TextA));
    std::thread B(Worker, "failure B", std::ref(TextB));
    A.join();
    B.join();
    EXPECT_EQ("failure A", TextA);
    EXPECT_EQ("failure B", TextB);
}

TEST(CopyRule, CopyAlwaysEndsWithAZeroInsideTheBuffer)
{
    const std::string Text = "abcdefghij";
    char Buffer[20];

    // Too long, or exactly the size: cut one short of the size.
    for (int Size : {8, 10}) {
        SCOPED_TRACE(Size);
        std::memset(Buffer, '#', sizeof(Buffer));
        EXPECT_EQ(0, copyText(Text, Buffer, Size));
        EXPECT_EQ(Text.substr(0, Size - 1), std::string(Buffer));
        // For size 8, the buffer holds "abcdefg" plus a zero, and Buffer[8] stays untouched.
        EXPECT_EQ('#', Buffer[Size]);
    }
    std::memset(Buffer, '#', sizeof(Buffer));
    // Size 1 leaves room only for the zero.
    EXPECT_EQ(0, copyText(Text, Buffer, 1));
    EXPECT_EQ(0, std::memcmp(Buffer, "\0#", 2));

    std::memset(Buffer, '#', sizeof(Buffer));
    // A text shorter than the size is zero-filled up to the size: 10 letters and 6 zeros, with
    // byte 16 untouched.
    EXPECT_EQ(0, copyText(Text, Buffer, 16));
    EXPECT_EQ(0, std::memcmp(Buffer, "abcdefghij\0\0\0\0\0\0#", 17));

    std::memset(Buffer, '#', sizeof(Buffer));
    // Size 0 succeeds and writes nothing.
    EXPECT_EQ(0, copyText(Text, Buffer, 0));
    EXPECT_EQ('#', Buffer[0]);

    // A negative size or a null buffer is refused with -22.
    EXPECT_EQ(-22, copyText(Text, Buffer, -1));
    EXPECT_EQ('#', Buffer[0]);
    EXPECT_EQ(-22, copyText(Text, nullptr, 8));
}

TEST(CopyRule, AppliesToTheErrorTextFunctions)
{
    VXB_SetLastErrorString("abcdefghij");
    char Buffer[8];
    std::memset(Buffer, '#', sizeof(Buffer));
    EXPECT_EQ(-22, VXB_GetExtendedLastErrorString(Buffer, -1));
    EXPECT_EQ(-22, VXB_GetExtendedLastErrorString(nullptr, 8));
    EXPECT_EQ('#', Buffer[0]);
    EXPECT_EQ(0, VXB_GetExtendedLastErrorString(Buffer, 8));
    // Eight bytes hold "abcdefg" and the zero.
    EXPECT_EQ(0, std::memcmp(Buffer, "abcdefg", 8));

    char Message[256];
    EXPECT_EQ(0, VXB_GetErrMsg(-22, Message, sizeof(Message)));
    EXPECT_STREQ(ErrorToString(-22), Message);
    // VXB_GetErrMsg copies ErrorToString's text by the same rule, so size 3 yields two characters.
    EXPECT_EQ(0, VXB_GetErrMsg(-22, Message, 3));
    EXPECT_EQ(std::string(ErrorToString(-22)).substr(0, 2), std::string(Message));
    EXPECT_EQ(-22, VXB_GetErrMsg(-22, nullptr, 10));
}

// Objects for the look-up helpers.
struct Served {
    int Id;
};

class LookUps : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Registered out of name order: look-ups step in byte-wise name order.
        Server.registerObject(&B, "b");
        Server.registerObject(&Upper, "Z");
        Server.registerObject(&A, "a");
    }
    CNameServer<Served*> Server;
    Served A{1}, B{2}, Upper{3};
};

TEST_F(LookUps, ByIndexStepsInNameOrder)
{
    dev_hdl Handle = 99;
    EXPECT_EQ(3, countOf(Server));
    EXPECT_EQ(0, lookupByIndex(Server, 0, &Handle, "thing"));
    EXPECT_EQ(toHandle(&Upper), Handle);
    EXPECT_EQ(0, lookupByIndex(Server, 2, &Handle, "thing"));
    EXPECT_EQ(toHandle(&B), Handle);
}

TEST_F(LookUps, IndexAtTheCountFailsWithTheCountInTheLine)
{
    VXB_SetLastErrorString("untouched");
    VxlTest::LogCapture Log({"CApiLogger"});
    dev_hdl Handle = 99;
    // An index equal to the count fails with -513, zeroes the handle, and logs the count as the
    // max. index.
    EXPECT_EQ(-513, lookupByIndex(Server, 3, &Handle, "thing"));
    EXPECT_EQ(0, Handle);
    EXPECT_TRUE(Log.contains("CApiLogger", log4cplus::ERROR_LOG_LEVEL, "Invalid thing index 3 (max. index: 3)"));
    EXPECT_EQ("untouched", lastErrorText());

    // An empty server has count 0, so even index 0 fails.
    CNameServer<Served*> Empty;
    EXPECT_EQ(0, countOf(Empty));
    EXPECT_EQ(-513, lookupByIndex(Empty, 0, &Handle, "thing"));
    EXPECT_EQ(-22, lookupByIndex(Server, 0, nullptr, "thing"));
}

TEST_F(LookUps, ByNameAndNullName)
{
    dev_hdl Handle = 99;
    // The last argument is the code returned for an unknown name.
    EXPECT_EQ(0, lookupByName(Server, "a", &Handle, -19));
    EXPECT_EQ(toHandle(&A), Handle);

    VXB_SetLastErrorString("untouched");
    EXPECT_EQ(-19, lookupByName(Server, "nope", &Handle, -19));
    EXPECT_EQ(0, Handle);
    EXPECT_EQ("untouched", lastErrorText());

    Handle = 99;
    // A null name makes lookupByName throw rather than return, and only guarded turns this into
    // -515. The handle has been zeroed by then.
    EXPECT_EQ(-515, guarded(VXL_CAPI_HERE, [&] { return lookupByName(Server, nullptr, &Handle, -19); }));
    EXPECT_EQ(0, Handle);
}

TEST_F(LookUps, HandlesAreFoundOnlyOnTheirServer)
{
    Served Stranger{4};
    // findOn returns the object only when the handle is the address of one registered on that
    // server. Otherwise it returns null, as for a stranger, 0 or -1.
    EXPECT_EQ(&A, findOn(Server, toHandle(&A)));
    EXPECT_EQ(nullptr, findOn(Server, toHandle(&Stranger)));
    EXPECT_EQ(nullptr, findOn(Server, 0));
    EXPECT_EQ(nullptr, findOn(Server, -1));
}

} // namespace
