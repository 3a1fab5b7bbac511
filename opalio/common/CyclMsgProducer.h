#pragma once
// Frames a node sends on its own every period: the common mechanism on an
// alarm timer, and the SYNC producer built on it.
#include <kelvo/AlarmTimer.h>
#include <kelvo/ErrorCodes.h>
#include <opalio/common/CANMsg.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace Kelvo {

class CSlaveDevice;

class ICyclMsgProducer {
public:
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
    virtual ~ICyclMsgProducer() = default;
};

// Sends one stored frame through its owner node at every alarm of its timer.
// The frame is read and changed under the producer's frame lock; a send
// writes a copy, so a frame change never races with the timer thread.
class CCyclMsgProducer : public ICyclMsgProducer, public IAlarmHandler {
public:
    // The frame is not owned; the timer runs on the default timer manager.
    CCyclMsgProducer(uint32_t CycleTime_ms, CCANMsg* pMsg, CSlaveDevice* pOwner);
    CCyclMsgProducer(const CCyclMsgProducer&) = delete;
    CCyclMsgProducer& operator=(const CCyclMsgProducer&) = delete;

    // Active; with a non-zero interval one frame at once, then every period.
    void start() override;
    void stop() override;
    bool isActive() const override { return m_Active.load(); }
    bool processAlarm(CAlarmTimer* pTimer) override;
    // Writes a copy of the frame through the owner; its result.
    virtual TErrCode sendMsg();
    // Stops the timer and waits for a running alarm.
    ~CCyclMsgProducer() override;

    void setTxCanMsg(CCANMsg* pMsg);
    // Stops for good: inactive, the timer stopped, an alarm in progress
    // awaited and the timer released; start() sends nothing afterwards.
    void shutdown();
    CAlarmTimer* cycleTimer() const { return m_pCycleTimer.get(); }

protected:
    // Stops the timer and waits for an alarm in progress, then drops it.
    // A subclass whose frame dies before the base calls it first in its
    // destructor.
    void releaseTimer() { m_pCycleTimer.reset(); }

    std::unique_ptr<CAlarmTimer> m_pCycleTimer;
    CCANMsg* m_pCANMsgTx;
    CSlaveDevice* m_OwnerDevice;
    std::atomic<bool> m_Active;
    // Guards the frame m_pCANMsgTx points at, and the pointer.
    std::mutex m_MsgMutex;
};

// SYNC producer: identifier 0x80, length 0.
class CSyncProducer : public CCyclMsgProducer {
public:
    CSyncProducer(uint32_t SyncPeriod_ms, CSlaveDevice* pOwner);
    ~CSyncProducer() override;

protected:
    std::unique_ptr<CCANMsg> m_pSyncMsg;
};

} // namespace Kelvo
