/*
 * Tests the serial channel, the device exchange and the frame CRC over a pseudo-terminal pair. The
 * library works on the slave end, and the test reads and writes the master end through PtyPair.
 * DwenChannelTest opens the slave at 38400 before each test and closes it afterwards only if the
 * test left it open, so a test may close it itself. The device tests open a bus on their own pair
 * and play the device side in a thread. The client call blocks while that scripted peer answers
 * byte by byte, and each thread is joined before the result is checked.
 */
#include "PtyPair.h"

#include <dwen/dwen_dev.h>
#include <dwen/dwen_frame.h>
#include <dwen/dwen_ser.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

using namespace DwenTest;

namespace {

class DwenChannelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The channel must start zeroed, because DwenSerOpenChannel refuses one whose pPriv is
        // already set.
        std::memset(&Channel, 0, sizeof(Channel));
        ASSERT_EQ(0, DwenSerOpenChannel(&Channel, Pty.slaveName().c_str(), DWEN_BAUD_38400));
    }
    void TearDown() override
    {
        if (Channel.pPriv != nullptr)
            DwenHwSerCloseChannel(&Channel);
    }

    PtyPair Pty;
    DwenSerChannel Channel;
};

} // namespace

TEST_F(DwenChannelTest, OpenAndClose)
{
    EXPECT_NE(nullptr, Channel.pPriv);
    EXPECT_EQ(Pty.slaveName(), std::string(Channel.DeviceName));
    EXPECT_EQ(38400u, Channel.BaudRate);
    // The arguments are valid, so the busy check is reached and the second open is refused with
    // -16.
    EXPECT_EQ(-16, DwenSerOpenChannel(&Channel, Pty.slaveName().c_str(), DWEN_BAUD_38400));
    EXPECT_EQ(0, DwenHwSerCloseChannel(&Channel));
    EXPECT_EQ(nullptr, Channel.pPriv);
    EXPECT_EQ(-517, DwenHwSerCloseChannel(&Channel));
    unsigned char c;
    // After close, every operation goes through fdOf and reports -517.
    EXPECT_EQ(-517, DwenHwSerGetCharTimeout(&Channel, &c, 1));
    EXPECT_EQ(-517, DwenHwSerPutChar(&Channel, 'x'));
    EXPECT_EQ(-517, DwenHwSerChangeBaudrate(&Channel, DWEN_BAUD_9600));
}

TEST_F(DwenChannelTest, CharactersBothWaysUnchanged)
{
    // These are bytes a cooked terminal would translate or act on: NUL, LF, CR, XON, XOFF, DEL and
    // 0xFF. The raw settings must pass them unchanged both ways.
    const std::vector<uint8_t> Special = {0x00, 0x0A, 0x0D, 0x11, 0x13, 0x7F, 0xFF};
    for (uint8_t b : Special)
        EXPECT_EQ(0, DwenHwSerPutChar(&Channel, b));
    EXPECT_EQ(Special, Pty.read(Special.size()));

    Pty.write(Special);
    for (uint8_t b : Special) {
        unsigned char c = 0;
        ASSERT_EQ(0, DwenHwSerGetCharTimeout(&Channel, &c, 1000));
        EXPECT_EQ(b, c);
    }
    Pty.write(std::vector<uint8_t>{0x42});
    unsigned char c = 0;
    // The call without a time-out returns as soon as the byte is there.
    EXPECT_EQ(0, DwenHwSerGetChar(&Channel, &c));
    EXPECT_EQ(0x42, c);
}

// What a user wrote just before closing the port may still be on its way to
// the peer; opening the port again must not drop it. The peer (the master
// end) reads nothing meanwhile, and the message is longer than its line
// buffer, so part of it is certainly still queued at the new open.
TEST_F(DwenChannelTest, ReopeningThePortKeepsWhatItsLastUserWrote)
{
    std::string Message(8000, 'm');
    // A letter every 97 bytes makes lost or shifted parts of the message show up in the
    // comparison.
    for (size_t i = 0; i < Message.size(); i += 97)
        Message[i] = static_cast<char>('a' + i % 26);
    ASSERT_EQ(0, DwenHwBufWr(&Channel, Message.data(), static_cast<uint32_t>(Message.size())));
    ASSERT_EQ(0, DwenHwSerCloseChannel(&Channel));
    ASSERT_EQ(0, DwenSerOpenChannel(&Channel, Pty.slaveName().c_str(), DWEN_BAUD_38400));
    const std::string Got = Pty.readText(Message.size(), 10000);
    EXPECT_EQ(Message.size(), Got.size());
    EXPECT_TRUE(Got == Message);
}

