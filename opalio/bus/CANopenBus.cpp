/*
 * Implements the CANopen bus on top of a CAN controller. Connecting opens a controller, either a
 * given one or the first that the provider creates and opens, then starts a stack event thread and
 * a "CAN Dispatch" thread. The dispatch thread reads frames and hands each standard-id frame to
 * the listener in its per-id slot of CListenerArchive, under the data access lock, then to the
 * receive hook. Writes and posted stack events pass through enter/leave, so close can wait out
 * every user after the threads stop. A shared token lets listeners reach the bus until it is
 * destroyed. When the boot-up listener holds a slot, it keeps registered listeners aside. SDO
 * transfers by node id use the node's registered client or a temporary one.
 */
#include <opalio/bus/CANopenBus.h>

#include <opalio/common/OpaloLog.h>
#include <opalio/device/RemoteDevice.h>
#include <opalio/emcy/EmcyMsg.h>
#include <opalio/sdo/SDOClient.h>

#include <chrono>
#include <exception>
#include <vector>

namespace Kelvo {

namespace {
// Capacity given to the stack event queue that readStackEventQueue polls when no stack event
// listener is set.
constexpr uint32_t PollQueueSize = 1024;
// Priority passed to CThread for the "CAN Dispatch" thread.
constexpr int TimeCriticalPriority = 6;
// Largest 11-bit standard identifier; the listener table has a slot only for ids 0 through this
// value.
constexpr uint32_t MaxStdId = 0x7FF;

// The bus whose "CAN Dispatch" thread runs on this thread, if any.
thread_local const CCANopenBus* t_pDispatchingBus = nullptr;

// True for ids 0..0x7FF: for example 0x7FF has a slot and 0x800 does not, so extended or
// out-of-range ids are ignored by every table operation.
bool hasSlot(uint32_t CanId)
{
    return CanId <= MaxStdId;
}

// Runs Call and logs any exception under the label What instead of letting it escape, so the
// dispatch loop and the write path keep going; callers preset their result so that a throwing call
// leaves that default in place.
template <typename F>
void guarded(const char* What, F&& Call)
{
    try {
        Call();
    } catch (const std::exception& e) {
        opaloLog(log4cplus::ERROR_LOG_LEVEL, "Exception in %s: %s", What, e.what());
    } catch (...) {
        opaloLog(log4cplus::ERROR_LOG_LEVEL, "Exception in %s", What);
    }
}
} // namespace

// Default provider: kinds fills in the platform's default controller names, and create builds a
// controller by name; connectToNetwork uses it only when no controller is set.
CANControllerProvider CANControllerProvider::platform()
{
    CANControllerProvider p;
    p.kinds = [](tStringVector& Names) { ICANController::platformDefaultControllers(Names); };
    p.create = [](const std::string& Name) { return ICANController::createController(Name); };
    return p;
}

// ---------------------------------------------------------------------------
// Listener table

CListenerArchive::CListenerArchive(CCANopenBus* pBus)
    : m_Listeners(), m_CANopenBus(pBus), m_RxFiltersEnabled(false), m_ListenerSet()
{
    // Each slot is atomic, so it is cleared with an explicit store.
    for (auto& Slot : m_Listeners)
        Slot.store(nullptr);
}

// Puts the listener into the slot of its own CAN id, overwriting any occupant without telling it,
// and records the id in the set that setAllCANRxFilters pushes to the controller; a null listener
// or an id without a slot is ignored.
void CListenerArchive::addListener(CCANListener* pListener)
{
    if (pListener == nullptr)
        return;
    const uint32_t Id = pListener->getCanId();
    if (!hasSlot(Id))
        return;
    m_Listeners[Id] = pListener;
    m_ListenerSet.insert(Id);
}

// Atomically empties the slot and returns its former occupant, which is null for an empty slot or
// an id above 0x7FF.
CCANListener* CListenerArchive::removeListener(uint32_t CanId)
{
    if (!hasSlot(CanId))
        return nullptr;
    CCANListener* pPrev = m_Listeners[CanId].exchange(nullptr);
    m_ListenerSet.erase(CanId);
    return pPrev;
}

// Returns true only when the listener sat in the slot of its current CAN id and was removed from
// it.
bool CListenerArchive::removeListener(CCANListener* pListener)
{
    if (pListener == nullptr)
        return false;
    const uint32_t Id = pListener->getCanId();
    // Only the listener in the slot leaves it: one that another listener
    // displaced is no longer registered.
    if (!hasSlot(Id) || m_Listeners[Id].load() != pListener)
        return false;
    m_Listeners[Id] = nullptr;
    m_ListenerSet.erase(Id);
    return true;
}

// Changes only the id set used for receive filters, not the slots; the bus uses it while the
// boot-up listener holds a slot so that the id stays filtered.
void CListenerArchive::markRegistered(uint32_t CanId, bool Registered)
{
    if (Registered)
        m_ListenerSet.insert(CanId);
    else
        m_ListenerSet.erase(CanId);
}

// Lock-free atomic read of the slot, usable without the data access lock.
CCANListener* CListenerArchive::getListener(uint32_t CanId) const
{
    return hasSlot(CanId) ? m_Listeners[CanId].load() : nullptr;
}

// A listener whose CAN id changed after it registered is reported as absent here, because only the
// slot of its current id is checked.
bool CListenerArchive::containsListener(const CCANListener* pListener) const
{
    if (pListener == nullptr)
        return false;
    const uint32_t Id = pListener->getCanId();
    return hasSlot(Id) && m_Listeners[Id].load() == pListener;
}

// Stores pListener into slot CanId and returns the previous occupant, whose receive filter is
// removed first; the id set is left as it was.
CCANListener* CListenerArchive::replaceListener(CCANListener* pListener, uint32_t CanId)
{
    if (!hasSlot(CanId))
        return nullptr;
    CCANListener* pPrev = m_Listeners[CanId].load();
    if (pPrev != nullptr)
        removeCANRxFilter(pPrev->getCanId());
    m_Listeners[CanId] = pListener;
    return pPrev;
}

// Empties every slot and the id set; filters already set on the controller are not touched here.
void CListenerArchive::clear()
{
    for (auto& Slot : m_Listeners)
        Slot.store(nullptr);
    m_ListenerSet.clear();
}

// Sends the whole id set to the controller in one call; returns 0 while filter support is off and
// BUS_ERR_NO_CONTROLLER when there is no controller.
TErrCode CListenerArchive::setAllCANRxFilters()
{
    if (!m_RxFiltersEnabled)
        return 0;
    ICANController* pCtrl = m_CANopenBus->CANController();
    if (pCtrl == nullptr)
        return BUS_ERR_NO_CONTROLLER;
    return pCtrl->setRxFilters(m_ListenerSet);
}

// Returns 0 without any effect while filters are off, the bus is disconnected or there is no
// controller; a negative result is logged with its magnitude in hex, e.g. -16 appears as "-16
// 0x0010".
TErrCode CListenerArchive::addCANRxFilter(uint32_t CanId)
{
    if (!m_RxFiltersEnabled || !m_CANopenBus->isConnected() || m_CANopenBus->CANController() == nullptr)
        return 0;
    const TErrCode Result = m_CANopenBus->CANController()->addRxFilter(CanId);
    if (Result < 0)
        opaloLog(log4cplus::ERROR_LOG_LEVEL, "%s %d 0x%04x - %s", "Setting CAN controller RX filter returned error ",
                 static_cast<int>(Result), static_cast<unsigned>(-static_cast<int64_t>(Result)), ErrorToString(Result));
    return Result;
}

// Same rules as addCANRxFilter, for removing the filter of one id.
TErrCode CListenerArchive::removeCANRxFilter(uint32_t CanId)
{
    if (!m_RxFiltersEnabled || !m_CANopenBus->isConnected() || m_CANopenBus->CANController() == nullptr)
        return 0;
    const TErrCode Result = m_CANopenBus->CANController()->removeRxFilter(CanId);
    if (Result < 0)
        opaloLog(log4cplus::ERROR_LOG_LEVEL, "%s %d 0x%04x - %s", "Removing CAN controller RX filter returned error ",
                 static_cast<int>(Result), static_cast<unsigned>(-static_cast<int64_t>(Result)), ErrorToString(Result));
    return Result;
}

// ---------------------------------------------------------------------------
// Dispatch thread

CDispatchThread::CDispatchThread(CCANopenBus* pBus)
    : CThread("CAN Dispatch", TimeCriticalPriority),
      m_pBus(pBus),
      m_ErrCnt(0),
      m_LastError(0),
      m_ThreadId(),
      m_pCtrl(pBus->m_pCANController)
{
}

// Stops and joins, so deleting the object blocks until run has returned.
CDispatchThread::~CDispatchThread()
{
    stopSoon();
    stopAndJoin();
}

// Wakes the controller's blocking read after requesting the stop, so the loop notices isActive
// going false without waiting for a frame; the controller pointer is the one captured when the
// thread was constructed.
void CDispatchThread::stopSoon()
{
    requestStop();
    if (m_pCtrl != nullptr)
        m_pCtrl->wakeReader();
}

void CDispatchThread::run()
{
    // Recording the thread id and the thread-local bus lets isDispatchThread and dispatchingBusOf
    // recognise this thread.
    m_ThreadId = std::this_thread::get_id();
    t_pDispatchingBus = m_pBus;
    OPALO_TRACE(OPALO_TRACE_BUS_THREADS, "THREAD Dispatch running");
    ICANController* pCtrl = m_pCtrl;
    CCANMsg Msg;
    while (isActive()) {
        uint32_t DevErrData = 0;
        // If the read throws, this default makes the iteration count as a timeout and the loop
        // simply reads again.
        TErrCode Result = CAN_ERR_RX_TIMEOUT;
        guarded("CAN controller read", [&] { Result = pCtrl->readCANEventUntilWoken(Msg, &DevErrData); });
        // After a delivered frame the last error is cleared, so the next error is reported even if
        // it equals an earlier one.
        if (Result == 0) {
            m_pBus->notifyRecvMsg(Msg);
            m_LastError = 0;
            continue;
        }
        // A timeout is not counted as an error, but it replaces m_LastError, so an error that
        // follows it is reported again.
        if (Result == CAN_ERR_RX_TIMEOUT) {
            m_LastError = Result;
            continue;
        }
        // An error that repeats the previous result only sleeps instead of posting again. For
        // example, the results A, A, A post one DLL event and then sleep twice; the log line below
        // is written for every error.
        ++m_ErrCnt;
        if (Result == m_LastError)
            CThread::sleep(1);
        else
            m_pBus->notifyDllEvent(static_cast<uint32_t>(Result));
        opaloLog(log4cplus::ERROR_LOG_LEVEL, "m_pBus->notifyDllEvent(%d) called", static_cast<int>(Result));
        // The counter is only incremented in this loop, so this detail line is written once, on
        // the thousandth error.
        if (m_ErrCnt == 1000)
            opaloLog(log4cplus::ERROR_LOG_LEVEL, "THREAD Dispatch m_ErrCnt %d, Result %d, DevErrData %d",
                     static_cast<int>(m_ErrCnt), static_cast<int>(Result), static_cast<int>(DevErrData));
        m_LastError = Result;
    }
    OPALO_TRACE(OPALO_TRACE_BUS_THREADS, "THREAD Dispatch finishing");
    // Clearing both values on exit stops isDispatchThread from matching a finished thread.
    t_pDispatchingBus = nullptr;
    m_ThreadId = std::thread::id();
}

// ---------------------------------------------------------------------------
// Bus

CCANopenBus::CCANopenBus()
    : m_pStackEventThread(nullptr),
      m_pDispatchThread(nullptr),
      m_pStackEventQueue(new CMsgQueue<CStackEventData>(PollQueueSize)),
      m_pCANController(nullptr),
      m_ListenerArchiv(this),
      m_pStackEventListener(nullptr),
      m_pDeviceEventListener(nullptr),
      m_bTxRxEnable(true),
      m_SdoTransferTimeoutOperational(200),
      m_SdoTransferTimeoutPreoperational(100),
      m_CANControllerAssigned(false),
      m_LastTxError(0),
      m_Connected(false),
      m_Accepting(false),
      m_Users(0),
      m_Provider(CANControllerProvider::platform()),
      m_Token(std::make_shared<CANopenBusToken>())
{
    // The token points back at this bus; listeners hold the shared token and find the bus through
    // it until the destructor clears it.
    m_Token->pBus = this;
}

CCANopenBus::~CCANopenBus()
{
    // Closing first stops both bus threads, so no frame reaches a listener while the tables are
    // torn down.
    close();
    removeBootupListener();
    // Listeners destroyed from now on no longer reach this bus.
    {
        std::lock_guard<std::mutex> Guard(m_Token->Mutex);
        m_Token->pBus = nullptr;
    }
    // The listeners are told outside the lock: a listener leaving its bus
    // takes the token's mutex before this lock, never after it.
    std::vector<CCANListener*> Listeners;
    {
        CGuard Guard(m_csDataAccessLock);
        // Every slot id is scanned so that each registered listener can be unbound.
        for (uint32_t Id = 0; Id < CListenerArchive::SlotCount; ++Id) {
            CCANListener* pListener = m_ListenerArchiv.getListener(Id);
            if (pListener != nullptr)
                Listeners.push_back(pListener);
        }
        m_ListenerArchiv.clear();
    }
    // Each listener is told that it has no bus any more, after both locks have been released.
    for (CCANListener* pListener : Listeners)
        pListener->setBus(nullptr);
    signalConnected.disconnect_all_slots();
    signalDisconnecting.disconnect_all_slots();
    // Only a controller the bus created itself is deleted; one handed in through setController
    // stays with its owner.
    if (!m_CANControllerAssigned) {
        delete m_pCANController;
        m_pCANController = nullptr;
    }
}

// The user count is raised before m_Accepting is checked. close clears m_Accepting and then waits
// for the count to reach zero, so it cannot miss a caller that passed the check. Every true result
// must be paired with one leave.
bool CCANopenBus::enter()
{
    ++m_Users;
    if (m_Accepting.load())
        return true;
    leave();
    return false;
}

// The last user out, once the bus no longer accepts users, wakes the wait in close.
void CCANopenBus::leave()
{
    if (--m_Users == 0 && !m_Accepting.load()) {
        std::lock_guard<std::mutex> Guard(m_UsersMutex);
        m_UsersDone.notify_all();
    }
}

// Matches only on the thread whose run set the thread-local to this bus.
bool CCANopenBus::isDispatchThread() const
{
    return t_pDispatchingBus == this;
}

bool CCANopenBus::isEventThread() const
{
    return CStackEventThread::busOfCurrentThread() == this;
}

// Returns the bus only when the current thread is the dispatch thread of the bus that the token
// belongs to, compared by token identity.
CCANopenBus* CCANopenBus::dispatchingBusOf(const std::shared_ptr<CANopenBusToken>& Token)
{
    if (t_pDispatchingBus == nullptr || !Token || t_pDispatchingBus->m_Token != Token)
        return nullptr;
    return const_cast<CCANopenBus*>(t_pDispatchingBus);
}

// Calls Call with the bus while holding its data lock, or with null when the token is empty or its
// bus is gone. On the dispatch thread, which may already hold the data lock while a listener runs,
// the token mutex is skipped, so it is never taken after the data lock.
void CCANopenBus::withLockedBus(const std::shared_ptr<CANopenBusToken>& Token,
                                const std::function<void(CCANopenBus*)>& Call)
{
    if (!Token) {
        Call(nullptr);
        return;
    }
    if (CCANopenBus* pOwn = dispatchingBusOf(Token)) {
        CGuard Guard(pOwn->m_csDataAccessLock);
        Call(pOwn);
        return;
    }
    // Holding the token mutex across Call keeps the destructor from clearing pBus and going on
    // while Call runs.
    std::lock_guard<std::mutex> TokenGuard(Token->Mutex);
    CCANopenBus* pBus = Token->pBus;
    if (pBus == nullptr) {
        Call(nullptr);
        return;
    }
    CGuard Guard(pBus->m_csDataAccessLock);
    Call(pBus);
}

// Returns 0 unless the caller is on pBus's dispatch thread, in which case the wait is refused with
// CAN_ERR_BUSY.
TErrCode CCANopenBus::refuseWaitOnDispatchThread(const CCANopenBus* pBus, const char* What)
{
    if (pBus == nullptr || !pBus->isDispatchThread())
        return 0;
    return refuseWait(What, "on the CAN Dispatch thread");
}

TErrCode CCANopenBus::refuseWait(const char* What, const char* Where)
{
    opaloLog(log4cplus::ERROR_LOG_LEVEL, "%s %s returned error  %d 0x%04x - %s", What, Where,
             static_cast<int>(CAN_ERR_BUSY), static_cast<unsigned>(-static_cast<int64_t>(CAN_ERR_BUSY)),
             ErrorToString(CAN_ERR_BUSY));
    return CAN_ERR_BUSY;
}

// close checks this because it joins both threads, and a thread cannot join itself.
bool CCANopenBus::onBusThread() const
{
    return (m_pDispatchThread != nullptr && m_pDispatchThread->isCurrentThread())
        || (m_pStackEventThread != nullptr && m_pStackEventThread->isCurrentThread());
}

// An assigned controller is never deleted by the bus; passing null clears the flag, and the next
// connect creates a controller through the provider.
void CCANopenBus::setController(ICANController* pController)
{
    m_pCANController = pController;
    m_CANControllerAssigned = pController != nullptr;
    if (pController != nullptr)
        pController->setBus(this);
}

void CCANopenBus::setControllerProvider(const CANControllerProvider& Provider)
{
    m_Provider = Provider;
}

// Returns CAN_ERR_BUSY if already connected. A set controller is opened and any error is returned.
// Otherwise each provided kind is tried in order: the first that opens is kept and owned by the
// bus, and each one that fails is deleted. For example, with kinds {A, B}, if A fails with -5 and
// B cannot be created, -5 is returned; if nothing could be created, BUS_ERR_NO_CONTROLLER is
// returned.
TErrCode CCANopenBus::connectToNetwork(TBaudRate BaudRate)
{
    if (isConnected())
        return CAN_ERR_BUSY;
    if (m_pCANController != nullptr) {
        const TErrCode Result = m_pCANController->open(BaudRate);
        if (Result == CAN_ERR_BUSY) {
            opaloLog(log4cplus::ERROR_LOG_LEVEL, "m_pCANController->open() returned -ERR_BUSY");
            return Result;
        }
        if (Result != 0) {
            opaloLog(log4cplus::ERROR_LOG_LEVEL, "m_pCANController->open() returned error %x",
                     static_cast<unsigned>(Result));
            return Result;
        }
    } else {
        tStringVector Kinds;
        if (m_Provider.kinds)
            m_Provider.kinds(Kinds);
        TErrCode LastOpen = 0;
        bool Tried = false;
        for (const std::string& Kind : Kinds) {
            ICANController* pCtrl = m_Provider.create ? m_Provider.create(Kind) : nullptr;
            if (pCtrl == nullptr)
                continue;
            pCtrl->setBus(this);
            Tried = true;
            LastOpen = pCtrl->open(BaudRate);
            if (LastOpen == 0) {
                m_pCANController = pCtrl;
                m_CANControllerAssigned = false;
                break;
            }
            delete pCtrl;
        }
        if (m_pCANController == nullptr) {
            if (Tried) {
                opaloLog(log4cplus::ERROR_LOG_LEVEL, "m_pCANController->open() returned error %x",
                         static_cast<unsigned>(LastOpen));
                return LastOpen;
            }
            opaloLog(log4cplus::ERROR_LOG_LEVEL, "No CAN controller available");
            return BUS_ERR_NO_CONTROLLER;
        }
    }

    // The controller must be chosen before this point, because the dispatch thread captures it
    // when constructed; m_Accepting is set before the threads start, so their posts and writes
    // pass enter.
    m_pStackEventThread = new CStackEventThread(this);
    m_pDispatchThread = new CDispatchThread(this);
    m_Accepting = true;
    m_Connected = true;
    m_pStackEventThread->start();
    m_pDispatchThread->start();
    // Connected slots run after both threads have been started.
    signalConnected();
    return 0;
}

TErrCode CCANopenBus::close()
{
    if (!isConnected())
        return 0;
    // Closing from a bus thread would join that thread from itself, so it is refused with
    // CAN_ERR_BUSY.
    if (onBusThread()) {
        logReturnCode(CAN_ERR_BUSY);
        return CAN_ERR_BUSY;
    }
    // Disconnecting slots run while the threads and the controller are still up.
    signalDisconnecting();

    // Both stops are requested before either join, so the two threads wind down together.
    m_pDispatchThread->stopSoon();
    m_pStackEventThread->stopSoon();
    m_pDispatchThread->join();
    m_pStackEventThread->join();

    // No writer or poster touches the threads or the controller after this.
    m_Accepting = false;
    {
        // Waits for callers that entered before m_Accepting was cleared; the 1 ms bound makes it
        // poll even without a notify.
        std::unique_lock<std::mutex> Lock(m_UsersMutex);
        while (m_Users.load() != 0)
            m_UsersDone.wait_for(Lock, std::chrono::milliseconds(1));
    }
    m_Connected = false;
    delete m_pDispatchThread;
    m_pDispatchThread = nullptr;
    delete m_pStackEventThread;
    m_pStackEventThread = nullptr;

    // The controller is closed only after both threads are gone, and an owned one is deleted, so
    // the next connect picks a controller again.
    TErrCode Result = 0;
    if (m_pCANController != nullptr) {
        Result = m_pCANController->close();
        if (Result != 0)
            opaloLog(log4cplus::ERROR_LOG_LEVEL, "m_pCANController->close() returned error %x",
                     static_cast<unsigned>(Result));
        if (!m_CANControllerAssigned) {
            delete m_pCANController;
            m_pCANController = nullptr;
        }
    }
    return Result;
}

TErrCode CCANopenBus::writeMsg(const CCANMsg& rMsg)
{
    // Refused with BUS_ERR_NOT_CONNECTED while the bus does not accept users.
    if (!enter())
        return BUS_ERR_NOT_CONNECTED;
    // Stays the result if the controller's write throws.
    TErrCode Result = CAN_ERR_TX_NOT_QUEUED;
    guarded("CAN controller write", [&] { Result = m_pCANController->writeCANMessage(rMsg); });
    if (Result == 0) {
        callTxHook(rMsg);
        m_LastTxError = 0;
        leave();
        return 0;
    }
    opaloLog(log4cplus::TRACE_LOG_LEVEL, "m_pCANController->writeMsg(rMsg) returned %d", static_cast<int>(Result));
    // The exchange makes only a change in the error result get logged as an error and posted as a
    // DLL event. For example, the results -3, -3, 0, -3 post events for the first and the fourth.
    if (m_LastTxError.exchange(Result) != Result) {
        opaloLog(log4cplus::ERROR_LOG_LEVEL, "m_pCANController->writeMsg(rMsg) returned %d", static_cast<int>(Result));
        notifyDllEvent(static_cast<uint32_t>(Result));
    }
    leave();
    return Result;
}

void CCANopenBus::notifyRecvMsg(const CCANMsg& rMsg)
{
    {
        CGuard Guard(m_csDataAccessLock);
        // Listeners only get standard frames, and only while receive dispatch is enabled; the lock
        // keeps the slot's listener from being removed while it processes.
        if (m_bTxRxEnable && !rMsg.isExtended()) {
            CCANListener* pListener = m_ListenerArchiv.getListener(rMsg.getID());
            if (pListener != nullptr)
                guarded("CAN listener", [&] { pListener->processRxMsg(rMsg); });
        }
    }
    // The receive hook runs after the data lock is released and sees every frame, including
    // extended ones and frames seen while dispatch is disabled.
    callRxHook(rMsg);
}

void CCANopenBus::callRxHook(const CCANMsg& rMsg)
{
    // The hook mutex makes setting or clearing a hook wait until a running call of it has
    // finished.
    CGuard Guard(m_RxHookMutex);
    if (m_CANMsgRxCallback)
        guarded("CAN receive hook", [&] { m_CANMsgRxCallback(rMsg); });
}

void CCANopenBus::callTxHook(const CCANMsg& rMsg)
{
    CGuard Guard(m_TxHookMutex);
    if (m_CANMsgTxCallback)
        guarded("CAN transmit hook", [&] { m_CANMsgTxCallback(rMsg); });
}

void CCANopenBus::setCANRxCallback(const tCANMsgCallback& Callback)
{
    CGuard Guard(m_RxHookMutex);
    m_CANMsgRxCallback = Callback;
}

void CCANopenBus::setCANTxCallback(const tCANMsgCallback& Callback)
{
    CGuard Guard(m_TxHookMutex);
    m_CANMsgTxCallback = Callback;
}

// Clears only the hooks bound to pObject, so hooks installed by another object remain.
void CCANopenBus::clearCallbacksOf(const void* pObject)
{
    {
        CGuard Guard(m_RxHookMutex);
        if (m_CANMsgRxCallback && m_CANMsgRxCallback.object() == pObject)
            m_CANMsgRxCallback.reset();
    }
    CGuard Guard(m_TxHookMutex);
    if (m_CANMsgTxCallback && m_CANMsgTxCallback.object() == pObject)
        m_CANMsgTxCallback.reset();
}

// While the boot-up listener holds the slot, the listener is kept by it and the id stays marked
// for filtering; the previously kept listener is returned. Otherwise the occupant is displaced and
// returned without being unbound.
CCANListener* CCANopenBus::addListener(CCANListener& rListener)
{
    rListener.bindBus(this, m_Token);
    CGuard Guard(m_csDataAccessLock);
    const uint32_t Id = rListener.getCanId();
    if (!hasSlot(Id))
        return nullptr;
    if (m_pBootupListener->holdsSlot(Id)) {
        // Boot-up detection holds the slot: the listener takes it afterwards.
        m_ListenerArchiv.markRegistered(Id, true);
        return m_pBootupListener->exchangeKept(Id, &rListener);
    }
    CCANListener* pPrev = m_ListenerArchiv.removeListener(Id);
    m_ListenerArchiv.addListener(&rListener);
    return pPrev;
}

// The listener leaves its slot only if it holds it, and waits for any transfer using it to end
// before being unbound.
void CCANopenBus::removeListener(CCANListener& rListener)
{
    leaveListener(&rListener);
    rListener.bindBus(nullptr, nullptr);
}

// Empties the slot whoever holds it, and unbinds the former occupant after the data lock is
// released.
CCANListener* CCANopenBus::removeListener(uint32_t CanId)
{
    CCANListener* pPrev = nullptr;
    {
        CGuard Guard(m_csDataAccessLock);
        if (m_pBootupListener->holdsSlot(CanId)) {
            pPrev = m_pBootupListener->exchangeKept(CanId, nullptr);
            m_ListenerArchiv.markRegistered(CanId, false);
        } else {
            pPrev = m_ListenerArchiv.removeListener(CanId);
        }
    }
    if (pPrev != nullptr)
        pPrev->bindBus(nullptr, nullptr);
    return pPrev;
}

// A null pListener empties the slot; the previous occupant is returned and left bound.
CCANListener* CCANopenBus::setListener(CCANListener* pListener, uint32_t CanId)
{
    if (pListener != nullptr)
        pListener->bindBus(this, m_Token);
    CGuard Guard(m_csDataAccessLock);
    if (m_pBootupListener->holdsSlot(CanId)) {
        m_ListenerArchiv.markRegistered(CanId, pListener != nullptr);
        return m_pBootupListener->exchangeKept(CanId, pListener);
    }
    CCANListener* pPrev = m_ListenerArchiv.removeListener(CanId);
    if (pListener != nullptr)
        m_ListenerArchiv.addListener(pListener);
    return pPrev;
}

// A lock-free read of the table; a listener kept aside by the boot-up listener is not seen here.
CCANListener* CCANopenBus::listener(uint32_t CanId) const
{
    return m_ListenerArchiv.getListener(CanId);
}

// Goes straight to the table, without consulting the boot-up listener.
CCANListener* CCANopenBus::replaceListener(CCANListener* pListener, uint32_t CanId)
{
    CGuard Guard(m_csDataAccessLock);
    return m_ListenerArchiv.replaceListener(pListener, CanId);
}

// Registers only into a free slot. When the boot-up listener holds it, the listener is swapped in,
// and if another listener was kept there, that one is swapped back. On failure the listener is
// unbound again; an id without a slot returns false before binding.
bool CCANopenBus::addListenerIfFree(CCANListener& rListener)
{
    const uint32_t Id = rListener.getCanId();
    if (!hasSlot(Id))
        return false;
    rListener.bindBus(this, m_Token);
    {
        CGuard Guard(m_csDataAccessLock);
        if (m_pBootupListener->holdsSlot(Id)) {
            CCANListener* pKept = m_pBootupListener->exchangeKept(Id, &rListener);
            if (pKept == nullptr) {
                m_ListenerArchiv.markRegistered(Id, true);
                return true;
            }
            m_pBootupListener->exchangeKept(Id, pKept);
        } else if (m_ListenerArchiv.getListener(Id) == nullptr) {
            m_ListenerArchiv.addListener(&rListener);
            return true;
        }
    }
    rListener.bindBus(nullptr, nullptr);
    return false;
}

// Listeners are neither unbound nor told that they were removed.
void CCANopenBus::removeAllListeners()
{
    CGuard Guard(m_csDataAccessLock);
    m_pBootupListener->removeListeners();
    m_ListenerArchiv.clear();
}

// While the boot-up listener holds the listener's id, the listener it keeps is compared instead of
// the table.
bool CCANopenBus::isListenerRegistered(const CCANListener* pListener)
{
    CGuard Guard(m_csDataAccessLock);
    if (pListener != nullptr && m_pBootupListener->holdsSlot(pListener->getCanId()))
        return m_pBootupListener->keptListener(pListener->getCanId()) == pListener;
    return m_ListenerArchiv.containsListener(pListener);
}

// Caller holds the data lock. Frees CanId only if pListener is its holder, either as the boot-up
// listener's kept entry or as the table's occupant, and reports whether it did.
bool CCANopenBus::releaseSlot(const CCANListener* pListener, uint32_t CanId)
{
    if (pListener == nullptr)
        return false;
    if (m_pBootupListener->holdsSlot(CanId)) {
        if (m_pBootupListener->keptListener(CanId) != pListener)
            return false;
        m_pBootupListener->exchangeKept(CanId, nullptr);
        m_ListenerArchiv.markRegistered(CanId, false);
        return true;
    }
    if (m_ListenerArchiv.getListener(CanId) != pListener)
        return false;
    m_ListenerArchiv.removeListener(CanId);
    return true;
}

// For a listener whose CAN id has already changed: it gives up its old slot and takes the slot of
// its new id, displacing any occupant there. The result is always 0, and a null listener moves
// nowhere.
TErrCode CCANopenBus::changeListenerCanId(CCANListener* pListener, uint32_t OldCanId)
{
    CGuard Guard(m_csDataAccessLock);
    // A listener that another one displaced is not on the bus: it moves
    // nowhere, and the slot stays with its holder.
    if (!releaseSlot(pListener, OldCanId))
        return 0;
    if (m_pBootupListener->holdsSlot(pListener->getCanId())) {
        m_ListenerArchiv.markRegistered(pListener->getCanId(), true);
        m_pBootupListener->exchangeKept(pListener->getCanId(), pListener);
        return 0;
    }
    m_ListenerArchiv.addListener(pListener);
    return 0;
}

void CCANopenBus::leaveListener(CCANListener* pListener)
{
    {
        CGuard Guard(m_csDataAccessLock);
        (void)releaseSlot(pListener, pListener->getCanId());
        // Also drops the listener from anything the boot-up listener still keeps.
        m_pBootupListener->forgetKept(pListener);
    }
    // Out of its slot, no transfer by node id can take it up any more; one
    // that runs on it ends before the listener goes.
    m_LentClients.waitUntilUnused(pListener);
}

// In this code the flag is read only by notifyRecvMsg; writes and the receive hook ignore it.
void CCANopenBus::setMsgTxRxEnable(bool Enable)
{
    CGuard Guard(m_csDataAccessLock);
    m_bTxRxEnable = Enable;
}

void CCANopenBus::enableCANRxFilterSupport(bool Enable)
{
    CGuard Guard(m_csDataAccessLock);
    m_ListenerArchiv.enableCANRxFilterSupport(Enable);
}

// Sends the complete id set to the controller under the data lock.
TErrCode CCANopenBus::updateRxFilters()
{
    CGuard Guard(m_csDataAccessLock);
    return m_ListenerArchiv.setAllCANRxFilters();
}

// Any id other than the operational one selects the pre-operational time-out; they start at 200
// and 100.
uint32_t CCANopenBus::sdoTransferTimeout(eSdoTransferTimoutId Id) const
{
    return Id == SDO_TRANSFER_TIMEOUT_OPERATIONAL ? m_SdoTransferTimeoutOperational.load()
                                                  : m_SdoTransferTimeoutPreoperational.load();
}

void CCANopenBus::setSdoTransferTimeout(eSdoTransferTimoutId Id, uint32_t TimeoutMs)
{
    if (Id == SDO_TRANSFER_TIMEOUT_OPERATIONAL)
        m_SdoTransferTimeoutOperational = TimeoutMs;
    else
        m_SdoTransferTimeoutPreoperational = TimeoutMs;
}

void CCANopenBus::notifyDllEvent(uint32_t DevErrCode)
{
    notifyStackEvent(CStackEventData(STACK_EVENT_DLL, DevErrCode, 0));
}

void CCANopenBus::notifyErrEvent(TErrCode ErrCode)
{
    notifyStackEvent(CStackEventData(STACK_EVENT_ERR, static_cast<uint32_t>(ErrCode), 0));
}

void CCANopenBus::processRxCANMsgAsynchronously(IAsyncEventHandler* pHandler, const CCANMsg& rMsg)
{
    // The handler pointer travels as an integer in the event data.
    notifyStackEvent(
        CStackEventData(STACK_EVENT_ASYNC, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pHandler)), rMsg));
}

