/*
 * A state that leaves itself when its pausable timer expires: the timeout calls leave(). Entry
 * starts the timer, and exit either stops or pauses it as ExitAction chooses.
 */
#include <qtrellis/TimerState.h>

#include <qtfundra/PausableQTimer.h>

namespace QtVorlix {

struct TimerStatePrivate
{
    CPausableQTimer* Timer = nullptr;
    // TimerStop until setExitTimerAction changes it.
    CTimerState::eStateExitTimerAction ExitAction = CTimerState::TimerStop;
};

CTimerState::CTimerState(const QString& StateName, QState* Parent, const char* EntryActivity)
    : CStateEx(StateName, Parent, EntryActivity), d(new TimerStatePrivate)
{
    d->Timer = new CPausableQTimer(this);
    connect(d->Timer, SIGNAL(timeout()), this, SLOT(leave()));
}

CTimerState::~CTimerState()
{
    delete d;
}

void CTimerState::setInterval(int msec)
{
    d->Timer->setInterval(msec);
}

int CTimerState::interval() const
{
    return d->Timer->interval();
}

const CPausableQTimer* CTimerState::timer() const
{
    return d->Timer;
}

void CTimerState::setExitTimerAction(eStateExitTimerAction Action)
{
    d->ExitAction = Action;
}

void CTimerState::resetTimer()
{
    d->Timer->stop();
}

void CTimerState::onEntry(QEvent* event)
{
    // With TimerPause the timer tries to resume a paused remainder; otherwise it restarts with the
    // full interval. It starts before the base entry, so whatever that entry triggers sees a
    // running timer.
    d->Timer->start(d->ExitAction == TimerPause ? CPausableQTimer::StartTryResume
                                                : CPausableQTimer::StartForceRestart);
    CStateEx::onEntry(event);
}

void CTimerState::onExit(QEvent* event)
{
    if (d->ExitAction == TimerPause)
    {
        d->Timer->pause();
    }
    else
    {
        d->Timer->stop();
    }
    CStateEx::onExit(event);
}

} // namespace QtVorlix
