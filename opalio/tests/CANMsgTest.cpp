/*
 * Checks CCANMsg and CCobId through their accessors and raw fields. The expected raw values show
 * how the identifier word is laid out: the 29-bit id is in bits 0-28, the extended flag in bit 29,
 * RTR in bit 30 and self-reception in bit 31. A frame's length is clamped to 8, and its eight data
 * bytes share one qword. Text output is checked through a parameterised table.
 */
#include <opalio/common/CANMsg.h>

#include <gtest/gtest.h>

#include <cstring>

using namespace Kelvo;

namespace {

TEST(CANMsgTest, IdentifierKeepsTwentyNineBitsAndDropsTheRest)
{
    // The extended flag adds bit 29 to the raw word: 0x1FFFFFFF | 0x20000000 = 0x3FFFFFFF.
    CCANMsg Ext(0x1FFFFFFF, 8, DATA_FRAME, EXTENDED_ID);
    EXPECT_EQ(0x1FFFFFFFu, Ext.getID());
    EXPECT_TRUE(Ext.isExtended());
    EXPECT_EQ(0x3FFFFFFFu, Ext.m_CanID.m_Data);

    // Even with STANDARD_ID the id is masked to 29 bits, not 11, and the top three bits of
    // 0xFFFFFFFF set no flag.
    CCANMsg Std(0xFFFFFFFF, 0, DATA_FRAME, STANDARD_ID);
    EXPECT_EQ(0x1FFFFFFFu, Std.getID());
    EXPECT_FALSE(Std.isExtended());
    EXPECT_FALSE(Std.isRTR());
    EXPECT_FALSE(Std.isSelfReceptionFlagSet());
}

TEST(CANMsgTest, NewFrameIsZeroed)
{
    // A new frame has a zero timestamp and all eight data bytes zero, whatever its length.
    CCANMsg Msg(0x181, 3);
    EXPECT_EQ(0u, Msg.getTimestamp());
    EXPECT_EQ(0u, Msg.m_Data.qword);
    EXPECT_EQ(3, Msg.getDataLen());
}

TEST(CANMsgTest, FlagAccessorsKeepTheIdentifier)
{
    CCANMsg Msg(0x123, 1);
    Msg.setRTR(true);
    Msg.enableSelfReception();
    Msg.setExtended(true);
    EXPECT_EQ(0x123u, Msg.getID());
    // The three flags fill bits 31, 30 and 29 (0xE0000000), and setID replaces only the id bits.
    EXPECT_EQ(0xE0000123u, Msg.m_CanID.m_Data);
    Msg.setID(0x456);
    EXPECT_EQ(0xE0000456u, Msg.m_CanID.m_Data);
    Msg.setRTR(false);
    Msg.setExtended(false);
    EXPECT_EQ(0x80000456u, Msg.m_CanID.m_Data);
}

struct TextCase {
    uint32_t Id;
    uint8_t Len;
    eFrameType Type;
    const char* Text;
};

class CANMsgTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(CANMsgTextTest, OneLinePerFrame)
{
    const TextCase& c = GetParam();
    CCANMsg Msg(c.Id, c.Len, c.Type, STANDARD_ID);
    // All eight bytes are filled, so the expected text shows how many bytes the length lets
    // through.
    for (unsigned i = 0; i < 8; ++i)
        Msg[i] = static_cast<uint8_t>(i + 1);
    // Bytes are printed only for data frames with a length above zero, so the remote frame of
    // length 1 shows none.
    EXPECT_EQ(c.Text, Msg.toString());
}

INSTANTIATE_TEST_SUITE_P(
    Frames, CANMsgTextTest,
    ::testing::Values(TextCase{0x701, 1, REMOTE_FRAME, "[ID:701] [R:1] [E:0] [L:1]"},
                      TextCase{0x181, 0, DATA_FRAME, "[ID:181] [R:0] [E:0] [L:0]"},
                      TextCase{0x181, 2, DATA_FRAME, "[ID:181] [R:0] [E:0] [L:2] [01 02]"},
                      TextCase{0x5, 8, DATA_FRAME, "[ID:005] [R:0] [E:0] [L:8] [01 02 03 04 05 06 07 08]"},
                      // Lengths above 8 are stored as 8, so the text never reads past its table.
                      TextCase{0x181, 200, DATA_FRAME, "[ID:181] [R:0] [E:0] [L:8] [01 02 03 04 05 06 07 08]"}));

TEST(CANMsgTest, ExtendedFrameTextShowsAllDigits)
{
    // An extended id prints as eight hex digits, while the standard ids above print as three (0x5
    // as 005).
    CCANMsg Msg(0x18FF0001, 0, DATA_FRAME, EXTENDED_ID);
    EXPECT_EQ("[ID:18FF0001] [R:0] [E:1] [L:0]", Msg.toString());
}

TEST(CANMsgTest, TimestampText)
{
    CCANMsg Msg;
    // Timestamps count tenths of a millisecond: 36000000 / 10 = 3600000 ms, which is one hour.
    Msg.setTimestamp(36000000);
    EXPECT_EQ("1:00:00:000.0", Msg.getTimestampString());
    // 12345 is 1234.5 ms, which is 1 s and 234.5 ms.
    Msg.setTimestamp(12345);
    EXPECT_EQ("0:00:01:234.5", Msg.getTimestampString());
    // 4294967295 is 429496729.5 ms, which is 119 h (428400 s), 18 min and 16.7295 s; hours do not
    // wrap at 24.
    Msg.setTimestamp(0xFFFFFFFF);
    EXPECT_EQ("119:18:16:729.5", Msg.getTimestampString());
}

TEST(CANMsgTest, DataCopiesStayInsideTheEightBytes)
{
    CCANMsg Msg(0x181, 8);
    const char Src[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    // Offset 6 with length 4 leaves room for only two bytes, so 'a' and 'b' land in bytes 6 and 7
    // and the rest is dropped.
    Msg.setData(Src, 6, 4);
    EXPECT_EQ(0u, Msg[0]);
    EXPECT_EQ('a', Msg[6]);
    EXPECT_EQ('b', Msg[7]);
    // Offsets at or past 8 write nothing, so the qword still holds only 0x61 and 0x62 in its top
    // two bytes.
    Msg.setData(Src, 8, 4);
    Msg.setData(Src, 100, 1);
    EXPECT_EQ(0x6261000000000000ull, Msg.m_Data.qword);

    uint8_t Guarded[12];
    std::memset(Guarded, 0xEE, sizeof(Guarded));
    // Copying from offset 6 yields the two bytes left, and the guard value 0xEE shows nothing past
    // them was written.
    Msg.copyDataBytes(Guarded, 6, 6);
    EXPECT_EQ('a', Guarded[0]);
    EXPECT_EQ('b', Guarded[1]);
    EXPECT_EQ(0xEE, Guarded[2]);
    // A start past the eighth byte copies nothing.
    Msg.copyDataBytes(Guarded, 9, 3);
    EXPECT_EQ(0xEE, Guarded[2]);

    // setDataLen, setFrame and the constructor all clamp lengths above 8 to 8.
    Msg.setDataLen(12);
    EXPECT_EQ(8, Msg.getDataLen());
    Msg.setFrame(0x181, 9, DATA_FRAME, STANDARD_ID);
    EXPECT_EQ(8, Msg.getDataLen());
    CCANMsg Long(0x181, 255);
    EXPECT_EQ(8, Long.getDataLen());
}

TEST(CANMsgTest, SetFrameKeepsTimestampAndData)
{
    CCANMsg Msg(0x181, 2);
    Msg[0] = 0x11;
    Msg.setTimestamp(99);
    Msg.setFrame(0x705, 1, REMOTE_FRAME, STANDARD_ID);
    // setFrame rewrites the id and flags (RTR gives 0x40000705) but leaves the timestamp and data
    // bytes alone.
    EXPECT_EQ(0x40000705u, Msg.m_CanID.m_Data);
    EXPECT_EQ(99u, Msg.getTimestamp());
    EXPECT_EQ(0x11, Msg[0]);
}

TEST(CANMsgTest, CopyKeepsEveryField)
{
    CCANMsg Msg(0x181, 3, DATA_FRAME, EXTENDED_ID);
    Msg.setTimestamp(5);
    Msg.m_Data.qword = 0x0102030405060708ull;
    CCANMsg Copy;
    Copy = Msg;
    EXPECT_EQ(Msg.m_CanID.m_Data, Copy.m_CanID.m_Data);
    EXPECT_EQ(5u, Copy.getTimestamp());
    EXPECT_EQ(3, Copy.getDataLen());
    EXPECT_EQ(Msg.m_Data.qword, Copy.m_Data.qword);
    uint8_t Out[8] = {};
    // copyData copies only the frame's length of 3 bytes, so Out[3] stays zero; byte 0 is the
    // qword's lowest byte.
    Copy.copyData(Out);
    EXPECT_EQ(0x08, Out[0]);
    EXPECT_EQ(0x06, Out[2]);
    EXPECT_EQ(0x00, Out[3]);
}

TEST(CobIdTest, SetCanIdKeepsTheRightBits)
{
    CCobId Ext(0x80000181);
    EXPECT_EQ(0x1ABCDEFu, Ext.setCanId(0x1ABCDEF, true));
    // With the 29-bit flag, setCanId keeps bit 31, sets bit 29 and replaces the low 29 bits:
    // 0x80000000 | 0x20000000 | 0x1ABCDEF = 0xA1ABCDEF.
    EXPECT_EQ(0xA1ABCDEFu, Ext.getValue());
    EXPECT_TRUE(Ext.is29BitId());
    EXPECT_EQ(0x1ABCDEFu, Ext.getCanId());

    CCobId Std(0x2ABCD555);
    EXPECT_EQ(0x182u, Std.setCanId(0x182, false));
    // For a standard id only the low 11 bits are replaced and bit 29 is cleared, so 0x2ABCD555
    // becomes 0x0ABCD182.
    EXPECT_EQ(0x0ABCD182u, Std.rData());
    EXPECT_EQ(0x182u, Std.getCanId());
    // nodeId is the low 7 bits: 0x182 & 0x7F = 2.
    EXPECT_EQ(2, Std.nodeId());
}

TEST(CobIdTest, ValidAndRtrBitsAreInverted)
{
    CCobId Cob(0x181);
    EXPECT_TRUE(Cob.isValid());
    EXPECT_TRUE(Cob.isRtrAllowed());
    Cob.setValid(false);
    Cob.setRtrAllowed(false);
    // Both flags are stored inverted: invalid sets bit 31 and RTR-not-allowed sets bit 30, giving
    // 0xC0000181.
    EXPECT_EQ(0xC0000181u, Cob.getValue());
    EXPECT_FALSE(Cob.isValid());
    Cob.setValid(true);
    EXPECT_EQ(0x40000181u, Cob.getValue());
}

} // namespace