void CCANopenBus::notifyEmcyEvent(CRemoteDevice* pDevice, const CEmcyMsg& rMsg)
{
    // A null device is reported as node id 0.
    const uint32_t NodeId = pDevice != nullptr ? pDevice->getNodeId() : 0;
    notifyStackEvent(CStackEventData(STACK_EVENT_EMCY, NodeId, rMsg.emergencyErrorCode(), rMsg));
}

void CCANopenBus::notifyGuardEvent(uint8_t NodeId, TGuardEvent Event)
{
    notifyStackEvent(CStackEventData(STACK_EVENT_GUARD, NodeId, static_cast<uint32_t>(Event)));
}

// Dropped while the bus does not accept users. Async events always go to the event thread, and
// others go there only while a stack event listener is set. Otherwise they are written to the poll
// queue without waiting, and lost with a log line when it is full. Types up to GUARD other than
// ASYNC are logged with the format at their index.
void CCANopenBus::notifyStackEvent(const CStackEventData& Event)
{
    static const char* const Lines[] = {
        nullptr,
        "notifyStackEvent() called - EventType: NMT, Data1: %x, Data2: %x",
        "notifyStackEvent() called - EventType: DLL, DevErrCode: %x",
        "notifyStackEvent() called - EventType: CAL, Data1: %x, Data2: %x",
        "notifyStackEvent() called - EventType: ERR, ErrCode: %x",
        "notifyStackEvent() called - EventType: EMCY, NodeId: %x, EmcyErrCode: %x",
        "notifyStackEvent() called - EventType: GUARD, NodeId: %x, GuardEventId: %x",
    };
    if (!enter())
        return;
    if (Event.Event == STACK_EVENT_ASYNC || m_pStackEventListener.load() != nullptr) {
        m_pStackEventThread->queueStackEvent(Event);
    } else if (!m_pStackEventQueue->write(Event, 0)) {
        opaloLog(log4cplus::ERROR_LOG_LEVEL, "Stack event queue full - event lost");
    }
    if (Event.Event != STACK_EVENT_ASYNC && Event.Event <= STACK_EVENT_GUARD)
        opaloLog(log4cplus::INFO_LOG_LEVEL, Lines[Event.Event], Event.dwData1(), Event.dwData2());
    leave();
}

