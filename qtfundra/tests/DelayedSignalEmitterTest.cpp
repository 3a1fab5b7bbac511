/*
 * Checks CDelayedSignalEmitter's timing with real waits. An inhibit window starts at construction.
 * After that, emitSignal emits at once when the window has passed and otherwise sets up one
 * deferred emission. emitDelayedSignal restarts its wait on each call, and disabling drops
 * whatever is pending. Waits have generous upper limits, and lower bounds sit 20 ms short of the
 * window so that timer jitter does not fail them. A message handler collects Qt warnings to show
 * that requests from another thread cause none.
 */
#include "TestObjects.h"

#include <qtfundra/DelayedSignalEmitter.h>

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using QtVorlix::CDelayedSignalEmitter;
using QtVorlixTest::CEmitter;
using QtVorlixTest::CReceiver;

namespace {

constexpr int InhibitMs = 200;

// Lets the first inhibit window (which runs from construction) pass.
void waitForQuietPeriod()
{
    // The 30 ms margin makes sure the window that started at construction is over before the first
    // request.
    QTest::qWait(InhibitMs + 30);
}

// The handler can run in any thread that logs, so the list is guarded by its own mutex.
std::mutex s_WarningsLock;
QStringList s_Warnings;

// Only warnings are kept; debug and info output is ignored.
void recordWarnings(QtMsgType Type, const QMessageLogContext&, const QString& Message)
{
    if (Type == QtWarningMsg)
    {
        std::lock_guard<std::mutex> Lock(s_WarningsLock);
        s_Warnings.append(Message);
    }
}

} // namespace

TEST(DelayedSignalEmitter, ThrottlesRequestsToOneEmissionPerWindow)
{
    CDelayedSignalEmitter Emitter(nullptr, InhibitMs);
    QSignalSpy Spy(&Emitter, &CDelayedSignalEmitter::signalEmitted);
    waitForQuietPeriod();

    Emitter.emitSignal();
    // The first request after the quiet period emits synchronously, before emitSignal returns.
    EXPECT_EQ(1, Spy.count());
    QElapsedTimer Clock;
    Clock.start();
    for (int i = 0; i < 10; ++i)
    {
        Emitter.emitSignal();
    }
    // The ten requests inside the window merge into the one deferred emission, so the count stays
    // 1.
    EXPECT_EQ(1, Spy.count());
    ASSERT_TRUE(Spy.wait(30000));
    // The deferred emission comes no earlier than about one window after the immediate one.
    EXPECT_GE(Clock.elapsed(), InhibitMs - 20);
    QTest::qWait(InhibitMs + 50);
    // Waiting another window shows that only one deferred emission was set up for the ten
    // requests.
    EXPECT_EQ(2, Spy.count());
}

TEST(DelayedSignalEmitter, DelayedRequestsEmitOnlyAfterTheLastOne)
{
    CDelayedSignalEmitter Emitter(nullptr, InhibitMs);
    QSignalSpy Spy(&Emitter, &CDelayedSignalEmitter::signalEmitted);
    QElapsedTimer SinceLastCall;
    // Without an event loop between the requests, a request that did not
    // restart the wait would emit at once after the last one.
    for (int i = 0; i < 5; ++i)
    {
        Emitter.emitDelayedSignal();
        SinceLastCall.start();
        // sleep_for blocks the event loop, so no timer can fire here. The five sleeps add up to
        // 250 ms, more than the 200 ms window, so a wait that did not restart would already be
        // due.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(0, Spy.count());
    }
    ASSERT_TRUE(Spy.wait(30000));
    // Elapsed time is measured from the last request, which shows that the wait restarts on each
    // call.
    EXPECT_GE(SinceLastCall.elapsed(), InhibitMs - 20);
    EXPECT_EQ(1, Spy.count());
}

TEST(DelayedSignalEmitter, RestartOfTheInhibitTimeCancelsAPendingEmission)
{
    CDelayedSignalEmitter Emitter(nullptr, InhibitMs);
    QSignalSpy Spy(&Emitter, &CDelayedSignalEmitter::signalEmitted);
    waitForQuietPeriod();
    Emitter.emitSignal();
    Emitter.emitSignal();
    Emitter.restartInhibtTime();
    QTest::qWait(InhibitMs + 50);
    // Restarting the window drops the emission that the second request had set up.
    EXPECT_EQ(1, Spy.count());

    // The next request waits a full window from the restart.
    Emitter.restartInhibtTime();
    QElapsedTimer Clock;
    Clock.start();
    Emitter.emitSignal();
    // A request right after a restart is deferred and not emitted at once.
    EXPECT_EQ(1, Spy.count());
    ASSERT_TRUE(Spy.wait(30000));
    EXPECT_GE(Clock.elapsed(), InhibitMs - 20);
}

