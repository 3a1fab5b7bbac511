/*
 * Runs the slave side of a serial object-dictionary protocol. processDwenProtocol takes the
 * channel lock, waits for one first byte and hands the request to framedExchange (opcodes
 * DATA_READ to SEG_WRITE) or to asciiExchange (the two ASCII opcodes). framedExchange reads and
 * CRC-checks a frame, lets carryOut build the answer in TxFrame, then does the DONE/ACK handshake
 * and sends it. carryOut sends single accesses through CDwenServer's virtual read/write and
 * segmented ones to the IDwenAccessible object, keeping their progress in DataTransfer and
 * Direction from one request to the next. CDwenServerThread calls processDwenProtocol in a loop,
 * in slices short enough to notice a stop request; until the channel is open each call returns
 * ERR_NOT_OPEN.
 */
#include <opalio/slave/DwenServer.h>

#include <dwen/dwen_frame.h>
#include <dwen/dwen_ser.h>
#include <kelvo/PollingTimer.h>
#include <opalio/common/OpaloLog.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>

namespace Kelvo {

namespace {
// Result codes of an exchange. isProtocolResult counts all of them except ERR_NOT_OPEN as proof
// that the line is alive. Serial reads are compared against ERR_TIMEOUT as well.
constexpr TErrCode ERR_NOT_OPEN = -517;
constexpr TErrCode ERR_TIMEOUT = -577;
constexpr TErrCode ERR_MALFORMED = -579;
constexpr TErrCode ERR_CRC = -580;
constexpr TErrCode ERR_FIRST_BYTE = -582;
constexpr TErrCode ERR_END_ACK = -583;
constexpr TErrCode ERR_SIZE = -584;
// Data and CRC of a request must fit the 80-byte buffer after L and opcode.
constexpr uint32_t MaxDataAndCrc = 78;
// An ASCII line longer than this, terminator included, is refused with a size error.
constexpr size_t MaxAsciiLine = 32;

// Little-endian 16-bit read. The request's object index is stored this way at Rq[2..3].
uint16_t le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Little-endian 32-bit read, used for the segmented-write size and for ASCII read values.
uint32_t le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16)
        | (static_cast<uint32_t>(p[3]) << 24);
}

// Little-endian 32-bit store, used for abort codes in responses and for ASCII write values.
void putLe32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// True when the peer answered in some way, so the thread can poll again at once. Any other
// negative code makes the thread pause one frame time-out first.
bool isProtocolResult(TErrCode r)
{
    return r >= 0 || r == ERR_TIMEOUT || r == ERR_MALFORMED || r == ERR_CRC || r == ERR_FIRST_BYTE
        || r == ERR_END_ACK || r == ERR_SIZE;
}

// Accepts upper- and lower-case hex digits. It returns false and leaves v untouched for any other
// character.
bool hexValue(char c, uint32_t& v)
{
    if (c >= '0' && c <= '9')
        v = static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
        v = static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
        v = static_cast<uint32_t>(c - 'A' + 10);
    else
        return false;
    return true;
}
} // namespace

// ---------------------------------------------------------------------------

TSdoAbortCode IDwenAccessible::dwenInitSegmentedRead(CDwenDataTransfer&)
{
    // Segmented transfers are refused unless a subclass overrides these defaults. carryOut then
    // turns the failed init into an abort reply.
    return SDO_ABORT_UNSUPPORTED;
}

TSdoAbortCode IDwenAccessible::dwenReadSegment(CDwenDataTransfer&, void*, uint8_t)
{
    return SDO_ABORT_UNSUPPORTED;
}

TSdoAbortCode IDwenAccessible::dwenInitSegmentedWrite(CDwenDataTransfer&)
{
    return SDO_ABORT_UNSUPPORTED;
}

TSdoAbortCode IDwenAccessible::dwenWriteSegment(CDwenDataTransfer&, void*, uint8_t)
{
    return SDO_ABORT_UNSUPPORTED;
}

// ---------------------------------------------------------------------------

union uCommFrame {
    // One frame of 80 bytes, seen either as bytes or as 16-bit words. Byte 0 holds L and byte 1
    // the opcode.
    uint8_t Bytes[80];
    uint16_t Words[40];
};

struct stCommRxFrame {
    uCommFrame Data;
    // Bytes that follow L and the opcode: 2L + 4, which is data plus CRC.
    uint8_t ByteDataSize;
    // Whole frame length including L and the opcode. RxWordCnt is half of it.
    uint8_t RxByteCnt;
    uint8_t RxWordCnt;
    uint8_t OpCode;
};

struct stCommTxFrame {
    uCommFrame Data;
    // Whole response length: L, code, abort, data and CRC.
    uint8_t ByteDataSize;
};

