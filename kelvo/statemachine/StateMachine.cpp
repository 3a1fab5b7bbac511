/*
 * Keeps a tree of states below a machine that is itself the root state, and changes which branch
 * is active when a transition fires. A transition either fires at once on the caller's thread
 * under the machine lock, or waits in a queue that processCycle drains, on the machine's own
 * thread or when the owner calls it. Firing leaves the active states below the innermost common
 * parent, child first, then enters the path down to the target, parent first, and follows the
 * initial sub-states. The queue and the log callback have mutexes of their own, so triggers can be
 * queued from inside state code.
 */
#include <kelvo/statemachine/StateMachine.h>

#include <kelvo/Diag.h>

#include <log4cplus/loggingmacros.h>

#include <algorithm>
#include <exception>

namespace Kelvo {

// ---------------------------------------------------------------------------
// States

CAbstractState::CAbstractState(const std::string& Name, CState* pParent)
    : m_Name(Name), m_pParent(pParent), m_pMachine(pParent != nullptr ? pParent->machine() : nullptr)
{
    if (m_pParent != nullptr)
        m_pParent->m_Children.push_back(this);
}

CAbstractState::CAbstractState(const std::string& Name, RootTag) : m_Name(Name), m_pParent(nullptr), m_pMachine(nullptr)
{
}

// Unlinking from the parent and clearing its initial and active-child pointers keeps the machine
// from following a pointer to a destroyed state.
CAbstractState::~CAbstractState()
{
    if (m_pParent != nullptr) {
        auto& c = m_pParent->m_Children;
        c.erase(std::remove(c.begin(), c.end(), this), c.end());
        if (m_pParent->m_pInitial == this)
            m_pParent->m_pInitial = nullptr;
        if (m_pParent->m_pActiveChild == this)
            m_pParent->m_pActiveChild = nullptr;
    }
}

bool CAbstractState::isDescendantOf(const CAbstractState* State) const
{
    for (const CAbstractState* s = this; s != nullptr; s = s->m_pParent)
        if (s == State)
            return true;
    return false;
}

CState* CAbstractState::commonParentState(const CAbstractState* State) const
{
    // Starting at the parent, the first ancestor that holds State strictly below it wins. With
    // siblings A and B under root R, A to B gives R. A self-transition A to A also gives R, so A
    // is left and entered again. From A to its own parent P, P is skipped because State equals p,
    // and P's parent is returned.
    for (CState* p = m_pParent; p != nullptr; p = p->m_pParent)
        if (State != nullptr && State != p && State->isDescendantOf(p))
            return p;
    return nullptr;
}

CState::CState(const std::string& Name, CState* pParent) : CAbstractState(Name, pParent)
{
}

CState::CState(const std::string& Name, RootTag Tag) : CAbstractState(Name, Tag)
{
}

// The finished slots hold raw pointers to this state's transitions, so they are disconnected
// first. The children's parent pointers are cleared so their destructors do not reach into this
// state's vectors.
CState::~CState()
{
    m_FinishedConnections.clear();
    for (CAbstractState* c : m_Children)
        c->m_pParent = nullptr;
}

CTransition* CState::addTransitionTo(CAbstractState* pTarget, const std::string& Name)
{
    // The source state owns each transition through a unique_ptr, so the returned pointer stays
    // valid as more are added. Names are not checked for duplicates.
    m_Transitions.emplace_back(new CTransition(this, pTarget, Name));
    return m_Transitions.back().get();
}

CTransition* CState::addFinishedTransitionTo(CAbstractState* pTarget)
{
    // For a state named "Fill" the name is "Fill.finished". The slot queues the transition instead
    // of firing it, so the entry of the final state that emitted the signal completes first.
    CTransition* t = addTransitionTo(pTarget, name() + ".finished");
    m_FinishedConnections.emplace_back(finished.connect([t](CAbstractState* pSender) { t->trigger(pSender); }));
    return t;
}

void CState::setInitialState(CAbstractState* pState)
{
    // Only null or a direct child is accepted; any other state is ignored without a message.
    if (pState == nullptr || pState->parentState() == this)
        m_pInitial = pState;
}

CFinalState::CFinalState(const std::string& Name, CState* pParent) : CAbstractState(Name, pParent)
{
}

// ---------------------------------------------------------------------------
// Transitions

CTransition::CTransition(CState* pSource, CAbstractState* pTarget, const std::string& Name)
    : m_pSource(pSource), m_pTarget(pTarget), m_Name(Name)
{
}

void CTransition::trigger(eTriggerMode Mode)
{
    CStateMachine* m = m_pSource != nullptr ? m_pSource->machine() : nullptr;
    if (m == nullptr)
        return;
    // Sync fires on the caller's thread under the machine lock. Async takes only the queue mutex,
    // so it can be called while another thread holds the machine lock.
    if (Mode == Sync) {
        CGuard Guard(m->m_MachineLock);
        m->fire(this);
    } else {
        m->enqueue(this);
    }
}

void CTransition::trigger(CAbstractState*)
{
    trigger(Async);
}

// ---------------------------------------------------------------------------
// Machine

class CStateMachine::Thread : public CThread {
public:
    explicit Thread(CStateMachine* pMachine) : CThread(pMachine->name(), 3), m_pMachine(pMachine) {}
    ~Thread() override { stopAndJoin(); }
    void run() override { m_pMachine->run(); }
    void join() { stopAndJoin(); }

private:
    CStateMachine* m_pMachine;
};

CStateMachine::CStateMachine(const std::string& Name, eProcessingType Type) : CState(Name, RootTag()), m_Type(Type)
{
    // The base constructor has no parent to take the machine pointer from, so the root points to
    // itself here; states built later with the machine as parent copy it.
    m_pMachine = this;
}

CStateMachine::~CStateMachine()
{
    stop();
}

void CStateMachine::setLogMessageCallback(const tLogMessageCallback& Callback)
{
    std::lock_guard<std::mutex> Guard(m_LogMutex);
    m_LogCallback = Callback;
}

void CStateMachine::logMessage(const std::string& Text, bool Error)
{
    if (Error)
        LOG4CPLUS_ERROR(Diag::diagLogger(), Text);
    else
        LOG4CPLUS_DEBUG(Diag::diagLogger(), Text);
    // The callback is copied under the mutex and called outside it, so a callback that logs again
    // or sets a new callback does not block on the non-recursive mutex.
    tLogMessageCallback Callback;
    {
        std::lock_guard<std::mutex> Guard(m_LogMutex);
        Callback = m_LogCallback;
    }
    if (!Callback)
        return;
    try {
        Callback(Text);
    } catch (...) {
        LOG4CPLUS_ERROR(Diag::diagLogger(), "State machine " << name() << ": the log callback threw");
    }
}

void CStateMachine::guarded(const char* What, CAbstractState* pState, const std::function<void()>& Code)
{
    try {
        Code();
    } catch (const std::exception& e) {
        logMessage("Exception in " + pState->name() + "::" + What + ": " + e.what(), true);
    } catch (...) {
        logMessage("Unknown exception in " + pState->name() + "::" + What, true);
    }
}

void CStateMachine::start()
{
    {
        CGuard Guard(m_MachineLock);
        if (m_Running)
            return;
        {
            std::lock_guard<std::mutex> Q(m_QueueMutex);
            m_Queue.clear();
        }
        // Running is set before the entry hooks run, so a Sync trigger from an onEntry is carried
        // out instead of being ignored by fire.
        m_Running = true;
        enterOne(this);
        enterInitial(this);
    }
    if (!m_Manual) {
        m_pThread.reset(new Thread(this));
        (void)m_pThread->start();
    }
}

void CStateMachine::stop()
{
    if (m_pThread) {
        {
            // Under the wake mutex: the thread either sees the request when
            // it checks before waiting, or is waiting already and is woken.
            std::lock_guard<std::mutex> Wake(m_WakeMutex);
            m_pThread->requestStop();
        }
        m_Wake.notify_all();
        // The thread is joined before the machine lock is taken, because the thread's processCycle
        // waits for that lock.
        m_pThread->join();
        m_pThread.reset();
    }
    CGuard Guard(m_MachineLock);
    if (!m_Running)
        return;
    exitUpTo(nullptr);
    m_Running = false;
    std::lock_guard<std::mutex> Q(m_QueueMutex);
    m_Queue.clear();
}

void CStateMachine::run()
{
    while (m_pThread && m_pThread->isActive()) {
        processCycle();
        std::unique_lock<std::mutex> Lock(m_WakeMutex);
        // The cycle time is read anew each pass, so setCycleTime applies from the next wait. The
        // wait starts after the cycle's work, so a period is the work plus the cycle time. enqueue
        // does not notify, so a queued trigger waits for the next pass.
        m_Wake.wait_for(Lock, std::chrono::milliseconds(m_CycleMs.load()),
                        [this] { return !m_pThread->isActive(); });
    }
}

void CStateMachine::enqueue(CTransition* pTransition)
{
    std::lock_guard<std::mutex> Guard(m_QueueMutex);
    m_Queue.push_back(pTransition);
}

void CStateMachine::processCycle()
{
    CGuard Guard(m_MachineLock);
    if (!m_Running)
        return;
    // Triggers queued while these run (finished transitions) run too.
    for (;;) {
        CTransition* t = nullptr;
        {
            std::lock_guard<std::mutex> Q(m_QueueMutex);
            if (m_Queue.empty())
                break;
            t = m_Queue.front();
            m_Queue.pop_front();
        }
        fire(t);
    }
    // The walk goes from root to leaf along the active children. The next child is read only after
    // a state's code has run, so a transition taken inside that code changes which child is
    // visited next.
    for (CAbstractState* s = this; s != nullptr && s->isActive();) {
        guarded("onProcessing", s, [s] { s->onProcessing(); });
        if (s->isDoActivityEnabled())
            guarded("processing", s, [s] { s->processing(s); });
        CState* Composite = dynamic_cast<CState*>(s);
        s = Composite != nullptr ? Composite->m_pActiveChild : nullptr;
    }
}

void CStateMachine::fire(CTransition* t)
{
    CState* Source = t->sourceState();
    CAbstractState* Target = t->targetState();
    // The check is repeated at firing time, because a queued trigger may find its source already
    // left by an earlier one.
    if (!m_Running || Source == nullptr || Target == nullptr || !Source->isActive())
        return; // a trigger from an inactive state is ignored
    if (Target->machine() != this)
        return;
    // In R{A{A1,A2},B} with A1 active, a transition from A to B gives common R. A1 and then A are
    // left, and B and its initial chain are entered.
    CState* Common = Source->commonParentState(Target);
    exitUpTo(Common);
    enterDown(Target, Common);
}

void CStateMachine::exitUpTo(CState* pCommon)
{
    // The active leaf first.
    CAbstractState* Leaf = this;
    // The exit starts at the machine's active leaf, not at the source. The source is active and
    // the common parent lies above it, so that leaf is below both.
    for (CState* c = this; c != nullptr && c->m_pActiveChild != nullptr;) {
        Leaf = c->m_pActiveChild;
        c = dynamic_cast<CState*>(Leaf);
    }
    for (CAbstractState* s = Leaf; s != nullptr && s != pCommon; s = s->m_pParent) {
        if (!s->isActive())
            continue;
        guarded("onExit", s, [s] { s->onExit(); });
        s->m_Active = false;
        if (s->m_pParent != nullptr)
            s->m_pParent->m_pActiveChild = nullptr;
        guarded("exited", s, [s] { s->exited(s); });
    }
}

void CStateMachine::enterDown(CAbstractState* pTarget, CState* pCommon)
{
    std::vector<CAbstractState*> Path;
    for (CAbstractState* s = pTarget; s != nullptr && s != pCommon; s = s->m_pParent)
        Path.push_back(s);
    for (auto It = Path.rbegin(); It != Path.rend(); ++It)
        enterOne(*It);
    enterInitial(pTarget);
}

void CStateMachine::enterOne(CAbstractState* s)
{
    if (s->m_pParent != nullptr)
        s->m_pParent->m_pActiveChild = s;
    s->m_Active = true;
    guarded("onEntry", s, [s] { s->onEntry(); });
    guarded("entered", s, [s] { s->entered(s); });
    // A final state emits its parent's finished signal right after its own entered signal.
    // Transitions added by addFinishedTransitionTo then wait in the queue.
    if (dynamic_cast<CFinalState*>(s) != nullptr && s->m_pParent != nullptr) {
        CState* Parent = s->m_pParent;
        guarded("finished", Parent, [Parent] { Parent->finished(Parent); });
    }
}

void CStateMachine::enterInitial(CAbstractState* pState)
{
    for (CState* c = dynamic_cast<CState*>(pState); c != nullptr && !c->m_Children.empty();) {
        CAbstractState* Initial = c->m_pInitial;
        // The states entered so far stay active; the descent stops at the composite that lacks an
        // initial state.
        if (Initial == nullptr) {
            logMessage("State " + c->name() + " has sub-states but no initial state", true);
            return;
        }
        enterOne(Initial);
        c = dynamic_cast<CState*>(Initial);
    }
}

} // namespace Kelvo
