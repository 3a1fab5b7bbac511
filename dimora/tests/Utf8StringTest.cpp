/*
 * Tests utf8_string's counting of code points against bytes, its lenient decoding, its ordering
 * and its edits by byte position. Decoding is checked through codePoints, which walks the buffer
 * with decode and advances by the byte count that decode returns. The decoding table requires that
 * any byte not starting a well-formed, shortest, non-surrogate sequence up to U+10FFFF stands for
 * its own value, one byte at a time. length and the byte-offset helpers must agree with that
 * count.
 */
#include <kelvo/Utf8String.h>

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

using Kelvo::utf8_string;

namespace
{
std::vector<char32_t> codePoints(const utf8_string& text)
{
    std::vector<char32_t> result;
    // decode must consume at least one byte on each call, or this loop would never end; it writes
    // the code point into cp.
    for (std::size_t pos = 0; pos < text.size();)
    {
        char32_t cp = 0;
        pos += utf8_string::decode(text.data() + pos, text.size() - pos, cp);
        result.push_back(cp);
    }
    return result;
}
} // namespace

TEST(Utf8String, CountsCodePointsAndBytes)
{
    const utf8_string micro("\xC2\xB5s");
    // length counts code points and size counts bytes. get_num_bytes_from_start(n) gives the bytes
    // taken by the first n code points and stops at the end (9 gives 3). get_num_bytes(2, 5)
    // giving 1 and (7, 1) giving 0 fit a first argument read as a byte offset, with counts clamped
    // at the end.
    EXPECT_EQ(2u, micro.length());
    EXPECT_EQ(3u, micro.size());
    EXPECT_EQ(0u, micro.get_num_bytes_from_start(0));
    EXPECT_EQ(2u, micro.get_num_bytes_from_start(1));
    EXPECT_EQ(3u, micro.get_num_bytes_from_start(2));
    EXPECT_EQ(3u, micro.get_num_bytes_from_start(9));
    EXPECT_EQ(2u, micro.get_num_bytes(0, 1));
    EXPECT_EQ(1u, micro.get_num_bytes(2, 5));
    EXPECT_EQ(0u, micro.get_num_bytes(7, 1));

    const utf8_string empty;
    EXPECT_EQ(0u, empty.length());
    EXPECT_EQ(0u, empty.size());
    // A null pointer gives an empty string.
    EXPECT_EQ(0u, utf8_string(nullptr).size());
}

TEST(Utf8String, DecodesLeniently)
{
    struct Case
    {
        std::string bytes;
        std::vector<char32_t> expected;
    };
    const std::vector<Case> cases = {
        {"a", {U'a'}},
        {std::string("\0b", 2), {0, U'b'}},
        {"\xC2\xB0" "C", {0xB0, U'C'}},
        {"\xE2\x84\xA6", {0x2126}},
        {"\xF0\x9F\x98\x80", {0x1F600}},
        {"\xC3", {0xC3}},                   // lead byte at the end
        {"\xE2\x84", {0xE2, 0x84}},         // truncated three-byte sequence
        {"\x80", {0x80}},                   // stray continuation byte
        {"\xC3" "a", {0xC3, U'a'}},         // sequence broken by a non-continuation byte
        {"\xFF\xFE", {0xFF, 0xFE}},
        {"\xF4\x8F\xBF\xBF", {0x10FFFF}}, // the largest code point
        {"\xED\x9F\xBF", {0xD7FF}},        // just below the surrogates
        {"\xEE\x80\x80", {0xE000}},        // just above them
        // Sequences no valid text holds: each byte counts on its own.
        {"\xC0\xAF", {0xC0, 0xAF}},                 // overlong "/"
        {"\xC1\xBF", {0xC1, 0xBF}},                 // overlong U+007F
        {"\xE0\x80\xAF", {0xE0, 0x80, 0xAF}},       // overlong "/" in three bytes
        {"\xE0\x9F\xBF", {0xE0, 0x9F, 0xBF}},       // overlong U+07FF
        {"\xF0\x8F\xBF\xBF", {0xF0, 0x8F, 0xBF, 0xBF}}, // overlong U+FFFF
        {"\xED\xA0\x80", {0xED, 0xA0, 0x80}},       // surrogate U+D800
        {"\xED\xBF\xBF", {0xED, 0xBF, 0xBF}},       // surrogate U+DFFF
        {"\xF4\x90\x80\x80", {0xF4, 0x90, 0x80, 0x80}}, // U+110000
        {"\xF8\x88\x80\x80\x80", {0xF8, 0x88, 0x80, 0x80, 0x80}}, // five bytes
        {"\xFC\x84\x80\x80\x80\x80", {0xFC, 0x84, 0x80, 0x80, 0x80, 0x80}}, // six bytes
    };
    for (const auto& c : cases)
    {
        // Copy into an exactly sized heap buffer so that any read past the end is caught.
        std::vector<char> buffer(c.bytes.begin(), c.bytes.end());
        const utf8_string text(buffer.data(), buffer.size());
        EXPECT_EQ(c.expected, codePoints(text)) << c.bytes;
        // length and get_num_bytes_from_start must count the same way decode does: each stray byte
        // is one code point, and all the code points together span the whole buffer.
        EXPECT_EQ(c.expected.size(), text.length()) << c.bytes;
        EXPECT_EQ(text.size(), text.get_num_bytes_from_start(c.expected.size())) << c.bytes;
    }
}

TEST(Utf8String, OrdersByByteSizeThenBytes)
{
    // A shorter byte string sorts first whatever its content, so "zz" precedes "aaa". Strings of
    // equal size compare their bytes as unsigned values.
    EXPECT_LT(utf8_string("zz"), utf8_string("aaa"));
    EXPECT_LT(utf8_string("aaa"), utf8_string("aab"));
    EXPECT_FALSE(utf8_string("aab") < utf8_string("aaa"));
    EXPECT_FALSE(utf8_string("aaa") < utf8_string("aaa"));
    EXPECT_LT(utf8_string(), utf8_string("a"));
    EXPECT_LT(utf8_string("\x7F"), utf8_string("\x80")); // bytes compare unsigned
    EXPECT_EQ(utf8_string("m"), utf8_string("m"));
    // An explicit length of 0 yields an empty string, not "m".
    EXPECT_NE(utf8_string("m"), utf8_string("m", 0));
}

TEST(Utf8String, EditsByBytePosition)
{
    utf8_string metre("m");
    // raw_insert works on byte offsets. Position 3 lies past the 2-byte "km" and throws.
    metre.raw_insert(0, "k");
    EXPECT_EQ(utf8_string("km"), metre);
    EXPECT_THROW(metre.raw_insert(3, "x"), std::out_of_range);

    // The copy owns its bytes, so appending to it leaves metre unchanged.
    utf8_string copy(metre);
    copy.append("/s");
    EXPECT_EQ(utf8_string("km"), metre);
    EXPECT_EQ(utf8_string("km/s"), copy);

    const utf8_string text("a\xC2\xB5" "b");
    // raw_substr takes a byte start and a byte count. The count is clamped at the end, but a start
    // past the 4-byte size throws.
    EXPECT_EQ(utf8_string("\xC2\xB5"), text.raw_substr(1, 2));
    EXPECT_EQ(utf8_string("b"), text.raw_substr(3, 99));
    EXPECT_THROW(text.raw_substr(5, 1), std::out_of_range);

    std::ostringstream os;
    // operator<< writes the raw bytes unchanged.
    os << text;
    EXPECT_EQ(std::string("a\xC2\xB5" "b"), os.str());
}
