#pragma once
#include <QStateMachine>
#include <QString>

#include <log4cplus/logger.h>

namespace QtVorlix {

class CStateEx;
class CStateWithDoActivity;
struct CStateMachinePrivate;

// QStateMachine whose states and transitions log through one logger, whose
// faults travel as the Event::Error event and which stops the periodic
// activities of its do-activity states together with itself.
class CStateMachine : public QStateMachine
{
    Q_OBJECT
public:
    explicit CStateMachine(QObject* parent = nullptr);
    ~CStateMachine() override;

    void setLogger(const QString& LoggerName);
    void setLogger(const log4cplus::Logger& Logger);
    log4cplus::Logger& logger();
    // Adds the state like QStateMachine::addState and registers do-activity states.
    void addState(QAbstractState* state);
    void addDoActivity(CStateWithDoActivity* DoActivity);
    bool isStateActive(QAbstractState* state) const;
    // Makes Signal of Object a source of the error event.
    bool connectErrorSignal(QObject* Object, const char* Signal);
    bool disconnectErrorSignal(QObject* Object, const char* Signal);
    // The state itself when it is an extended machine, else its machine when
    // that is one, else null.
    static CStateMachine* machineEx(QAbstractState* State);

    // Called when a state reports an exception; posts the error event.
    virtual void handleException(QObject* source, const QString& msg);
    virtual void notifyStateEntry(QtVorlix::CStateEx* State);
    virtual void notifyStateExit(QtVorlix::CStateEx* State);

public slots:
    // Stops the machine, then the timers of all registered do-activity states.
    void stop();
    void stopAllDoActivities();
    void emitStateInfo(const QString& StateInfo);
    void postErrorEvent();

signals:
    void stateChangedInfo(const QString& StateInfo);
    void errorEventPosted();
    void stateEntered(QtVorlix::CStateEx* State);
    void stateExited(QtVorlix::CStateEx* State);

private:
    CStateMachinePrivate* d;
};

} // namespace QtVorlix
