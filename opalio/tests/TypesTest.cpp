/*
 * Unit tests for the CANopen type helpers: the stored size of each data-type code, numeric
 * classification, object-dictionary keys, baud-rate conversions, byte-order copying, the default
 * trace mask and SI-unit text. Parameterised suites run one test body over a table of cases. The
 * last test makes its first call to the SI text tables from eight threads at once.
 */
#include <opalio/common/CANopenSiUnit.h>
#include <opalio/common/CANopenTypes.h>

#include <kelvo/EnumStringMap.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

using namespace Kelvo;

namespace {

// Type is a plain int so that codes outside the enumeration, such as -5 and 1000, can be listed
// and cast when used.
struct SizeCase {
    int Type;
    long Size;
};

class TypeSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(TypeSizeTest, StoredSizeOfType)
{
    // -1 means no stored size. It is expected for unlisted or out-of-range codes and for the
    // string and domain types. The 24-bit types take 4 bytes and the 40-bit type takes 8.
    EXPECT_EQ(GetParam().Size, sizeOfCANopenType(static_cast<eStdDataType>(GetParam().Type)));
}

INSTANTIATE_TEST_SUITE_P(Types, TypeSizeTest,
                         ::testing::Values(SizeCase{0, -1}, SizeCase{14, -1}, SizeCase{23, -1}, SizeCase{28, -1},
                                           SizeCase{35, -1}, SizeCase{-5, -1}, SizeCase{1000, -1},
                                           SizeCase{CO_BOOLEAN, 1}, SizeCase{CO_INTEGER16, 2},
                                           SizeCase{CO_UNSIGNED32, 4}, SizeCase{CO_INTEGER24, 4},
                                           SizeCase{CO_UNSIGNED24, 4}, SizeCase{CO_TIME_OF_DAY, 8},
                                           SizeCase{CO_UNSIGNED40, 8}, SizeCase{CO_REAL64, 8},
                                           SizeCase{CO_VISIBLE_STRING, -1}, SizeCase{CO_DOMAIN, -1}));

TEST(DataTypeTest, NumericWhenSizeIsPositive)
{
    CCANopenDataType U16(CO_UNSIGNED16);
    EXPECT_TRUE(U16.isNumericType());
    EXPECT_TRUE(U16.hasDataSize(2));
    EXPECT_TRUE(U16.isType(CO_UNSIGNED16));
    // The test name ties "numeric" to a positive stored size, so the octet string, whose size is
    // not positive, is not numeric.
    EXPECT_FALSE(CCANopenDataType(CO_OCTET_STRING).isNumericType());
}

TEST(ObjDicIndexTest, PacksIndexAndSubIndexAndSortsByBoth)
{
    // The index goes in the upper 16 bits and the subindex in the low byte, so (0x1010, 1) packs
    // to 0x10100001. Ordering follows the packed word, which makes (0x100F, 255) sort first.
    CObjDicIndex Key(0x1010, 1);
    EXPECT_EQ(0x10100001u, Key.data());
    EXPECT_EQ(0x1010, Key.index());
    EXPECT_EQ(1, Key.subIndex());
    EXPECT_TRUE(CObjDicIndex(0x100F, 255) < Key);
    EXPECT_TRUE(Key < CObjDicIndex(0x1010, 2));
    Key.setIndex(0x2000);
    Key.setSubIndex(7);
    EXPECT_EQ(0x20000007u, Key.data());
    EXPECT_TRUE(Key == CObjDicIndex(0x20000007u));
}

TEST(BaudRateTest, ConversionsFallBackToTheDefault)
{
    // An automatic, default or unknown code such as 42 yields the given default. A kbit value that
    // matches no rate, such as 200, returns the default enum.
    EXPECT_EQ(250, CANBaudRate::toKBitInteger(BAUD_AUTO, 250));
    EXPECT_EQ(125, CANBaudRate::toKBitInteger(BAUD_KBIT_125, 0));
    EXPECT_EQ(77, CANBaudRate::toKBitInteger(BAUD_DEFAULT, 77));
    EXPECT_EQ(77, CANBaudRate::toKBitInteger(static_cast<TBaudRate>(42), 77));
    EXPECT_EQ(BAUD_KBIT_1000, CANBaudRate::fromKBitInteger(1000, BAUD_DEFAULT));
    EXPECT_EQ(BAUD_KBIT_500, CANBaudRate::fromKBitInteger(200, BAUD_KBIT_500));
    EXPECT_EQ(BAUD_AUTO, CANBaudRate::fromKBitInteger(0, BAUD_AUTO));
    EXPECT_EQ(BAUD_KBIT_10, CANBaudRate::fromKBitInteger(10, BAUD_AUTO));
}

TEST(ByteOrderTest, LittleEndianHostCopiesUnchanged)
{
    const uint8_t Src[4] = {1, 2, 3, 4};
    uint8_t Dst[4] = {};
    // These expectations hold only on a little-endian host, where CONSIDER_ENDIAN keeps the byte
    // order.
    CANopen::memcpySwap(Dst, Src, 4, CONSIDER_ENDIAN);
    EXPECT_EQ(0, std::memcmp(Src, Dst, 4));
    CANopen::adjustByteOrder(Dst, 4, CONSIDER_ENDIAN);
    EXPECT_EQ(0, std::memcmp(Src, Dst, 4));
}

TEST(TraceLevelTest, StartsWithTheDefaultMask)
{
    EXPECT_EQ(0xA829u, OpaloTraceLevel());
}

struct SiCase {
    uint8_t Prefix;
    uint8_t Num;
    uint8_t Den;
    CCANopenSiUnit::eUnitType Type;
    const char* Text;
};

class SiUnitTextTest : public ::testing::TestWithParam<SiCase> {};

TEST_P(SiUnitTextTest, FormatsPrefixNumeratorAndDenominator)
{
    const SiCase& c = GetParam();
    CCANopenSiUnit Unit(c.Prefix, c.Num, c.Den);
    EXPECT_EQ(c.Text, Unit.toString(c.Type));
}

// Under BASE, denominator 0x01 is left out, while 0x00 and 0x99 still print a slash. Under
// DERIVED, 0x01 prints as "/m".
INSTANTIATE_TEST_SUITE_P(
    Units, SiUnitTextTest,
    ::testing::Values(SiCase{0xFD, 0x44, 0x47, CCANopenSiUnit::DERIVED, "[ml/min]"},
                      SiCase{0xFD, 0x26, 0x01, CCANopenSiUnit::BASE, "[mV]"},
                      SiCase{0xFD, 0x26, 0x01, CCANopenSiUnit::DERIVED, "[mV/m]"},
                      SiCase{0x00, 0x26, 0x00, CCANopenSiUnit::BASE, "[V/]"},
                      SiCase{0x00, 0x26, 0x99, CCANopenSiUnit::BASE, "[V/1]"},
                      SiCase{0x00, 0x99, 0x03, CCANopenSiUnit::DERIVED, "[/s]"},
                      SiCase{0x00, 0x2D, 0x01, CCANopenSiUnit::BASE, "[\xC2\xB0"
                                                                      "C]"},
                      SiCase{0x42, 0x01, 0x01, CCANopenSiUnit::BASE, "[m]"}));

TEST(SiUnitTest, FourByteConstructorPlacesEveryByte)
{
    // The prefix goes in the top byte and the fourth byte in the lowest. prefix() reads the top
    // byte as signed, so 0xFD gives -3.
    CCANopenSiUnit Unit(0xFD, 0x44, 0x47, 0x12);
    EXPECT_EQ(0xFD444712u, Unit.data());
    EXPECT_EQ(-3, Unit.prefix());
    EXPECT_EQ(0x44, Unit.numerator());
    EXPECT_EQ(0x47, Unit.denominator());
}

TEST(SiUnitTest, TextTablesAreBuiltOnceForConcurrentFirstUse)
{
    // Each thread writes only its own slot, and join() orders those writes before the comparison,
    // so no lock is needed. Equal pointers show that a single table was built.
    std::vector<const CEnumStringMap*> Seen(8);
    std::vector<std::thread> Threads;
    for (size_t i = 0; i < Seen.size(); ++i)
        Threads.emplace_back([&Seen, i] { Seen[i] = &CANopenSiUnit::SiUnitStringMap(); });
    for (auto& t : Threads)
        t.join();
    EXPECT_TRUE(std::all_of(Seen.begin(), Seen.end(), [&](const CEnumStringMap* p) { return p == Seen[0]; }));
    EXPECT_EQ("rev", CANopenSiUnit::SiUnitStringMap().toString(0xFE));
    EXPECT_EQ("u", CANopenSiUnit::SiPrefixStringMap().toString(0xFA));
}

} // namespace
