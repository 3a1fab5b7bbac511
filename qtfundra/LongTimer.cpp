/*
 * Runs a timer of any 64-bit length as a chain of single-shot inner periods. Each start fixes an
 * absolute expiration time, and checkLongTimeout restarts the inner CQtPreciseTimer with the time
 * left, capped at the int range, until that time is reached. On expiry it emits timeout and,
 * unless single-shot, moves the expiration forward one interval from the scheduled time. An
 * interval of 0 means the expiration time was given absolutely.
 */
#include <qtfundra/LongTimer.h>

#include <qtfundra/DateTimeSource.h>
#include <qtfundra/QtPreciseTimer.h>

#include <algorithm>

namespace QtVorlix {

namespace {
constexpr qint64 MaxInnerPeriodMs = 0x7FFFFFFF;

// Clamps to the int that QTimer::start takes; e.g. 3000000000 ms gives 2147483647, and the rest is
// covered when that period ends.
int cappedPeriod(qint64 msecs)
{
    return static_cast<int>(std::min(msecs, MaxInnerPeriodMs));
}
} // namespace

struct LongTimerData
{
    bool SingleShot = false;
    CQtPreciseTimer* Timer = nullptr;
    QDateTime ExpirationTime;
    qint64 IntervallMsecs = 0;
};

CLongTimer::CLongTimer(QObject* parent)
    : QObject(parent), d(new LongTimerData)
{
    d->Timer = new CQtPreciseTimer(this);
    d->Timer->setSingleShot(true);
    connect(d->Timer, SIGNAL(timeout()), this, SLOT(checkLongTimeout()));
}

CLongTimer::~CLongTimer()
{
    delete d;
}

void CLongTimer::setIntervalMsecs(qint64 msecs)
{
    d->IntervallMsecs = msecs;
}

void CLongTimer::setIntervalSecs(int sec)
{
    d->IntervallMsecs = static_cast<qint64>(sec) * 1000;
}

int CLongTimer::intervalSecs() const
{
    return static_cast<int>(d->IntervallMsecs / 1000);
}

void CLongTimer::setSingleShot(bool SingleShot)
{
    d->SingleShot = SingleShot;
}

bool CLongTimer::isSingleShot() const
{
    return d->SingleShot;
}

void CLongTimer::setExpirationTime(const QDateTime& ExpirationTime)
{
    d->SingleShot = true;
    // Interval 0 marks an absolute expiration, so start() keeps ExpirationTime instead of
    // recomputing it.
    d->IntervallMsecs = 0;
    d->ExpirationTime = ExpirationTime;
}

QDateTime CLongTimer::expirationTime() const
{
    // While running, or with an absolute time, the stored time is the answer; otherwise it is when
    // a start made now would expire.
    if (d->Timer->isActive() || d->IntervallMsecs == 0)
    {
        return d->ExpirationTime;
    }
    return DateTimeSource::currentDateTime().addMSecs(d->IntervallMsecs);
}

bool CLongTimer::isActive() const
{
    return d->Timer->isActive();
}

void CLongTimer::start(const QDateTime& ExpirationTime)
{
    setExpirationTime(ExpirationTime);
    // Checking at once makes a time already past emit timeout synchronously.
    checkLongTimeout();
}

void CLongTimer::start(int sec)
{
    startMsecs(static_cast<qint64>(sec) * 1000);
}

void CLongTimer::startMsecs(qint64 msecs)
{
    d->IntervallMsecs = msecs;
    start();
}

void CLongTimer::start()
{
    if (d->IntervallMsecs != 0)
    {
        d->ExpirationTime = DateTimeSource::currentDateTime().addMSecs(d->IntervallMsecs);
    }
    checkLongTimeout();
}

void CLongTimer::stop()
{
    d->Timer->stop();
}

void CLongTimer::checkLongTimeout()
{
    // A past or current expiration gives 0 or less and fires at once.
    const qint64 MsecsToExpiration = DateTimeSource::currentDateTime().msecsTo(d->ExpirationTime);
    if (MsecsToExpiration > 0)
    {
        d->Timer->start(cappedPeriod(MsecsToExpiration));
        return;
    }

    emit timeout();
    if (d->SingleShot)
    {
        // A start at an expired time may find an earlier period still running.
        d->Timer->stop();
        return;
    }

    // The next period counts from the scheduled expiration, not from now.
    const QDateTime OldExpirationTime = d->ExpirationTime;
    d->ExpirationTime = OldExpirationTime.addMSecs(d->IntervallMsecs);
    // Starts a full interval, capped; a longer interval continues through the next check, which
    // measures from now.
    d->Timer->start(cappedPeriod(OldExpirationTime.msecsTo(d->ExpirationTime)));
}

} // namespace QtVorlix
