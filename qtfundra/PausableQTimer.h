#pragma once
#include <QObject>

namespace QtVorlix {

struct PausableQTimerPrivate;

// Single-shot timer that can be paused and later resumed with the time that
// was left when it was paused.
class CPausableQTimer : public QObject
{
    Q_OBJECT
public:
    enum eStartMode
    {
        StartForceRestart = 0,
        StartTryResume = 1
    };
    Q_ENUM(eStartMode)

    explicit CPausableQTimer(QObject* parent = nullptr);
    ~CPausableQTimer() override;
    CPausableQTimer(const CPausableQTimer&) = delete;
    CPausableQTimer& operator=(const CPausableQTimer&) = delete;

    // Interval of the next full period; a running or paused period keeps its time.
    void setInterval(int msec);
    int interval() const;
    // Time left in ms: the stored time while paused, -1 when nothing is
    // stored, otherwise the running period's remaining time (at least 0).
    int remainingTime() const;
    int elapsed() const;
    bool isExpired() const;
    bool isActive() const;
    bool isPaused() const;

public slots:
    void pause();
    void resume();
    void start(eStartMode Mode = StartForceRestart);
    void start(int msec);
    void stop();

signals:
    void timeout();

private:
    PausableQTimerPrivate* d;
};

} // namespace QtVorlix
