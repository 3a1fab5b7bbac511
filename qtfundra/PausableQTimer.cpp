/*
 * Wraps a single-shot precise QTimer and keeps beside it the time left and a paused flag, so a
 * period can stop and later continue. start loads the full interval, pause saves the timer's
 * remaining time and stops it, resume restarts it with that saved time, and stop sets it to -1,
 * meaning nothing is stored. The queries read the saved time while paused and the live timer
 * otherwise.
 */
#include <qtfundra/PausableQTimer.h>

#include <QTimer>

namespace QtVorlix {

struct PausableQTimerPrivate
{
    explicit PausableQTimerPrivate(CPausableQTimer* q)
        : _this(q), Timer(q)
    {
    }

    CPausableQTimer* _this;
    QTimer Timer;
    // -1 when never started or stopped; otherwise the time stored at start or pause.
    int RemainingTime = -1;
    int Interval = 0;
    bool Paused = false;
};

CPausableQTimer::CPausableQTimer(QObject* parent)
    : QObject(parent), d(new PausableQTimerPrivate(this))
{
    d->Timer.setSingleShot(true);
    d->Timer.setTimerType(Qt::PreciseTimer);
    // Forwards the inner timer's timeout as this object's own signal.
    connect(&d->Timer, SIGNAL(timeout()), this, SIGNAL(timeout()));
}

CPausableQTimer::~CPausableQTimer()
{
    delete d;
}

void CPausableQTimer::setInterval(int msec)
{
    d->Interval = msec;
}

int CPausableQTimer::interval() const
{
    return d->Interval;
}

void CPausableQTimer::start(eStartMode Mode)
{
    if (Mode == StartTryResume && isPaused())
    {
        resume();
        return;
    }
    d->Timer.stop();
    d->Paused = false;
    d->RemainingTime = d->Interval;
    d->Timer.start(d->Interval);
}

void CPausableQTimer::start(int msec)
{
    d->Timer.stop();
    d->Interval = msec;
    start(StartForceRestart);
}

void CPausableQTimer::pause()
{
    if (!d->Timer.isActive())
    {
        return;
    }
    d->Paused = true;
    // Read before stop(), after which the timer reports no remaining time.
    d->RemainingTime = d->Timer.remainingTime();
    d->Timer.stop();
}

void CPausableQTimer::resume()
{
    // Nothing stored (never started or stopped): there is nothing to resume.
    if (d->Timer.isActive() || d->RemainingTime < 0)
    {
        return;
    }
    d->Paused = false;
    d->Timer.start(d->RemainingTime);
}

void CPausableQTimer::stop()
{
    d->Paused = false;
    d->RemainingTime = -1;
    d->Timer.stop();
}

int CPausableQTimer::remainingTime() const
{
    if (d->Paused || d->RemainingTime == -1)
    {
        return d->RemainingTime;
    }
    const int Remaining = d->Timer.remainingTime();
    // An expired period gives 0 rather than the inactive timer's -1.
    return Remaining < 0 ? 0 : Remaining;
}

int CPausableQTimer::elapsed() const
{
    const int Remaining = remainingTime();
    // E.g. interval 1000 with 300 left gives 700; -1 when nothing is stored.
    return Remaining < 0 ? -1 : d->Interval - Remaining;
}

bool CPausableQTimer::isExpired() const
{
    if (d->RemainingTime < 0)
    {
        return false;
    }
    return remainingTime() <= 0;
}

bool CPausableQTimer::isActive() const
{
    if (d->Paused)
    {
        return true;
    }
    if (d->RemainingTime < 0 || isExpired())
    {
        return false;
    }
    return d->Timer.remainingTime() > 0;
}

bool CPausableQTimer::isPaused() const
{
    return d->Paused && !d->Timer.isActive();
}

} // namespace QtVorlix
