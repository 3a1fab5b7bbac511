/*
 * Gives each test a QObject whose signals drive a machine and whose slots count or record the
 * calls the machine makes. It also provides a scoped hook that collects Qt warning text, and wait
 * helpers that spin the event loop until a condition holds or PatienceMs runs out.
 */
#pragma once
// Objects and helpers shared by the state-machine tests.
#include <qtrellis/StateEx.h>

#include <QAbstractState>
#include <QElapsedTimer>
#include <QObject>
#include <QSignalSpy>
#include <QStateMachine>
#include <QStringList>
#include <QTest>

#include <functional>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace QtVorlixTest {

// Emits signals into the machine and records the slots the machine calls.
class CWorker : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Plain counters that tests read after waiting; nothing guards them, so they are meant for the
    // thread that runs the slots.
    int ACount = 0;
    int NoArgCount = 0;
    std::vector<std::vector<int>> Calls;
    // recordActive adds one entry per call.
    std::vector<bool> ActiveSeen;
    std::vector<qint64> Times;
    // The test must start Clock before recordTime is reached.
    QElapsedTimer Clock;
    // While it is null, recordActive records false.
    const QtVorlix::CStateEx* Watched = nullptr;

    void emitFailed() { emit failed(); }
    void emitDone() { emit done(); }
    void emitThree(int a, int b, int c) { emit three(a, b, c); }

signals:
    void failed();
    void done();
    void three(int a, int b, int c);

public slots:
    void a() { ++ACount; }
    void noArg() { ++NoArgCount; }
    void act(int a, int b, int c) { Calls.push_back({a, b, c}); }
    void act2(int a, int b) { Calls.push_back({a, b}); }
    // Lets a test make an activity throw out of a slot.
    void actThrow() { throw std::runtime_error("pump jammed"); }
    void recordActive() { ActiveSeen.push_back(Watched && Watched->isActive()); }
    void recordTime() { Times.push_back(Clock.elapsed()); }
};

// Collects Qt warnings while it lives.
class CWarningCapture
{
public:
    // Keeps the previous handler so the destructor can restore it. Captured messages are not
    // forwarded to that handler while the capture lives.
    CWarningCapture() { m_Previous = qInstallMessageHandler(&CWarningCapture::handler); }
    ~CWarningCapture() { qInstallMessageHandler(m_Previous); }
    // Copies are deleted because each destructor restores the handler, and a copy would restore it
    // a second time.
    CWarningCapture(const CWarningCapture&) = delete;
    CWarningCapture& operator=(const CWarningCapture&) = delete;

    QStringList warnings() const
    {
        std::lock_guard<std::mutex> Lock(mutex());
        return list();
    }
    void clear()
    {
        std::lock_guard<std::mutex> Lock(mutex());
        list().clear();
    }
    bool contains(const QString& Text) const { return warnings().contains(Text); }

private:
    // Function-local statics, because the static handler has no instance to reach.
    static std::mutex& mutex()
    {
        static std::mutex Mutex;
        return Mutex;
    }
    // Shared by all instances and never cleared by the constructor, so a new capture still sees
    // earlier warnings unless clear() is called.
    static QStringList& list()
    {
        static QStringList List;
        return List;
    }
    // Only QtWarningMsg is recorded, and other message types are dropped. The mutex covers
    // messages arriving from other threads.
    static void handler(QtMsgType Type, const QMessageLogContext&, const QString& Message)
    {
        if (Type == QtWarningMsg)
        {
            std::lock_guard<std::mutex> Lock(mutex());
            list().append(Message);
        }
    }

    QtMessageHandler m_Previous = nullptr;
};

// Generous time-outs: a loaded machine may run the event loop late.
constexpr int PatienceMs = 30000;

// qWaitFor processes events while polling and returns false if PatienceMs passes first.
inline bool waitUntil(const std::function<bool()>& Condition)
{
    return QTest::qWaitFor(Condition, PatienceMs);
}

// Starts the machine and waits until it runs.
inline bool startMachine(QStateMachine& Machine)
{
    Machine.start();
    return waitUntil([&] { return Machine.isRunning(); });
}

inline bool waitForActive(QStateMachine& Machine, QAbstractState* State)
{
    // The configuration holds every active state, including ancestors of the active leaf.
    return waitUntil([&] { return Machine.configuration().contains(State); });
}

} // namespace QtVorlixTest