TEST_F(DwenChannelTest, TimeOutsAndWholeReads)
{
    unsigned char c;
    const auto Start = std::chrono::steady_clock::now();
    // Nothing is written, so the read times out. The lower bound leaves 5 ms of slack below the 50
    // ms time-out.
    EXPECT_EQ(-577, DwenHwSerGetCharTimeout(&Channel, &c, 50));
    EXPECT_GE(std::chrono::steady_clock::now() - Start, std::chrono::milliseconds(45));

    std::vector<uint8_t> Sixteen(16);
    for (uint8_t i = 0; i < 16; ++i)
        Sixteen[i] = static_cast<uint8_t>(0xF0 + i);
    Pty.write(Sixteen);
    uint8_t Buf[16] = {};
    // A whole read returns its count, 16.
    EXPECT_EQ(16, DwenHwSerRead(&Channel, Buf, 16, 1000));
    EXPECT_EQ(0, std::memcmp(Buf, Sixteen.data(), 16));

    Pty.write(std::vector<uint8_t>(10, 1));
    // Only 10 of the 16 bytes arrive, so the 100 ms deadline passes and the result is negative.
    EXPECT_LT(DwenHwSerRead(&Channel, Buf, 16, 100), 0);

    const std::string Text(200, 'z');
    // 200 bytes go through the write loop and arrive intact.
    EXPECT_EQ(0, DwenHwBufWr(&Channel, Text.data(), static_cast<uint32_t>(Text.size())));
    EXPECT_EQ(Text, Pty.readText(Text.size()));
}

TEST_F(DwenChannelTest, BaudRatesAndArguments)
{
    EXPECT_EQ(0, DwenHwSerChangeBaudrate(&Channel, DWEN_BAUD_115200));
    EXPECT_EQ(115200u, Channel.BaudRate);
    // Unlisted rates and 14400 are refused, and BaudRate stays at 115200.
    EXPECT_EQ(-22, DwenHwSerChangeBaudrate(&Channel, 12345));
    EXPECT_EQ(-22, DwenHwSerChangeBaudrate(&Channel, DWEN_BAUD_14400));
    EXPECT_EQ(-22, DwenHwSerChangeBaudrate(nullptr, DWEN_BAUD_9600));
    // A null character pointer is caught before the channel is looked at.
    EXPECT_EQ(-22, DwenHwSerGetCharTimeout(&Channel, nullptr, 1));

    DwenSerChannel Other;
    std::memset(&Other, 0, sizeof(Other));
    // 64 characters fill DeviceName with no room left for the NUL, so the name is refused.
    const std::string Long(64, 'a');
    EXPECT_EQ(-22, DwenSerOpenChannel(&Other, Long.c_str(), DWEN_BAUD_38400));
    EXPECT_EQ(-22, DwenSerOpenChannel(&Other, Pty.slaveName().c_str(), 12345));
    EXPECT_EQ(-22, DwenSerOpenChannel(nullptr, Pty.slaveName().c_str(), DWEN_BAUD_38400));
    // open's errno is passed through errnoToErrCode; the test expects -2 for a missing path, and
    // Other stays closed.
    EXPECT_EQ(-2, DwenSerOpenChannel(&Other, "/dev/no-such-serial-line", DWEN_BAUD_38400));
    EXPECT_EQ(nullptr, Other.pPriv);
}

