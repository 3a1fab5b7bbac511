/*
 * Extends QStateMachine with one logger shared by its states and transitions, a registry of
 * do-activity states and a single error path. Do-activity states register through addDoActivity,
 * either from their own construction or through addState, and stop() halts the machine and then
 * every registered state's timer. Error signals, handleException and direct calls all end in
 * postErrorEvent, which posts Event::Error only while the machine runs. Entry, exit and info
 * notifications from states come back out as this machine's signals.
 */
#include <qtrellis/StateMachine.h>

#include <qtrellis/Events.h>
#include <qtrellis/StateEx.h>
#include <qtrellis/StateWithDoActivity.h>

#include <QMutex>
#include <QPointer>
#include <QVector>

#include <log4cplus/loggingmacros.h>

namespace QtVorlix {

struct CStateMachinePrivate
{
    // Registered do-activity states in registration order; they belong to
    // their parents, so a state deleted before stop() is skipped.
    QMutex DoActivitiesLock;
    QVector<QPointer<CStateWithDoActivity>> DoActivities;
    // Until setLogger is called, the machine logs to the same process-wide logger that states and
    // transitions fall back to.
    log4cplus::Logger StateMachineLogger = log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("StateMachineLogger"));
};

CStateMachine::CStateMachine(QObject* parent)
    : QStateMachine(parent), d(new CStateMachinePrivate)
{
    // stateEntered/stateExited may be connected across threads.
    qRegisterMetaType<QtVorlix::CStateEx*>("QtVorlix::CStateEx*");
}

CStateMachine::~CStateMachine()
{
    delete d;
    d = nullptr;
}

void CStateMachine::setLogger(const QString& LoggerName)
{
    // The name goes through UTF-8; log4cplus hands out the same logger for the same name, so
    // several machines given one name share it.
    d->StateMachineLogger = log4cplus::Logger::getInstance(LoggerName.toUtf8().toStdString());
}

void CStateMachine::setLogger(const log4cplus::Logger& Logger)
{
    d->StateMachineLogger = Logger;
}

log4cplus::Logger& CStateMachine::logger()
{
    return d->StateMachineLogger;
}

void CStateMachine::addState(QAbstractState* state)
{
    QStateMachine::addState(state);
    if (auto* DoActivity = qobject_cast<CStateWithDoActivity*>(state))
    {
        addDoActivity(DoActivity);
    }
}

void CStateMachine::addDoActivity(CStateWithDoActivity* DoActivity)
{
    // A null state is ignored without logging.
    if (!DoActivity)
    {
        return;
    }
    LOG4CPLUS_TRACE(d->StateMachineLogger, "Add DoActivity " << DoActivity->objectName().toStdString());
    QMutexLocker Locker(&d->DoActivitiesLock);
    // There is no duplicate check: a state registered twice is stored twice, and its stop() then
    // runs twice.
    d->DoActivities.append(DoActivity);
}

bool CStateMachine::isStateActive(QAbstractState* state) const
{
    // False for null; otherwise true only while the state is in the current configuration, which
    // also holds the active ancestors of an active child.
    return state && configuration().contains(state);
}

bool CStateMachine::connectErrorSignal(QObject* Object, const char* Signal)
{
    if (!Object || !Signal)
    {
        return false;
    }
    // The connection handle converts to true only when the connection was made, so a signal that
    // Object does not have gives false.
    return static_cast<bool>(connect(Object, Signal, this, SLOT(postErrorEvent())));
}

bool CStateMachine::disconnectErrorSignal(QObject* Object, const char* Signal)
{
    if (!Object || !Signal)
    {
        return false;
    }
    return disconnect(Object, Signal, this, SLOT(postErrorEvent()));
}

CStateMachine* CStateMachine::machineEx(QAbstractState* State)
{
    if (!State)
    {
        return nullptr;
    }
    // A QStateMachine is itself a QState, so a machine passed here is returned as itself.
    if (auto* Machine = qobject_cast<CStateMachine*>(State))
    {
        return Machine;
    }
    return qobject_cast<CStateMachine*>(State->machine());
}

void CStateMachine::handleException(QObject*, const QString&)
{
    // Source and message are not used; every reported exception ends in the same error event.
    postErrorEvent();
}

void CStateMachine::notifyStateEntry(CStateEx* State)
{
    emit stateEntered(State);
}

void CStateMachine::notifyStateExit(CStateEx* State)
{
    emit stateExited(State);
}

void CStateMachine::stop()
{
    LOG4CPLUS_TRACE(d->StateMachineLogger, "Stopping all DoActivities");
    QStateMachine::stop();
    // Every registered timer is stopped, not only those of active states.
    stopAllDoActivities();
}

void CStateMachine::stopAllDoActivities()
{
    QVector<QPointer<CStateWithDoActivity>> DoActivities;
    {
        QMutexLocker Locker(&d->DoActivitiesLock);
        // Only the copy is made under the lock; the states' stop() calls run without holding it.
        DoActivities = d->DoActivities;
    }
    for (const QPointer<CStateWithDoActivity>& DoActivity : DoActivities)
    {
        // A QPointer reads null once its state has been deleted, so deleted states are skipped.
        if (DoActivity)
        {
            DoActivity->stop();
        }
    }
}

void CStateMachine::emitStateInfo(const QString& StateInfo)
{
    emit stateChangedInfo(StateInfo);
}

void CStateMachine::postErrorEvent()
{
    // A machine that does not run refuses (and would leak) posted events.
    if (isRunning())
    {
        postEvent(new QEvent(static_cast<QEvent::Type>(Event::Error)), NormalPriority);
    }
    else
    {
        qWarning("QStateMachine::postEvent: cannot post event when the state machine is not running");
    }
    // errorEventPosted is emitted whether or not the event could be posted.
    emit errorEventPosted();
}

} // namespace QtVorlix
