#pragma once
// Stack events: what the CANopen stack reports upward and the decoding jobs
// that run on the bus's "CAN Event" thread.
#include <kelvo/BoundedRing.h>
#include <kelvo/MsgQueue.h>
#include <kelvo/Thread.h>
#include <opalio/common/CANMsg.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace Kelvo {

class CCANopenBus;
class CRemoteDevice;

class CStackEventData {
public:
    union uData {
        uint64_t QWord;
        struct {
            uint32_t DWord1; // low word
            uint32_t DWord2; // high word
        };
    };

    CStackEventData() : CStackEventData(0, uint64_t(0)) {}
    CStackEventData(uint8_t Event, uint32_t Data1, uint32_t Data2);
    CStackEventData(uint8_t Event, uint32_t Data1, uint32_t Data2, const CCANMsg& Msg);
    CStackEventData(uint8_t Event, uint64_t Data);
    CStackEventData(uint8_t Event, uint64_t Data, const CCANMsg& Msg);

    uint32_t dwData1() const { return Data.DWord1; }
    uint32_t dwData2() const { return Data.DWord2; }
    uint64_t qwData() const { return Data.QWord; }
    const CCANMsg& canMsg() const { return CANMsg; }
    void setCanMsg(const CCANMsg& Msg) { CANMsg = Msg; }
    bool isEventType(uint8_t Type) const { return Event == Type; }

    uData Data;
    CCANMsg CANMsg;
    uint8_t Event;
};

// Receiver of the bus's reportable stack events (one per bus).
class IStackEventListener {
public:
    virtual void handleStackEvent(const CStackEventData& Event) = 0;

protected:
    ~IStackEventListener() = default;
};

// A frame decoder run on the "CAN Event" thread. A handler that is destroyed
// while the bus runs calls the bus's cancelAsyncEvents(this) first.
class IAsyncEventHandler {
public:
    virtual ~IAsyncEventHandler() = default;
    virtual void handleAsyncEvent(const CStackEventData& Event) = 0;
};

// Receiver of process-data changes of remote devices, called on the bus's
// "CAN Event" thread, which decodes the bus's transmit PDOs: a long wait in
// it holds them back (see CCANopenBus::setDeviceEventListener) and belongs
// on another thread.
class IDeviceEventListener {
public:
    virtual ~IDeviceEventListener() = default;
    virtual void handleProcDataChange(CRemoteDevice* pDevice, uint16_t ObjDicIndex, uint8_t ObjDicSub) = 0;
};

// The "CAN Event" thread: runs asynchronous handlers and hands reportable
// events to the bus's listener, one at a time in posting order.
class CStackEventThread : public CThread {
public:
    explicit CStackEventThread(CCANopenBus* pOwnerBus);
    ~CStackEventThread() override;
    // Sleeps until an event comes or wake() is called.
    void run() override;
    // Requests the stop and wakes the thread at once.
    void stopSoon();

    // Queues the event, waiting up to 10 ms for room; false when lost.
    bool queueStackEvent(const CStackEventData& Event);
    // Drops the queued events of the handler and waits for a call of it in
    // progress (unless called on this thread).
    void cancelAsyncEvents(IAsyncEventHandler* pHandler);
    bool isCurrentThread() const;
    // The bus whose "CAN Event" thread runs on this thread, if any.
    static const CCANopenBus* busOfCurrentThread();
    void join() { stopAndJoin(); }

    std::unique_ptr<CBoundedRing<CStackEventData>> m_pStackEventQueue;
    CCANopenBus* m_pOwnerBus;

private:
    void handleEvent(const CStackEventData& Event);
    void runAsync(const CStackEventData& Event);

    std::atomic<std::thread::id> m_ThreadId;
    std::mutex m_AsyncMutex;
    std::condition_variable m_AsyncDone;
    std::map<IAsyncEventHandler*, uint32_t> m_Pending; // queued events per handler
    std::map<IAsyncEventHandler*, uint32_t> m_Skip;    // of those, to be dropped
    IAsyncEventHandler* m_pRunning = nullptr;
};

} // namespace Kelvo
