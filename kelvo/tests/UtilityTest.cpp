/*
 * Tests small utilities: bit flags, a 32-bit word split into bytes and halves, a table-driven
 * CRC-16 checked against a bitwise reference, error-code texts, an integer-to-string map,
 * environment-variable substitution, the application directory and member callbacks. The tests
 * share no state; EnvTest sets and unsets its own variables.
 */
#include <kelvo/Callback.h>
#include <kelvo/Crc.h>
#include <kelvo/EnumStringMap.h>
#include <kelvo/Env.h>
#include <kelvo/ErrorCodes.h>
#include <kelvo/HasFlags.h>
#include <kelvo/Uni32.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

TEST(HasFlagsTest, BitNumbersInAndOutOfRange)
{
    Kelvo::CHasFlags<uint8_t> flags;
    flags.setBitNo(3);
    EXPECT_EQ(flags.m_Data, 0x08);
    EXPECT_TRUE(flags.isBitNoSet(3));
    flags.clearBitNo(3);
    EXPECT_FALSE(flags.isBitNoSet(3));

    flags.m_Data = 0xFF;
    // For a byte, bit numbers outside 0 to 7, including negative numbers and the long long
    // extremes, read as unset, and setting or clearing them leaves the data untouched.
    for (long long bit : {8LL, 40LL, -1LL, LLONG_MAX, LLONG_MIN}) {
        EXPECT_FALSE(flags.isBitNoSet(bit)) << bit;
        flags.clearBitNo(bit);
        EXPECT_EQ(flags.m_Data, 0xFF) << bit;
    }
    flags.m_Data = 0;
    for (long long bit : {8LL, 40LL, -1LL}) {
        flags.setBitNo(bit);
        EXPECT_EQ(flags.m_Data, 0) << bit;
    }

    // For 32 bits the valid range is 0 to 31, so bit 32 is out of range.
    Kelvo::CHasFlags<uint32_t> word(0x80000001u);
    EXPECT_TRUE(word.isBitNoSet(31));
    EXPECT_FALSE(word.isBitNoSet(32));
}

TEST(HasFlagsTest, MaskOperations)
{
    Kelvo::CHasFlags<uint32_t> flags;
    flags.setBits(0x0F);
    // allBitsAreSet needs every bit of the mask and isAnyBitSet only one: 0x0F holds all of 0x05,
    // and bit 0 of 0x11 but not bit 4.
    EXPECT_TRUE(flags.allBitsAreSet(0x05));
    EXPECT_FALSE(flags.allBitsAreSet(0x11));
    EXPECT_TRUE(flags.isAnyBitSet(0x11));
    flags.clearBits(0x03);
    // Clearing 0x03 from 0x0F leaves 0x0C.
    EXPECT_EQ(flags.m_Data, 0x0Cu);
    EXPECT_FALSE(flags.isAnyBitSet(0x03));
}

TEST(Uni32Test, PartsAreTheValuesBitsOnAnyHost)
{
    // The parts are defined by bit position, not memory layout, so the results are the same on
    // little- and big-endian hosts.
    const Kelvo::uni32_u Word(0x89ABCDEFu);
    EXPECT_EQ(0x89ABCDEFu, Word.u32());
    // 0x89ABCDEF read as signed is that value minus 2^32, which is -1985229329.
    EXPECT_EQ(static_cast<int32_t>(-1985229329), Word.s32());
    // Byte k holds bits 8k to 8k+7, half k bits 16k to 16k+15.
    const uint8_t Bytes[4] = {0xEF, 0xCD, 0xAB, 0x89};
    const int8_t SignedBytes[4] = {-17, -51, -85, -119};
    for (unsigned k = 0; k < 4; ++k) {
        EXPECT_EQ(Bytes[k], Word.u8(k)) << k;
        EXPECT_EQ(SignedBytes[k], Word.s8(k)) << k;
    }
    EXPECT_EQ(0xCDEFu, Word.u16(0));
    EXPECT_EQ(0x89ABu, Word.u16(1));
    // 0xCDEF is 52719, and minus 65536 gives -12817; 0x89AB gives -30293 the same way.
    EXPECT_EQ(-12817, Word.s16(0));
    EXPECT_EQ(-30293, Word.s16(1));
    // Parts beyond the word read 0.
    EXPECT_EQ(0u, Word.u8(4));
    EXPECT_EQ(0u, Word.u16(2));
    // The static_assert shows that the accessors can be evaluated at compile time.
    static_assert(Kelvo::uni32_u(0x01020304u).u8(3) == 0x01, "usable in constant expressions");
}