// Address and number format of the last ASCII request that parsed.
struct stAsciiRxFame {
    std::string Data;
    CObjDicIndex ObjDicIndex;
    char NumberFormat = 'h';
};

class DwenServerPrivate {
public:
    // Which segmented transfer was last initiated successfully. A SEG_READ or SEG_WRITE request is
    // honoured only in its matching direction.
    enum eSegmentedDirection { SEG_NONE, SEG_READING, SEG_WRITING };

    explicit DwenServerPrivate(CDwenServer* pServer)
        : _this(pServer), DwenSerialPort(), State(COMM_STATE_WAIT_FOR_OPCODE), RxFrame(), TxFrame(), AsciiRxFrame(),
          TimeoutTimer(CDwenServer::DEFAULT_FRAME_TIMEOUT_ms), FrameTimeout(CDwenServer::DEFAULT_FRAME_TIMEOUT_ms),
          DwenAccessibleObject(nullptr), DwenThread(), DataTransfer(), Direction(SEG_NONE),
          AsciiCharTimeout(CDwenServer::DEFAULT_ASCII_CHAR_TIMEOUT_ms), StopRequested(false), ChannelMutex()
    {
    }

    // Restarts the one time budget that every wait of an exchange draws from through remaining().
    void restartTimer() { TimeoutTimer.start(FrameTimeout.load()); }
    uint32_t remaining() const { return static_cast<uint32_t>(TimeoutTimer.msecsToExpiration()); }
    long getChar(unsigned char& c, uint32_t Timeout_ms)
    {
        return DwenHwSerGetCharTimeout(&DwenSerialPort, &c, Timeout_ms);
    }
    long putChar(unsigned char c) { return DwenHwSerPutChar(&DwenSerialPort, c); }

    TErrCode framedExchange(uint8_t Opcode);
    void carryOut(uint8_t Opcode, uint8_t L);
    TErrCode asciiExchange(char First);
    TErrCode asciiRead(const std::string& Line);
    TErrCode asciiWrite(const std::string& Line);
    TErrCode replyAscii(const char* Text);
    TErrCode replyError(int32_t Number);
    bool parseAddress(const std::string& Line, CObjDicIndex& Index);
    // Forgets any transfer in progress. It runs for DATA_READ and both inits, so a DATA_READ in
    // the middle of a segmented transfer cancels it; DATA_WRITE leaves the transfer alone.
    void setUpTransfer(const CObjDicIndex& Index, uint8_t NodeId);

    CDwenServer* _this;
    DwenSerChannel DwenSerialPort;
    eCommStateId State;
    stCommRxFrame RxFrame;
    stCommTxFrame TxFrame;
    stAsciiRxFame AsciiRxFrame;
    CPollingTimer TimeoutTimer;
    // Atomic because the setters run on other threads while the server thread reads these values.
    std::atomic<uint16_t> FrameTimeout;
    std::atomic<IDwenAccessible*> DwenAccessibleObject;
    std::unique_ptr<CDwenServerThread> DwenThread;
    CDwenDataTransfer DataTransfer;
    eSegmentedDirection Direction;
    std::atomic<uint32_t> AsciiCharTimeout;
    // Set while the server thread is asked to stop: a pending ASCII line
    // is given up.
    std::atomic<bool> StopRequested;
    // Guards the channel: opening, closing, changing the baud rate and a
    // whole exchange on it.
    std::mutex ChannelMutex;
};

// DataTransfer.reset also clears IDwenAccessibleData, which is what marks a transfer as initiated.
void DwenServerPrivate::setUpTransfer(const CObjDicIndex& Index, uint8_t NodeId)
{
    DataTransfer.reset();
    DataTransfer.ObjDicIndex = Index;
    DataTransfer.NodeId = NodeId;
    Direction = SEG_NONE;
}

