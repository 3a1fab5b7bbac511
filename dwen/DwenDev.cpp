// Device objects: the client side of the framed object-dictionary protocol.
#include <dwen/dwen_dev.h>
#include <dwen/dwen_frame.h>
#include <dwen/dwen_ser.h>

#include <kelvo/ErrorCodes.h>
#include <opalio/sdo/SdoAbortCodes.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace {

// A bus counts as open when its channel has private data, the state DwenSerOpenChannel sets and
// DwenHwSerCloseChannel clears.
bool validBus(const DwenBus* pBus)
{
    return pBus != nullptr && pBus->SerChannel.pPriv != nullptr;
}

// Reads one byte within the bus time-out: 0 if it is Wanted, OnOther for any other byte, or the
// channel's error, such as -577 on time-out.
long expect(DwenBus* pBus, unsigned char Wanted, long OnOther)
{
    unsigned char c = 0;
    const long r = DwenHwSerGetCharTimeout(&pBus->SerChannel, &c, pBus->TimeoutMs);
    if (r != 0)
        return r;
    return c == Wanted ? 0 : OnOther;
}

// One exchange: request data (2L + 2 bytes), response data into pAnswer
// (AnswerSize bytes at most); returns the response's data size or an error.
long exchange(DwenBus* pBus, uint8_t Opcode, const uint8_t* pData, uint8_t L, uint8_t* pAnswer, uint32_t AnswerSize)
{
    DwenSerChannel* pCh = &pBus->SerChannel;
    // Sizes count 16-bit words: L words plus one, e.g. L=1 gives 4 bytes. With the 2-byte header
    // and 2-byte CRC the frame must fit in 78 bytes, so L may be at most 36.
    const uint32_t DataSize = 2u * L + 2u;
    if (DataSize + 4u > DWEN_FRAME_SIZE - 2u)
        return -DWEN_ERR_SIZE;

    // The opcode goes out alone first, and the device must answer ACK before anything more is
    // sent. Any other byte is reported as -DWEN_ERR_FIRST_BYTE.
    long r = DwenHwSerPutChar(pCh, Opcode);
    if (r != 0)
        return r;
    r = expect(pBus, DWEN_CHAR_ACK, -DWEN_ERR_FIRST_BYTE);
    if (r != 0)
        return r;

    uint8_t* Tx = pBus->BufTx.Bytes;
    // Bytes past the frame are zeroed. The CRC covers L, the opcode and the data, even though the
    // opcode has already been sent.
    std::memset(Tx, 0, DWEN_FRAME_SIZE);
    Tx[0] = L;
    Tx[1] = Opcode;
    std::memcpy(Tx + 2, pData, DataSize);
    const uint16_t Crc = DwenFrameCrc(Tx, 2 + DataSize);
    Tx[2 + DataSize] = static_cast<uint8_t>(Crc);
    Tx[3 + DataSize] = static_cast<uint8_t>(Crc >> 8);
    // After the ACK only L, the data and the two CRC bytes follow; e.g. the tests' read request is
    // 01 00 10 00 01 43 98.
    r = DwenHwSerPutChar(pCh, L);
    if (r == 0)
        r = DwenHwBufWr(pCh, Tx + 2, DataSize + 2);
    if (r != 0)
        return r;
    // The device confirms the request with ACK then DONE, and anything else is reported as a CRC
    // failure. The client answers with its own ACK before the response starts.
    r = expect(pBus, DWEN_CHAR_ACK, -DWEN_ERR_CRC);
    if (r != 0)
        return r;
    r = expect(pBus, DWEN_CHAR_DONE, -DWEN_ERR_CRC);
    if (r != 0)
        return r;
    r = DwenHwSerPutChar(pCh, DWEN_CHAR_ACK);
    if (r != 0)
        return r;

    uint8_t* Rx = pBus->BufRx.Bytes;
    std::memset(Rx, 0, DWEN_FRAME_SIZE);
    unsigned char RxL = 0;
    // The response opens with its own L. The same 36-word limit is checked before anything is read
    // into Rx.
    r = DwenHwSerGetCharTimeout(pCh, &RxL, pBus->TimeoutMs);
    if (r != 0)
        return r;
    const uint32_t RxSize = 2u * RxL + 2u;
    if (RxSize + 4u > DWEN_FRAME_SIZE - 2u)
        return -DWEN_ERR_SIZE;
    Rx[0] = RxL;
    Rx[1] = 0; // the response code counts in the CRC but is not sent
    // Data and CRC must all arrive within one time-out; the byte count returned on success is not
    // needed.
    r = DwenHwSerRead(pCh, Rx + 2, RxSize + 2, pBus->TimeoutMs);
    if (r < 0)
        return r;
    // Rx now holds L, the zero response code, the data and the CRC, so a correct frame gives CRC
    // 0. A mismatch is answered with NAK and the response is dropped.
    if (DwenFrameCrc(Rx, RxSize + 4) != 0) {
        (void)DwenHwSerPutChar(pCh, DWEN_CHAR_NAK);
        return -DWEN_ERR_CRC;
    }
    r = DwenHwSerPutChar(pCh, DWEN_CHAR_ACK);
    if (r != 0)
        return r;
    // A longer response is cut to AnswerSize, but its full size is returned, so callers can check
    // what the device actually sent.
    std::memcpy(pAnswer, Rx + 2, RxSize < AnswerSize ? RxSize : AnswerSize);
    return static_cast<long>(RxSize);
}