void CCANopenBus::cancelAsyncEvents(IAsyncEventHandler* pHandler)
{
    // Only forwarded while the bus accepts users, because the event thread exists only then.
    if (!enter())
        return;
    m_pStackEventThread->cancelAsyncEvents(pHandler);
    leave();
}

// Non-blocking poll; false when the queue is empty.
bool CCANopenBus::readStackEventQueue(CStackEventData& Event)
{
    return m_pStackEventQueue->read(Event, 0);
}

void CCANopenBus::handleStackEvent(const CStackEventData& Event)
{
    // The listener pointer is atomic, and nothing happens while none is set.
    IStackEventListener* pListener = m_pStackEventListener.load();
    if (pListener != nullptr)
        pListener->handleStackEvent(Event);
}

void CCANopenBus::handleProcDataChange(CRemoteDevice* pDevice, uint16_t ObjDicIndex, uint8_t ObjDicSub)
{
    IDeviceEventListener* pListener = m_pDeviceEventListener.load();
    if (pListener != nullptr)
        pListener->handleProcDataChange(pDevice, ObjDicIndex, ObjDicSub);
}

// ---------------------------------------------------------------------------
// Message event dispatcher

CMsgEventDispatcher::CMsgEventDispatcher(CCANopenBus* pBus) : m_pBus(pBus)
{
    // A null bus installs no hooks, and the destructor then has nothing to clear.
    if (m_pBus == nullptr)
        return;
    // Replaces whatever receive and transmit hooks the bus had.
    m_pBus->setCANRxCallback(tCANMsgCallback(this, &CMsgEventDispatcher::notifyRxMsg));
    m_pBus->setCANTxCallback(tCANMsgCallback(this, &CMsgEventDispatcher::notifyTxMsg));
}

