// Fuzz target: bytes on the serial line of the serial object-dictionary
// server, framed requests and ASCII lines alike, through a pseudo-terminal
// as in the server's tests. The server runs no thread: each request is
// served on the caller's thread, with short time-outs once the input is
// used up. Around the serial input, a block download over CAN into the
// same server is started before and finished after.
// Invariants: read-only, constant and refused entries never change; every
// answer is a well-formed frame (handshakes, length and CRC, a defined
// abort code) or an ASCII reply; the CAN block download completes with its
// data whatever the serial line did meanwhile.
#include <dwen/dwen_frame.h>
#include <dwen/dwen_types.h>
#include <dwen/tests/PtyPair.h>
#include <kelvo/AlarmTimer.h>
#include <kelvo/Crc.h>
#include <opalio/sdo/SDOMsg.h>
#include <opalio/sdo/SDOServer.h>
#include <opalio/sdo/SdoAbortCodes.h>
#include <opalio/slave/CANopenSlaveDwenAccessor.h>

#include <testsupport/fuzz/FuzzCheck.h>
#include <testsupport/fuzz/QuietLog.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

using namespace Kelvo;

namespace {

typedef std::vector<uint8_t> Bytes;

class FuzzServer : public CSDOServer {
public:
    explicit FuzzServer(CAlarmTimerManager& Timers) : CSDOServer(5)
    {
        blockTransferHandler().setTimerManager(&Timers);
        addConstObjDicEntry(0x1000, 0, 0x00020192, CO_UNSIGNED32, IGNORE_ENDIAN, OD_CONST);
        addObjDicEntry(0x2001, 0, &U16, 2, CO_UNSIGNED16, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
        addObjDicEntry(0x2002, 0, &U8, 1, CO_UNSIGNED8, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
        addObjDicEntry(0x2003, 0, Blob, sizeof(Blob), CO_DOMAIN, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
        addObjDicEntry(0x2004, 0x0B, &U32, 4, CO_UNSIGNED32, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
        addObjDicEntry(0x2005, 0, Text, sizeof(Text), CO_VISIBLE_STRING, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
        addObjDicEntry(0x2006, 0, Block, sizeof(Block), CO_DOMAIN, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
        addObjDicEntry(0x2007, 0, &Wo, 1, CO_UNSIGNED8, IGNORE_ENDIAN, OD_WO, MAP_NO, nullptr);
        addObjDicEntry(0x2008, 0, &Ro, 1, CO_UNSIGNED8, IGNORE_ENDIAN, OD_RO, MAP_NO, nullptr);
        addObjDicEntry(0x2009, 0, Refused, sizeof(Refused), CO_DOMAIN, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
        for (uint8_t i = 0; i < sizeof(Blob); ++i)
            Blob[i] = static_cast<uint8_t>(i + 1);
    }
    ~FuzzServer() override { blockTransferHandler().setTimerManager(nullptr); }

    TErrCode writeCANMsg(const CCANMsg& rMsg) override
    {
        Sent.push_back(rMsg);
        return 0;
    }
    bool notifyObjDicWrite(uint16_t Index, uint8_t Sub, uint32_t& AbortCode) override
    {
        if (Index == 0x2009) {
            AbortCode = SDO_ABORT_DATA_LOC_CTRL;
            return false;
        }
        return CSDOServer::notifyObjDicWrite(Index, Sub, AbortCode);
    }
    // A CAN request; the first byte of the answer, 0xFF when none.
    uint8_t request(const Bytes& Data)
    {
        CSDOMsg Request(0x605);
        for (unsigned i = 0; i < 8 && i < Data.size(); ++i)
            Request[i] = Data[i];
        const size_t Before = Sent.size();
        processRxMsg(Request);
        return Sent.size() > Before ? Sent.back()[0] : 0xFF;
    }

    uint16_t U16 = 0xBEEF;
    uint8_t U8 = 0xAB;
    uint8_t Blob[100] = {};
    uint32_t U32 = 0;
    char Text[10] = {};
    uint8_t Block[20] = {};
    uint8_t Wo = 0;
    uint8_t Ro = 0x5A;
    uint8_t Refused[8] = {9, 8, 7, 6, 5, 4, 3, 2};
    std::vector<CCANMsg> Sent;
};

bool defined(uint32_t AbortCode)
{
    return AbortCode == 0 || convAbortToErrCode(AbortCode) != SDO_ERR_UNKNOWN_ABORT;
}

bool asciiReply(const std::string& s)
{
    if (s.size() < 2 || s.back() != '\r')
        return false;
    const std::string Body = s.substr(0, s.size() - 1);
    if (Body == "o")
        return true;
    if (Body.size() == 9 && Body[0] == 'e')
        return Body.find_first_not_of("0123456789ABCDEF", 1) == std::string::npos;
    if (Body.size() == 8 && Body.find_first_not_of("0123456789abcdef") == std::string::npos)
        return true;
    const size_t Digits = Body[0] == '-' ? 1 : 0;
    return Body.size() > Digits && Body.size() <= Digits + 10
        && Body.find_first_not_of("0123456789", Digits) == std::string::npos;
}

// What the server wrote while serving one request.
void checkAnswer(const Bytes& Out)
{
    if (Out.empty() || Out == Bytes{DWEN_CHAR_NAK})
        return;
    if (Out[0] != DWEN_CHAR_ACK) {
        FUZZ_CHECK(asciiReply(std::string(Out.begin(), Out.end())), "an ASCII answer is one reply line");
        return;
    }
    // Framed: opcode taken, then a refusal, or the frame taken, done, and
    // the response once the client is ready.
    if (Out.size() == 1 || (Out.size() == 2 && Out[1] == DWEN_CHAR_NAK))
        return;
    FUZZ_CHECK(Out[1] == DWEN_CHAR_ACK, "a framed request is taken or refused");
    if (Out.size() == 2)
        return;
    FUZZ_CHECK(Out[2] == DWEN_CHAR_DONE, "a taken frame is carried out and done");
    if (Out.size() == 3)
        return;
    const Bytes Line(Out.begin() + 3, Out.end());
    const size_t L = Line[0];
    FUZZ_CHECK(Line.size() == 2 * L + 5, "a response frame has the length its L tells");
    Bytes Check = {Line[0], 0};
    Check.insert(Check.end(), Line.begin() + 1, Line.end());
    FUZZ_CHECK(DwenFrameCrc(Check.data(), static_cast<uint32_t>(Check.size())) == 0, "a response frame's CRC holds");
    const uint32_t Code = static_cast<uint32_t>(Line[1]) | (static_cast<uint32_t>(Line[2]) << 8)
        | (static_cast<uint32_t>(Line[3]) << 16) | (static_cast<uint32_t>(Line[4]) << 24);
    FUZZ_CHECK(defined(Code), "a response frame's abort code is defined");
}

Bytes drain(int Fd)
{
    Bytes Out;
    uint8_t Buf[256];
    for (;;) {
        const ssize_t n = ::read(Fd, Buf, sizeof(Buf));
        if (n <= 0)
            break;
        Out.insert(Out.end(), Buf, Buf + n);
    }
    return Out;
}

std::map<CObjDicIndex, Bytes> fixedValues(const FuzzServer& Server)
{
    std::map<CObjDicIndex, Bytes> Values;
    for (const auto& Item : Server.objectDictionary()->entries()) {
        const CLocalObjDicEntry* pEntry = Item.second;
        const bool Fixed = pEntry->accessType() == OD_RO || pEntry->accessType() == OD_CONST || pEntry->index() == 0x2009;
        if (!Fixed || pEntry->readData() == nullptr)
            continue;
        const uint32_t n = std::min<uint32_t>(pEntry->dataSize(), pEntry->storageType() == ODS_DIRECT ? 8 : 0xFFFF);
        Values[Item.first] = Bytes(pEntry->readData(), pEntry->readData() + n);
    }
    return Values;
}

Bytes blockSegment(uint8_t Seq, const uint8_t* Data)
{
    Bytes b = {Seq};
    b.insert(b.end(), Data, Data + 7);
    return b;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    VxlFuzz::quietLog();
    CManualAlarmTimerManager Timers;
    FuzzServer Sdo(Timers);
    CCANopenSlaveDwenAccessor Accessor(&Sdo);
    DwenTest::PtyPair Pty;
    CDwenServer& Serial = Accessor.dwenServer();
    Serial.setFrameTimeoutMsecs(2);
    Serial.setAsciiCharTimeoutMsecs(2);
    FUZZ_CHECK(Serial.openSerialConnection(Pty.slaveName().c_str(), DWEN_BAUD_38400) == 0, "the line opens");
    const int Queue = ::open(Pty.slaveName().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    FUZZ_CHECK(Queue >= 0, "the line's queue can be watched");
    ::fcntl(Pty.master(), F_SETFL, ::fcntl(Pty.master(), F_GETFL) | O_NONBLOCK);
    const std::map<CObjDicIndex, Bytes> Fixed = fixedValues(Sdo);

    // Block download of 20 bytes into 0x2006, in one block of three
    // segments; the last one and the end come after the serial input.
    uint8_t BlockData[21];
    for (uint8_t i = 0; i < sizeof(BlockData); ++i)
        BlockData[i] = static_cast<uint8_t>(0xC0 + i);
    FUZZ_CHECK(Sdo.request({0xC6, 0x06, 0x20, 0x00, 20, 0, 0, 0}) == 0xA4, "the block download starts");
    Sdo.request(blockSegment(0x01, BlockData));
    Sdo.request(blockSegment(0x02, BlockData + 7));

    size_t Written = 0;
    for (size_t Round = 0; Round < Size + 4; ++Round) {
        if (Written < Size) {
            const ssize_t n = ::write(Pty.master(), Data + Written, Size - Written);
            if (n > 0)
                Written += static_cast<size_t>(n);
        }
        (void)Serial.processDwenProtocol(0);
        checkAnswer(drain(Pty.master()));
        FUZZ_CHECK(fixedValues(Sdo) == Fixed, "read-only, constant and refused entries never change");
        int Pending = 0;
        if (::ioctl(Queue, FIONREAD, &Pending) != 0)
            Pending = 0;
        if (Written == Size && Pending == 0)
            break;
    }
    ::close(Queue);

    FUZZ_CHECK(Sdo.request(blockSegment(0x83, BlockData + 14)) == 0xA2, "the block download goes on");
    const uint16_t Crc = simpleCRC16(BlockData, 20, 0x11021);
    FUZZ_CHECK(Sdo.request({0xC5, static_cast<uint8_t>(Crc), static_cast<uint8_t>(Crc >> 8)}) == 0xA1,
               "the block download completes");
    FUZZ_CHECK(std::memcmp(Sdo.Block, BlockData, sizeof(Sdo.Block)) == 0, "the block download stores its data");
    return 0;
}