// Little-endian 32-bit read, e.g. bytes 92 01 02 00 give 0x00020192.
uint32_t le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16)
        | (static_cast<uint32_t>(p[3]) << 24);
}

// Negated, so device refusals follow the same negative-result convention as channel errors.
long abortResult(uint32_t AbortCode)
{
    return -static_cast<long>(Kelvo::convAbortToErrCode(AbortCode));
}

} // namespace

extern "C" {

long DwenOpen(DwenBus* pBus, const char* pPortName, uint32_t BaudRate, uint32_t Timeout_ms)
{
    if (pBus == nullptr)
        return -DWEN_ERR_INVALID_ARGUMENT;
    // Zeroing the whole record also clears pPriv. If opening then fails, the bus reads as not open
    // and DwenClose returns -DWEN_ERR_NOT_OPEN.
    std::memset(pBus, 0, sizeof(*pBus));
    pBus->TimeoutMs = Timeout_ms;
    return DwenSerOpenChannel(&pBus->SerChannel, pPortName, BaudRate);
}

long DwenClose(DwenBus* pBus)
{
    if (pBus == nullptr)
        return -DWEN_ERR_INVALID_ARGUMENT;
    return DwenHwSerCloseChannel(&pBus->SerChannel);
}

// Only records the bus, node and version. The bus need not be open yet; each read or write checks
// that.
long DwenDevInit(DwenBus* pBus, uint8_t NodeId, DwenDev* pDevice, DwenSerialProtocolVersion Version)
{
    if (pBus == nullptr || pDevice == nullptr
        || (Version != DWEN_SERIAL_PROTOCOL_V1 && Version != DWEN_SERIAL_PROTOCOL_V2))
        return -DWEN_ERR_INVALID_ARGUMENT;
    pDevice->pBus = pBus;
    pDevice->NodeId = NodeId;
    pDevice->SerProtocolVersion = Version;
    return 0;
}

long DwenDevReadObject(DwenDev* pDevice, uint16_t Index, uint8_t SubIndex, uint32_t* pValue)
{
    if (pDevice == nullptr || pValue == nullptr || pDevice->pBus == nullptr)
        return -DWEN_ERR_INVALID_ARGUMENT;
    if (!validBus(pDevice->pBus))
        return -DWEN_ERR_NOT_OPEN;
    // A request of L=1: the index low byte first, then the sub-index and the node id.
    const uint8_t Req[4] = {static_cast<uint8_t>(Index), static_cast<uint8_t>(Index >> 8), SubIndex, pDevice->NodeId};
    uint8_t Answer[8] = {};
    const long r = exchange(pDevice->pBus, DWEN_OP_DATA_READ, Req, 1, Answer, sizeof(Answer));
    if (r < 0)
        return r;
    // The first four response bytes are the abort code. Zero means the read succeeded, and the
    // next four bytes are the value.
    if (r < 4)
        return -DWEN_ERR_SIZE;
    const uint32_t Abort = le32(Answer);
    if (Abort != 0)
        return abortResult(Abort);
    if (r < 8)
        return -DWEN_ERR_SIZE;
    *pValue = le32(Answer + 4);
    return 0;
}

long DwenDevWriteObject(DwenDev* pDevice, uint16_t Index, uint8_t SubIndex, uint32_t Value)
{
    if (pDevice == nullptr || pDevice->pBus == nullptr)
        return -DWEN_ERR_INVALID_ARGUMENT;
    if (!validBus(pDevice->pBus))
        return -DWEN_ERR_NOT_OPEN;
    // An L=3 request: the read layout followed by the value, low byte first. The answer holds only
    // the abort code.
    const uint8_t Req[8] = {static_cast<uint8_t>(Index),
                            static_cast<uint8_t>(Index >> 8),
                            SubIndex,
                            pDevice->NodeId,
                            static_cast<uint8_t>(Value),
                            static_cast<uint8_t>(Value >> 8),
                            static_cast<uint8_t>(Value >> 16),
                            static_cast<uint8_t>(Value >> 24)};
    uint8_t Answer[4] = {};
    const long r = exchange(pDevice->pBus, DWEN_OP_DATA_WRITE, Req, 3, Answer, sizeof(Answer));
    if (r < 0)
        return r;
    if (r < 4)
        return -DWEN_ERR_SIZE;
    const uint32_t Abort = le32(Answer);
    return Abort != 0 ? abortResult(Abort) : 0;
}

// Blocks the calling thread and returns 0.
long DwenSleep(uint32_t Msecs)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(Msecs));
    return 0;
}

// Hands the code to ErrorToString unchanged, negative sign included.
const char* DwenErrorToString(long Code)
{
    return ErrorToString(Code);
}

} // extern "C"