CMsgEventDispatcher::~CMsgEventDispatcher()
{
    // Removes only the hooks that still point at this object.
    if (m_pBus != nullptr)
        m_pBus->clearCallbacksOf(this);
}

// Forwards each frame that notifyRecvMsg passes to the receive hook.
void CMsgEventDispatcher::notifyRxMsg(const CCANMsg& rMsg)
{
    canMsgReceived(rMsg);
}

// Forwards each frame that writeMsg queued successfully.
void CMsgEventDispatcher::notifyTxMsg(const CCANMsg& rMsg)
{
    canMsgTransmitted(rMsg);
}

} // namespace Kelvo

// ---------------------------------------------------------------------------
// SDO access by node id

namespace Kelvo {

namespace {
// The SDO client that a transfer by node id makes for itself when no SDO
// client is registered for the node.
class CTransferClient : public CSDOClient {
public:
    using CSDOClient::CSDOClient;
};
} // namespace

// Reads or writes Entry on node NodeId through the SDO client registered for it, or through a
// temporary client when the slot is empty or holds an earlier temporary client. A slot held by any
// other listener gives -16.
TErrCode CCANopenBus::sdoTransferByNodeId(uint8_t NodeId, uint32_t TransferTimeout, CRemoteObjDicEntry& Entry,
                                          bool bConsiderEndian, bool Write)
{
    // The answer would arrive on this very thread, which would wait for it
    // (a listener even with the bus lock held): refused before any lock.
    const TErrCode Refused = refuseWaitOnDispatchThread(this, "SDO transfer by node id");
    if (Refused != 0)
        return Refused;
    const auto Transfer = [&](CSDOClient& Client) {
        return Write ? Client.writeObjDicEntry(Entry, bConsiderEndian) : Client.readObjDicEntry(Entry, bConsiderEndian);
    };
    // Transfers by id of one node take turns, and each restores the time-out
    // it found. The turn is taken before the bus lock and never the other
    // way round.
    std::unique_lock<std::mutex> NodeTurn(m_NodeTransferMutexes[NodeId]);
    // The temporary client's CAN id selects the slot to check.
    CTransferClient Temporary(NodeId, TransferTimeout);
    std::unique_lock<CMutex> Lock(m_csDataAccessLock);
    CCANListener* pPresent = m_ListenerArchiv.getListener(Temporary.getCanId());
    // The client of an earlier transfer, on its way off the bus, is no
    // node's client: this transfer takes its slot over.
    if (pPresent == nullptr || dynamic_cast<CTransferClient*>(pPresent) != nullptr) {
        // Displaces an earlier temporary client, whose own leave then finds it no longer holds the
        // slot.
        addListener(Temporary);
        // Released before the transfer because the reply is delivered by notifyRecvMsg, which
        // needs the data lock.
        Lock.unlock();
        const TErrCode Result = Transfer(Temporary);
        // The node's next transfer need not wait while this client leaves
        // the bus: no turn is held across that wait for the bus lock and the
        // client's users.
        NodeTurn.unlock();
        // A listener registered meanwhile keeps its slot.
        leaveListener(&Temporary);
        // Unbound only after it has left its slot and no transfer uses it.
        Temporary.bindBus(nullptr, nullptr);
        return Result;
    }
    // Only an SDO client may run the transfer; another listener keeps its slot.
    CSDOClient* pClient = dynamic_cast<CSDOClient*>(pPresent);
    if (pClient == nullptr)
        return -16;
    // Taken up while it is in its slot: leaving the bus waits until the
    // transfer is done with it.
    CUseRegistry::CScope Lent(m_LentClients, pClient);
    Lock.unlock();
    // The client's own time-out is restored afterwards; the node turn keeps another transfer by id
    // on this node from overlapping this swap.
    const uint32_t Own = pClient->getSdoTransferTimeout();
    pClient->setSdoTransferTimeout(TransferTimeout);
    const TErrCode Result = Transfer(*pClient);
    pClient->setSdoTransferTimeout(Own);
    return Result;
}

TErrCode CCANopenBus::readObjDicEntry(uint8_t NodeId, uint32_t TransferTimeout, CRemoteObjDicEntry& Entry,
                                      bool bConsiderEndian)
{
    // Reading and writing share one path and differ only in the Write flag.
    return sdoTransferByNodeId(NodeId, TransferTimeout, Entry, bConsiderEndian, false);
}

TErrCode CCANopenBus::writeObjDicEntry(uint8_t NodeId, uint32_t TransferTimeout, CRemoteObjDicEntry& Entry,
                                       bool bConsiderEndian)
{
    return sdoTransferByNodeId(NodeId, TransferTimeout, Entry, bConsiderEndian, true);
}

TErrCode CCANopenBus::readObjDicEntry(uint8_t NodeId, uint32_t TransferTimeout, void* pData, uint16_t wSize,
                                      uint16_t wObjDicIdx, uint8_t ObjDicSub, bool bConsiderEndian)
{
    // A null buffer gives -22 before any transfer.
    if (pData == nullptr)
        return -22;
    // The entry wraps the caller's buffer of wSize bytes for index wObjDicIdx and sub-index
    // ObjDicSub.
    CRemoteObjDicEntry Entry(pData, wSize, wObjDicIdx, ObjDicSub);
    return readObjDicEntry(NodeId, TransferTimeout, Entry, bConsiderEndian);
}

TErrCode CCANopenBus::readObjDicEntry(uint8_t NodeId, eSdoTransferTimoutId TimeoutId, void* pData, uint16_t wSize,
                                      uint16_t wObjDicIdx, uint8_t ObjDicSub, bool bConsiderEndian)
{
    // The time-out id is resolved to its current value in milliseconds when the call is made.
    return readObjDicEntry(NodeId, sdoTransferTimeout(TimeoutId), pData, wSize, wObjDicIdx, ObjDicSub,
                           bConsiderEndian);
}

TErrCode CCANopenBus::writeObjDicEntry(uint8_t NodeId, uint32_t TransferTimeout, const void* pData, uint16_t wSize,
                                       uint16_t wObjDicIdx, uint8_t ObjDicSub, bool bConsiderEndian)
{
    // A null buffer gives -22 before any transfer.
    if (pData == nullptr)
        return -22;
    CRemoteObjDicEntry Entry(pData, wSize, wObjDicIdx, ObjDicSub);
    return writeObjDicEntry(NodeId, TransferTimeout, Entry, bConsiderEndian);
}

TErrCode CCANopenBus::writeObjDicEntry(uint8_t NodeId, eSdoTransferTimoutId TimeoutId, const void* pData,
                                       uint16_t wSize, uint16_t wObjDicIdx, uint8_t ObjDicSub, bool bConsiderEndian)
{
    // Same resolution of the time-out id as the read overload.
    return writeObjDicEntry(NodeId, sdoTransferTimeout(TimeoutId), pData, wSize, wObjDicIdx, ObjDicSub,
                            bConsiderEndian);
}

} // namespace Kelvo
