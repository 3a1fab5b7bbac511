#pragma once
// A CAN bus in software: every frame written by an attached controller is
// delivered, on the bus's own thread, to every attached controller.
#include <kelvo/Thread.h>
#include <opalio/common/CANMsg.h>

#include <cstdint>
#include <memory>

namespace Kelvo {

class CSimCanController;
struct SimCanBusLink;

class CSimCanBus {
public:
    static constexpr unsigned MaxControllers = 127;

    class CSimCanBusThread : public CThread {
    public:
        explicit CSimCanBusThread(CSimCanBus* pOwnerBus);
        ~CSimCanBusThread() override;
        // Sleeps until frames come or a stop is requested; delivers every
        // frame that is there per wake-up.
        void run() override;
        // Waits up to 200 ms for room; false when the frame was not queued.
        bool putMsg(const CCANMsg& rMsg);
        // Requests the stop and wakes the thread at once.
        void stopSoon();

        CSimCanBus* m_pOwnerBus;

    private:
        std::shared_ptr<SimCanBusLink> m_pLink; // its queue feeds this thread
    };

    CSimCanBus();
    virtual ~CSimCanBus();
    CSimCanBus(const CSimCanBus&) = delete;
    CSimCanBus& operator=(const CSimCanBus&) = delete;

    // Attaches the controller; false (nothing attached) when 127 are attached.
    bool addSimCanController(CSimCanController* pController);
    // Hands a copy of the frame to the delivery thread; true when queued.
    bool putMsgToBus(const CCANMsg* pMsg);
    // Delivers the frame to every attached controller in attach order.
    void receiveMsg(CCANMsg* pMsg);
    // Delivers the frame, then those waiting in the queue behind it (at
    // most a queue's worth), under one hold of the attach list.
    void receiveQueued(CCANMsg* pMsg);
    // Asks the delivery thread to stop and waits up to 300 ms for it.
    void close();
    CSimCanBusThread* getThreadObj() const { return m_pSimCanBusThread.get(); }
    unsigned attachedControllers() const;

private:
    friend class CSimCanController;
    // Called by a controller that is destroyed while attached.
    void detachController(CSimCanController* pController);

    std::unique_ptr<CSimCanBusThread> m_pSimCanBusThread;
    CSimCanController* m_SimCanCtrlList[MaxControllers];
    uint8_t m_CtrlListIdx;
    // Shared with the controllers; outlives whichever of bus and controllers
    // goes last.
    std::shared_ptr<SimCanBusLink> m_pLink;
};

} // namespace Kelvo