TErrCode DwenServerPrivate::framedExchange(uint8_t Opcode)
{
    uint8_t* Rx = RxFrame.Data.Bytes;
    RxFrame.OpCode = Opcode;

    // The time budget was started when the opcode was ACKed, so L and the data must both arrive
    // within one frame time-out of that ACK.
    State = COMM_STATE_WAIT_FOR_LEN;
    unsigned char L = 0;
    long r = getChar(L, remaining());
    if (r != 0) {
        logReturnCode(static_cast<TErrCode>(r));
        logReturnCode(static_cast<TErrCode>(r));
        State = COMM_STATE_WAIT_FOR_OPCODE;
        return static_cast<TErrCode>(r);
    }
    // Example: L = 3 gives 10 bytes after L and the opcode. The largest accepted value is L = 37
    // (78 bytes), so the frame fits the 80-byte buffer.
    const uint32_t Size = 2u * L + 4u;
    if (Size > MaxDataAndCrc) {
        (void)putChar(DWEN_CHAR_NAK);
        logReturnCode(ERR_SIZE);
        State = COMM_STATE_WAIT_FOR_OPCODE;
        return ERR_SIZE;
    }
    Rx[FRAME_LEN] = L;
    Rx[FRAME_OPCODE] = Opcode;
    RxFrame.ByteDataSize = static_cast<uint8_t>(Size);

    State = COMM_STATE_WAIT_FOR_DATA_AND_CRC;
    // L and the opcode are placed at Rx[0] and Rx[1] so that the CRC check below covers the whole
    // frame.
    r = DwenHwSerRead(&DwenSerialPort, Rx + FRAME_RD_DATA_START, Size, remaining());
    if (r < 0) {
        logReturnCode(static_cast<TErrCode>(r));
        logReturnCode(static_cast<TErrCode>(r));
        State = COMM_STATE_WAIT_FOR_OPCODE;
        return static_cast<TErrCode>(r);
    }
    RxFrame.RxByteCnt = static_cast<uint8_t>(Size + 2);
    RxFrame.RxWordCnt = static_cast<uint8_t>((Size + 2) / 2);
    // The CRC runs over L, opcode, data and the received CRC, so a frame is intact when the result
    // is zero.
    if (DwenFrameCrc(Rx, Size + 2) != 0) {
        (void)putChar(DWEN_CHAR_NAK);
        logReturnCode(ERR_CRC);
        State = COMM_STATE_WAIT_FOR_OPCODE;
        return ERR_CRC;
    }
    r = putChar(DWEN_CHAR_ACK);
    if (r != 0) {
        logReturnCode(static_cast<TErrCode>(r));
        State = COMM_STATE_WAIT_FOR_OPCODE;
        return static_cast<TErrCode>(r);
    }

    // carryOut writes the answer into TxFrame; no failure of the access stops the handshake,
    // because a failure travels as the abort code.
    carryOut(Opcode, L);

    // The time spent on the access does not count against the wait for the peer's ready ACK.
    restartTimer();
    State = COMM_STATE_WAIT_FOR_READY_ACK;
    r = putChar(DWEN_CHAR_DONE);
    if (r != 0 && Opcode != SEG_READ && Opcode != SEG_WRITE) {
        logReturnCode(static_cast<TErrCode>(r));
        State = COMM_STATE_WAIT_FOR_OPCODE;
        return static_cast<TErrCode>(r);
    }
    // Bytes other than ACK are dropped while waiting. Only a time-out or a serial error ends the
    // wait.
    for (;;) {
        unsigned char c = 0;
        r = getChar(c, remaining());
        if (r != 0) {
            logReturnCode(static_cast<TErrCode>(r));
            State = COMM_STATE_WAIT_FOR_OPCODE;
            return static_cast<TErrCode>(r);
        }
        if (c == DWEN_CHAR_ACK)
            break;
    }

    State = COMM_STATE_SEND_RESPONSE;
    const uint8_t* Tx = TxFrame.Data.Bytes;
    // Example RespL = 1: ByteDataSize is 8, so TxData is 4, and the line carries L, the 4 abort
    // bytes and the 2 CRC bytes (7 bytes). The opcode byte Tx[1] is not sent.
    const uint32_t TxData = TxFrame.ByteDataSize - 4u; // data and CRC, less L and code
    uint8_t Line[DWEN_FRAME_SIZE];
    Line[0] = Tx[FRAME_LEN];
    std::memcpy(Line + 1, Tx + 2, TxData + 2);
    r = DwenHwBufWr(&DwenSerialPort, Line, TxData + 3);
    if (r != 0) {
        logReturnCode(static_cast<TErrCode>(r));
        State = COMM_STATE_WAIT_FOR_OPCODE;
        return static_cast<TErrCode>(r);
    }

    State = COMM_STATE_WAIT_FOR_END_ACK;
    unsigned char End = 0;
    r = getChar(End, remaining());
    // The state goes back to waiting for an opcode whether or not the end ACK arrives.
    State = COMM_STATE_WAIT_FOR_OPCODE;
    if (r != 0) {
        logReturnCode(static_cast<TErrCode>(r));
        return static_cast<TErrCode>(r);
    }
    // Any byte other than ACK after the response counts as a failed exchange.
    return End == DWEN_CHAR_ACK ? 0 : ERR_END_ACK;
}

