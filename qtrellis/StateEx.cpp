/*
 * Implements the extended states. CStateExInterface gives every state kind path logging, a
 * state-info text, user data and access to the owning CStateMachine. CStateEx, CHistoryStateEx and
 * CFinalStateEx attach it to QState, QHistoryState and QFinalState. CStateEx and CFinalStateEx
 * keep an atomic active flag, and CStateEx also reports entry and exit to the machine. CStateEx
 * provides helpers that create event, signal, manual and conditional transitions and can connect
 * their triggered signal to an activity slot.
 */
#include <qtrellis/StateEx.h>

#include <qtrellis/Events.h>
#include <qtrellis/StateMachine.h>
#include <qtrellis/Transitions.h>

#include <QMetaObject>

#include <log4cplus/loggingmacros.h>

#include <atomic>

namespace QtVorlix {

// Owned by pointer by CStateEx and CFinalStateEx and deleted in their destructors.
struct CStateExPrivate
{
    // Written on the machine's thread, read from any thread.
    std::atomic<bool> Active{false};

    // Atomic store and load let isActive be read from another thread without a data race.
    void setActive(bool Value) { Active.store(Value); }
    bool isActive() const { return Active.load(); }
};

// ---------------------------------------------------------------------------
// CStateExInterface

CStateExInterface::CStateExInterface(QAbstractState* State)
    : m_State(State)
{
}

CStateMachine* CStateExInterface::machineEx() const
{
    return CStateMachine::machineEx(m_State);
}

log4cplus::Logger CStateExInterface::stateMachineLogger() const
{
    // The machine's logger is used when there is a machine; otherwise the one named
    // "StateMachineLogger".
    if (CStateMachine* Machine = machineEx())
    {
        return Machine->logger();
    }
    return log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("StateMachineLogger"));
}

void CStateExInterface::setStateInfo(const QString& StateInfo)
{
    m_StateInfo = StateInfo;
}

QString CStateExInterface::stateInfo() const
{
    return m_StateInfo;
}

void CStateExInterface::setStateUserData(const QVariant& UserData)
{
    m_UserData = UserData;
}

QVariant CStateExInterface::stateUserData() const
{
    return m_UserData;
}

void CStateExInterface::emitStateInfo(const QString& StateInfo)
{
    // Checks the stored text, not the argument: a text that was never set (null) suppresses
    // emission, while an empty set text is still emitted.
    if (m_StateInfo.isNull())
    {
        return;
    }
    if (CStateMachine* Machine = machineEx())
    {
        Machine->emitStateInfo(StateInfo);
    }
}

void CStateExInterface::logPath(const char* Prefix)
{
    const log4cplus::Logger Logger = stateMachineLogger();
    if (Logger.isEnabledFor(log4cplus::DEBUG_LOG_LEVEL))
    {
        // Outer->Inner->State; ancestors without a name add nothing.
        QString Path = m_State->objectName();
        // Walks up to the root: states "Outer", an unnamed one, "Inner" and "Run" give
        // "Outer->Inner->Run".
        for (QState* Ancestor = m_State->parentState(); Ancestor; Ancestor = Ancestor->parentState())
        {
            if (!Ancestor->objectName().isEmpty())
            {
                Path.prepend(Ancestor->objectName() + QStringLiteral("->"));
            }
        }
        // The path is built only when debug logging is on, so it costs nothing otherwise.
        LOG4CPLUS_DEBUG(Logger, Prefix << Path.toUtf8().constData());
    }
    // State info is emitted on every entry and exit, whatever the log level.
    emitStateInfo(m_StateInfo);
}

void CStateExInterface::logEntry()
{
    logPath("Enter: ");
}

void CStateExInterface::logExit()
{
    logPath("Exit: ");
}

// ---------------------------------------------------------------------------
// CStateEx

CStateEx::CStateEx(const QString& StateName, QState* Parent, const char* EntryActivity)
    : QState(Parent), CStateExInterface(this), d(new CStateExPrivate)
{
    setObjectName(StateName);
    // The entry activity is a slot of the parent state, connected only when both the parent and
    // the slot text are given.
    if (Parent && EntryActivity)
    {
        setEntryActivity(Parent, EntryActivity);
    }
}

