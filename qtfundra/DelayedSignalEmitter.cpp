/*
 * Throttles signalEmitted(). A request emits at once when more than the inhibit time has passed
 * since the last emission; otherwise it arms a single-shot timer for the rest of the window, and
 * the timeout forces the emission. The private struct holds the shared state: an elapsed timer
 * under a mutex, plus atomics for the inhibit time, the enabled flag and whether a timer is armed.
 * The timer is only started or stopped in the emitter's own thread, so requests from other threads
 * are queued to it.
 */
#include <qtfundra/DelayedSignalEmitter.h>

#include <qtfundra/QtPreciseTimer.h>

#include <QElapsedTimer>
#include <QMutex>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <memory>

namespace QtVorlix {

struct DelayedSignalEmitterPrivate
{
    CDelayedSignalEmitter* _this = nullptr;
    CQtPreciseTimer* Timer = nullptr;
    // Guarded by Lock: emitSignal() may run in any thread.
    std::unique_ptr<QElapsedTimer> ElapsedSignalTimer;
    std::atomic<qint64> InhibitTimeMs{0};
    std::atomic<bool> Enabled{true};
    // A delayed emission is armed (mirrors the inner timer for other threads).
    std::atomic<bool> Pending{false};
    mutable QMutex Lock;
};

CDelayedSignalEmitter::CDelayedSignalEmitter(QObject* parent, int InhibitTimeMs)
    : QObject(parent), d(new DelayedSignalEmitterPrivate)
{
    init(InhibitTimeMs);
}

// Parented to Sender, so the emitter lives as long as Sender does; each connection is made only
// when both its object and its signature are given.
CDelayedSignalEmitter::CDelayedSignalEmitter(QObject* Sender, const char* Signal, int InhibitTimeMs,
                                             const char* ForceSignal, QObject* ActivityObject,
                                             const char* Activity)
    : QObject(Sender), d(new DelayedSignalEmitterPrivate)
{
    init(InhibitTimeMs);
    if (Sender && Signal)
    {
        connect(Sender, Signal, this, SLOT(emitSignal()));
    }
    if (Sender && ForceSignal)
    {
        connect(Sender, ForceSignal, this, SLOT(forceSignal()));
    }
    if (ActivityObject && Activity)
    {
        connect(this, SIGNAL(signalEmitted()), ActivityObject, Activity, Qt::QueuedConnection);
    }
}

CDelayedSignalEmitter::~CDelayedSignalEmitter()
{
    delete d;
}

void CDelayedSignalEmitter::init(int InhibitTimeMs)
{
    d->_this = this;
    d->InhibitTimeMs = InhibitTimeMs;
    d->Timer = new CQtPreciseTimer(this);
    d->Timer->setSingleShot(true);
    // The timeout goes through forceSignal, which clears Pending and restarts the window.
    connect(d->Timer, SIGNAL(timeout()), this, SLOT(forceSignal()));
    d->ElapsedSignalTimer = std::make_unique<QElapsedTimer>();
    d->ElapsedSignalTimer->start();
}

bool CDelayedSignalEmitter::isEnabled() const
{
    return d->Enabled;
}

void CDelayedSignalEmitter::setInhibitTimeMsec(int Msecs)
{
    d->InhibitTimeMs = Msecs;
}

int CDelayedSignalEmitter::inhibitTimeMsec() const
{
    return static_cast<int>(d->InhibitTimeMs.load());
}

bool CDelayedSignalEmitter::isInhibitTimeExpired() const
{
    QMutexLocker Locker(&d->Lock);
    return d->ElapsedSignalTimer->elapsed() > d->InhibitTimeMs;
}

void CDelayedSignalEmitter::emitIfEnabled()
{
    // Checked at emission time, so disabling also mutes forced and timer-driven emissions.
    if (d->Enabled)
    {
        emit signalEmitted();
    }
}

void CDelayedSignalEmitter::stopPending()
{
    // Cleared first so that requests are accepted again even while the stop itself is still queued
    // to the emitter's thread.
    d->Pending = false;
    if (QThread::currentThread() == thread())
    {
        d->Timer->stop();
    }
    else
    {
        QMetaObject::invokeMethod(d->Timer, "stop", Qt::QueuedConnection);
    }
}

// Emits at once when the inhibit time has passed, otherwise arms the timer
// for the rest of the window. Runs in the emitter's thread.
void CDelayedSignalEmitter::armOrEmit()
{
    QMutexLocker Locker(&d->Lock);
    const qint64 ElapsedMs = d->ElapsedSignalTimer->nsecsElapsed() / 1000000;
    // With an inhibit time of 100 ms, a request 30 ms after the last emission arms the timer for
    // 70 ms, while one at 150 ms emits now and restarts the window; the test is strict, so at
    // exactly 100 ms a 0 ms timer is armed.
    if (ElapsedMs > d->InhibitTimeMs)
    {
        d->ElapsedSignalTimer->restart();
        Locker.unlock();
        emitIfEnabled();
        return;
    }
    Locker.unlock();
    // Set before the start so that further emitSignal() calls are dropped until the armed emission
    // happens.
    d->Pending = true;
    d->Timer->start(static_cast<int>(d->InhibitTimeMs - ElapsedMs));
}

void CDelayedSignalEmitter::emitSignal()
{
    // While an emission is armed, further requests fold into it.
    if (d->Pending)
    {
        return;
    }
    if (QThread::currentThread() == thread())
    {
        armOrEmit();
        return;
    }
    QMutexLocker Locker(&d->Lock);
    // Same window test as armOrEmit; when it passes, the signal is emitted from the calling
    // thread.
    if (d->ElapsedSignalTimer->nsecsElapsed() / 1000000 > d->InhibitTimeMs)
    {
        d->ElapsedSignalTimer->restart();
        Locker.unlock();
        emitIfEnabled();
        return;
    }
    Locker.unlock();
    // The inner timer may only be started in the emitter's own thread.
    QMetaObject::invokeMethod(this, "startTimer", Qt::QueuedConnection);
}

void CDelayedSignalEmitter::startTimer()
{
    // Re-tests the window in the emitter's thread, since time has passed since the queued request.
    armOrEmit();
}

void CDelayedSignalEmitter::emitDelayedSignal()
{
    if (QThread::currentThread() != thread())
    {
        QMetaObject::invokeMethod(this, "emitDelayedSignal", Qt::QueuedConnection);
        return;
    }
    d->Pending = true;
    // Always waits the full inhibit time from now, ignoring the elapsed window; a negative inhibit
    // time is clamped to 0.
    d->Timer->start(static_cast<int>(std::max<qint64>(0, d->InhibitTimeMs.load())));
}

void CDelayedSignalEmitter::forceSignal()
{
    stopPending();
    {
        QMutexLocker Locker(&d->Lock);
        // Forced emissions also start a new window, even when disabled, so later requests are
        // throttled from this point.
        d->ElapsedSignalTimer->restart();
    }
    emitIfEnabled();
}

void CDelayedSignalEmitter::enable(bool Enable)
{
    d->Enabled = Enable;
    if (!Enable)
    {
        // Disabling drops an armed emission; enabling again does not re-arm it.
        stopPending();
    }
}

void CDelayedSignalEmitter::restartInhibtTime()
{
    // A fresh window means the next request inside the inhibit time is delayed rather than
    // emitted.
    stopPending();
    QMutexLocker Locker(&d->Lock);
    d->ElapsedSignalTimer->restart();
}

} // namespace QtVorlix