void DwenServerPrivate::carryOut(uint8_t Opcode, uint8_t L)
{
    // Request layout: Rq[2..3] object index, Rq[4] sub-index, Rq[5] node id, Rq[6..] value.
    // SEG_WRITE is the exception: its control byte is at Rq[2] and its data at Rq[3..].
    const uint8_t* Rq = RxFrame.Data.Bytes;
    uint8_t* Tx = TxFrame.Data.Bytes;
    // The buffer is cleared so that padding bytes of the response are zero and go into the CRC.
    std::memset(Tx, 0, sizeof(TxFrame.Data.Bytes));
    const CObjDicIndex Index(le16(Rq + 2), Rq[4]);
    IDwenAccessible* pAccessible = DwenAccessibleObject.load();
    TSdoAbortCode Abort = 0;
    // L of the response in words. 1 carries only the 4-byte abort code.
    uint8_t RespL = 1;

    switch (Opcode) {
    case DATA_READ:
        State = COMM_STATE_START_DATA_READ;
        setUpTransfer(Index, Rq[5]);
        // RespL 3 sends 4 value bytes at Tx[6..9], even though the read may fill up to 74 bytes.
        Abort = _this->readObjDicEntry(Tx + 6, 74, Index);
        RespL = 3;
        break;
    case DATA_WRITE:
        State = COMM_STATE_START_DATA_WRITE;
        // 2L - 2 value bytes: without a value byte there is nothing to write.
        Abort = L < 2 ? static_cast<TSdoAbortCode>(SDO_ABORT_DATA_SHORT)
                      : _this->writeObjDicEntry(Rq + 6, static_cast<uint16_t>(2u * L - 2u), Index);
        break;
    case SEG_READ_INIT:
        State = COMM_STATE_START_DATA_READ;
        opaloLog(log4cplus::INFO_LOG_LEVEL, "DWEN: segmented read init");
        setUpTransfer(Index, Rq[5]);
        Abort = pAccessible != nullptr ? pAccessible->dwenInitSegmentedRead(DataTransfer)
                                       : static_cast<TSdoAbortCode>(SDO_ABORT_GENERAL);
        // The init succeeds only if the accessor returns no abort and also sets its transfer
        // reference. A zero abort without a reference is reported as a general abort.
        if (Abort != 0 || DataTransfer.IDwenAccessibleData == nullptr) {
            DataTransfer.IDwenAccessibleData = nullptr;
            if (Abort == 0)
                Abort = SDO_ABORT_GENERAL;
        } else {
            Direction = SEG_READING;
        }
        break;
    case SEG_WRITE_INIT:
        State = COMM_STATE_START_DATA_WRITE;
        setUpTransfer(Index, Rq[5]);
        // The announced total size is set before the accessor is called, so it can prepare for it.
        DataTransfer.DataSize = le32(Rq + 6);
        opaloLog(log4cplus::INFO_LOG_LEVEL, "segmentedWriteInit() DataSize: %d", static_cast<int>(DataTransfer.DataSize));
        Abort = pAccessible != nullptr ? pAccessible->dwenInitSegmentedWrite(DataTransfer)
                                       : static_cast<TSdoAbortCode>(SDO_ABORT_GENERAL);
        if (Abort != 0 || DataTransfer.IDwenAccessibleData == nullptr) {
            DataTransfer.IDwenAccessibleData = nullptr;
            if (Abort == 0)
                Abort = SDO_ABORT_GENERAL;
        } else {
            Direction = SEG_WRITING;
        }
        break;
    case SEG_READ: {
        State = COMM_STATE_START_DATA_READ;
        opaloLog(log4cplus::INFO_LOG_LEVEL, "DWEN: segmentedRead() TransferedBytes %d",
                 static_cast<int>(DataTransfer.TransferedBytes));
        uint8_t n = 0;
        CControlByte Control = DataTransfer.ControlByte;
        if (Direction != SEG_READING || pAccessible == nullptr || DataTransfer.IDwenAccessibleData == nullptr) {
            Abort = SDO_ABORT_GENERAL;
            Control.setNumberOfBytes(0);
        } else {
            // Clamped at zero, so a transfer that is already complete yields empty segments.
            const uint32_t Remaining = DataTransfer.TransferedBytes < DataTransfer.DataSize
                ? DataTransfer.DataSize - DataTransfer.TransferedBytes
                : 0;
            // Example: DataSize 100 gives a first segment of 63 bytes with the more bit set, then
            // a segment of 37 bytes without it. Exactly 63 remaining bytes fit one last segment,
            // so the more bit needs at least 64.
            n = static_cast<uint8_t>(std::min<uint32_t>(Remaining, CControlByte::BYTE_COUNT_MASK));
            Control.setMoreSegments(Remaining >= 64);
            Control.setNumberOfBytes(n);
            // The response carries the toggle bit from before the flip below, and the next segment
            // carries the flipped one.
            DataTransfer.ControlByte = Control;
            Abort = pAccessible->dwenReadSegment(DataTransfer, Tx + 7, n);
            DataTransfer.TransferedBytes += n;
            DataTransfer.ControlByte.toggle();
        }
        Tx[6] = Control.data();
        // One control byte plus n data bytes, rounded up to words, plus the abort word. n = 63
        // gives RespL 33 and a 72-byte frame.
        RespL = static_cast<uint8_t>((n + 2) / 2 + 1);
        break;
    }
    case SEG_WRITE: {
        State = COMM_STATE_START_DATA_WRITE;
        const CControlByte Control(Rq[2]);
        const uint8_t n = Control.numberOfBytes();
        // The frame holds 2L + 2 bytes before the CRC: one control byte plus n data bytes must fit
        // in them.
        if (1u + n > 2u * L + 2u) {
            Abort = SDO_ABORT_TYPE_MISMATCH;
        } else if (Direction != SEG_WRITING || pAccessible == nullptr || DataTransfer.IDwenAccessibleData == nullptr) {
            Abort = SDO_ABORT_GENERAL;
        } else {
            // The toggle bit must match the stored one, which is flipped after every segment. A
            // repeated segment is refused instead of being written twice.
            if (Control.isToggleBitSet() != DataTransfer.ControlByte.isToggleBitSet()) {
                opaloLog(log4cplus::WARN_LOG_LEVEL, "DwenServerPrivate::segmentedWrite() SDO_ABORT_TOGGLE_BIT");
                Abort = SDO_ABORT_TOGGLE_BIT;
            } else {
                Abort = pAccessible->dwenWriteSegment(DataTransfer, const_cast<uint8_t*>(Rq + 3), n);
                DataTransfer.TransferedBytes += n;
            }
            // In both cases the stored control becomes the received one with its toggle flipped,
            // so the peer is expected to alternate from this segment on.
            DataTransfer.ControlByte = Control;
            DataTransfer.ControlByte.toggle();
        }
        Tx[6] = Control.data();
        RespL = 2;
        break;
    }
    default:
        // Unknown opcodes still get a full response frame carrying the abort code.
        Abort = SDO_ABORT_CMD;
        break;
    }

    Tx[FRAME_LEN] = RespL;
    Tx[FRAME_OPCODE] = RESPONSE_START;
    // Abort code at Tx[2..5], so response data starts at Tx[6].
    putLe32(Tx + 2, Abort);
    const uint32_t Size = 2u * RespL + 4u; // L, code, data
    const uint16_t Crc = DwenFrameCrc(Tx, Size);
    // The CRC is appended little-endian right after the bytes it covers.
    Tx[Size] = static_cast<uint8_t>(Crc);
    Tx[Size + 1] = static_cast<uint8_t>(Crc >> 8);
    TxFrame.ByteDataSize = static_cast<uint8_t>(Size + 2);
}