CStateEx::CStateEx(const QString& StateName, QState::ChildMode childMode, QState* Parent, const char* EntryActivity)
    : QState(childMode, Parent), CStateExInterface(this), d(new CStateExPrivate)
{
    setObjectName(StateName);
    if (Parent && EntryActivity)
    {
        setEntryActivity(Parent, EntryActivity);
    }
}

CStateEx::~CStateEx()
{
    delete d;
}

bool CStateEx::setEntryActivity(QObject* Object, const char* Activity)
{
    if (!Object || !Activity)
    {
        return false;
    }
    // Activity is SLOT() text; the connection is false when the slot is missing or does not fit
    // entered(QEvent*).
    return static_cast<bool>(connect(this, SIGNAL(entered(QEvent*)), Object, Activity));
}

bool CStateEx::setExitActivity(QObject* Object, const char* Activity)
{
    if (!Object || !Activity)
    {
        return false;
    }
    return static_cast<bool>(connect(this, SIGNAL(exited(QEvent*)), Object, Activity));
}

bool CStateEx::isActive() const
{
    return d->isActive();
}

void CStateEx::removeState(QAbstractState* state)
{
    if (!state)
    {
        qWarning("CStateEx::removeState: cannot remove null state");
        return;
    }
    // Only a direct child is detached; afterwards the caller owns it, as it is no longer deleted
    // with this state.
    if (state->parent() == this)
    {
        state->setParent(nullptr);
    }
}

CEventTransition* CStateEx::addEventTransition(int EventType, QAbstractState* TargetState, const QString& Name,
                                               QObject* ActivityObject, const char* TriggeredActivity)
{
    // addTransition makes this state the transition's parent, so the state owns it.
    auto* Transition = new CEventTransition(EventType, TargetState, Name);
    addTransition(Transition);
    if (ActivityObject && TriggeredActivity)
    {
        // The activity receives the triggering event through triggered(QEvent*).
        connect(Transition, SIGNAL(triggered(QEvent*)), ActivityObject, TriggeredActivity);
    }
    return Transition;
}

CEventTransition* CStateEx::addErrorEventTransition(QAbstractState* TargetState, const QString& Name,
                                                    QObject* ActivityObject, const char* TriggeredActivity)
{
    return addEventTransition(Event::Error, TargetState, Name, ActivityObject, TriggeredActivity);
}

CSignalTransitionEx* CStateEx::addSignalTransition(QObject* sender, const char* signal, QAbstractState* target,
                                                   QObject* ActivityObject, const char* Activity)
{
    if (!signal)
    {
        qWarning("QState::addTransition: signal cannot be null");
        return nullptr;
    }
    if (!target)
    {
        qWarning("QState::addTransition: cannot add transition to null state");
        return nullptr;
    }
    // The signal is checked only when a sender is given.
    if (sender)
    {
        // SIGNAL() text starts with the QSIGNAL_CODE digit. It is stripped for lookup, and the raw
        // and normalized forms are both tried, so "valueChanged( int )" also matches.
        const char* Signature = (*signal == '0' + QSIGNAL_CODE) ? signal + 1 : signal;
        const QMetaObject* Meta = sender->metaObject();
        if (Meta->indexOfSignal(Signature) < 0
            && Meta->indexOfSignal(QMetaObject::normalizedSignature(Signature).constData()) < 0)
        {
            qWarning("QState::addTransition: no such signal %s::%s", Meta->className(), Signature);
            return nullptr;
        }
    }
    auto* Transition = new CSignalTransitionEx(sender, signal);
    Transition->setTargetState(target);
    addTransition(Transition);
    if (ActivityObject && Activity)
    {
        // Unlike addEventTransition, this uses triggered() without the event.
        connect(Transition, SIGNAL(triggered()), ActivityObject, Activity);
    }
    return Transition;
}

CManualTransition* CStateEx::addManualTransition(QAbstractState* TargetState, const QString& Name)
{
    auto* Transition = new CManualTransition(Name);
    Transition->setTargetState(TargetState);
    addTransition(Transition);
    return Transition;
}

CConditionalTransition* CStateEx::addConditionalTransition(QAbstractState* TargetStateYes,
                                                           QAbstractState* TargetStateNo, const QString& Name)
{
    auto* Transition = new CConditionalTransition(TargetStateYes, TargetStateNo, Name);
    addTransition(Transition);
    return Transition;
}

