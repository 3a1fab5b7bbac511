#pragma once
#include <QEventLoop>
#include <QObject>

namespace QtVorlix {

struct SignalWaiterPrivate;

// Waits, while the thread's events keep flowing, until a signal arrives, a
// time-out passes or the wait is cancelled.
class CSignalWaiter : public QObject
{
    Q_OBJECT
public:
    // Signal: the text of Qt's SIGNAL() macro.
    CSignalWaiter(const QObject* sender, const char* signal);
    ~CSignalWaiter() override;
    CSignalWaiter(const CSignalWaiter&) = delete;
    CSignalWaiter& operator=(const CSignalWaiter&) = delete;

    // msec -1 waits without time-out; 0 or below -1 returns false at once.
    bool wait(int msec, QEventLoop::ProcessEventsFlags flags = QEventLoop::AllEvents);
    static bool wait(const QObject* sender, const char* signal, int msec,
                     QEventLoop::ProcessEventsFlags flags = QEventLoop::AllEvents);
    bool hasCapturedSignal() const;

public slots:
    void signalCaught();
    void cancelWait();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    SignalWaiterPrivate* d;
};

} // namespace QtVorlix