TEST(DwenDeviceTest, FailedOpenThenCloseAndArguments)
{
    DwenBus* pBus = static_cast<DwenBus*>(std::malloc(sizeof(DwenBus)));
    // Every field but pPriv is junk. DwenOpen zeroes the record before opening, so after the
    // failed open DwenClose finds no channel and returns -517.
    std::memset(pBus, 0xA5, sizeof(DwenBus));
    pBus->SerChannel.pPriv = nullptr;
    EXPECT_LT(DwenOpen(pBus, "/dev/no-such-serial-line", DWEN_BAUD_38400, 1000), 0);
    EXPECT_EQ(-517, DwenClose(pBus));
    std::free(pBus);
    EXPECT_EQ(-22, DwenClose(nullptr));
    EXPECT_EQ(-22, DwenDevInit(nullptr, 1, nullptr, DWEN_SERIAL_PROTOCOL_V1));
    DwenBus Bus;
    DwenDev Dev;
    // The version is checked before anything is written, so Bus and Dev may stay uninitialised.
    EXPECT_EQ(-22, DwenDevInit(&Bus, 1, &Dev, static_cast<DwenSerialProtocolVersion>(7)));
    EXPECT_EQ(-22, DwenDevReadObject(nullptr, 0x1000, 0, nullptr));
    std::memset(&Bus, 0, sizeof(Bus));
    // DwenDevInit accepts a bus that is not open; the read then fails with -517 from validBus.
    EXPECT_EQ(0, DwenDevInit(&Bus, 1, &Dev, DWEN_SERIAL_PROTOCOL_V2));
    uint32_t v;
    EXPECT_EQ(-517, DwenDevReadObject(&Dev, 0x1000, 0, &v));
    EXPECT_STRNE("", DwenErrorToString(-577));
    const auto Start = std::chrono::steady_clock::now();
    EXPECT_EQ(0, DwenSleep(10));
    EXPECT_GE(std::chrono::steady_clock::now() - Start, std::chrono::milliseconds(10));
}

TEST(DwenFrameTest, CrcOfTheRequestAndResponseFrames)
{
    // Buffer order: L, opcode, data, CRC (low byte first).
    const uint8_t Request[] = {0x01, 0x10, 0x00, 0x10, 0x00, 0x01, 0x43, 0x98};
    // The CRC of L, the opcode and the data is 0x9843, stored as 43 98; over the frame including
    // its CRC the result is 0.
    EXPECT_EQ(0x9843, DwenFrameCrc(Request, 6));
    EXPECT_EQ(0, DwenFrameCrc(Request, 8));
    // The response as the client holds it: L 3, the unsent zero response code, abort code 0, the
    // value bytes and the CRC.
    const uint8_t Response[] = {0x03, 0x00, 0, 0, 0, 0, 0x92, 0x01, 0x02, 0x00, 0xEB, 0x6D};
    EXPECT_EQ(0, DwenFrameCrc(Response, sizeof(Response)));
}

// The device level against a server scripted on the master end.
TEST(DwenDeviceTest, ReadObjectExchange)
{
    PtyPair Pty;
    DwenBus Bus;
    Bus.SerChannel.pPriv = nullptr;
    ASSERT_EQ(0, DwenOpen(&Bus, Pty.slaveName().c_str(), DWEN_BAUD_38400, 1000));
    DwenDev Dev;
    ASSERT_EQ(0, DwenDevInit(&Bus, 1, &Dev, DWEN_SERIAL_PROTOCOL_V2));

    std::thread Server([&] {
        EXPECT_EQ(std::vector<uint8_t>{0x10}, Pty.read(1));
        Pty.write(std::vector<uint8_t>{'O'});
        // After the ACK the opcode is not sent again: L, index 0x1000 low byte first, sub-index 0,
        // node 1, then the CRC.
        EXPECT_EQ((std::vector<uint8_t>{0x01, 0x00, 0x10, 0x00, 0x01, 0x43, 0x98}), Pty.read(7));
        // ACK then DONE confirm the request, and the client answers with its own ACK.
        Pty.write(std::vector<uint8_t>{'O', 0x00});
        EXPECT_EQ(std::vector<uint8_t>{'O'}, Pty.read(1));
        // L 3 means 8 data bytes plus 2 CRC bytes: abort code 0, then the value.
        Pty.write(std::vector<uint8_t>{0x03, 0x00, 0x00, 0x00, 0x00, 0x92, 0x01, 0x02, 0x00, 0xEB, 0x6D});
        EXPECT_EQ(std::vector<uint8_t>{'O'}, Pty.read(1));
    });
    uint32_t Value = 0;
    EXPECT_EQ(0, DwenDevReadObject(&Dev, 0x1000, 0, &Value));
    Server.join();
    // Checked after the join, so the server has also read the client's final ACK.
    EXPECT_EQ(0x00020192u, Value);

    // A refused opcode.
    std::thread Refuser([&] {
        // Answering the opcode with NAK instead of ACK ends the exchange with
        // -DWEN_ERR_FIRST_BYTE.
        Pty.read(1);
        Pty.write(std::vector<uint8_t>{'F'});
    });
    EXPECT_EQ(-582, DwenDevReadObject(&Dev, 0x1000, 0, &Value));
    Refuser.join();
    EXPECT_EQ(0, DwenClose(&Bus));
}