TEST(Uni32Test, WritingAPartChangesOnlyItsBits)
{
    struct Case {
        const char* Name;
        void (*Write)(Kelvo::uni32_u&);
        uint32_t Expected;
    };
    // Each case starts from 0x11223344. Writes to byte 4 or beyond, or to half 2, are ignored, and
    // a signed write stores its two's complement bits, so -2 into half 1 gives 0xFFFE.
    const Case Cases[] = {
        {"byte 0", [](Kelvo::uni32_u& W) { W.setU8(0, 0x5A); }, 0x1122335Au},
        {"byte 3", [](Kelvo::uni32_u& W) { W.setU8(3, 0xA5); }, 0xA5223344u},
        {"signed byte 2", [](Kelvo::uni32_u& W) { W.setS8(2, -1); }, 0x11FF3344u},
        {"half 0", [](Kelvo::uni32_u& W) { W.setU16(0, 0xBEEF); }, 0x1122BEEFu},
        {"signed half 1", [](Kelvo::uni32_u& W) { W.setS16(1, -2); }, 0xFFFE3344u},
        {"signed word", [](Kelvo::uni32_u& W) { W.setS32(-1); }, 0xFFFFFFFFu},
        {"word", [](Kelvo::uni32_u& W) { W.setU32(7); }, 7u},
        {"byte 4", [](Kelvo::uni32_u& W) { W.setU8(4, 0xFF); }, 0x11223344u},
        {"byte far beyond", [](Kelvo::uni32_u& W) { W.setU8(40, 0xFF); }, 0x11223344u},
        {"half 2", [](Kelvo::uni32_u& W) { W.setU16(2, 0xFFFF); }, 0x11223344u},
    };
    for (const Case& C : Cases) {
        Kelvo::uni32_u Word(0x11223344u);
        C.Write(Word);
        EXPECT_EQ(C.Expected, Word.u32()) << C.Name;
    }
}

TEST(CrcTest, KnownValues)
{
    // The generator may be given with or without its x^16 bit, and both give the same CRC.
    EXPECT_EQ(Kelvo::simpleCRC16("123456789", 9, 0x11021), 0x31C3);
    EXPECT_EQ(Kelvo::simpleCRC16("123456789", 9, 0x1021), 0x31C3);
    // Empty input and a null pointer both give 0, whatever size accompanies the null.
    EXPECT_EQ(Kelvo::simpleCRC16("", 0, 0x11021), 0);
    EXPECT_EQ(Kelvo::simpleCRC16(nullptr, 100, 0x11021), 0);
    const uint8_t single[] = {0x01};
    // For the single byte 0x01 the register starts at 0x0100; seven shifts bring the bit to
    // 0x8000, and the eighth shifts it out and XORs in the generator, leaving 0x1021.
    EXPECT_EQ(Kelvo::simpleCRC16(single, 1, 0x11021), 0x1021);
}