// ---------------------------------------------------------------------------
// ASCII protocol

TErrCode DwenServerPrivate::replyAscii(const char* Text)
{
    const long r = DwenHwBufWr(&DwenSerialPort, Text, static_cast<uint32_t>(std::strlen(Text)));
    if (r != 0)
        logReturnCode(static_cast<TErrCode>(r));
    return static_cast<TErrCode>(r);
}

TErrCode DwenServerPrivate::replyError(int32_t Number)
{
    char Text[16];
    // Prints the code's magnitude as 8 hex digits. Example: -584 gives e00000248 followed by CR.
    std::snprintf(Text, sizeof(Text), "e%08X\r", static_cast<unsigned>(Number < 0 ? -Number : Number));
    (void)replyAscii(Text);
    // Callers pass either a negative code or a positive magnitude, and the result is negative in
    // both cases.
    const TErrCode Result = Number < 0 ? Number : -Number;
    logReturnCode(Result);
    return Result;
}

bool DwenServerPrivate::parseAddress(const std::string& Line, CObjDicIndex& Index)
{
    // Line[1..8] must be hex digits. Digits 0 and 1 are not used, 2 to 5 form the index and 6 to 7
    // the sub-index; the caller has made sure that Line[9] exists.
    uint32_t Digits[8];
    for (size_t i = 0; i < 8; ++i) {
        if (!hexValue(Line[1 + i], Digits[i]))
            return false;
    }
    uint32_t Ignored;
    // A ninth hex digit makes the address too long.
    if (hexValue(Line[9], Ignored))
        return false;
    // Example: digits 00601001 give index 0x6010, sub-index 0x01.
    const uint16_t ObjIndex = static_cast<uint16_t>((Digits[2] << 12) | (Digits[3] << 8) | (Digits[4] << 4) | Digits[5]);
    const uint8_t Sub = static_cast<uint8_t>((Digits[6] << 4) | Digits[7]);
    Index = CObjDicIndex(ObjIndex, Sub);
    return true;
}

