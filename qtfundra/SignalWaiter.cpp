/*
 * Waits for a signal by spinning the event loop: the constructor connects the sender's signal to
 * signalCaught, and wait runs processEvents until signalCaught sets ready or the timer or
 * cancelWait sets timeout. The waiting flag makes both slots ignore calls outside a wait, and the
 * timer is killed wherever a wait ends so it cannot fire into a later one.
 */
#include <qtfundra/SignalWaiter.h>

#include <QCoreApplication>
#include <QTimerEvent>

namespace QtVorlix {

struct SignalWaiterPrivate
{
    bool ready = false;
    bool timeout = false;
    bool emitted = false;
    bool waiting = false;
    int timerID = 0;
    // Back-pointer to the owning waiter.
    CSignalWaiter* d = nullptr;
};

CSignalWaiter::CSignalWaiter(const QObject* sender, const char* signal)
    : QObject(nullptr), d(new SignalWaiterPrivate)
{
    d->d = this;
    if (sender && signal)
    {
        connect(sender, signal, this, SLOT(signalCaught()));
    }
}

CSignalWaiter::~CSignalWaiter()
{
    if (d->timerID != 0)
    {
        killTimer(d->timerID);
    }
    delete d;
}

bool CSignalWaiter::wait(int msec, QEventLoop::ProcessEventsFlags flags)
{
    d->ready = false;
    d->emitted = false;
    d->timeout = false;
    // 0 and values below -1 return false at once; -1 waits with no timer.
    if (msec < -1 || msec == 0)
    {
        return false;
    }
    d->timerID = (msec == -1) ? 0 : startTimer(msec);
    d->waiting = true;
    while (!d->ready && !d->timeout)
    {
        // WaitForMoreEvents blocks while the queue is empty instead of busy looping.
        QCoreApplication::processEvents(flags | QEventLoop::WaitForMoreEvents);
    }
    if (d->timerID != 0)
    {
        killTimer(d->timerID);
    }
    // Kept after the wait so hasCapturedSignal reports the last outcome.
    d->emitted = d->ready;
    d->timerID = 0;
    d->waiting = false;
    return d->emitted;
}

bool CSignalWaiter::wait(const QObject* sender, const char* signal, int msec,
                         QEventLoop::ProcessEventsFlags flags)
{
    // A temporary waiter; its connection lasts only for this call.
    CSignalWaiter Waiter(sender, signal);
    return Waiter.wait(msec, flags);
}

bool CSignalWaiter::hasCapturedSignal() const
{
    return d->emitted;
}

void CSignalWaiter::signalCaught()
{
    // A signal emitted before wait starts is ignored and not remembered.
    if (!d->waiting)
    {
        return;
    }
    d->ready = true;
    if (d->timerID != 0)
    {
        killTimer(d->timerID);
    }
    d->timerID = 0;
    d->waiting = false;
}

void CSignalWaiter::cancelWait()
{
    if (!d->waiting)
    {
        return;
    }
    d->timeout = true;
    if (d->timerID != 0)
    {
        killTimer(d->timerID);
    }
    d->timerID = 0;
    d->waiting = false;
}

void CSignalWaiter::timerEvent(QTimerEvent* event)
{
    // Only this waiter's own timer ends the wait.
    if (event->timerId() == d->timerID)
    {
        cancelWait();
    }
}

} // namespace QtVorlix