namespace {
// The bit-by-bit definition the table-driven code must match.
uint16_t bitwiseCrc16(const uint8_t* Bytes, size_t Size, uint16_t Poly)
{
    uint16_t crc = 0;
    for (size_t i = 0; i < Size; ++i) {
        // Each byte enters at the top of the register, and each bit shifted out of bit 15 folds in
        // the generator.
        crc = static_cast<uint16_t>(crc ^ (Bytes[i] << 8));
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000u) ? static_cast<uint16_t>((crc << 1) ^ Poly) : static_cast<uint16_t>(crc << 1);
    }
    return crc;
}
} // namespace

TEST(CrcTest, MatchesTheBitwiseFormOnRandomData)
{
    // A fixed seed means a failing case repeats with the same data.
    std::mt19937 Random(4711);
    // The common generator with and without its x^16 term, and others on
    // both sides of the length where a table is built for them.
    const uint32_t Generators[] = {0x11021, 0x1021, 0x8005, 0x18005, 0x3D65};
    for (const uint32_t Generator : Generators) {
        for (const size_t Size : {size_t(1), size_t(7), size_t(255), size_t(256), size_t(889), size_t(4096)}) {
            std::vector<uint8_t> Data(Size);
            for (auto& Byte : Data)
                Byte = static_cast<uint8_t>(Random());
            // The reference gets the generator cut to 16 bits, and the table code has to match it
            // whether or not the x^16 bit was passed.
            EXPECT_EQ(bitwiseCrc16(Data.data(), Size, static_cast<uint16_t>(Generator)),
                      Kelvo::simpleCRC16(Data.data(), static_cast<uint32_t>(Size), Generator))
                << std::hex << "generator 0x" << Generator << std::dec << " size " << Size;
        }
    }
}

TEST(ErrorCodesTest, TextsByMagnitude)
{
    EXPECT_STREQ(ErrorToString(123456), "Unknown error code");
    EXPECT_STREQ(ErrorToString(-1500), "Unknown error code");
    EXPECT_STREQ(ErrorToString(LONG_MIN), "Unknown error code");
    // For these small magnitudes the text is the system's errno description, and a code and its
    // negation share the same text.
    EXPECT_STREQ(ErrorToString(-2), strerrordesc_np(2));
    EXPECT_STREQ(ErrorToString(2), ErrorToString(-2));
    EXPECT_STREQ(ErrorToString(133), strerrordesc_np(133));
    // Each listed code must have a real text of its own, the same for both signs.
    for (long code : {0L, -201L, -208L, -513L, -515L, -517L, -521L, -577L, -579L, -580L, -582L, -583L, -584L,
                      -770L, -777L, -782L, -788L, -790L, -801L, -819L, -1024L, -1056L, -1279L}) {
        const char* text = ErrorToString(code);
        ASSERT_NE(text, nullptr) << code;
        EXPECT_STRNE(text, "Unknown error code") << code;
        EXPECT_STREQ(text, ErrorToString(-code));
    }
    // Every magnitude from 1024 to 1056 has a text; 1057 has none.
    for (long code = 1024; code <= 1056; ++code) {
        EXPECT_STRNE(ErrorToString(-code), "Unknown error code") << code;
    }
    EXPECT_STREQ(ErrorToString(-1057), "Unknown error code");
}

TEST(ErrorCodesTest, ErrnoNeverMapsToSuccess)
{
    // Zero and negative errno values map to 5, so a failure never turns into code 0, while
    // positive values pass through unchanged.
    EXPECT_EQ(errnoToErrCode(0), 5);
    EXPECT_EQ(errnoToErrCode(-3), 5);
    EXPECT_EQ(errnoToErrCode(2), 2);
    EXPECT_EQ(errnoToErrCode(110), 110);
}

TEST(EnumStringMapTest, InsertAndLookUp)
{
    Kelvo::CEnumStringMap map;
    map.insert(1, "one");
    map.insert(-5, "minus five");
    EXPECT_EQ(map.toString(1, "?"), "one");
    EXPECT_EQ(map.toString(-5, "?"), "minus five");
    // A missing key returns the fallback that was passed in.
    EXPECT_EQ(map.toString(2, "?"), "?");
    // Inserting an existing key again replaces its text.
    map.insert(1, "uno");
    EXPECT_EQ(map.toString(1), "uno");
}