TErrCode DwenServerPrivate::asciiExchange(char First)
{
    opaloLog(log4cplus::INFO_LOG_LEVEL, "DWEN: ASCII Protocol");
    std::string& Line = AsciiRxFrame.Data;
    // The opcode character stays at Line[0], so that parseAddress finds the address at 1..8.
    Line.assign(1, First);
    bool TooLong = false;
    for (;;) {
        unsigned char c = 0;
        long r = ERR_TIMEOUT;
        // Waits in slices, so that a stop request is not held up by a line
        // that is being typed.
        CPollingTimer CharTimeout(AsciiCharTimeout.load());
        // When a stop is already requested, no read happens and r keeps its time-out value, so the
        // line is given up as timed out.
        while (!StopRequested.load()) {
            r = getChar(c, static_cast<uint32_t>(
                               std::min<uint64_t>(CDwenServerThread::STOP_SLICE_ms, CharTimeout.msecsToExpiration())));
            // A time-out of one slice only loops again. The loop ends on a character, on a serial
            // error, or when the pause between characters has run out.
            if (r != ERR_TIMEOUT || CharTimeout.isExpired())
                break;
        }
        if (r != 0) {
            if (TooLong)
                return replyError(-ERR_SIZE);
            logReturnCode(static_cast<TErrCode>(r));
            return static_cast<TErrCode>(r);
        }
        // A line that grew too long is read to its end and then refused.
        if (!TooLong)
            Line.push_back(static_cast<char>(c));
        // CR or LF ends the line and stays in it as its last character.
        if (c == '\r' || c == '\n')
            break;
        // At most 33 characters are kept; the rest of a long line is drained so that its tail is
        // not read as a new request.
        if (Line.size() > MaxAsciiLine)
            TooLong = true;
    }
    if (TooLong)
        return replyError(-ERR_SIZE);
    return First == ASCII_READ ? asciiRead(Line) : asciiWrite(Line);
}

TErrCode DwenServerPrivate::asciiRead(const std::string& Line)
{
    // Shortest read line: opcode, 8 address digits and a terminator.
    if (Line.size() < 10)
        return replyError(-ERR_SIZE);
    CObjDicIndex Index;
    if (!parseAddress(Line, Index))
        return replyError(-ERR_MALFORMED);
    char Format = 'h';
    // An optional colon plus d, h or u picks the reply format. A colon followed directly by the
    // terminator is refused.
    if (Line[9] == ':') {
        Format = Line.size() > 10 ? Line[10] : '\0';
        if (Format != 'd' && Format != 'h' && Format != 'u')
            return replyError(-ERR_MALFORMED);
    }
    AsciiRxFrame.ObjDicIndex = Index;
    AsciiRxFrame.NumberFormat = Format;
    // Only 4 bytes are read, and shorter entries leave their upper bytes zero.
    uint8_t Value[4] = {0, 0, 0, 0};
    const int32_t Number = convAbortToErrCode(_this->readObjDicEntry(Value, sizeof(Value), Index));
    if (Number != 0)
        return replyError(Number);
    const uint32_t v = le32(Value);
    char Text[24];
    // Example: 0xFFFFFFFF is sent as -1 with d, 4294967295 with u and ffffffff with h.
    if (Format == 'd')
        std::snprintf(Text, sizeof(Text), "%d\r", static_cast<int>(static_cast<int32_t>(v)));
    else if (Format == 'u')
        std::snprintf(Text, sizeof(Text), "%u\r", static_cast<unsigned>(v));
    else
        std::snprintf(Text, sizeof(Text), "%08x\r", static_cast<unsigned>(v));
    return replyAscii(Text);
}

TErrCode DwenServerPrivate::asciiWrite(const std::string& Line)
{
    // Shortest write line: opcode, 8 digits, separator, format, one value character and a
    // terminator.
    if (Line.size() < 13)
        return replyError(-ERR_SIZE);
    CObjDicIndex Index;
    if (!parseAddress(Line, Index))
        return replyError(-ERR_MALFORMED);
    // Line[9] is the separator. parseAddress only checks that it is not a hex digit.
    const char Format = Line[10];
    if (Format != 'd' && Format != 'h')
        return replyError(-ERR_MALFORMED);
    // The value runs from position 11 to the terminator.
    const std::string Text = Line.substr(11, Line.size() - 12);
    uint32_t Value = 0;
    if (Format == 'h') {
        if (Text.empty() || Text.size() > 8)
            return replyError(-ERR_MALFORMED);
        for (char c : Text) {
            uint32_t Digit;
            if (!hexValue(c, Digit))
                return replyError(-ERR_MALFORMED);
            Value = (Value << 4) | Digit;
        }
    } else {
        size_t i = 0;
        const bool Negative = !Text.empty() && Text[0] == '-';
        if (Negative)
            i = 1;
        // The optional minus sign and at most 10 digits keep the magnitude well inside int64
        // before the range check.
        if (i >= Text.size() || Text.size() - i > 10)
            return replyError(-ERR_MALFORMED);
        int64_t Magnitude = 0;
        for (; i < Text.size(); ++i) {
            if (Text[i] < '0' || Text[i] > '9')
                return replyError(-ERR_MALFORMED);
            Magnitude = Magnitude * 10 + (Text[i] - '0');
        }
        const int64_t Signed = Negative ? -Magnitude : Magnitude;
        // Accepts -2147483648 up to 4294967295. Negative values are stored in two's complement, so
        // -1 writes 0xFFFFFFFF.
        if (Signed < INT32_MIN || Signed > static_cast<int64_t>(UINT32_MAX))
            return replyError(-ERR_MALFORMED);
        Value = static_cast<uint32_t>(Signed);
    }
    AsciiRxFrame.ObjDicIndex = Index;
    AsciiRxFrame.NumberFormat = Format;
    uint8_t Bytes[4];
    putLe32(Bytes, Value);
    // Always writes 4 bytes whatever the size of the entry.
    const int32_t Number = convAbortToErrCode(_this->writeObjDicEntry(Bytes, sizeof(Bytes), Index));
    if (Number != 0)
        return replyError(Number);
    return replyAscii("o\r");
}

