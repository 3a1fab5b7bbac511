/*
 * SDO test support. sdo() builds a frame from up to eight bytes, and bytesOf(), hex() and hexOf()
 * turn a frame back into bytes or spaced hex text for comparisons. MemoryStorage keeps serialized
 * parameter images in an Images block shared through a shared_ptr, so a test holding the same
 * block sees what was stored and can make storeParam fail. RecordingServer logs every frame it
 * writes under a mutex and can refuse object-dictionary reads or writes with a chosen abort code;
 * request() returns only the frames one request produced. ScriptedPeer records each frame it
 * receives and writes back the frames its script returns, after an optional delay.
 */
#pragma once
// Helpers of the SDO tests: byte-exact frames, an in-memory parameter
// storage, a server that records what it sends and a scripted SDO peer.
#include "BusTestUtil.h"

#include <opalio/objdic/ObjDicSerializer.h>
#include <opalio/sdo/SDOMsg.h>
#include <opalio/sdo/SDOServer.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace KelvoTest {

typedef std::vector<uint8_t> Bytes;

// Bytes past the eighth are ignored, and bytes not given keep whatever the CSDOMsg constructor put
// there.
inline Kelvo::CSDOMsg sdo(uint32_t Id, const Bytes& Data)
{
    Kelvo::CSDOMsg Msg(Id);
    for (size_t i = 0; i < Data.size() && i < 8; ++i)
        Msg[static_cast<unsigned>(i)] = Data[i];
    return Msg;
}

inline Bytes bytesOf(const Kelvo::CCANMsg& Msg)
{
    // Always eight bytes, whatever the frame's data length, so comparisons include the trailing
    // bytes of short frames.
    Bytes b(8);
    for (unsigned i = 0; i < 8; ++i)
        b[i] = Msg[i];
    return b;
}

inline std::string hex(const Bytes& b)
{
    std::string s;
    // Two hex digits, a space and the terminator fill the four bytes exactly.
    char Buf[4];
    for (uint8_t v : b) {
        std::snprintf(Buf, sizeof(Buf), "%02X ", v);
        s += Buf;
    }
    // Drops the trailing space, so {0x40, 0x00} gives "40 00"; an empty vector gives an empty
    // string.
    if (!s.empty())
        s.pop_back();
    return s;
}

inline std::string hexOf(const Kelvo::CCANMsg& Msg)
{
    return hex(bytesOf(Msg));
}

// Keeps both images in memory; a result can be forced.
class MemoryStorage : public Kelvo::ISerializedObjDicStorage {
public:
    // State shared between the storage and the test: the images keyed by parameter type, the count
    // of store calls, and a result that storeParam returns instead of storing whenever it is
    // nonzero.
    struct Images {
        std::map<int, Bytes> Kept;
        int Stores = 0;
        TErrCode StoreResult = 0;
    };
    explicit MemoryStorage(std::shared_ptr<Images> State) : m_State(std::move(State)) {}

    TErrCode storeParam(const void* Buf, uint32_t Bufsize, Kelvo::eParamTypeFlags Type) override
    {
        // Counted before the forced result is checked, so failed stores count too; a failing store
        // leaves the kept image unchanged.
        ++m_State->Stores;
        if (m_State->StoreResult != 0)
            return m_State->StoreResult;
        const uint8_t* p = static_cast<const uint8_t*>(Buf);
        // A second store of the same type replaces the earlier image.
        m_State->Kept[Type] = Bytes(p, p + Bufsize);
        return 0;
    }
    TErrCode restoreParamFromBuf(void* Buf, uint32_t Bufsize, Kelvo::eParamTypeFlags Type) override
    {
        auto It = m_State->Kept.find(Type);
        // No image of this type has been stored yet.
        if (It == m_State->Kept.end())
            return -2;
        // Zeroing first means a buffer larger than the image ends in zeros; a smaller buffer gets
        // only the first Bufsize bytes.
        std::memset(Buf, 0, Bufsize);
        std::memcpy(Buf, It->second.data(), std::min<size_t>(Bufsize, It->second.size()));
        return 0;
    }

private:
    std::shared_ptr<Images> m_State;
};

// A server whose frames are recorded instead of sent.
class RecordingServer : public Kelvo::CSDOServer {
public:
    using CSDOServer::CSDOServer;
    // Clears the block-transfer handler's timer manager before the base destructor runs.
    ~RecordingServer() override { blockTransferHandler().setTimerManager(nullptr); }

