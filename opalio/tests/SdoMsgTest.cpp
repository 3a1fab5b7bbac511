/*
 * Tests the message and entry types on their own, without a bus: the CSDOMsg builders and readers
 * against exact command bytes, and the conversion from abort codes to error codes. It then covers
 * how CRemoteObjDicEntry stores uploads in the caller's buffer or a growth buffer, fills download
 * segments, turns data into numbers and copies itself. The last tests check how
 * CRemoteObjDicEntryList treats duplicate keys and how cb::Callback2 binds, calls and compares.
 */
#include "SdoTestUtil.h"

#include <kelvo/Callback.h>
#include <opalio/objdic/RemoteObjDicEntry.h>
#include <opalio/sdo/SDOMsg.h>

#include <gtest/gtest.h>

using namespace Kelvo;
using namespace KelvoTest;

TEST(SdoMsgTest, BuildersGiveTheCommandBytes)
{
    CSDOMsg m(0x605);
    // A new message has 8 data bytes and is not blocked.
    EXPECT_EQ(8, m.getDataLen());
    EXPECT_FALSE(m.isBlocked());
    // Size 2 gives 0x2B, that is 0x23 plus (4 - 2) << 2 = 0x08 for the two unused bytes; size 5 no
    // longer fits a frame and gives 0x21, segmented with size indicated.
    m.setDownloadReq(0x2000, 1, 0);
    EXPECT_EQ("23 00 20 01 00 00 00 00", hexOf(m));
    m.setDownloadReq(0x2000, 1, 2);
    EXPECT_EQ(0x2B, m[0]);
    m.setDownloadReq(0x2000, 1, 5);
    EXPECT_EQ(0x21, m[0]);
    // The first argument counts the bytes used in the last segment: 7 leaves none empty (0xC1), 1
    // leaves 6, and (7 - 1) << 2 = 0x18 turns 0xC1 into 0xD9; the CRC follows low byte first.
    m.setBlockDownloadEnd(7, 0xACCC);
    EXPECT_EQ("C1 CC AC", hexOf(m).substr(0, 8));
    m.setBlockDownloadEnd(1, 0);
    EXPECT_EQ(0xD9, m[0]);
    // Size 10 goes segmented with the size in bytes 4 to 7 low byte first; size 2 fits a frame and
    // gives 0x4B.
    m.setInitiateUploadResp(0x1018, 2, 10);
    EXPECT_EQ("41 18 10 02 0A 00 00 00", hexOf(m));
    m.setInitiateUploadResp(0x1018, 2, 2);
    EXPECT_EQ(0x4B, m[0]);
    // Index low byte first, subindex, then the abort code in bytes 4 to 7 low byte first.
    m.setAbortMsg(0x1234, 5, SDO_ABORT_TIMEOUT);
    EXPECT_EQ("80 34 12 05 00 00 04 05", hexOf(m));
    // Acknowledged sequence 3 in byte 1 and block size 127 in byte 2.
    m.setBlockTransferConfirmBlockResp(3, 127);
    EXPECT_EQ("A2 03 7F 00 00 00 00 00", hexOf(m));
}

TEST(SdoMsgTest, SetDataBySpecifier)
{
    const uint8_t Ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    CSDOMsg Seg;
    Seg.setDownloadReqSeg();
    // A segment takes at most 7 bytes and returns how many it took; with all 7 used byte 0 stays
    // 0x00, with 3 used the 4 unused ones go in as 4 << 1 = 0x08.
    EXPECT_EQ(7, Seg.setData(Ten, 10, true));
    EXPECT_EQ("00 01 02 03 04 05 06 07", hexOf(Seg));
    Seg.setDownloadReqSeg();
    EXPECT_EQ(3, Seg.setData(Ten, 3, true));
    EXPECT_EQ("08 01 02 03 00 00 00 00", hexOf(Seg));

    CSDOMsg Init;
    Init.setDownloadReq(0x2000, 0, 2);
    // On an initiate request the flag decides the size indication: true keeps 0x2B for two bytes,
    // false gives 0x22.
    EXPECT_EQ(2, Init.setData(Ten, 2, true));
    EXPECT_EQ("2B 00 20 00 01 02 00 00", hexOf(Init));
    EXPECT_EQ(2, Init.setData(Ten, 2, false));
    EXPECT_EQ(0x22, Init[0]);

    CSDOMsg Abort;
    Abort.setAbortCode(1);
    // An abort takes no data, so setData returns 0.
    EXPECT_EQ(0, Abort.setData(Ten, 4, true));
}

