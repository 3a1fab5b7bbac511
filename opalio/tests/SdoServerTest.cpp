/*
 * Feeds raw request bytes to a RecordingServer on node 5 and compares its last answer byte for
 * byte, covering expedited, segmented and block transfers, protocol errors, random requests and
 * serial accesses beside running CAN transfers. The fixture's dictionary holds a 4-byte number, a
 * 10-byte string, read-only and write-only bytes, an 8-byte real, a 20-byte domain, a storage-less
 * entry whose writes a WriteRecorder captures, and a constant. A CManualAlarmTimerManager drives
 * the block watchdog, so time moves only when a test calls advance(). Requests within one test
 * share the server's transfer state, so their order matters.
 */
#include "SdoTestUtil.h"

#include <kelvo/AlarmTimer.h>
#include <kelvo/Crc.h>
#include <opalio/slave/CANopenSlaveDwenAccessor.h>

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <random>
#include <thread>

using namespace Kelvo;
using namespace KelvoTest;

namespace {

// Records each write to the callback entry; a nonzero Refusal is then handed back as the SDO abort
// code together with false.
struct WriteRecorder {
    uint32_t DataSize = 0;
    Bytes Data;
    int Calls = 0;
    uint32_t Refusal = 0;
    bool write(CLocalObjDicEntry*, CObjDicWriteParam& Param)
    {
        ++Calls;
        DataSize = Param.DataSize;
        const uint8_t* p = static_cast<const uint8_t*>(Param.pData);
        Data.assign(p, p + Param.DataSize);
        if (Refusal != 0) {
            Param.SdoAbortCode = Refusal;
            return false;
        }
        return true;
    }
};

class SdoServerTest : public ::testing::Test {
protected:
    SdoServerTest()
    {
        // The timer manager is set before any block transfer can start, so every watchdog runs on
        // Timers.
        Server.blockTransferHandler().setTimerManager(&Timers);
        Server.addObjDicEntry(0x2000, 0, &U32, 4, CO_UNSIGNED32, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
        Server.addObjDicEntry(0x2001, 0, Text, sizeof(Text), CO_VISIBLE_STRING, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
        Server.addObjDicEntry(0x2002, 0, &Ro, 1, CO_UNSIGNED8, IGNORE_ENDIAN, OD_RO, MAP_NO, nullptr);
        Server.addObjDicEntry(0x2003, 0, &Wo, 1, CO_UNSIGNED8, IGNORE_ENDIAN, OD_WO, MAP_NO, nullptr);
        Server.addObjDicEntry(0x2004, 0, &Real, 8, CO_REAL64, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
        Server.addObjDicEntry(0x2005, 0, Blob, sizeof(Blob), CO_DOMAIN, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
        // Entry 0x2006 has no buffer and size 0, so its writes are seen only through the recorder.
        Server.addObjDicEntry(0x2006, 0, nullptr, 0, CO_DOMAIN, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr)
            ->setEntryWriteCallback(CLocalObjDicEntry::tWriteCallback(&Recorder, &WriteRecorder::write));
        Server.addConstObjDicEntry(0x2007, 0, 0x12345678, CO_UNSIGNED32, IGNORE_ENDIAN, OD_RO);
        // Text holds 'a' to 'j', read back as 61 to 6A by the segmented upload test.
        for (uint8_t i = 0; i < sizeof(Text); ++i)
            Text[i] = static_cast<char>('a' + i);
    }
    // Returns the last frame the server sent for the request, or "none" when it sent nothing.
    std::string answer(const Bytes& Req)
    {
        std::vector<CCANMsg> Sent = Server.request(Req);
        if (Sent.empty())
            return "none";
        return hexOf(Sent.back());
    }

    CManualAlarmTimerManager Timers;
    uint32_t U32 = 0;
    char Text[10] = {};
    uint8_t Ro = 1;
    uint8_t Wo = 2;
    double Real = 0;
    uint8_t Blob[20] = {};
    WriteRecorder Recorder;
    RecordingServer Server{5};
};

} // namespace

TEST_F(SdoServerTest, ExpeditedRequestsByteExact)
{
    struct Case {
        Bytes Request;
        std::string Response;
    };
    // The cases run in order on one server, so the write of 0x12345678 is what the later reads of
    // 0x2000 return; abort codes appear low byte first in bytes 4 to 7.
    const Case Cases[] = {
        // 2 bytes with size indication to a 4-byte entry: too short.
        {{0x2B, 0x00, 0x20, 0x00, 0x34, 0x12, 0x00, 0x00}, "80 00 20 00 13 00 07 06"},
        // The same to a string: no size test.
        {{0x2B, 0x01, 0x20, 0x00, 0x34, 0x12, 0x00, 0x00}, "60 01 20 00 00 00 00 00"},
        {{0x23, 0x02, 0x20, 0x00, 1, 0, 0, 0}, "80 02 20 00 02 00 01 06"},
        {{0x40, 0x03, 0x20, 0x00}, "80 03 20 00 01 00 01 06"},
        {{0x40, 0x09, 0x20, 0x00}, "80 09 20 00 00 00 02 06"},
        {{0xA0, 0x00, 0x20, 0x07}, "80 00 20 07 01 00 04 05"},
        {{0xE0, 0x00, 0x20, 0x07}, "80 00 20 07 01 00 04 05"},
        // 4 bytes without size to an 8-byte fixed entry.
        {{0x22, 0x04, 0x20, 0x00, 1, 2, 3, 4}, "80 04 20 00 13 00 07 06"},
        {{0x23, 0x00, 0x20, 0x00, 0x78, 0x56, 0x34, 0x12}, "60 00 20 00 00 00 00 00"},
        {{0x40, 0x00, 0x20, 0x00}, "43 00 20 00 78 56 34 12"},
        {{0x40, 0x07, 0x20, 0x00}, "43 07 20 00 78 56 34 12"},
        {{0x40, 0x02, 0x20, 0x00}, "4F 02 20 00 01 00 00 00"},
    };
    for (const Case& c : Cases)
        EXPECT_EQ(c.Response, answer(c.Request)) << hex(c.Request);
    EXPECT_EQ(0x12345678u, U32);
    // An abort from the client gets no answer.
    EXPECT_EQ("none", answer({0x80, 0x00, 0x20, 0x00, 0, 0, 0, 0}));
}

TEST_F(SdoServerTest, ExpeditedWithoutSizeToAStringZeroFills)
{
    // 0x22 sends 4 bytes without size; the other 6 bytes of the 10-byte string become zeros
    // instead of keeping 'e' to 'j'.
    EXPECT_EQ("60 01 20 00 00 00 00 00", answer({0x22, 0x01, 0x20, 0x00, 'W', 'X', 'Y', 'Z'}));
    EXPECT_EQ(std::string("WXYZ\0\0\0\0\0\0", 10), std::string(Text, 10));
}

TEST_F(SdoServerTest, SegmentedUploadAndToggleErrors)
{
    // Toggle 0 (0x60) brings 'a' to 'g' as segment 0x00, toggle 1 (0x70) the last 3 as 0x19;
    // afterwards a segment request finds no upload and is aborted. In the second run a repeated
    // toggle 0 aborts and ends the upload, so toggle 1 then finds none either.
    EXPECT_EQ("41 01 20 00 0A 00 00 00", answer({0x40, 0x01, 0x20, 0x00}));
    EXPECT_EQ("00 61 62 63 64 65 66 67", answer({0x60}));
    EXPECT_EQ("19 68 69 6A 00 00 00 00", answer({0x70}));
    EXPECT_EQ("80 01 20 00 00 00 00 08", answer({0x60}));

    EXPECT_EQ("41 01 20 00 0A 00 00 00", answer({0x40, 0x01, 0x20, 0x00}));
    EXPECT_EQ("00 61 62 63 64 65 66 67", answer({0x60}));
    EXPECT_EQ("80 01 20 00 00 00 03 05", answer({0x60}));
    EXPECT_EQ("80 01 20 00 00 00 00 08", answer({0x70}));
}

TEST_F(SdoServerTest, SegmentedDownloadLimits)
{
    // Indicated 10 bytes, 14 sent: the second segment is refused.
    EXPECT_EQ("60 01 20 00 00 00 00 00", answer({0x21, 0x01, 0x20, 0x00, 10, 0, 0, 0}));
    // 0x11 is toggle 1, last, all 7 bytes used: 7 + 7 = 14 exceeds the indicated 10; Text[0] still
    // 'a' shows nothing of the refused transfer was stored.
    EXPECT_EQ("20 00 00 00 00 00 00 00", answer({0x00, '1', '2', '3', '4', '5', '6', '7'}));
    EXPECT_EQ("80 01 20 00 12 00 07 06", answer({0x11, '8', '9', 'A', 'B', 'C', 'D', 'E'}));
    EXPECT_EQ('a', Text[0]);

    // No size, entry holding its own value: beyond its size is refused.
    EXPECT_EQ("60 01 20 00 00 00 00 00", answer({0x20, 0x01, 0x20, 0x00}));
    EXPECT_EQ("20 00 00 00 00 00 00 00", answer({0x00, '1', '2', '3', '4', '5', '6', '7'}));
    EXPECT_EQ("80 01 20 00 12 00 07 06", answer({0x10, '8', '9', 'A', 'B', 'C', 'D', 'E'}));

    // Too short for a fixed-size entry.
    EXPECT_EQ("60 04 20 00 00 00 00 00", answer({0x20, 0x04, 0x20, 0x00}));
    // 0x03 is a last segment with one unused byte, so 6 bytes for an 8-byte real.
    EXPECT_EQ("80 04 20 00 13 00 07 06", answer({0x03, 1, 2, 3, 4, 5, 6, 0}));

    // A segment with no download running.
    EXPECT_EQ("80 04 20 00 00 00 00 08", answer({0x00, 1, 2, 3, 4, 5, 6, 7}));

    // Complete segmented download of 10 bytes into the string.
    EXPECT_EQ("60 01 20 00 00 00 00 00", answer({0x21, 0x01, 0x20, 0x00, 10, 0, 0, 0}));
    EXPECT_EQ("20 00 00 00 00 00 00 00", answer({0x00, '1', '2', '3', '4', '5', '6', '7'}));
    // Repeating toggle 0 aborts this download, so a new one starts; 0x19 is toggle 1, last, with 3
    // bytes, ending at exactly 10.
    EXPECT_EQ("80 01 20 00 00 00 03 05", answer({0x00, '1', '2', '3', '4', '5', '6', '7'}));
    EXPECT_EQ("60 01 20 00 00 00 00 00", answer({0x21, 0x01, 0x20, 0x00, 10, 0, 0, 0}));
    EXPECT_EQ("20 00 00 00 00 00 00 00", answer({0x00, '1', '2', '3', '4', '5', '6', '7'}));
    EXPECT_EQ("30 00 00 00 00 00 00 00", answer({0x19, '8', '9', '0'}));
    EXPECT_EQ("1234567890", std::string(Text, 10));
}

TEST_F(SdoServerTest, HugeIndicatedSizeAllocatesNothingUpFront)
{
    // 0xFFFFFFFF is indicated to the entry without size of its own; the callback still gets one
    // call with only the 14 bytes sent.
    EXPECT_EQ("60 06 20 00 00 00 00 00", answer({0x21, 0x06, 0x20, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ("20 00 00 00 00 00 00 00", answer({0x00, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ("30 00 00 00 00 00 00 00", answer({0x11, 8, 9, 10, 11, 12, 13, 14}));
    EXPECT_EQ(1, Recorder.Calls);
    EXPECT_EQ(14u, Recorder.DataSize);
    EXPECT_EQ(14, Recorder.Data[13]);
}

TEST_F(SdoServerTest, ServerWithoutDictionary)
{
    // Built from identifiers alone, this server has no dictionary: upload, expedited download and
    // block initiate all get the same abort.
    RecordingServer Bare(0x605, 0x585);
    EXPECT_EQ("80 00 10 00 23 00 00 08", hexOf(Bare.request({0x40, 0x00, 0x10, 0x00}).back()));
    EXPECT_EQ("80 00 10 00 23 00 00 08", hexOf(Bare.request({0x23, 0x00, 0x10, 0x00, 1, 2, 3, 4}).back()));
    EXPECT_EQ("80 00 10 00 23 00 00 08", hexOf(Bare.request({0xC6, 0x00, 0x10, 0x00, 4, 0, 0, 0}).back()));
}

TEST_F(SdoServerTest, DerivedServerRefusesAccesses)
{
    // RefuseWrite aborts both an expedited and a block download with its code; RefuseRead then
    // aborts an upload.
    Server.RefuseWrite = SDO_ABORT_DATA_DEV_STATE;
    EXPECT_EQ("80 00 20 00 22 00 00 08", answer({0x23, 0x00, 0x20, 0x00, 1, 2, 3, 4}));
    EXPECT_EQ("80 00 20 00 22 00 00 08", answer({0xC6, 0x00, 0x20, 0x00, 4, 0, 0, 0}));
    Server.RefuseRead = SDO_ABORT_DATA_LOC_CTRL;
    EXPECT_EQ("80 00 20 00 21 00 00 08", answer({0x40, 0x00, 0x20, 0x00}));
}

TEST_F(SdoServerTest, RandomRequestsNeverCrash)
{
    // The fixed seed repeats the same 100000 requests each run. Even rounds take a command byte
    // from the list, every third round aims at 0x2000 to 0x2007, and every fifth goes through
    // processSingleAccess instead of processRxSdo.
    std::mt19937 Rng(42);
    std::uniform_int_distribution<int> Byte(0, 255);
    const uint8_t Commands[] = {0x00, 0x10, 0x11, 0x19, 0x21, 0x22, 0x23, 0x2B, 0x40, 0x60,
                                0x70, 0x80, 0xA0, 0xC0, 0xC1, 0xC2, 0xC5, 0xC6, 0x81, 0xFF};
    for (int i = 0; i < 100000; ++i) {
        CSDOMsg Req(0x605);
        for (unsigned b = 0; b < 8; ++b)
            Req[b] = static_cast<uint8_t>(Byte(Rng));
        if (i % 2 == 0)
            Req[0] = Commands[static_cast<size_t>(Byte(Rng)) % sizeof(Commands)];
        if (i % 3 == 0) {
            Req[1] = static_cast<uint8_t>(Byte(Rng) % 8);
            Req[2] = 0x20;
            Req[3] = 0;
        }
        CSDOMsg Resp;
        const uint32_t Abort = i % 5 == 0 ? Server.processSingleAccess(Req, Resp) : Server.processRxSdo(Req, Resp);
        // Whatever the request, the answer has 8 bytes; an abort carries the returned code, and an
        // unblocked answer has one of the listed server commands, while blocked answers go
        // unchecked.
        ASSERT_EQ(8u, Resp.getDataLen());
        if (Abort != 0) {
            ASSERT_EQ(0x80, Resp[0]) << hex(bytesOf(Req));
            ASSERT_EQ(Abort, Resp.getAbortCode());
        } else if (!Resp.isBlocked()) {
            // A server's answer: upload segment, download segment, upload,
            // download or block response, or nothing else.
            const uint8_t Scs = Resp[0] >> 5;
            ASSERT_TRUE(Scs == 0 || Scs == 1 || Scs == 2 || Scs == 3 || Scs == 5 || Resp[0] == 0x80)
                << hex(bytesOf(Req)) << " -> " << hexOf(Resp);
        }
        // No random write may change the read-only entry.
        ASSERT_EQ(1, Ro);
    }
    // The read-only and constant entries kept their values.
    CSDOMsg Resp;
    EXPECT_EQ(0u, Server.processSingleAccess(sdo(0x605, {0x40, 0x07, 0x20, 0x00}), Resp));
    EXPECT_EQ("43 07 20 00 78 56 34 12", hexOf(Resp));
    EXPECT_EQ(0u, Server.processSingleAccess(sdo(0x605, {0x40, 0x02, 0x20, 0x00}), Resp));
    EXPECT_EQ("4F 02 20 00 01 00 00 00", hexOf(Resp));
}

// ---------------------------------------------------------------------------
// Block download, server side

namespace {
// Byte 0 followed by the data, padded with zeros to 8 bytes.
Bytes segment(uint8_t Byte0, const Bytes& Data)
{
    Bytes b = {Byte0};
    b.insert(b.end(), Data.begin(), Data.end());
    b.resize(8, 0);
    return b;
}
} // namespace

TEST_F(SdoServerTest, BlockDownloadWithCrc)
{
    Bytes Data(20);
    for (uint8_t i = 0; i < 20; ++i)
        Data[i] = i;
    // 0xC6 starts a block download with CRC and size 20, answered 0xA4 with blocks of 127
    // segments; 0x83 marks segment 3 as the block's last, acknowledged as A2 03.
    EXPECT_EQ("A4 05 20 00 7F 00 00 00", answer({0xC6, 0x05, 0x20, 0x00, 20, 0, 0, 0}));
    EXPECT_EQ("none", answer(segment(0x01, Bytes(Data.begin(), Data.begin() + 7))));
    EXPECT_EQ("none", answer(segment(0x02, Bytes(Data.begin() + 7, Data.begin() + 14))));
    EXPECT_EQ("A2 03 7F 00 00 00 00 00", answer(segment(0x83, Bytes(Data.begin() + 14, Data.end()))));
    // simpleCRC16 with 0x11021 over the 20 bytes gives 0xACCC, sent low byte first; 0xC5 marks 1
    // unused byte in the last segment, 7 + 7 + 6 = 20.
    const uint16_t Crc = simpleCRC16(Data.data(), 20, 0x11021);
    EXPECT_EQ(0xACCC, Crc);
    EXPECT_EQ("A1 00 00 00 00 00 00 00", answer({0xC5, static_cast<uint8_t>(Crc), static_cast<uint8_t>(Crc >> 8)}));
    EXPECT_EQ(0, std::memcmp(Blob, Data.data(), 20));
    EXPECT_EQ(SDO_BLOCK_TRANSFER_STATE_IDLE, Server.blockTransferHandler().state());
    // After the end no watchdog is left: 3000 ms later the last frame sent is still the end
    // response.
    Timers.advance(3000);
    EXPECT_EQ("A1 00 00 00 00 00 00 00", hexOf(Server.sent().back()));
}

TEST_F(SdoServerTest, BlockDownloadWrongCrcAndCallbackEntry)
{
    Bytes Data(20, 0x33);
    EXPECT_EQ("A4 06 20 00 7F 00 00 00", answer({0xC6, 0x06, 0x20, 0x00, 20, 0, 0, 0}));
    // Right data but CRC 0 in the end request: the transfer is aborted with 0x05040004.
    answer(segment(0x01, Bytes(7, 0x33)));
    answer(segment(0x02, Bytes(7, 0x33)));
    EXPECT_EQ("A2 03 7F 00 00 00 00 00", answer(segment(0x83, Bytes(6, 0x33))));
    EXPECT_EQ(0, Recorder.Calls);
    EXPECT_EQ("80 06 20 00 04 00 04 05", answer({0xC5, 0x00, 0x00}));
    // A CRC failure reaches neither the callback nor the entry.
    EXPECT_EQ(0, Recorder.Calls);

    // The same transfer with the right CRC gives the callback all 20 bytes in one call.
    EXPECT_EQ("A4 06 20 00 7F 00 00 00", answer({0xC6, 0x06, 0x20, 0x00, 20, 0, 0, 0}));
    answer(segment(0x01, Bytes(7, 0x33)));
    answer(segment(0x02, Bytes(7, 0x33)));
    EXPECT_EQ("A2 03 7F 00 00 00 00 00", answer(segment(0x83, Bytes(6, 0x33))));
    const uint16_t Crc = simpleCRC16(Data.data(), 20, 0x11021);
    EXPECT_EQ("A1 00 00 00 00 00 00 00", answer({0xC5, static_cast<uint8_t>(Crc), static_cast<uint8_t>(Crc >> 8)}));
    EXPECT_EQ(1, Recorder.Calls);
    EXPECT_EQ(20u, Recorder.DataSize);
    EXPECT_EQ(Data, Recorder.Data);
}

TEST_F(SdoServerTest, BlockDownloadRefusedByTheEntry)
{
    // Data and CRC are right, so the abort at the end carries the recorder's SDO_ABORT_VALUE_HIGH,
    // and the handler still goes idle.
    Recorder.Refusal = SDO_ABORT_VALUE_HIGH;
    EXPECT_EQ("A4 06 20 00 7F 00 00 00", answer({0xC6, 0x06, 0x20, 0x00, 3, 0, 0, 0}));
    EXPECT_EQ("A2 01 7F 00 00 00 00 00", answer(segment(0x81, {1, 2, 3})));
    const uint8_t Data[] = {1, 2, 3};
    const uint16_t Crc = simpleCRC16(Data, 3, 0x11021);
    EXPECT_EQ("80 06 20 00 31 00 09 06", answer({0xD5, static_cast<uint8_t>(Crc), static_cast<uint8_t>(Crc >> 8)}));
    EXPECT_EQ(SDO_BLOCK_TRANSFER_STATE_IDLE, Server.blockTransferHandler().state());
}

// Segments out of order are dropped, the acknowledgement names the last
// segment taken, and the entry sees the data only after a good end.
TEST_F(SdoServerTest, BlockDownloadTakesSegmentsInOrderAndStoresAfterTheCrc)
{
    char Str[21] = {};
    Server.addObjDicEntry(0x2010, 0, Str, sizeof(Str), CO_VISIBLE_STRING, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
    const std::string Value = "ABCDEFGHIJKLMNOPQRSTU";
    const Bytes Data(Value.begin(), Value.end());
    // part(i) is bytes 7i to 7i + 6 of the 21-byte value, so three full segments fill it and 0xC1
    // leaves no byte unused; BadEnd adds 1 to the CRC's low byte only.
    auto part = [&](int i) { return Bytes(Data.begin() + 7 * i, Data.begin() + 7 * i + 7); };
    const uint16_t Crc = simpleCRC16(Data.data(), 21, 0x11021);
    const Bytes GoodEnd = {0xC1, static_cast<uint8_t>(Crc), static_cast<uint8_t>(Crc >> 8)};
    const Bytes BadEnd = {0xC1, static_cast<uint8_t>(Crc + 1), static_cast<uint8_t>(Crc >> 8)};
    struct Step {
        Bytes Request;
        std::string Response;
    };
    struct Case {
        const char* Name;
        std::vector<Step> Steps;
        std::string Stored;
    };
    const std::string Empty(21, '\0');
    // In the lost case, segment 3 after segment 1 is dropped and the acknowledgement names 1; the
    // client numbers again from 1 with part(1), and A2 02 covers the two segments after the first.
    const Case Cases[] = {
        {"in order",
         {{segment(0x01, part(0)), "none"},
          {segment(0x02, part(1)), "none"},
          {segment(0x83, part(2)), "A2 03 7F 00 00 00 00 00"},
          {GoodEnd, "A1 00 00 00 00 00 00 00"}},
         Value},
        {"segment 2 repeated",
         {{segment(0x01, part(0)), "none"},
          {segment(0x02, part(1)), "none"},
          {segment(0x02, part(1)), "none"},
          {segment(0x83, part(2)), "A2 03 7F 00 00 00 00 00"},
          {GoodEnd, "A1 00 00 00 00 00 00 00"}},
         Value},
        {"segment 2 lost, the client repeats after the acknowledged one",
         {{segment(0x01, part(0)), "none"},
          {segment(0x83, part(2)), "A2 01 7F 00 00 00 00 00"},
          {segment(0x01, part(1)), "none"},
          {segment(0x82, part(2)), "A2 02 7F 00 00 00 00 00"},
          {GoodEnd, "A1 00 00 00 00 00 00 00"}},
         Value},
        {"wrong CRC",
         {{segment(0x01, part(0)), "none"},
          {segment(0x02, part(1)), "none"},
          {segment(0x83, part(2)), "A2 03 7F 00 00 00 00 00"},
          {BadEnd, "80 10 20 00 04 00 04 05"}},
         Empty},
        {"client abort after the last segment",
         {{segment(0x01, part(0)), "none"},
          {segment(0x02, part(1)), "none"},
          {segment(0x83, part(2)), "A2 03 7F 00 00 00 00 00"},
          {{0x80, 0x10, 0x20, 0x00, 0, 0, 0, 0x08}, "none"}},
         Empty},
    };
    for (const Case& c : Cases) {
        SCOPED_TRACE(c.Name);
        // Str is cleared for each case, so Empty shows that a refused or aborted transfer stored
        // nothing.
        std::memset(Str, 0, sizeof(Str));
        EXPECT_EQ("A4 10 20 00 7F 00 00 00", answer({0xC6, 0x10, 0x20, 0x00, 21, 0, 0, 0}));
        for (const Step& s : c.Steps)
            EXPECT_EQ(s.Response, answer(s.Request)) << hex(s.Request);
        EXPECT_EQ(c.Stored, std::string(Str, sizeof(Str)));
        EXPECT_EQ(SDO_BLOCK_TRANSFER_STATE_IDLE, Server.blockTransferHandler().state());
        // Nothing follows: no time-out abort for a transfer that ended.
        const size_t Before = Server.sent().size();
        Timers.advance(5000);
        EXPECT_EQ(Before, Server.sent().size());
    }
}

// A block download without announced size: the end request tells how many
// bytes of the padded last segment count.
TEST_F(SdoServerTest, BlockDownloadWithoutSizeUsesTheEmptyByteCount)
{
    const Bytes Data = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const uint16_t Crc = simpleCRC16(Data.data(), 9, 0x11021);
    // 0xC4 starts a block with CRC but no size; 0xD5 marks 5 of the last segment's bytes unused,
    // so 7 + 2 = 9 bytes count.
    EXPECT_EQ("A4 06 20 00 7F 00 00 00", answer({0xC4, 0x06, 0x20, 0x00, 0, 0, 0, 0}));
    answer(segment(0x01, {1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ("A2 02 7F 00 00 00 00 00", answer(segment(0x82, {8, 9})));
    EXPECT_EQ("A1 00 00 00 00 00 00 00", answer({0xD5, static_cast<uint8_t>(Crc), static_cast<uint8_t>(Crc >> 8)}));
    EXPECT_EQ(Data, Recorder.Data);
}

TEST_F(SdoServerTest, ExpeditedWithoutSizeFillsSmallEntries)
{
    uint8_t U8 = 0;
    uint16_t U16 = 0;
    Server.addObjDicEntry(0x2011, 0, &U8, 1, CO_UNSIGNED8, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
    Server.addObjDicEntry(0x2012, 0, &U16, 2, CO_UNSIGNED16, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
    // 0x22 sends 4 bytes without size: the 1-byte entry keeps 0x11, the 2-byte entry 33 22 as
    // 0x2233, the 4-byte entry all of them as 0x44556677.
    EXPECT_EQ("60 11 20 00 00 00 00 00", answer({0x22, 0x11, 0x20, 0x00, 0x11, 0, 0, 0}));
    EXPECT_EQ("60 12 20 00 00 00 00 00", answer({0x22, 0x12, 0x20, 0x00, 0x33, 0x22, 0, 0}));
    EXPECT_EQ("60 00 20 00 00 00 00 00", answer({0x22, 0x00, 0x20, 0x00, 0x77, 0x66, 0x55, 0x44}));
    EXPECT_EQ(0x11, U8);
    EXPECT_EQ(0x2233, U16);
    EXPECT_EQ(0x44556677u, U32);
}

TEST_F(SdoServerTest, EmptyValueUploadsAsZeroBytes)
{
    // The callback entry holds nothing: a segmented upload of size 0.
    EXPECT_EQ("41 06 20 00 00 00 00 00", answer({0x40, 0x06, 0x20, 0x00}));
    // 0x0F is a last segment with all 7 bytes unused.
    EXPECT_EQ("0F 00 00 00 00 00 00 00", answer({0x60}));
    // A download of 0 bytes as the client sends it.
    EXPECT_EQ("60 06 20 00 00 00 00 00", answer({0x21, 0x06, 0x20, 0x00, 0, 0, 0, 0}));
    // A last segment with toggle 0 and 7 unused bytes ends the download: one callback with 0
    // bytes.
    EXPECT_EQ("20 00 00 00 00 00 00 00", answer({0x0F}));
    EXPECT_EQ(1, Recorder.Calls);
    EXPECT_EQ(0u, Recorder.DataSize);
}

TEST_F(SdoServerTest, OverLongSizeToAnOwnBufferIsRefused)
{
    std::memset(Blob, 0x5A, sizeof(Blob));
    // 200 bytes into the 20-byte domain are refused at the initiate, segmented and block alike; no
    // block starts and Blob keeps its 0x5A bytes.
    EXPECT_EQ("80 05 20 00 12 00 07 06", answer({0x21, 0x05, 0x20, 0x00, 200, 0, 0, 0}));
    EXPECT_EQ("80 05 20 00 12 00 07 06", answer({0xC6, 0x05, 0x20, 0x00, 200, 0, 0, 0}));
    EXPECT_EQ(SDO_BLOCK_TRANSFER_STATE_IDLE, Server.blockTransferHandler().state());
    EXPECT_EQ(Bytes(20, 0x5A), Bytes(Blob, Blob + sizeof(Blob)));
    // Its own size is taken.
    EXPECT_EQ("60 05 20 00 00 00 00 00", answer({0x21, 0x05, 0x20, 0x00, 20, 0, 0, 0}));
}

TEST_F(SdoServerTest, BlockWatchdog)
{
    // Each segment restarts the 3000 ms watchdog: 2999 ms after segment 2 the block still runs,
    // one more ms aborts it with 0x05040000 and leaves it idle.
    EXPECT_EQ("A4 05 20 00 7F 00 00 00", answer({0xC6, 0x05, 0x20, 0x00, 20, 0, 0, 0}));
    answer(segment(0x01, Bytes(7, 1)));
    Timers.advance(2999);
    answer(segment(0x02, Bytes(7, 1)));
    Timers.advance(2999);
    EXPECT_EQ(SDO_BLOCK_TRANSFER_STATE_RUNNING, Server.blockTransferHandler().state());
    Timers.advance(1);
    EXPECT_EQ("80 05 20 00 00 00 04 05", hexOf(Server.sent().back()));
    EXPECT_EQ(SDO_BLOCK_TRANSFER_STATE_IDLE, Server.blockTransferHandler().state());

    // A refused initiate leaves no watchdog behind.
    const size_t Before = Server.sent().size();
    // A block initiate to read-only 0x2002 is refused; that refusal is the one extra frame, and
    // 5000 ms bring no watchdog abort.
    EXPECT_EQ("80 02 20 00 02 00 01 06", answer({0xC6, 0x02, 0x20, 0x00, 1, 0, 0, 0}));
    Timers.advance(5000);
    EXPECT_EQ(Before + 1, Server.sent().size());
}

TEST_F(SdoServerTest, ClientAbortEndsABlockAndExpeditedIsServedAfter)
{
    EXPECT_EQ("A4 05 20 00 7F 00 00 00", answer({0xC6, 0x05, 0x20, 0x00, 20, 0, 0, 0}));
    answer(segment(0x01, Bytes(7, 1)));
    // The client's abort ends the block without an answer; an expedited upload is then served (U32
    // still 0), and a stray block end belongs to no transfer and is aborted.
    EXPECT_EQ("none", answer({0x80, 0x05, 0x20, 0x00, 0, 0, 0, 0x08}));
    EXPECT_EQ(SDO_BLOCK_TRANSFER_STATE_IDLE, Server.blockTransferHandler().state());
    EXPECT_EQ("43 00 20 00 00 00 00 00", answer({0x40, 0x00, 0x20, 0x00}));
    EXPECT_EQ("80 05 20 00 01 00 04 05", answer({0xC5, 0, 0}));
}

TEST_F(SdoServerTest, BlockDownloadBeyondTheAnnouncedSize)
{
    // 10 bytes announced, 7 + 7 = 14 sent: refused at the second segment; 8 announced for the
    // 4-byte entry is refused at the initiate.
    EXPECT_EQ("A4 05 20 00 7F 00 00 00", answer({0xC6, 0x05, 0x20, 0x00, 10, 0, 0, 0}));
    answer(segment(0x01, Bytes(7, 1)));
    EXPECT_EQ("80 05 20 00 12 00 07 06", answer(segment(0x02, Bytes(7, 1))));
    // Fixed-size entry with a wrong announced size.
    EXPECT_EQ("80 00 20 00 12 00 07 06", answer({0xC6, 0x00, 0x20, 0x00, 8, 0, 0, 0}));
}

// Serial single accesses go beside a running CAN block download: they are
// served, and the block goes on untouched.
TEST_F(SdoServerTest, SerialSingleAccessLeavesARunningBlockIntact)
{
    // The accessor reaches the same server directly, beside the block download started over CAN.
    CCANopenSlaveDwenAccessor Serial(&Server);
    U32 = 0xCAFEF00D;
    EXPECT_EQ("A4 05 20 00 7F 00 00 00", answer({0xC6, 0x05, 0x20, 0x00, 14, 0, 0, 0}));
    answer(segment(0x01, {1, 2, 3, 4, 5, 6, 7}));

    uint8_t Read[4] = {};
    // U32 arrives low byte first; the serial write lands in U32, and a write to the read-only
    // entry gets SDO_ABORT_READONLY without changing Ro.
    EXPECT_EQ(0u, Serial.dwenReadObjDicEntry(Read, 4, CObjDicIndex(0x2000, 0)));
    EXPECT_EQ(Bytes({0x0D, 0xF0, 0xFE, 0xCA}), Bytes(Read, Read + 4));
    const uint32_t NewValue = 0x12345678;
    EXPECT_EQ(0u, Serial.dwenWriteObjDicEntry(&NewValue, 4, CObjDicIndex(0x2000, 0)));
    EXPECT_EQ(0x12345678u, U32);
    // The same checks as on CAN.
    EXPECT_EQ(static_cast<uint32_t>(SDO_ABORT_READONLY), Serial.dwenWriteObjDicEntry(&NewValue, 1, CObjDicIndex(0x2002, 0)));
    EXPECT_EQ(1, Ro);

    // The block goes on: 0x82 is last segment 2, 0xC1 ends 14 bytes with their CRC, and only the
    // first 14 Blob bytes change.
    EXPECT_EQ(SDO_BLOCK_TRANSFER_STATE_RUNNING, Server.blockTransferHandler().state());
    EXPECT_EQ("A2 02 7F 00 00 00 00 00", answer(segment(0x82, {8, 9, 10, 11, 12, 13, 14})));
    const Bytes Data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    const uint16_t Crc = simpleCRC16(Data.data(), 14, 0x11021);
    EXPECT_EQ("A1 00 00 00 00 00 00 00", answer({0xC1, static_cast<uint8_t>(Crc), static_cast<uint8_t>(Crc >> 8)}));
    EXPECT_EQ(Data, Bytes(Blob, Blob + 14));
    EXPECT_EQ(Bytes(6, 0), Bytes(Blob + 14, Blob + 20));
}

// A serial access leaves a CAN segmented transfer running.
TEST_F(SdoServerTest, SerialSingleAccessLeavesASegmentedDownloadIntact)
{
    CCANopenSlaveDwenAccessor Serial(&Server);
    EXPECT_EQ("60 01 20 00 00 00 00 00", answer({0x21, 0x01, 0x20, 0x00, 10, 0, 0, 0}));
    EXPECT_EQ("20 00 00 00 00 00 00 00", answer({0x00, '1', '2', '3', '4', '5', '6', '7'}));
    const uint32_t NewValue = 7;
    // The serial write comes between segments of a CAN download into Text, which then ends with
    // toggle 1 as if nothing came between.
    EXPECT_EQ(0u, Serial.dwenWriteObjDicEntry(&NewValue, 4, CObjDicIndex(0x2000, 0)));
    EXPECT_EQ("30 00 00 00 00 00 00 00", answer({0x19, '8', '9', '0'}));
    EXPECT_EQ("1234567890", std::string(Text, 10));
    EXPECT_EQ(7u, U32);
}

// The watchdog is replaced while its expiry waits for the server lock.
TEST_F(SdoServerTest, ReplacingTheTimerManagerWhileTheWatchdogFiresDoesNotDeadlock)
{
    EXPECT_EQ("A4 05 20 00 7F 00 00 00", answer({0xC6, 0x05, 0x20, 0x00, 20, 0, 0, 0}));
    CManualAlarmTimerManager Other;
    std::future<void> Replaced;
    std::thread Firing;
    {
        // While the lock is held, the replacement starts first and gets 30 ms to block on it, then
        // the expiry; releasing the lock lets both go on. A replacement not done within 10 s
        // aborts, since waiting on its future would hang.
        CGuard Guard(Server.serverLock());
        // First the replacement waits for the lock, then the expiry.
        Replaced = std::async(std::launch::async, [&] { Server.blockTransferHandler().setTimerManager(&Other); });
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        Firing = std::thread([&] { Timers.advance(3000); });
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    if (Replaced.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "setTimerManager deadlocked with the watchdog's expiry";
        std::abort();
    }
    Firing.join();
    // The replaced watchdog's expiry found its transfer gone from under it.
    EXPECT_EQ(SDO_BLOCK_TRANSFER_STATE_RUNNING, Server.blockTransferHandler().state());
    answer(segment(0x01, Bytes(7, 1)));
    Other.advance(3000);
    EXPECT_EQ("80 05 20 00 00 00 04 05", hexOf(Server.sent().back()));
}
