#pragma once
#include <qtrellis/StateEx.h>

namespace QtVorlix {

class CPausableQTimer;
struct TimerStatePrivate;

// Leaves (through its activity-finished transition) when its timer expires.
// With TimerPause the time spent in the state adds up over several visits.
class CTimerState : public CStateEx
{
    Q_OBJECT
public:
    enum eStateExitTimerAction
    {
        TimerStop = 0,
        TimerPause = 1
    };
    Q_ENUM(eStateExitTimerAction)

    explicit CTimerState(const QString& StateName, QState* Parent = nullptr, const char* EntryActivity = nullptr);
    ~CTimerState() override;

    void setInterval(int msec);
    int interval() const;
    const CPausableQTimer* timer() const;
    void setExitTimerAction(eStateExitTimerAction Action);

public slots:
    // Discards a paused remainder: the next entry starts a full interval.
    void resetTimer();

protected:
    void onEntry(QEvent* event) override;
    void onExit(QEvent* event) override;

private:
    TimerStatePrivate* d;
};

} // namespace QtVorlix
