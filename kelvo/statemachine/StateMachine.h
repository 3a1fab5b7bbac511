#pragma once
// A hierarchical state machine with named transitions, final states and a
// processing cycle on a thread of its own.
//
// States form a tree below the machine, which is itself the root state. A
// state is entered parent first, down to the target and from there through
// the initial sub-states; it is left child first. A transition fires only
// while its source state is active; otherwise its trigger is ignored.
// Entering a final state emits its parent's finished signal, which fires the
// parent's finished transitions. Every cycle (100 ms unless set) runs the
// queued triggers in order, then onProcessing of every active state from the
// root down to the leaf, emitting processing where the do-activity is on.
// Exceptions from state code are caught and logged, on the diagnostics
// logger and through the log callback.
//
// States and transitions are not owned by the machine: a state registers
// with its parent, its transitions belong to it. They must live as long as
// the machine runs.
#include <kelvo/Mutex.h>
#include <kelvo/Thread.h>

#include <boost/signals2/signal.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Kelvo {

class CState;
class CStateMachine;
class CTransition;

class CAbstractState {
public:
    CAbstractState(const std::string& Name, CState* pParent);
    virtual ~CAbstractState();
    CAbstractState(const CAbstractState&) = delete;
    CAbstractState& operator=(const CAbstractState&) = delete;

    // Lock of the state's own data, for code that reads it from elsewhere.
    virtual void lock() { m_Lock.lock(); }
    virtual void unlock() { m_Lock.unlock(); }
    virtual void onEntry() {}
    virtual void onExit() {}
    virtual void onProcessing() {}
    // The innermost state that contains both this state and State (a state
    // does not contain itself); null when there is none.
    virtual CState* commonParentState(const CAbstractState* State) const;

    bool isActive() const { return m_Active.load(); }
    CStateMachine* machine() const { return m_pMachine; }
    const std::string& name() const { return m_Name; }
    CState* parentState() const { return m_pParent; }
    // Emits processing on every cycle while active.
    void enableDoActivity(bool Enable) { m_DoActivity = Enable; }
    bool isDoActivityEnabled() const { return m_DoActivity.load(); }
    // True when this state is State or lies below it.
    bool isDescendantOf(const CAbstractState* State) const;

    boost::signals2::signal<void(CAbstractState*)> entered;
    boost::signals2::signal<void(CAbstractState*)> exited;
    boost::signals2::signal<void(CAbstractState*)> processing;
    boost::signals2::signal<void(CAbstractState*)> finished;

protected:
    struct RootTag {};
    // The root's constructor; the machine records itself afterwards.
    CAbstractState(const std::string& Name, RootTag);

private:
    friend class CState;
    friend class CStateMachine;

    std::string m_Name;
    CState* m_pParent;
    CStateMachine* m_pMachine;
    std::atomic<bool> m_Active{false};
    std::atomic<bool> m_DoActivity{false};
    CMutex m_Lock;
};

class CTransition {
public:
    enum eTriggerMode { Sync = 0, Async = 1 };

    CTransition(CState* pSource, CAbstractState* pTarget, const std::string& Name);
    CTransition(const CTransition&) = delete;
    CTransition& operator=(const CTransition&) = delete;

    // Sync: carried out now on the caller's thread under the machine's
    // lock; Async: queued for the machine's next cycle.
    void trigger(eTriggerMode Mode = Async);
    // Slot form (for a finished signal): queued.
    void trigger(CAbstractState* pSender);

    CState* sourceState() const { return m_pSource; }
    CAbstractState* targetState() const { return m_pTarget; }
    const std::string& name() const { return m_Name; }

private:
    CState* m_pSource;
    CAbstractState* m_pTarget;
    std::string m_Name;
};

class CState : public CAbstractState {
public:
    CState(const std::string& Name, CState* pParent);
    ~CState() override;

    CTransition* addTransitionTo(CAbstractState* pTarget, const std::string& Name);
    // Taken when one of this state's final sub-states is entered.
    CTransition* addFinishedTransitionTo(CAbstractState* pTarget);
    void setInitialState(CAbstractState* pState);
    CAbstractState* initialState() const { return m_pInitial; }
    CAbstractState* activeChild() const { return m_pActiveChild; }
    const std::vector<CAbstractState*>& children() const { return m_Children; }

protected:
    CState(const std::string& Name, RootTag);

private:
    friend class CAbstractState;
    friend class CStateMachine;

    std::vector<CAbstractState*> m_Children;
    std::vector<std::unique_ptr<CTransition>> m_Transitions;
    std::vector<boost::signals2::scoped_connection> m_FinishedConnections;
    CAbstractState* m_pInitial = nullptr;
    CAbstractState* m_pActiveChild = nullptr;
};

// Entering it finishes its parent.
class CFinalState : public CAbstractState {
public:
    CFinalState(const std::string& Name, CState* pParent);
};

class CStateMachine : public CState {
public:
    enum eProcessingType { ProcessSync = 0, ProcessAsync = 1 };
    typedef std::function<void(const std::string&)> tLogMessageCallback;
    static constexpr uint32_t DEFAULT_CYCLE_MS = 100;

    explicit CStateMachine(const std::string& Name = "StateMachine", eProcessingType Type = ProcessAsync);
    // Stops the machine.
    ~CStateMachine() override;

    // Enters the machine and its initial states (on the caller's thread)
    // and starts the machine thread, unless processing is manual.
    void start();
    // Ends and joins the machine thread, then leaves every active state.
    void stop();
    bool isRunning() const { return m_Running.load(); }

    void setLogMessageCallback(const tLogMessageCallback& Callback);
    void setCycleTime(uint32_t Msecs) { m_CycleMs = Msecs; }
    uint32_t cycleTime() const { return m_CycleMs.load(); }
    eProcessingType processingType() const { return m_Type; }
    // With manual processing no thread runs; the owner calls processCycle.
    void setManualProcessing(bool Manual) { m_Manual = Manual; }
    // One cycle: the queued triggers, then the processing of the active
    // states.
    void processCycle();

    // The machine's re-entrant lock, held while it changes states.
    CMutex& machineLock() { return m_MachineLock; }
    // Writes a line through the log callback and on the diagnostics logger.
    void logMessage(const std::string& Text, bool Error = false);

private:
    friend class CTransition;
    class Thread;

    void enqueue(CTransition* pTransition);
    void fire(CTransition* pTransition);
    void enterDown(CAbstractState* pTarget, CState* pCommon);
    void enterOne(CAbstractState* pState);
    void enterInitial(CAbstractState* pState);
    void exitUpTo(CState* pCommon);
    void run();
    // Runs user code; an exception is logged.
    void guarded(const char* What, CAbstractState* pState, const std::function<void()>& Code);

    eProcessingType m_Type;
    CMutex m_MachineLock;
    std::mutex m_QueueMutex;
    std::deque<CTransition*> m_Queue;
    std::mutex m_LogMutex;
    tLogMessageCallback m_LogCallback;
    std::atomic<uint32_t> m_CycleMs{DEFAULT_CYCLE_MS};
    std::atomic<bool> m_Manual{false};
    std::atomic<bool> m_Running{false};
    std::mutex m_WakeMutex;
    std::condition_variable m_Wake;
    std::unique_ptr<Thread> m_pThread;
};

} // namespace Kelvo