CSignalTransitionEx* CStateEx::addFinishedTransitionV2(QAbstractState* TargetState, QObject* ActivityObject,
                                                       const char* Activity)
{
    // The leading "2" is the QSIGNAL_CODE prefix, which ties the transition to this state's own
    // finished().
    return addSignalTransition(this, "2finished()", TargetState, ActivityObject, Activity);
}

CSignalTransitionEx* CStateEx::addActivityFinishedTransition(QAbstractState* TargetState, QObject* ActivityObject,
                                                             const char* Activity)
{
    // activityFinished is emitted by leave(), so this fires when an activity calls leave().
    return addSignalTransition(this, "2activityFinished()", TargetState, ActivityObject, Activity);
}

QList<CSignalTransitionEx*> CStateEx::addFinishedTransitions(QAbstractState* TargetState, QObject* ActivityObject,
                                                             const char* Activity)
{
    // Both lead to the same target; whichever fires first leaves the state. The list holds the
    // finished transition first.
    return {addFinishedTransitionV2(TargetState, ActivityObject, Activity),
            addActivityFinishedTransition(TargetState, ActivityObject, Activity)};
}

void CStateEx::leave()
{
    // Lets an activity end the state without any child state finishing.
    emit activityFinished();
}

void CStateEx::postErrorEvent()
{
    // Without a machine nothing is posted.
    if (CStateMachine* Machine = machineEx())
    {
        Machine->postErrorEvent();
    }
}

void CStateEx::onEntry(QEvent* event)
{
    // The order is log, set the flag, emit entered, notify the machine, then the Qt base;
    // activities reacting to entered already see isActive() as true.
    logEntry();
    d->setActive(true);
    emit entered(event);
    if (CStateMachine* Machine = machineEx())
    {
        Machine->notifyStateEntry(this);
    }
    QState::onEntry(event);
}

void CStateEx::onExit(QEvent* event)
{
    logExit();
    // The flag is cleared before exited is emitted, so exit activities see the state as inactive.
    d->setActive(false);
    emit exited(event);
    if (CStateMachine* Machine = machineEx())
    {
        Machine->notifyStateExit(this);
    }
    QState::onExit(event);
}

// ---------------------------------------------------------------------------
// CHistoryStateEx

CHistoryStateEx::CHistoryStateEx(const QString& StateName, QState* parent)
    : QHistoryState(parent), CStateExInterface(this)
{
    setObjectName(StateName);
}

CHistoryStateEx::CHistoryStateEx(const QString& StateName, QHistoryState::HistoryType type, QState* parent)
    : QHistoryState(type, parent), CStateExInterface(this)
{
    setObjectName(StateName);
}

CHistoryStateEx::~CHistoryStateEx() = default;

CStateEx* CHistoryStateEx::parentStateEx() const
{
    // Null when the parent is not a CStateEx.
    return qobject_cast<CStateEx*>(parentState());
}

void CHistoryStateEx::onEntry(QEvent* event)
{
    // History states only log; they keep no active flag and do not notify the machine.
    logEntry();
    QHistoryState::onEntry(event);
}

void CHistoryStateEx::onExit(QEvent* event)
{
    logExit();
    QHistoryState::onExit(event);
}

// ---------------------------------------------------------------------------
// CFinalStateEx

CFinalStateEx::CFinalStateEx(const QString& StateName, QState* parent)
    : QFinalState(parent), CStateExInterface(this), d(new CStateExPrivate)
{
    setObjectName(StateName);
}

CFinalStateEx::~CFinalStateEx()
{
    delete d;
}

bool CFinalStateEx::isActive() const
{
    return d->isActive();
}

bool CFinalStateEx::setEntryActivity(QObject* Object, const char* Activity)
{
    if (!Object || !Activity)
    {
        return false;
    }
    // QFinalState's entered() has no event parameter, so the activity slot must take none.
    return static_cast<bool>(connect(this, SIGNAL(entered()), Object, Activity));
}

void CFinalStateEx::onEntry(QEvent* event)
{
    // Here the flag is set before logging, and final states do not notify the machine of entry or
    // exit.
    d->setActive(true);
    logEntry();
    QFinalState::onEntry(event);
}

void CFinalStateEx::onExit(QEvent* event)
{
    d->setActive(false);
    logExit();
    QFinalState::onExit(event);
}

} // namespace QtVorlix