TEST(EnvTest, SubstitutesReferencesOnce)
{
    Kelvo::Env::initEnvironmentVars();
    Kelvo::Env::initEnvironmentVars();
    ::setenv("VXL_T", "/data", 1);
    ::unsetenv("VXL_UNSET_VAR");
    struct Case {
        const char* text;
        const char* expected;
    };
    // Only ${NAME} with a set variable is replaced. Unset, unterminated, empty or digit-leading
    // names and a bare $ stay as written, and in the nested case only the inner reference is
    // replaced.
    const Case cases[] = {
        {"${VXL_T}/x", "/data/x"},
        {"a${VXL_T}${VXL_T}b", "a/data/datab"},
        {"${VXL_UNSET_VAR}/x", "${VXL_UNSET_VAR}/x"},
        {"no references", "no references"},
        {"${VXL_T", "${VXL_T"},
        {"$VXL_T ${} ${1A} $", "$VXL_T ${} ${1A} $"},
        {"${${VXL_T}}", "${/data}"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Kelvo::Env::substituteEnvironmentVars(c.text), c.expected) << c.text;
    }
    ::setenv("VXL_T", "${VXL_T}x", 1);
    EXPECT_EQ(Kelvo::Env::substituteEnvironmentVars("${VXL_T}"), "${VXL_T}x");
    ::unsetenv("VXL_T");
}

TEST(EnvTest, ApplicationDirIsTestBinaryDir)
{
    char exe[4096] = {};
    // readlink writes no terminator, so the returned length is used to build the string.
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    ASSERT_GT(n, 0);
    std::string path(exe, static_cast<size_t>(n));
    // The expected directory is the executable's path up to its last slash.
    EXPECT_EQ(Kelvo::getApplicationDirPath(), path.substr(0, path.rfind('/')));
}

namespace {
struct Target {
    int value = 0;
    bool positive() { return value > 0; }
    int twice() const { return 2 * value; }
    bool other() { return false; }
};
} // namespace

TEST(CallbackTest, BoundCallbackCallsMember)
{
    Target target;
    target.value = 3;
    cb::Callback0<bool> positive(&target, &Target::positive);
    // A callback can bind by pointer or by reference, and to a const member.
    cb::Callback0<int> twice(target, &Target::twice);
    EXPECT_TRUE(positive());
    EXPECT_EQ(twice(), 6);
    target.value = -1;
    EXPECT_FALSE(positive());

    cb::Callback0<bool> copy = positive;
    // Copies compare equal, while a different member or a different object makes callbacks
    // unequal; operator< orders unequal callbacks exactly one way and equal ones neither way.
    EXPECT_TRUE(copy == positive);
    EXPECT_FALSE(copy == cb::Callback0<bool>(&target, &Target::other));
    Target second;
    cb::Callback0<bool> onSecond(&second, &Target::positive);
    EXPECT_FALSE(onSecond == positive);
    EXPECT_NE(positive < onSecond, onSecond < positive);
    EXPECT_FALSE(positive < copy);
    EXPECT_FALSE(copy < positive);
}

TEST(CallbackTest, UnsetCallbackThrows)
{
    cb::Callback0<bool> unset;
    EXPECT_FALSE(unset.isSet());
    try {
        unset();
        FAIL() << "no exception";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Attempting to invoke null callback.");
        EXPECT_STREQ(e.what(), cb::unset_call_error);
    }
    // A null object leaves the callback unset, so it equals a default one, and calling it throws
    // just as an unset callback does.
    cb::Callback0<bool> nullObject(static_cast<Target*>(nullptr), &Target::positive);
    EXPECT_THROW(nullObject(), std::logic_error);
    EXPECT_TRUE(unset == nullObject);
}
