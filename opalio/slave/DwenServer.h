#pragma once
// Serial object-dictionary server: answers requests to read and write
// object-dictionary entries over a serial line, in a framed protocol
// (16-bit words with a CRC-16) and a line-oriented ASCII protocol.
#include <kelvo/ErrorCodes.h>
#include <kelvo/Thread.h>
#include <opalio/common/CANopenTypes.h>
#include <opalio/sdo/SdoAbortCodes.h>

#include <cstdint>
#include <memory>

namespace Kelvo {

class CDwenServer;
class DwenServerPrivate;

// Control byte of a segmented transfer.
class CControlByte {
public:
    enum eBits : uint8_t {
        TOGGLE_BIT = 0x40,
        MORE_SEGMENTS_BIT = 0x80,
        BYTE_COUNT_MASK = 0x3F
    };

    explicit CControlByte(uint8_t Data = 0) : m_Data(Data) {}
    uint8_t data() const { return m_Data; }
    void setData(uint8_t Data) { m_Data = Data; }
    uint8_t numberOfBytes() const { return m_Data & BYTE_COUNT_MASK; }
    void setNumberOfBytes(uint8_t n)
    {
        m_Data = static_cast<uint8_t>((m_Data & ~BYTE_COUNT_MASK) | (n & BYTE_COUNT_MASK));
    }
    bool isToggleBitSet() const { return (m_Data & TOGGLE_BIT) != 0; }
    void toggle() { m_Data ^= TOGGLE_BIT; }
    bool moreSegments() const { return (m_Data & MORE_SEGMENTS_BIT) != 0; }
    void setMoreSegments(bool More)
    {
        m_Data = More ? static_cast<uint8_t>(m_Data | MORE_SEGMENTS_BIT)
                      : static_cast<uint8_t>(m_Data & ~MORE_SEGMENTS_BIT);
    }

private:
    uint8_t m_Data;
};

// State of one segmented transfer.
class CDwenDataTransfer {
public:
    void reset()
    {
        ObjDicIndex = CObjDicIndex();
        NodeId = 0;
        DataSize = 0;
        TransferedBytes = 0;
        ControlByte = CControlByte();
        IDwenAccessibleData = nullptr;
    }

    CObjDicIndex ObjDicIndex;
    uint8_t NodeId = 0;
    uint32_t DataSize = 0;
    uint32_t TransferedBytes = 0;
    CControlByte ControlByte;
    // The accessible object's reference for the transfer; null while no
    // transfer has been initiated successfully.
    void* IDwenAccessibleData = nullptr;
};

// What the server hands every access to.
class IDwenAccessible {
public:
    virtual ~IDwenAccessible() = default;
    virtual TSdoAbortCode dwenWriteObjDicEntry(const void* pData, uint16_t Size, const CObjDicIndex& Index) = 0;
    virtual TSdoAbortCode dwenReadObjDicEntry(void* pBuffer, uint16_t Size, const CObjDicIndex& Index) = 0;
    virtual TSdoAbortCode dwenInitSegmentedRead(CDwenDataTransfer& Transfer);
    virtual TSdoAbortCode dwenReadSegment(CDwenDataTransfer& Transfer, void* pBuffer, uint8_t Count);
    virtual TSdoAbortCode dwenInitSegmentedWrite(CDwenDataTransfer& Transfer);
    virtual TSdoAbortCode dwenWriteSegment(CDwenDataTransfer& Transfer, void* pData, uint8_t Count);
};

enum eCommandId : uint8_t {
    RESPONSE_START = 0,
    DATA_READ = 16,
    DATA_WRITE = 17,
    SEG_READ_INIT = 18,
    SEG_WRITE_INIT = 19,
    SEG_READ = 20,
    SEG_WRITE = 21,
    ASCII_READ = 114,
    ASCII_WRITE = 119
};

enum eProtocolType {
    CRC32_PROTOCOL = 0,
    ASCII_PROTOCOL = 1
};

enum eAcknowledgeTransmission {
    SEND_ALWAYS = 0,
    SEND_ON_ERROR = 1
};

enum eFrameByte {
    FRAME_LEN = 0,
    FRAME_OPCODE = 1,
    FRAME_RD_DATA_START = 2,
    FRAME_WR_DATA_START = 3,
    FRAME_READ_DATA_START_WORD = 3
};

enum eCommStateId {
    COMM_STATE_WAIT_FOR_OPCODE = 0,
    COMM_STATE_WAIT_FOR_LEN = 1,
    COMM_STATE_WAIT_FOR_DATA_AND_CRC = 2,
    COMM_STATE_START_DATA_WRITE = 3,
    COMM_STATE_START_DATA_READ = 4,
    COMM_STATE_WAIT_FOR_READY_ACK = 5,
    COMM_STATE_SEND_RESPONSE = 6,
    COMM_STATE_WAIT_FOR_END_ACK = 7
};

// The server's thread: runs the protocol until asked to stop.
class CDwenServerThread : public CThread {
public:
    // Longest wait between looks at a stop request.
    static constexpr uint32_t STOP_SLICE_ms = 100;

    explicit CDwenServerThread(CDwenServer* pServer);
    ~CDwenServerThread() override;
    void run() override;
    void stop() { stopAndJoin(); }

private:
    CDwenServer* m_pServer;
};

class CDwenServer {
public:
    static constexpr uint16_t DEFAULT_FRAME_TIMEOUT_ms = 200;
    // Longest pause between two characters of an ASCII line, which is
    // typed by hand; a longer pause gives the line up.
    static constexpr uint32_t DEFAULT_ASCII_CHAR_TIMEOUT_ms = 30000;

    CDwenServer();
    // Stops and joins the thread, then closes the line.
    virtual ~CDwenServer();
    CDwenServer(const CDwenServer&) = delete;
    CDwenServer& operator=(const CDwenServer&) = delete;

    // Single accesses of both protocols; a subclass may take them over.
    virtual TSdoAbortCode writeObjDicEntry(const void* pData, uint16_t Size, const CObjDicIndex& Index);
    virtual TSdoAbortCode readObjDicEntry(void* pBuffer, uint16_t Size, const CObjDicIndex& Index);

    TErrCode openSerialConnection(const char* pPortName, uint32_t BaudRate);
    // Stops and joins the server thread, then closes the line.
    TErrCode closeSerialConnection();
    bool isConnected() const;
    TErrCode changeBaudRate(uint32_t BaudRate);
    void setDwenAccessibleObject(IDwenAccessible* pObject);
    void setFrameTimeoutMsecs(uint16_t Timeout_ms);
    uint16_t frameTimeoutMsecs() const;
    void setAsciiCharTimeoutMsecs(uint32_t Timeout_ms);
    uint32_t asciiCharTimeoutMsecs() const;
    TErrCode startServerThread();
    // Asks the thread to stop and joins it.
    void stopServerThread();
    bool isServerThreadRunning() const;

    // One request: waits up to the frame time-out for its first byte.
    TErrCode processDwenProtocol();
    // The same, waiting at most FirstByteWait_ms for the first byte.
    TErrCode processDwenProtocol(uint32_t FirstByteWait_ms);

private:
    friend class DwenServerPrivate;
    std::unique_ptr<DwenServerPrivate> d;
};

} // namespace Kelvo