TEST(SdoMsgTest, ReadersAndGetDataHonoursTheBuffer)
{
    // isCmdAbort accepts every byte whose top three bits are 100 (0x80 to 0x9F); isCmdAbort2 only
    // 0x80 itself.
    EXPECT_TRUE(CSDOMsg::isCmdAbort(sdo(0x585, {0x80})));
    EXPECT_TRUE(CSDOMsg::isCmdAbort(sdo(0x585, {0x9F})));
    EXPECT_FALSE(CSDOMsg::isCmdAbort(sdo(0x585, {0xA0})));
    EXPECT_TRUE(CSDOMsg::isCmdAbort2(sdo(0x585, {0x80})));
    EXPECT_FALSE(CSDOMsg::isCmdAbort2(sdo(0x585, {0x81})));

    // 0x43 is expedited with size and no unused byte, so 4 data bytes; getData copies only as many
    // as the 2-byte buffer holds.
    const CSDOMsg Exp = sdo(0x585, {0x43, 0, 0x10, 0, 0x92, 0x01, 0x02, 0x00});
    EXPECT_EQ(4, Exp.getDataSize());
    uint8_t Two[2] = {0, 0};
    uint8_t Guard[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(2, Exp.getData(Two, sizeof(Two)));
    EXPECT_EQ(0x92, Two[0]);
    EXPECT_EQ(0x01, Two[1]);
    EXPECT_EQ(0xEE, Guard[0]);

    bool e = false, s = false;
    uint32_t Size = 99;
    // 0x21 is segmented with size indicated and the size 20 comes from bytes 4 to 7; 0x22 is
    // expedited without size, and Size is set to 0, not left at 20.
    CSDOMsg::getInitiateDownloadParam(sdo(0x605, {0x21, 0, 0, 0, 0x14, 0, 0, 0}), e, s, Size);
    EXPECT_FALSE(e);
    EXPECT_TRUE(s);
    EXPECT_EQ(20u, Size);
    CSDOMsg::getInitiateDownloadParam(sdo(0x605, {0x22}), e, s, Size);
    EXPECT_TRUE(e);
    EXPECT_EQ(0u, Size);
}

TEST(SdoMsgTest, AbortCodeConversion)
{
    EXPECT_EQ(1026, convAbortToErrCode(0x05030000));
    EXPECT_EQ(1027, convAbortToErrCode(0x05040000));
    EXPECT_EQ(1032, convAbortToErrCode(0x05040005));
    EXPECT_EQ(1036, convAbortToErrCode(0x06020000));
    EXPECT_EQ(1043, convAbortToErrCode(0x06070012));
    EXPECT_EQ(1056, convAbortToErrCode(0x08000024));
    EXPECT_EQ(1279, convAbortToErrCode(0x06040044));
    EXPECT_EQ(0, convAbortToErrCode(0));
}

TEST(SdoMsgTest, CopyFromAFrameKeepsTheBlockedFlag)
{
    CSDOMsg m(0x585);
    m.setBlocked(true);
    CCANMsg Other = frame(0x123, {1, 2, 3});
    // Assigning a plain CCANMsg takes its identifier and length but keeps the blocked flag the
    // message already had.
    m = Other;
    EXPECT_TRUE(m.isBlocked());
    EXPECT_EQ(0x123u, m.getID());
    EXPECT_EQ(3, m.getDataLen());
}

// ---------------------------------------------------------------------------

TEST(RemoteObjDicEntryTest, UploadGrowsIntoAGrowthBuffer)
{
    uint8_t Own[4] = {0, 0, 0, 0};
    // An expedited upload of 4 bytes fits the caller's 4-byte buffer and lands in Own.
    CRemoteObjDicEntry Entry(Own, 4, 0x2000, 1);
    Entry.initDataStorage();
    ASSERT_TRUE(Entry.readFromSDO(sdo(0x585, {0x43, 0, 0x20, 1, 1, 2, 3, 4})));
    EXPECT_FALSE(Entry.usesDynamicBuffer());
    EXPECT_EQ(4, Own[3]);

    Entry.initDataStorage();
    // A 7-byte segment exceeds Own, so the entry moves to a 4096-byte growth buffer; 0x19 is a
    // last segment with 4 unused bytes, adding 3 for a total of 10.
    ASSERT_TRUE(Entry.readFromSDO(sdo(0x585, {0x00, 1, 2, 3, 4, 5, 6, 7})));
    EXPECT_TRUE(Entry.usesDynamicBuffer());
    EXPECT_EQ(4096u, Entry.getBufferSize());
    ASSERT_TRUE(Entry.readFromSDO(sdo(0x585, {0x19, 8, 9, 10})));
    EXPECT_EQ(10u, Entry.getDataSize());
    for (uint8_t i = 0; i < 10; ++i)
        EXPECT_EQ(i + 1, Entry.dataBuffer()[i]);
}

TEST(RemoteObjDicEntryTest, UploadBeyond65535BytesIsRefused)
{
    CRemoteObjDicEntry Entry(8, 0x2000, 1);
    Entry.initDataStorage();
    const CSDOMsg Seg = sdo(0x585, {0x00, 1, 2, 3, 4, 5, 6, 7});
    uint32_t Stored = 0;
    // Segments are taken while the total stays within 65535: 9362 × 7 = 65534, and the next would
    // make 65541, so readFromSDO returns false there.
    while (Entry.readFromSDO(Seg))
        Stored += 7;
    EXPECT_EQ(65534u, Stored);
    EXPECT_EQ(65534u, Entry.getDataSize());
}

TEST(RemoteObjDicEntryTest, DownloadInSegments)
{
    const uint8_t Ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    CRemoteObjDicEntry Entry(static_cast<const void*>(Ten), 10, 0x2000, 1);
    Entry.initDataGathering();
    CSDOMsg Seg;
    Seg.setDownloadReqSeg();
    // writeToSDO returns the bytes left, 10 - 7 = 3; the second segment carries the last 3 with
    // byte 0 = (7 - 3) << 1 | 1 = 0x09.
    EXPECT_EQ(3u, Entry.writeToSDO(Seg));
    EXPECT_EQ(0x00, Seg[0]);
    Seg.setDownloadReqSeg();
    EXPECT_EQ(0u, Entry.writeToSDO(Seg));
    EXPECT_EQ("09 08 09 0A 00 00 00 00", hexOf(Seg));
}

TEST(RemoteObjDicEntryTest, NumbersByDataSize)
{
    uint8_t Three[3] = {0xFF, 0xFF, 0xFF};
    CRemoteObjDicEntry e3(Three, 3, 0x2000, 1);
    // Three 0xFF bytes sign-extend from 24 bits to -1 while toUint32 gives 0xFFFFFF; FE FF read
    // low byte first is 0xFFFE, which is -2; an entry without data gives 0.
    EXPECT_EQ(-1, e3.toInt32());
    EXPECT_EQ(0xFFFFFFu, e3.toUint32());
    uint8_t Two[2] = {0xFE, 0xFF};
    CRemoteObjDicEntry e2(Two, 2, 0x2000, 1);
    EXPECT_EQ(-2, e2.toInt32());
    CRemoteObjDicEntry Empty(4, 0x2000, 1);
    Empty.initDataStorage();
    EXPECT_EQ(0u, Empty.toUint32());
}

TEST(RemoteObjDicEntryTest, EqualityAndCopies)
{
    uint8_t a[2] = {1, 2};
    uint8_t b[4] = {1, 2, 0, 0};
    CRemoteObjDicEntry A(a, 2, 0x2000, 1);
    CRemoteObjDicEntry B(b, 4, 0x2000, 1);
    // Same leading bytes but sizes 2 and 4, so the entries differ.
    EXPECT_FALSE(A == B);

    // A copy of an entry over a caller's buffer points at that same buffer, while a copy of an
    // entry holding its own data gets its own, so writing Copy leaves Own at 5.
    CRemoteObjDicEntry Shared(A);
    EXPECT_EQ(A.dataBuffer(), Shared.dataBuffer());

    CRemoteObjDicEntry Own(2, 0x2000, 1);
    const uint8_t v[2] = {5, 6};
    Own.writeData(v, 2);
    CRemoteObjDicEntry Copy(Own);
    EXPECT_TRUE(Copy == Own);
    const uint8_t w[2] = {7, 7};
    Copy.writeData(w, 2);
    EXPECT_EQ(5, Own.dataBuffer()[0]);
    Copy = Copy;
    EXPECT_EQ(7, Copy.dataBuffer()[0]);

    // A copy of an entry on a growth buffer holds the grown data.
    CRemoteObjDicEntry Grown(2, 0x2000, 1);
    Grown.initDataStorage();
    Grown.readFromSDO(sdo(0x585, {0x00, 1, 2, 3, 4, 5, 6, 7}));
    CRemoteObjDicEntry GrownCopy(2, 0x3000, 0);
    GrownCopy = Grown;
    EXPECT_TRUE(GrownCopy.usesDynamicBuffer());
    EXPECT_EQ(7, GrownCopy.dataBuffer()[6]);
    EXPECT_TRUE(GrownCopy == Grown);
}

TEST(RemoteObjDicEntryTest, ReadAndWriteNeverExceedTheEntry)
{
    CRemoteObjDicEntry Entry(4, 0x2000, 1);
    const uint8_t Big[300] = {9};
    EXPECT_EQ(4u, Entry.writeData(Big, 300));
    uint8_t Out[300] = {};
    EXPECT_EQ(4u, Entry.readData(Out, 300));
    EXPECT_EQ(9, Out[0]);
}

TEST(RemoteObjDicEntryTest, ListKeepsFirstOfAKeyAndOwnsAll)
{
    CRemoteObjDicEntryList List;
    auto* A1 = new CRemoteObjDicEntry(4, 0x1000, 0);
    auto* B = new CRemoteObjDicEntry(4, 0x1018, 1);
    auto* A2 = new CRemoteObjDicEntry(4, 0x1000, 0);
    List.add(A1);
    List.add(B);
    List.add(A2);
    // The duplicate key 0x1000 is not counted by size() and find() returns the first, yet
    // getItem(2) still reaches A2; none of the three is deleted here, so the list releases them.
    EXPECT_EQ(2u, List.size());
    EXPECT_EQ(A1, List.find(0x1000, 0));
    EXPECT_EQ(A2, List.getItem(2));
    EXPECT_EQ(nullptr, List.getItem(3));
    EXPECT_EQ(nullptr, List.find(0x2000, 0));
}

// ---------------------------------------------------------------------------

namespace {
struct Target {
    int Sum = 0;
    bool add(int a, int b)
    {
        Sum += a + b;
        return true;
    }
    bool other(int, int) { return false; }
};
int freeSum(int a, int b)
{
    return a + b;
}
} // namespace

TEST(Callback2Test, BindsCallsAndCompares)
{
    Target t;
    // Bindings to the same object and method compare equal whether given by pointer or by
    // reference; another method or another object compares unequal.
    cb::Callback2<bool, int, int> c(&t, &Target::add);
    EXPECT_TRUE(c(1, 2));
    EXPECT_EQ(3, t.Sum);
    typedef cb::Callback2<bool, int, int> tCb;
    EXPECT_TRUE(c == tCb(t, &Target::add));
    EXPECT_FALSE(c == tCb(t, &Target::other));
    Target u;
    EXPECT_FALSE(c == tCb(&u, &Target::add));
    cb::Callback2<int, int, int> f(&freeSum);
    EXPECT_EQ(5, f(2, 3));
    cb::Callback2<bool, int, int> Empty;
    EXPECT_FALSE(Empty.isSet());
    // Calling an empty callback throws std::logic_error; two empty callbacks compare equal.
    EXPECT_THROW(Empty(1, 2), std::logic_error);
    EXPECT_TRUE(Empty == tCb());
}