// ---------------------------------------------------------------------------
// Thread

CDwenServerThread::CDwenServerThread(CDwenServer* pServer) : CThread("DWEN Server Thread", 6), m_pServer(pServer)
{
}

CDwenServerThread::~CDwenServerThread()
{
    // The thread is joined before its object and the server pointer are gone.
    stopAndJoin();
}

void CDwenServerThread::run()
{
    while (isActive()) {
        TErrCode r = 0;
        try {
            // The first-byte wait is at most one slice, so isActive is checked at least every
            // STOP_SLICE_ms while the line is idle.
            r = m_pServer->processDwenProtocol(std::min<uint32_t>(STOP_SLICE_ms, m_pServer->frameTimeoutMsecs()));
        } catch (const std::exception& e) {
            opaloLog(log4cplus::ERROR_LOG_LEVEL, "DWEN Server Thread: %s", e.what());
            // An exception is turned into a code outside the protocol results, which leads to the
            // pause below.
            r = -5;
        } catch (...) {
            opaloLog(log4cplus::ERROR_LOG_LEVEL, "DWEN Server Thread: unknown exception");
            r = -5;
        }
        if (isProtocolResult(r))
            continue;
        // A dead line: pause one frame time-out, in slices.
        CPollingTimer Pause(m_pServer->frameTimeoutMsecs());
        while (isActive() && !Pause.isExpired())
            CThread::sleep(static_cast<unsigned>(std::min<uint64_t>(STOP_SLICE_ms, Pause.msecsToExpiration())));
    }
}

// ---------------------------------------------------------------------------
// Server

CDwenServer::CDwenServer() : d(new DwenServerPrivate(this))
{
    // The thread is created but not started; startServerThread starts it.
    d->DwenThread.reset(new CDwenServerThread(this));
}

CDwenServer::~CDwenServer()
{
    // Closing also stops the thread. The call after it stops the thread when no line was open.
    if (isConnected())
        (void)closeSerialConnection();
    stopServerThread();
}

TSdoAbortCode CDwenServer::writeObjDicEntry(const void* pData, uint16_t Size, const CObjDicIndex& Index)
{
    IDwenAccessible* pAccessible = d->DwenAccessibleObject.load();
    if (pAccessible != nullptr)
        return pAccessible->dwenWriteObjDicEntry(pData, Size, Index);
    opaloStdErrPrintf("CDwenServer::writeObjDicEntry() not implemented\n");
    // Without an accessor, writes are reported as successful although nothing is stored.
    return 0;
}

TSdoAbortCode CDwenServer::readObjDicEntry(void* pBuffer, uint16_t Size, const CObjDicIndex& Index)
{
    opaloLog(log4cplus::INFO_LOG_LEVEL, "CDwenServer::readObjDicEntry 0x%04x 0x%04x", Index.index(), Index.subIndex());
    IDwenAccessible* pAccessible = d->DwenAccessibleObject.load();
    if (pAccessible != nullptr)
        return pAccessible->dwenReadObjDicEntry(pBuffer, Size, Index);
    // Without an accessor, a fixed constant is returned so that the peer still gets an answer.
    if (pBuffer != nullptr && Size >= 4)
        putLe32(static_cast<uint8_t*>(pBuffer), 0x11223344);
    opaloStdErrPrintf("CDwenServer::readObjDicEntry() not implemented\n");
    return 0;
}

TErrCode CDwenServer::openSerialConnection(const char* pPortName, uint32_t BaudRate)
{
    std::lock_guard<std::mutex> Guard(d->ChannelMutex);
    const long r = DwenSerOpenChannel(&d->DwenSerialPort, pPortName, BaudRate);
    // Any failure other than busy clears pPriv, so isConnected and processDwenProtocol treat the
    // line as closed.
    if (r != 0 && r != -DWEN_ERR_BUSY)
        d->DwenSerialPort.pPriv = nullptr;
    return static_cast<TErrCode>(r);
}

