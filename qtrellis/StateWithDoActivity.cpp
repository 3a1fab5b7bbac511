/*
 * A state whose repeating timer runs while the state is active and forwards each timeout as
 * doActivity(). Entry starts the timer when the enabled flag is set, and exit stops it. The
 * machine's stop() reaches stop(), which blocks signals and stops the timer in the timer's own
 * thread; the next entry unblocks them again.
 */
#include <qtrellis/StateWithDoActivity.h>

#include <qtfundra/QtPreciseTimer.h>
#include <qtrellis/StateMachine.h>

#include <QThread>

#include <log4cplus/loggingmacros.h>

namespace QtVorlix {

struct CStateWithDoActivityPrivate
{
    // A child of the state, created in init.
    CQtPreciseTimer* Timer = nullptr;
    // Kept across entries: enableDoActivity writes it, onEntry reads it.
    bool Enabled = true;
};

CStateWithDoActivity::CStateWithDoActivity(const QString& StateName, QState* Parent, int PeriodInMS)
    : CStateEx(StateName, Parent), d(new CStateWithDoActivityPrivate)
{
    init(PeriodInMS);
}

CStateWithDoActivity::CStateWithDoActivity(const QString& StateName, QState::ChildMode childMode, QState* Parent,
                                           int PeriodInMS)
    : CStateEx(StateName, childMode, Parent), d(new CStateWithDoActivityPrivate)
{
    init(PeriodInMS);
}

void CStateWithDoActivity::init(int PeriodInMS)
{
    // The process-wide logger is used because no machine has been looked up yet at this point.
    LOG4CPLUS_TRACE(log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("StateMachineLogger")),
                    "Create " << objectName().toUtf8().constData());
    d->Timer = new CQtPreciseTimer(this);
    d->Timer->setInterval(PeriodInMS);
    d->Timer->setSingleShot(false);
    d->Enabled = true;
    // UniqueConnection keeps a single forwarding connection, so each tick emits doActivity once.
    connect(d->Timer, SIGNAL(timeout()), this, SIGNAL(doActivity()), Qt::UniqueConnection);

    QState* Parent = parentState();
    if (!Parent)
    {
        // A state without a parent registers nowhere and warns nothing; addState on a machine can
        // register it later.
        return;
    }
    CStateMachine* Machine = qobject_cast<CStateMachine*>(Parent);
    if (!Machine)
    {
        // For a nested state the parent's machine is used, so a state below a non-machine parent
        // still registers.
        Machine = qobject_cast<CStateMachine*>(Parent->machine());
    }
    if (Machine)
    {
        Machine->addDoActivity(this);
    }
    else
    {
        qWarning("Added QStateWithDoActivity to QStateMachine - use QStateMachineWithDoActivities instead.");
    }
}

CStateWithDoActivity::~CStateWithDoActivity()
{
    d->Timer->setObjectName(objectName());
    // A timer living in the current thread is destroyed along with its parent, this state.
    if (d->Timer->thread() != QThread::currentThread())
    {
        // A timer may only be deleted in its own thread.
        d->Timer->setParent(nullptr);
        d->Timer->deleteLater();
    }
    delete d;
}

bool CStateWithDoActivity::setDoActivity(QObject* Object, const char* Activity)
{
    if (!Object || !Activity)
    {
        return false;
    }
    return static_cast<bool>(connect(this, SIGNAL(doActivity()), Object, Activity));
}

void CStateWithDoActivity::enableDoActivity(bool Enable)
{
    d->Enabled = Enable;
    // While inactive only the flag changes; it takes effect at the next entry.
    if (!isActive())
    {
        return;
    }
    if (Enable)
    {
        d->Timer->start();
    }
    else
    {
        d->Timer->stop();
    }
}

int CStateWithDoActivity::intervalMsecs() const
{
    return d->Timer->interval();
}

void CStateWithDoActivity::stop()
{
    LOG4CPLUS_TRACE(stateMachineLogger(), objectName().toUtf8().constData() << "->stop()");
    // Blocking both objects stops doActivity at once, even before a queued stopTimer has run.
    blockSignals(true);
    d->Timer->blockSignals(true);
    if (QThread::currentThread() == d->Timer->thread())
    {
        stopTimer();
    }
    else
    {
        // Invoked by name, so stopTimer has to stay a slot.
        QMetaObject::invokeMethod(this, "stopTimer", Qt::QueuedConnection);
    }
}

void CStateWithDoActivity::stopTimer()
{
    LOG4CPLUS_TRACE(stateMachineLogger(), objectName().toUtf8().constData() << "->stopTimer()");
    d->Timer->stop();
}

void CStateWithDoActivity::onEntry(QEvent* event)
{
    CStateEx::onEntry(event);
    // Undoes the blocking left by an earlier stop(), so a stopped state works again when
    // re-entered.
    blockSignals(false);
    d->Timer->blockSignals(false);
    if (d->Enabled)
    {
        d->Timer->start();
    }
}

void CStateWithDoActivity::onExit(QEvent* event)
{
    // Stopped first, so no doActivity is emitted once the exit has begun.
    d->Timer->stop();
    CStateEx::onExit(event);
}

} // namespace QtVorlix