TEST(DelayedSignalEmitter, DisabledEmitterDropsPendingEmissionsAndEmitsNothing)
{
    CDelayedSignalEmitter Emitter(nullptr, InhibitMs);
    QSignalSpy Spy(&Emitter, &CDelayedSignalEmitter::signalEmitted);
    waitForQuietPeriod();
    Emitter.emitSignal();
    Emitter.emitSignal();
    Emitter.enable(false);
    EXPECT_FALSE(Emitter.isEnabled());
    // While disabled, neither the forced nor the normal request emits, and the pending one from
    // before is gone.
    Emitter.forceSignal();
    Emitter.emitSignal();
    QTest::qWait(InhibitMs + 50);
    EXPECT_EQ(1, Spy.count());

    // The forced emission restarted the window although nothing was emitted.
    Emitter.enable(true);
    Emitter.forceSignal();
    EXPECT_EQ(2, Spy.count());
    // The forced emission is immediate and starts a new window.
    EXPECT_FALSE(Emitter.isInhibitTimeExpired());
}

TEST(DelayedSignalEmitter, RequestsFromAnotherThreadArmTheTimerInTheEmittersThread)
{
    CDelayedSignalEmitter Emitter(nullptr, InhibitMs);
    std::mutex ThreadsLock;
    std::vector<QThread*> EmittingThreads;
    // A direct connection runs the lambda in whichever thread emits, so each entry records that
    // thread.
    QObject::connect(&Emitter, &CDelayedSignalEmitter::signalEmitted, &Emitter,
                     [&] {
                         std::lock_guard<std::mutex> Lock(ThreadsLock);
                         EmittingThreads.push_back(QThread::currentThread());
                     },
                     Qt::DirectConnection);
    waitForQuietPeriod();
    // The list is cleared before the handler is installed, and Previous is kept so the handler can
    // be restored afterwards.
    s_Warnings.clear();
    const QtMessageHandler Previous = qInstallMessageHandler(recordWarnings);

    QThread* WorkerThread = nullptr;
    // Calling QThread::currentThread in a std::thread returns a QThread object that Qt creates for
    // that thread, so it can be compared with the recorded threads.
    std::thread Worker([&] {
        WorkerThread = QThread::currentThread();
        Emitter.emitSignal();
        // The first request emits in the worker thread. The second falls inside the window and
        // must be deferred to the emitter's own thread.
        Emitter.emitSignal();
    });
    Worker.join();
    const auto emissions = [&] {
        std::lock_guard<std::mutex> Lock(ThreadsLock);
        return EmittingThreads.size();
    };
    const size_t AfterWorker = emissions();
    // The timer fires once the event loop has run the queued start and the
    // window has passed; a loaded machine runs the loop late.
    const bool Emitted = QTest::qWaitFor([&] { return emissions() >= 2; }, 30000);
    // The handler is restored before the ASSERTs, because a failing ASSERT returns from the test
    // at once.
    qInstallMessageHandler(Previous);
    ASSERT_EQ(1u, AfterWorker);
    ASSERT_TRUE(Emitted) << "the delayed request was never emitted";

    std::lock_guard<std::mutex> Lock(ThreadsLock);
    EXPECT_EQ(WorkerThread, EmittingThreads[0]);
    ASSERT_EQ(2u, EmittingThreads.size());
    // The deferred emission runs in the main thread, which the emitter belongs to.
    EXPECT_EQ(QThread::currentThread(), EmittingThreads[1]);
    std::lock_guard<std::mutex> WarningsLock(s_WarningsLock);
    // Touching the emitter's timer from the worker thread would make Qt log a warning, so an empty
    // list shows it was not touched there.
    EXPECT_TRUE(s_Warnings.isEmpty()) << s_Warnings.join(QLatin1Char('\n')).toStdString();
}

TEST(DelayedSignalEmitter, SenderSignalsDriveTheEmitterAndTheActivityRunsQueued)
{
    CEmitter Sender;
    CReceiver Receiver;
    auto* Emitter = new CDelayedSignalEmitter(&Sender, SIGNAL(fired()), InhibitMs, SIGNAL(forced()), &Receiver,
                                              SLOT(onFired()));
    // The sender becomes the parent, so Qt's parent-child deletion destroys the heap-allocated
    // emitter together with Sender.
    EXPECT_EQ(&Sender, Emitter->parent());
    QSignalSpy Spy(Emitter, &CDelayedSignalEmitter::signalEmitted);

    Sender.force();
    EXPECT_EQ(1, Spy.count());
    EXPECT_EQ(0, Receiver.FiredCount);
    QTest::qWait(10);
    // The forced() signal emits at once, but the receiver's slot is queued, so it runs only after
    // the event loop has turned in qWait.
    EXPECT_EQ(1, Receiver.FiredCount);

    Sender.fire();
    EXPECT_EQ(1, Spy.count());
    // fire() inside the window set up a deferred emission, which arrives later.
    ASSERT_TRUE(Spy.wait(30000));
}