    TErrCode writeCANMsg(const Kelvo::CCANMsg& rMsg) override
    {
        {
            std::lock_guard<std::mutex> Guard(m_Mutex);
            m_Sent.push_back(rMsg);
        }
        // Each frame is recorded whether or not it goes to the bus; with SendToBus false the send
        // reports success.
        return SendToBus ? CSDOServer::writeCANMsg(rMsg) : 0;
    }
    bool notifyObjDicWrite(uint16_t Index, uint8_t Sub, uint32_t& AbortCode) override
    {
        // A nonzero RefuseWrite aborts every write with that code before the base class is asked.
        if (RefuseWrite != 0) {
            AbortCode = RefuseWrite;
            return false;
        }
        return CSDOServer::notifyObjDicWrite(Index, Sub, AbortCode);
    }
    bool notifyObjDicRead(uint16_t Index, uint8_t Sub, uint32_t& AbortCode) override
    {
        if (RefuseRead != 0) {
            AbortCode = RefuseRead;
            return false;
        }
        return CSDOServer::notifyObjDicRead(Index, Sub, AbortCode);
    }
    // Feeds a request as the bus would; returns what was sent for it.
    std::vector<Kelvo::CCANMsg> request(const Bytes& Data)
    {
        // The count before processing marks where this request's frames begin; only frames
        // recorded by the time processRxMsg returns are included.
        const size_t Before = sent().size();
        processRxMsg(sdo(getCanId(), Data));
        std::vector<Kelvo::CCANMsg> All = sent();
        // Skips the first Before frames, e.g. 3 before and 4 after gives the one new frame.
        return std::vector<Kelvo::CCANMsg>(All.begin() + static_cast<long>(Before), All.end());
    }
    std::vector<Kelvo::CCANMsg> sent()
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        // Returns a copy, so callers can inspect it while the server keeps recording.
        return m_Sent;
    }

    // Atomic, so a test thread can change these while the server handles frames on another thread.
    std::atomic<uint32_t> RefuseWrite{0};
    std::atomic<uint32_t> RefuseRead{0};
    std::atomic<bool> SendToBus{false};

private:
    std::mutex m_Mutex;
    std::vector<Kelvo::CCANMsg> m_Sent;
};

// An SDO peer on a bus: a listener that answers each frame by a script.
class ScriptedPeer : public Kelvo::CCANListener {
public:
    // Frames to send back, each with the peer's transmit identifier, and a wait before the first
    // of them.
    struct Answer {
        std::vector<Bytes> Frames;
        unsigned Delay_ms = 0;
    };
    // The script gets the received frame and its zero-based position among all frames received so
    // far.
    typedef std::function<Answer(const Kelvo::CCANMsg&, size_t)> tScript;

    ScriptedPeer(uint32_t RxId, uint32_t TxId, tScript Script)
        : CCANListener(RxId, Kelvo::LISTENER_SDO), m_TxId(TxId), m_Script(std::move(Script))
    {
    }
    // Detaches from the bus before the script and the recorded frames are destroyed.
    ~ScriptedPeer() override { leaveBus(); }

    void processRxMsg(const Kelvo::CCANMsg& rMsg) override
    {
        size_t n;
        {
            std::lock_guard<std::mutex> Guard(m_Mutex);
            m_Received.push_back(rMsg);
            // The index is taken under the lock, so frames arriving concurrently get distinct
            // numbers.
            n = m_Received.size() - 1;
        }
        // Without a script nothing is answered.
        Answer a = m_Script ? m_Script(rMsg, n) : Answer();
        if (a.Delay_ms != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(a.Delay_ms));
        // The delay and the answers run on the thread that delivered the frame, and the answers go
        // out on the bus the peer is attached to.
        for (const Bytes& b : a.Frames)
            getBus()->writeMsg(sdo(m_TxId, b));
    }
    std::vector<Kelvo::CCANMsg> received()
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        return m_Received;
    }

private:
    uint32_t m_TxId;
    tScript m_Script;
    std::mutex m_Mutex;
    std::vector<Kelvo::CCANMsg> m_Received;
};

// Builds an Answer in one expression, e.g. answer({{0x60, 0, 0x10, 0, 0, 0, 0, 0}}, 50).
inline ScriptedPeer::Answer answer(std::vector<Bytes> Frames, unsigned Delay_ms = 0)
{
    ScriptedPeer::Answer a;
    a.Frames = std::move(Frames);
    a.Delay_ms = Delay_ms;
    return a;
}

} // namespace KelvoTest
