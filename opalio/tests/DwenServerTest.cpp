/*
 * Exercises the serial object-dictionary server behind CCANopenSlaveDwenAccessor through a
 * pseudo-terminal pair: the test writes to the master end what a client would send and reads the
 * server's answers back byte by byte. Two framings share the line: binary frames with opcode, word
 * count, data and CRC, and ASCII lines starting with 'r' or 'w'. The fixture registers entries on
 * a RecordingServer, then either opens the line and serves single requests on a helper thread
 * (open plus serveOne) or lets the accessor run its own server thread (start). The last tests put
 * the device library and a CAN SDO client against the same server, joined through a relay.
 */
#include "SdoTestUtil.h"

#include <SimNetwork.h>

#include <dwen/dwen_dev.h>
#include <dwen/dwen_frame.h>
#include <dwen/tests/PtyPair.h>
#include <dwen/tests/PtyRelay.h>
#include <opalio/sdo/SDOClient.h>
#include <opalio/slave/CANopenSlaveDwenAccessor.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

using namespace Kelvo;
using namespace KelvoTest;
using DwenTest::PtyPair;

namespace {

typedef std::chrono::steady_clock Clock;

// The caller must make sure at + 3 lies inside b; bytes 92 01 02 00 give 0x00020192.
uint32_t le32(const Bytes& b, size_t at)
{
    return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8)
        | (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// Least significant byte first, so 0x1F becomes 1F 00 00 00.
Bytes le32Bytes(uint32_t v)
{
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

// Request data: index, sub-index, node byte, then More.
Bytes address(uint16_t Index, uint8_t Sub, Bytes More = {})
{
    // The fourth byte is always node 1, the same node DwenDevInit is given in the library tests;
    // address(0x2004, 0x0B) gives 04 20 0B 01.
    Bytes b = {static_cast<uint8_t>(Index), static_cast<uint8_t>(Index >> 8), Sub, 1};
    b.insert(b.end(), More.begin(), More.end());
    return b;
}

// A framed exchange from the client's side on the master end; returns the
// response data (abort code first), empty when the exchange failed.
Bytes exchange(PtyPair& Pty, uint8_t Opcode, Bytes Data)
{
    // The length byte counts 16-bit words, so an odd payload gets a zero pad byte; a 7-byte
    // segment goes out as 8 bytes.
    if (Data.size() % 2 != 0)
        Data.push_back(0);
    // Words minus one: 4 bytes give L = 1, 8 bytes give 3, 2 bytes give 0.
    const uint8_t L = static_cast<uint8_t>(Data.size() / 2 - 1);
    // The opcode goes out alone, and the server must answer 'O' before the rest of the frame is
    // sent.
    Pty.write(Bytes{Opcode});
    if (Pty.read(1) != Bytes{'O'})
        return {};
    Bytes Frame = {L, Opcode};
    Frame.insert(Frame.end(), Data.begin(), Data.end());
    // The CRC covers length, opcode and data, although the opcode has already been sent on its
    // own; it is appended low byte first.
    const uint16_t Crc = DwenFrameCrc(Frame.data(), static_cast<uint32_t>(Frame.size()));
    Bytes Line = {L};
    Line.insert(Line.end(), Data.begin(), Data.end());
    Line.push_back(static_cast<uint8_t>(Crc));
    Line.push_back(static_cast<uint8_t>(Crc >> 8));
    Pty.write(Line);
    // The server acknowledges the frame with 'O' and then sends the response opcode, which must be
    // 0x00 here.
    if (Pty.read(2) != (Bytes{'O', 0x00}))
        return {};
    // Only after this 'O' does the server send the response length and body.
    Pty.write(Bytes{'O'});
    const Bytes RxL = Pty.read(1);
    if (RxL.size() != 1)
        return {};
    // The response holds RxL + 1 words of data plus two CRC bytes: RxL = 3 gives 8 data bytes and
    // 10 bytes to read.
    const Bytes Rest = Pty.read(2u * RxL[0] + 4u);
    // The response opcode 0 is put back so the check covers the same fields as the request CRC;
    // over a frame with its own CRC appended the result must be 0.
    Bytes Check = {RxL[0], 0};
    Check.insert(Check.end(), Rest.begin(), Rest.end());
    if (DwenFrameCrc(Check.data(), static_cast<uint32_t>(Check.size())) != 0)
        return {};
    // This final 'O' ends the exchange for the server; an end acknowledge other than 'O' makes the
    // server fail with -583 (see RefusedFrames).
    Pty.write(Bytes{'O'});
    // Drops the two CRC bytes, leaving the abort code followed by any value or segment bytes.
    return Bytes(Rest.begin(), Rest.end() - 2);
}

uint32_t abortOf(const Bytes& Response)
{
    // A short or empty response maps to 0xFFFFFFFF, so a failed exchange never compares equal to
    // an abort code of 0.
    return Response.size() >= 4 ? le32(Response, 0) : 0xFFFFFFFF;
}

// Atomic because the server thread calls changed() while the test thread reads the count.
struct ChangeCounter {
    std::atomic<int> Changes{0};
    void changed(CLocalObjDicEntry*, const void*) { ++Changes; }
};

// An SDO server with a few entries, an accessor and a pseudo-terminal.
class DwenServerTest : public ::testing::Test {
protected:
    // 0x1000 is a constant; 0x2002, 0x2001 and 0x2004:0B are 1-, 2- and 4-byte variables; 0x2003
    // is a 100-byte domain; 0x2005 is a 10-character string with a change callback; 0x2007 is
    // write-only and 0x2008 read-only. Blob is filled with 1 to 100 after registration, values the
    // tests read back.
    DwenServerTest()
    {
        Sdo.addConstObjDicEntry(0x1000, 0, 0x00020192, CO_UNSIGNED32, IGNORE_ENDIAN, OD_RO);
        Sdo.addObjDicEntry(0x2004, 0x0B, &U32, 4, CO_UNSIGNED32, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
        Sdo.addObjDicEntry(0x2001, 0, &U16, 2, CO_UNSIGNED16, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
        Sdo.addObjDicEntry(0x2002, 0, &U8, 1, CO_UNSIGNED8, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
        Sdo.addObjDicEntry(0x2003, 0, Blob, sizeof(Blob), CO_DOMAIN, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
        Sdo.addObjDicEntry(0x2005, 0, Text, sizeof(Text), CO_VISIBLE_STRING, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr)
            ->setEntryChangeCallback(CLocalObjDicEntry::tChangeCallback(&Counter, &ChangeCounter::changed));
        Sdo.addObjDicEntry(0x2007, 0, &Wo, 1, CO_UNSIGNED8, IGNORE_ENDIAN, OD_WO, MAP_NO, nullptr);
        Sdo.addObjDicEntry(0x2008, 0, &Ro, 1, CO_UNSIGNED8, IGNORE_ENDIAN, OD_RO, MAP_NO, nullptr);
        for (int i = 0; i < 100; ++i)
            Blob[i] = static_cast<uint8_t>(i + 1);
    }
    // Serves requests on its own thread.
    void start()
    {
        // The device name must be set first; without it startDwenServer returns -9 (see
        // AccessorStartAndStop).
        Accessor.setDeviceName(Pty.slaveName());
        ASSERT_EQ(0, Accessor.startDwenServer(DWEN_BAUD_38400));
    }
    // Opens the line without thread; one request at a time.
    void open() { ASSERT_EQ(0, Accessor.dwenServer().openSerialConnection(Pty.slaveName().c_str(), DWEN_BAUD_38400)); }
    // A copy of an entry's variable, taken under the dictionary's lock (the
    // server thread writes it under that lock).
    template <typename T>
    T locked(const T& Variable)
    {
        CObjDicAccessGuard Guard(Sdo.objectDictionary());
        return Variable;
    }
    std::string lockedText()
    {
        CObjDicAccessGuard Guard(Sdo.objectDictionary());
        // Copies all ten characters, zero bytes included, so lockedText()[0] can be 0 and a full
        // text compares equal to a 10-character literal.
        return std::string(Text, sizeof(Text));
    }
    std::future<TErrCode> serveOne()
    {
        // Runs one processDwenProtocol call on another thread so the test thread can play the
        // client; get() returns that call's error code, which is 0 after a complete exchange.
        return std::async(std::launch::async, [this] { return Accessor.dwenServer().processDwenProtocol(); });
    }

    PtyPair Pty;
    uint32_t U32 = 0;
    uint16_t U16 = 0xBEEF;
    uint8_t U8 = 0xAB;
    uint8_t Blob[100] = {};
    char Text[10] = {};
    uint8_t Wo = 0;
    uint8_t Ro = 0;
    ChangeCounter Counter;
    RecordingServer Sdo{5};
    // Members are destroyed in reverse order, so Accessor goes first, before Sdo and the variables
    // that the entries point to.
    CCANopenSlaveDwenAccessor Accessor{&Sdo};
};

} // namespace

TEST_F(DwenServerTest, FramedReadByteExact)
{
    open();
    auto Result = serveOne();
    Pty.write(Bytes{0x10});
    EXPECT_EQ(Bytes{'O'}, Pty.read(1));
    // Length 1 means two words: 00 10 00 01 is index 0x1000, sub 0, node 1, followed by CRC 43 98.
    // The answer is opcode 0x00, then length 3, abort code 0, value 92 01 02 00 and the response
    // CRC.
    Pty.write(Bytes{0x01, 0x00, 0x10, 0x00, 0x01, 0x43, 0x98});
    EXPECT_EQ(Bytes{'O'}, Pty.read(1));
    EXPECT_EQ(Bytes{0x00}, Pty.read(1));
    Pty.write(Bytes{'O'});
    EXPECT_EQ((Bytes{0x03, 0x00, 0x00, 0x00, 0x00, 0x92, 0x01, 0x02, 0x00, 0xEB, 0x6D}), Pty.read(11));
    Pty.write(Bytes{'O'});
    EXPECT_EQ(0, Result.get());
}

TEST_F(DwenServerTest, RefusedFrames)
{
    open();
    auto Result = serveOne();
    // The frame from FramedReadByteExact with its last CRC byte changed from 0x98 to 0x99: the
    // opcode still gets 'O', and the frame is refused with 'F'.
    Pty.write(Bytes{0x10, 0x01, 0x00, 0x10, 0x00, 0x01, 0x43, 0x99});
    EXPECT_EQ((Bytes{'O', 'F'}), Pty.read(2));
    EXPECT_EQ(-580, Result.get());
    // The next byte is a new first byte.
    Result = serveOne();
    Pty.write(Bytes{0x10});
    EXPECT_EQ(Bytes{'O'}, Pty.read(1));
    // A length byte of 38 is refused with 'F' as soon as it arrives, before any data.
    Pty.write(Bytes{38});
    EXPECT_EQ(Bytes{'F'}, Pty.read(1));
    EXPECT_EQ(-584, Result.get());

    Result = serveOne();
    // Opcode 0x20 gets 'F' straight away instead of 'O'.
    Pty.write(Bytes{0x20});
    EXPECT_EQ(Bytes{'F'}, Pty.read(1));
    EXPECT_EQ(-582, Result.get());

    // End acknowledge other than 'O'; then no client 'O' at all.
    Result = serveOne();
    Pty.write(Bytes{0x10, 0x01, 0x00, 0x10, 0x00, 0x01, 0x43, 0x98});
    EXPECT_EQ((Bytes{'O', 'O', 0x00}), Pty.read(3));
    Pty.write(Bytes{'O'});
    EXPECT_EQ(11u, Pty.read(11).size());
    // 'X' in place of the client's final 'O'.
    Pty.write(Bytes{'X'});
    EXPECT_EQ(-583, Result.get());

    Result = serveOne();
    Pty.write(Bytes{0x10, 0x01, 0x00, 0x10, 0x00, 0x01, 0x43, 0x98});
    EXPECT_EQ((Bytes{'O', 'O', 0x00}), Pty.read(3));
    // Here the client never sends its final 'O', and the call ends with -577, the code the ASCII
    // time-out test also gets.
    EXPECT_EQ(-577, Result.get());
}

TEST_F(DwenServerTest, FramedRequests)
{
    start();
    struct Case {
        const char* What;
        uint8_t Opcode;
        Bytes Data;
        uint32_t Abort;
    };
    // The cases run in order on one server thread and share its transfer state. "segment after
    // refusal" follows a refused segmented init, and "count beyond the frame" follows the accepted
    // 10-byte "init": its header 0x3F claims 63 bytes while only one is sent.
    const Case Cases[] = {
        {"write", DATA_WRITE, address(0x2004, 0x0B, le32Bytes(0x1F)), 0},
        {"unknown", DATA_READ, address(0x2999, 0), SDO_ABORT_NOT_EXIST},
        {"no value byte", DATA_WRITE, address(0x2004, 0x0B), SDO_ABORT_DATA_SHORT},
        {"eight bytes", DATA_WRITE, address(0x2004, 0x0B, {9, 9, 9, 9, 9, 9, 9, 9}), SDO_ABORT_DATA_LONG},
        {"segment without init", SEG_READ, {0, 0}, SDO_ABORT_GENERAL},
        {"direct read", SEG_READ_INIT, address(0x1000, 0), SDO_ABORT_UNSUPPORTED},
        {"write-only read", SEG_READ_INIT, address(0x2007, 0), SDO_ABORT_WRITEONLY},
        {"read-only write", SEG_WRITE_INIT, address(0x2008, 0, le32Bytes(1)), SDO_ABORT_READONLY},
        {"four bytes to two", SEG_WRITE_INIT, address(0x2001, 0, le32Bytes(4)), SDO_ABORT_DATA_LONG},
        {"segment after refusal", SEG_WRITE, {0x01, 7}, SDO_ABORT_GENERAL},
        {"init", SEG_WRITE_INIT, address(0x2005, 0, le32Bytes(10)), 0},
        {"count beyond the frame", SEG_WRITE, {0x3F, 1}, SDO_ABORT_TYPE_MISMATCH},
    };
    for (const Case& c : Cases) {
        const Bytes r = exchange(Pty, c.Opcode, c.Data);
        ASSERT_FALSE(r.empty()) << c.What;
        EXPECT_EQ(c.Abort, abortOf(r)) << c.What;
    }
    // Only the first case wrote to 0x2004:0B; the refused writes after it left 0x1F in place.
    EXPECT_EQ(0x1Fu, locked(U32));

    // A direct read of a 2-byte entry comes back as four value bytes, zero-extended: 0xBEEF gives
    // EF BE 00 00.
    const Bytes r = exchange(Pty, DATA_READ, address(0x2001, 0));
    ASSERT_EQ(8u, r.size());
    EXPECT_EQ((Bytes{0xEF, 0xBE, 0x00, 0x00}), Bytes(r.begin() + 4, r.end()));

    // The abort code set in RefuseWrite or RefuseRead reaches the serial client unchanged.
    Sdo.RefuseWrite = SDO_ABORT_DATA_DEV_STATE;
    EXPECT_EQ(static_cast<uint32_t>(SDO_ABORT_DATA_DEV_STATE),
              abortOf(exchange(Pty, SEG_WRITE_INIT, address(0x2005, 0, le32Bytes(10)))));
    Sdo.RefuseRead = SDO_ABORT_DATA_LOC_CTRL;
    EXPECT_EQ(static_cast<uint32_t>(SDO_ABORT_DATA_LOC_CTRL), abortOf(exchange(Pty, SEG_READ_INIT, address(0x2003, 0))));
}

TEST_F(DwenServerTest, SegmentedTransfers)
{
    start();
    // Opening a segmented read of the 100-byte domain returns only the abort code.
    EXPECT_EQ(0u, abortOf(exchange(Pty, SEG_READ_INIT, address(0x2003, 0))));
    // The segment header follows the abort code at index 4. Its low six bits count the bytes and
    // 0x40 is the toggle: 0xBF carries 63 bytes (4 + 1 + 63 = 68), and 0x65 has the toggle set and
    // 0x25 = 37 bytes, for 63 + 37 = 100 bytes in all.
    const Bytes First = exchange(Pty, SEG_READ, {0, 0});
    ASSERT_EQ(68u, First.size());
    EXPECT_EQ(0xBF, First[4]);
    const Bytes Second = exchange(Pty, SEG_READ, {0, 0});
    // Only the 37 counted bytes after the header are compared with the rest of Blob.
    ASSERT_GE(Second.size(), 5u + 37u);
    EXPECT_EQ(0x65, Second[4]);
    Bytes Data(First.begin() + 5, First.end());
    Data.insert(Data.end(), Second.begin() + 5, Second.begin() + 5 + 37);
    EXPECT_EQ(Bytes(Blob, Blob + 100), Data);

    // 10 bytes as 6 + 4, the first tried with the wrong toggle.
    EXPECT_EQ(0u, abortOf(exchange(Pty, SEG_WRITE_INIT, address(0x2005, 0, le32Bytes(10)))));
    Bytes Seg1 = {0x46, 'a', 'b', 'c', 'd', 'e', 'f'};
    // 0x46 sets the toggle bit on the first segment, which must have it clear; the segment is
    // refused and nothing reaches Text.
    EXPECT_EQ(static_cast<uint32_t>(SDO_ABORT_TOGGLE_BIT), abortOf(exchange(Pty, SEG_WRITE, Seg1)));
    EXPECT_EQ(0, lockedText()[0]);
    Seg1[0] = 0x06;
    const Bytes Ack = exchange(Pty, SEG_WRITE, Seg1);
    EXPECT_EQ(0u, abortOf(Ack));
    // The acknowledge echoes the segment header 0x06 after the abort code.
    EXPECT_EQ(0x06, Ack[4]);
    // The change callback fires only when the last segment completes the 10 bytes, not once per
    // segment.
    EXPECT_EQ(0, Counter.Changes);
    EXPECT_EQ(0u, abortOf(exchange(Pty, SEG_WRITE, {0x44, 'g', 'h', 'i', 'j'})));
    EXPECT_EQ(1, Counter.Changes);
    EXPECT_EQ("abcdefghij", lockedText());

    EXPECT_EQ(0u, abortOf(exchange(Pty, SEG_WRITE_INIT, address(0x2005, 0, le32Bytes(10)))));
    // Header 0x0B announces 11 bytes in a 10-byte transfer; the segment is refused and the earlier
    // text stays.
    EXPECT_EQ(static_cast<uint32_t>(SDO_ABORT_DATA_LONG),
              abortOf(exchange(Pty, SEG_WRITE, {0x0B, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11})));
    EXPECT_EQ("abcdefghij", lockedText());
}

TEST_F(DwenServerTest, AsciiLines)
{
    start();
    struct Case {
        std::string Line;
        std::string Reply;
    };
    // A read reply is eight hex digits and '\r'; ':d' and ':u' give decimal (0x00020192 = 131474),
    // a write answers "o\r", and an error is 'e' plus eight hex digits. Nine hex digits or
    // 4294967296 = 2^32 are refused. d-1 is accepted and stores 0xFFFFFFFF, which is checked after
    // the loop.
    const Case Cases[] = {
        {"r00100000\r", "00020192\r"},
        {"r00100000:d\r", "131474\r"},
        {"r00100000:u\r", "131474\r"},
        {"r00100000:x\r", "e00000243\r"},
        {"r0010\r", "e00000248\r"},
        {"w0020040B:h1F\n", "o\r"},
        {"w0020040B:h1FFFFFFFF\n", "e00000243\r"},
        {"w0020040B:d4294967296\r", "e00000243\r"},
        {"w0020040B:d-1\r", "o\r"},
        {"r00299900\r", "e0000040C\r"},
    };
    for (const Case& c : Cases) {
        Pty.write(c.Line);
        EXPECT_EQ(c.Reply, Pty.readText(c.Reply.size())) << c.Line;
        if (c.Line == "w0020040B:h1F\n") {
            EXPECT_EQ(0x1Fu, locked(U32));
        }
    }
    EXPECT_EQ(0xFFFFFFFFu, locked(U32));
    // A line that grew too long and never ends is refused at its time-out.
    Accessor.dwenServer().setAsciiCharTimeoutMsecs(300);
    // Forty characters with no terminator: the reply carries the same code as the too-short
    // "r0010" line and comes once the 300 ms character time-out runs out.
    Pty.write(std::string("r") + std::string(39, '0'));
    EXPECT_EQ("e00000248\r", Pty.readText(10));
}

TEST_F(DwenServerTest, AsciiLineWithoutEndTimesOut)
{
    open();
    Accessor.dwenServer().setAsciiCharTimeoutMsecs(300);
    auto Result = serveOne();
    // No terminator follows, so the call gives up after 300 ms without a further character.
    Pty.write("r0010");
    EXPECT_EQ(-577, Result.get());
}

// A line typed by hand may pause far longer than a frame may.
TEST_F(DwenServerTest, AsciiLineTypedSlowlyIsServed)
{
    start();
    const std::string Line = "w00200200:h5A\r";
    for (char c : Line) {
        Pty.write(std::string(1, c));
        // Two pauses of 250 ms, after the command letter and after the colon; the line must still
        // be served and 0x5A must land in 0x2002.
        if (c == 'w' || c == ':')
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    EXPECT_EQ("o\r", Pty.readText(2));
    EXPECT_EQ(0x5A, locked(U8));
}

// Closing the line stops the server thread first, also in the middle of a
// line being typed: it does not wait for the line's two-minute character
// time-out.
TEST_F(DwenServerTest, CloseStopsTheServerThreadFirst)
{
    Accessor.dwenServer().setAsciiCharTimeoutMsecs(120000);
    start();
    Pty.write("r0010");
    // 50 ms let the server thread take in the partial line, so the close meets it in the middle of
    // that line.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto Start = Clock::now();
    EXPECT_EQ(0, Accessor.dwenServer().closeSerialConnection());
    // 30 s is far below the 120 s character time-out; this check fails only if the close waited
    // for that time-out.
    EXPECT_LT(Clock::now() - Start, std::chrono::seconds(30));
    EXPECT_FALSE(Accessor.dwenServer().isServerThreadRunning());
    EXPECT_FALSE(Accessor.dwenServer().isConnected());
    // Once the line is closed, a direct call reports -517, the code an unopened CDwenServer gives
    // for changeBaudRate.
    EXPECT_EQ(-517, Accessor.dwenServer().processDwenProtocol());
}

// Single accesses of 1 and 2 bytes over both protocols.
TEST_F(DwenServerTest, SmallEntriesOverBothProtocols)
{
    start();
    Pty.write("w00200200:h11\r");
    EXPECT_EQ("o\r", Pty.readText(2));
    // 8755 is 0x2233 in decimal.
    Pty.write("w00200100:d8755\r");
    EXPECT_EQ("o\r", Pty.readText(2));
    EXPECT_EQ(0x11, locked(U8));
    EXPECT_EQ(0x2233, locked(U16));
    Pty.write("r00200200\r");
    // A 1-byte entry is read back as eight hex digits, zero-padded.
    EXPECT_EQ("00000011\r", Pty.readText(9));
    Pty.write("r00200100\r");
    EXPECT_EQ("00002233\r", Pty.readText(9));

    // A direct write carries four value bytes even to the 1- and 2-byte entries and is accepted,
    // while a segmented init announcing 4 bytes to 0x2001 is refused in FramedRequests.
    EXPECT_EQ(0u, abortOf(exchange(Pty, DATA_WRITE, address(0x2002, 0, le32Bytes(0x44)))));
    EXPECT_EQ(0u, abortOf(exchange(Pty, DATA_WRITE, address(0x2001, 0, le32Bytes(0x5566)))));
    const Bytes r8 = exchange(Pty, DATA_READ, address(0x2002, 0));
    const Bytes r16 = exchange(Pty, DATA_READ, address(0x2001, 0));
    ASSERT_EQ(8u, r8.size());
    ASSERT_EQ(8u, r16.size());
    EXPECT_EQ(0u, abortOf(r8));
    EXPECT_EQ(0x44u, le32(r8, 4));
    EXPECT_EQ(0x5566u, le32(r16, 4));
    // Read-only stays read-only.
    EXPECT_EQ(static_cast<uint32_t>(SDO_ABORT_READONLY),
              abortOf(exchange(Pty, DATA_WRITE, address(0x2008, 0, le32Bytes(1)))));
    EXPECT_EQ(0, locked(Ro));
}

// A segmented write announcing more than the entry's own buffer holds.
TEST_F(DwenServerTest, SegmentedWriteBeyondTheEntryIsRefused)
{
    start();
    // 101 is one byte more than Blob holds, and 0xFFFFFFFF is the largest size the field can
    // announce.
    EXPECT_EQ(static_cast<uint32_t>(SDO_ABORT_DATA_LONG),
              abortOf(exchange(Pty, SEG_WRITE_INIT, address(0x2003, 0, le32Bytes(101)))));
    EXPECT_EQ(static_cast<uint32_t>(SDO_ABORT_DATA_LONG),
              abortOf(exchange(Pty, SEG_WRITE_INIT, address(0x2003, 0, le32Bytes(0xFFFFFFFF)))));
    EXPECT_EQ(0u, abortOf(exchange(Pty, SEG_WRITE_INIT, address(0x2003, 0, le32Bytes(100)))));
    // The accepted init alone stores nothing, so Blob still starts with the 1 the fixture put
    // there.
    EXPECT_EQ(1, locked(Blob[0]));
}

TEST_F(DwenServerTest, BareServerAnswersSingleReadsItself)
{
    // Without an accessor, the server answers a direct read itself with 0x11223344 and reports on
    // standard error that readObjDicEntry is not implemented. The capture starts before the
    // exchange, which is when that report is written.
    CDwenServer Bare;
    ASSERT_EQ(0, Bare.openSerialConnection(Pty.slaveName().c_str(), DWEN_BAUD_38400));
    auto Result = std::async(std::launch::async, [&] { return Bare.processDwenProtocol(); });
    testing::internal::CaptureStderr();
    const Bytes r = exchange(Pty, DATA_READ, address(0x1000, 0));
    EXPECT_EQ(0, Result.get());
    EXPECT_EQ("CDwenServer::readObjDicEntry() not implemented\n", testing::internal::GetCapturedStderr());
    ASSERT_EQ(8u, r.size());
    EXPECT_EQ(0x11223344u, le32(r, 4));
    // A server that was never opened refuses a baud-rate change with -517.
    EXPECT_EQ(-517, CDwenServer().changeBaudRate(DWEN_BAUD_9600));
}

TEST_F(DwenServerTest, AccessorStartAndStop)
{
    // Without setDeviceName the start fails with -9 and opens no line.
    EXPECT_EQ(-9, Accessor.startDwenServer(DWEN_BAUD_38400));
    EXPECT_FALSE(Accessor.dwenServer().isConnected());
    start();
    EXPECT_TRUE(Accessor.dwenServer().isServerThreadRunning());
    // A second start with another baud rate while the thread runs returns 0; the thread keeps
    // running and the next exchange still works.
    EXPECT_EQ(0, Accessor.startDwenServer(DWEN_BAUD_115200));
    EXPECT_TRUE(Accessor.dwenServer().isServerThreadRunning());
    EXPECT_EQ(0u, abortOf(exchange(Pty, DATA_WRITE, address(0x2004, 0x0B, le32Bytes(0x1F)))));
    EXPECT_EQ(0x1Fu, locked(U32));

    // Its thread waits in short slices, not for the minute's frame time-out.
    auto* Running = new CCANopenSlaveDwenAccessor(&Sdo);
    PtyPair Other;
    Running->setDeviceName(Other.slaveName());
    Running->dwenServer().setFrameTimeoutMsecs(60000);
    ASSERT_EQ(0, Running->startDwenServer(DWEN_BAUD_38400));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The accessor is allocated so that its destructor can be timed alone; 20 ms let its thread
    // start waiting, and 30 s is half of the 60 s frame time-out set above.
    const auto Start = Clock::now();
    delete Running;
    EXPECT_LT(Clock::now() - Start, std::chrono::seconds(30));
}

// ---------------------------------------------------------------------------
// libdwen against our server, through two pseudo-terminals joined by a relay.

using DwenTest::Relay;

// The time the library waits for each answer, and the server for the rest
// of a frame: they only end a hang, however late a loaded machine brings
// the bytes through the relay.
constexpr uint32_t AnswerTimeoutMs = 5000;

TEST_F(DwenServerTest, DeviceLibraryAgainstTheServer)
{
    // The server's frame time-out matches the library's answer time-out and is set before start.
    Accessor.dwenServer().setFrameTimeoutMsecs(static_cast<uint16_t>(AnswerTimeoutMs));
    start();
    PtyPair ClientSide;
    Relay Link(Pty, ClientSide);
    DwenBus Bus;
    Bus.SerChannel.pPriv = nullptr;
    ASSERT_EQ(0, DwenOpen(&Bus, ClientSide.slaveName().c_str(), DWEN_BAUD_38400, AnswerTimeoutMs));
    DwenDev Dev;
    // Node 1 is the same node byte that address() sends in the framed tests.
    ASSERT_EQ(0, DwenDevInit(&Bus, 1, &Dev, DWEN_SERIAL_PROTOCOL_V2));
    uint32_t v = 0;
    EXPECT_EQ(0, DwenDevReadObject(&Dev, 0x1000, 0, &v));
    EXPECT_EQ(0x00020192u, v);
    EXPECT_EQ(0, DwenDevReadObject(&Dev, 0x2002, 0, &v));
    EXPECT_EQ(0xABu, v);
    EXPECT_EQ(0, DwenDevWriteObject(&Dev, 0x2004, 0x0B, 0x1F));
    EXPECT_EQ(0x1Fu, locked(U32));
    // An unknown entry, which the framed tests see as SDO_ABORT_NOT_EXIST, comes back from the
    // library as -1036.
    EXPECT_EQ(-1036, DwenDevReadObject(&Dev, 0x2999, 0, &v));
    EXPECT_STRNE("", DwenErrorToString(-577));
    EXPECT_EQ(0, DwenClose(&Bus));
}

TEST_F(DwenServerTest, CanAndSerialRequestsAtOnce)
{
    // Added after construction but before start; only the serial side writes this entry.
    uint16_t SerialU16 = 0;
    Sdo.addObjDicEntry(0x2009, 0, &SerialU16, 2, CO_UNSIGNED16, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
    Accessor.dwenServer().setFrameTimeoutMsecs(static_cast<uint16_t>(AnswerTimeoutMs));
    start();
    PtyPair ClientSide;
    Relay Link(Pty, ClientSide);
    SimNetwork Net(2);
    CSDOClient Client(5, 5000); // however late a loaded machine brings the answers
    Net.bus(0).addListener(Client);
    Net.bus(1).addListener(Sdo);
    // Set so that the server's answers reach the CAN client on bus 0.
    Sdo.SendToBus = true;

    // Segmented, expedited and block downloads over CAN.
    std::atomic<int> CanFailures{0};
    // The CAN thread writes 0x2005, 0x2001 and 0x2003 while the serial side writes 0x2002, 0x2009
    // and 0x2004:0B, so no entry is written from both sides and each final value comes from that
    // side's last round.
    std::thread Can([&] {
        char Out[10];
        uint8_t Block[100];
        for (int i = 0; i < 60; ++i) {
            std::memset(Out, 'A' + i % 26, sizeof(Out));
            if (Client.writeObjDicEntry(Out, sizeof(Out), 0x2005, 0, false) != 0)
                ++CanFailures;
            uint16_t w = static_cast<uint16_t>(i);
            if (Client.writeObjDicEntry(&w, 2, 0x2001, 0, false) != 0)
                ++CanFailures;
            std::memset(Block, i, sizeof(Block));
            if (Client.blockWriteObjDicEntry(Block, sizeof(Block), 0x2003, 0, false, nullptr) != 0)
                ++CanFailures;
        }
    });
    DwenBus Bus;
    Bus.SerChannel.pPriv = nullptr;
    ASSERT_EQ(0, DwenOpen(&Bus, ClientSide.slaveName().c_str(), DWEN_BAUD_38400, AnswerTimeoutMs));
    DwenDev Dev;
    DwenDevInit(&Bus, 1, &Dev, DWEN_SERIAL_PROTOCOL_V2);
    // 1-, 2- and 4-byte entries over the serial line.
    struct Target {
        uint16_t Index;
        uint8_t Sub;
        uint32_t Mask;
    };
    const Target Targets[] = {{0x2002, 0, 0xFF}, {0x2009, 0, 0xFFFF}, {0x2004, 0x0B, 0xFFFFFFFF}};
    int SerialFailures = 0;
    for (uint32_t i = 0; i < 60; ++i) {
        for (const Target& t : Targets) {
            // For i = 59, 59 * 0x01010101 = 0x3B3B3B3B plus 0x40302010 gives 0x7B6B5B4B; the masks
            // give 0x4B, 0x5B4B and the full value.
            const uint32_t Value = (i * 0x01010101u + 0x40302010u) & t.Mask;
            uint32_t v = 0;
            const long Written = DwenDevWriteObject(&Dev, t.Index, t.Sub, Value);
            // A read follows only a successful write; a failed write counts as a failure without a
            // read.
            const long Read = Written == 0 ? DwenDevReadObject(&Dev, t.Index, t.Sub, &v) : 0;
            if (Written != 0 || Read != 0 || (v & t.Mask) != Value) {
                ++SerialFailures;
                ADD_FAILURE() << "round " << i << ", " << std::hex << t.Index << ":" << int(t.Sub) << std::dec
                              << ": write " << Written << ", read " << Read << ", value " << v;
            }
        }
    }
    Can.join();
    DwenClose(&Bus);
    EXPECT_EQ(0, SerialFailures);
    EXPECT_EQ(0, CanFailures.load());
    EXPECT_EQ(59, locked(U16));
    // Round 59 writes 'A' + 59 % 26 = 'A' + 7, that is ten 'H's.
    EXPECT_EQ(std::string(10, 'A' + 59 % 26), lockedText());
    EXPECT_EQ(Bytes(100, 59), Bytes(Blob, Blob + 100));
    const uint32_t Last = 59 * 0x01010101u + 0x40302010u;
    EXPECT_EQ(Last & 0xFF, locked(U8));
    EXPECT_EQ(Last & 0xFFFF, locked(SerialU16));
    EXPECT_EQ(Last, locked(U32));
}
