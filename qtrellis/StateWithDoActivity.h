#pragma once
#include <qtrellis/StateEx.h>

namespace QtVorlix {

struct CStateWithDoActivityPrivate;

// While active, emits doActivity() every period (the first one period after
// entry). Constructed under a CStateMachine it registers there, so the
// machine's stop() also stops its timer.
class CStateWithDoActivity : public CStateEx
{
    Q_OBJECT
public:
    CStateWithDoActivity(const QString& StateName, QState* Parent, int PeriodInMS);
    CStateWithDoActivity(const QString& StateName, QState::ChildMode childMode, QState* Parent, int PeriodInMS);
    ~CStateWithDoActivity() override;

    bool setDoActivity(QObject* Object, const char* Activity);
    // For the machine's thread: while active, starts or stops the timer at once.
    void enableDoActivity(bool Enable);
    int intervalMsecs() const;

public slots:
    // Any thread: blocks the signals and stops the timer in its own thread.
    void stop();
    void stopTimer();

signals:
    void doActivity();

protected:
    void onEntry(QEvent* event) override;
    void onExit(QEvent* event) override;

private:
    void init(int PeriodInMS);

    CStateWithDoActivityPrivate* d;
};

} // namespace QtVorlix