TErrCode CDwenServer::closeSerialConnection()
{
    // The thread works on the channel: it goes first.
    stopServerThread();
    // The lock is taken only after the join, so a thread that is in the middle of an exchange can
    // finish it first.
    std::lock_guard<std::mutex> Guard(d->ChannelMutex);
    return static_cast<TErrCode>(DwenHwSerCloseChannel(&d->DwenSerialPort));
}

bool CDwenServer::isConnected() const
{
    std::lock_guard<std::mutex> Guard(d->ChannelMutex);
    // An open channel is recognised by its non-null pPriv.
    return d->DwenSerialPort.pPriv != nullptr;
}

TErrCode CDwenServer::changeBaudRate(uint32_t BaudRate)
{
    std::lock_guard<std::mutex> Guard(d->ChannelMutex);
    if (d->DwenSerialPort.pPriv == nullptr)
        return ERR_NOT_OPEN;
    return static_cast<TErrCode>(DwenHwSerChangeBaudrate(&d->DwenSerialPort, BaudRate));
}

void CDwenServer::setDwenAccessibleObject(IDwenAccessible* pObject)
{
    d->DwenAccessibleObject = pObject;
}

void CDwenServer::setFrameTimeoutMsecs(uint16_t Timeout_ms)
{
    d->FrameTimeout = Timeout_ms;
}

uint16_t CDwenServer::frameTimeoutMsecs() const
{
    return d->FrameTimeout.load();
}

void CDwenServer::setAsciiCharTimeoutMsecs(uint32_t Timeout_ms)
{
    d->AsciiCharTimeout = Timeout_ms;
}

uint32_t CDwenServer::asciiCharTimeoutMsecs() const
{
    return d->AsciiCharTimeout.load();
}

TErrCode CDwenServer::startServerThread()
{
    // Cleared here as well, so that a stop left behind by an earlier run cannot make the first
    // ASCII line fail.
    d->StopRequested = false;
    return d->DwenThread->start();
}

void CDwenServer::stopServerThread()
{
    if (!d->DwenThread)
        return;
    // Set before the join, so that an ASCII line being typed ends within one slice instead of one
    // character time-out.
    d->StopRequested = true;
    d->DwenThread->stop();
    // Cleared after the join, so later calls made without the thread are not cut short.
    d->StopRequested = false;
}

bool CDwenServer::isServerThreadRunning() const
{
    return d->DwenThread && d->DwenThread->isActive();
}

TErrCode CDwenServer::processDwenProtocol()
{
    return processDwenProtocol(d->FrameTimeout.load());
}

TErrCode CDwenServer::processDwenProtocol(uint32_t FirstByteWait_ms)
{
    // The lock is held for the whole exchange, so opening, closing or changing the baud rate waits
    // until it ends.
    std::lock_guard<std::mutex> Guard(d->ChannelMutex);
    if (d->DwenSerialPort.pPriv == nullptr)
        return ERR_NOT_OPEN;
    // Stale bytes of the previous request are cleared before a new one is read.
    std::memset(&d->RxFrame, 0, sizeof(d->RxFrame));
    d->State = COMM_STATE_WAIT_FOR_OPCODE;
    d->restartTimer();
    unsigned char First = 0;
    const long r = d->getChar(First, std::min<uint32_t>(FirstByteWait_ms, d->FrameTimeout.load()));
    // A time-out is the normal result on an idle line, once per poll, so it is logged only at
    // trace level.
    if (r == ERR_TIMEOUT) {
        opaloLog(log4cplus::TRACE_LOG_LEVEL, "%s %d 0x%04x - %s", "Return code ", static_cast<int>(r),
                 static_cast<unsigned>(-r), ErrorToString(r));
        return ERR_TIMEOUT;
    }
    if (r != 0) {
        logReturnCode(static_cast<TErrCode>(r));
        return static_cast<TErrCode>(r);
    }
    // Framed opcodes are ACKed and the time budget restarted, so the rest of the frame must arrive
    // within one frame time-out of that ACK.
    if (First >= DATA_READ && First <= SEG_WRITE) {
        const long Ack = d->putChar(DWEN_CHAR_ACK);
        if (Ack != 0) {
            logReturnCode(static_cast<TErrCode>(Ack));
            return static_cast<TErrCode>(Ack);
        }
        d->restartTimer();
        return d->framedExchange(First);
    }
    if (First == ASCII_READ || First == ASCII_WRITE)
        return d->asciiExchange(static_cast<char>(First));
    (void)d->putChar(DWEN_CHAR_NAK);
    return ERR_FIRST_BYTE;
}

} // namespace Kelvo
