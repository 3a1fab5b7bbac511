#pragma once
#include <QFinalState>
#include <QHistoryState>
#include <QList>
#include <QState>
#include <QString>
#include <QVariant>

#include <log4cplus/logger.h>

class QAbstractTransition;

namespace QtVorlix {

class CStateMachine;
class CEventTransition;
class CSignalTransitionEx;
class CManualTransition;
class CConditionalTransition;
struct CStateExPrivate;

// The part that all extended states share: the extended machine, its
// logger, a user-facing info text and free user data.
class CStateExInterface
{
public:
    explicit CStateExInterface(QAbstractState* State);

    // Null when the state has no machine or a plain QStateMachine.
    CStateMachine* machineEx() const;
    // The machine's logger, else the process-wide "StateMachineLogger".
    log4cplus::Logger stateMachineLogger() const;
    void setStateInfo(const QString& StateInfo);
    QString stateInfo() const;
    void setStateUserData(const QVariant& UserData);
    QVariant stateUserData() const;
    // Emits the machine's stateChangedInfo when this state has an info text.
    void emitStateInfo(const QString& StateInfo);
    void logEntry();
    void logExit();

protected:
    ~CStateExInterface() = default;

private:
    void logPath(const char* Prefix);

    QAbstractState* m_State;
    QString m_StateInfo;
    QVariant m_UserData;
};

} // namespace QtVorlix

Q_DECLARE_INTERFACE(QtVorlix::CStateExInterface, "CStateExInterface")

namespace QtVorlix {

// A QState that logs its entry and exit, runs entry and exit activities
// connected by name and builds logging transitions.
class CStateEx : public QState, public CStateExInterface
{
    Q_OBJECT
    Q_INTERFACES(QtVorlix::CStateExInterface)
public:
    // EntryActivity: a slot of Parent run on entry.
    explicit CStateEx(const QString& StateName, QState* Parent = nullptr, const char* EntryActivity = nullptr);
    CStateEx(const QString& StateName, QState::ChildMode childMode, QState* Parent = nullptr,
             const char* EntryActivity = nullptr);
    ~CStateEx() override;

    bool setEntryActivity(QObject* Object, const char* Activity);
    bool setExitActivity(QObject* Object, const char* Activity);
    // True from the start of the entry to the start of the exit; any thread.
    bool isActive() const;
    void removeState(QAbstractState* state);

    CEventTransition* addEventTransition(int EventType, QAbstractState* TargetState, const QString& Name = QString(),
                                         QObject* ActivityObject = nullptr, const char* TriggeredActivity = nullptr);
    CEventTransition* addErrorEventTransition(QAbstractState* TargetState, const QString& Name = QString(),
                                              QObject* ActivityObject = nullptr,
                                              const char* TriggeredActivity = nullptr);
    // Null (after a Qt warning) for a null signal, a null target or a signal
    // the sender does not have.
    CSignalTransitionEx* addSignalTransition(QObject* sender, const char* signal, QAbstractState* target,
                                             QObject* ActivityObject = nullptr, const char* Activity = nullptr);
    CManualTransition* addManualTransition(QAbstractState* TargetState, const QString& Name = QString());
    CConditionalTransition* addConditionalTransition(QAbstractState* TargetStateYes, QAbstractState* TargetStateNo,
                                                     const QString& Name = QString());
    // On Qt's finished() of this state (a final child was entered).
    CSignalTransitionEx* addFinishedTransitionV2(QAbstractState* TargetState, QObject* ActivityObject = nullptr,
                                                 const char* Activity = nullptr);
    // On activityFinished(), the signal that leave() emits.
    CSignalTransitionEx* addActivityFinishedTransition(QAbstractState* TargetState,
                                                       QObject* ActivityObject = nullptr,
                                                       const char* Activity = nullptr);
    QList<CSignalTransitionEx*> addFinishedTransitions(QAbstractState* TargetState, QObject* ActivityObject = nullptr,
                                                       const char* Activity = nullptr);

public slots:
    void leave();
    void postErrorEvent();

signals:
    void entered(QEvent* Event);
    void exited(QEvent* Event);
    void activityFinished();

protected:
    void onEntry(QEvent* event) override;
    void onExit(QEvent* event) override;

private:
    CStateExPrivate* d;
};

class CHistoryStateEx : public QHistoryState, public CStateExInterface
{
    Q_OBJECT
    Q_INTERFACES(QtVorlix::CStateExInterface)
public:
    explicit CHistoryStateEx(const QString& StateName, QState* parent = nullptr);
    CHistoryStateEx(const QString& StateName, QHistoryState::HistoryType type, QState* parent = nullptr);
    ~CHistoryStateEx() override;

    CStateEx* parentStateEx() const;

protected:
    void onEntry(QEvent* event) override;
    void onExit(QEvent* event) override;
};

// Final state that logs; it emits only Qt's own entered() and does not
// notify the machine.
class CFinalStateEx : public QFinalState, public CStateExInterface
{
    Q_OBJECT
    Q_INTERFACES(QtVorlix::CStateExInterface)
public:
    explicit CFinalStateEx(const QString& StateName, QState* parent = nullptr);
    ~CFinalStateEx() override;

    bool isActive() const;
    // Runs Activity of Object on Qt's entered() of this state.
    bool setEntryActivity(QObject* Object, const char* Activity);

protected:
    void onEntry(QEvent* event) override;
    void onExit(QEvent* event) override;

private:
    CStateExPrivate* d;
};

} // namespace QtVorlix
