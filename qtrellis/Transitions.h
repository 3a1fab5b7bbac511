#pragma once
#include <QAbstractTransition>
#include <QSignalTransition>
#include <QString>

#include <log4cplus/logger.h>

class QStateMachine;

namespace QtVorlix {

class CStateMachine;

// The machine's logger when it is an extended machine, else the process-wide
// "StateMachineLogger".
log4cplus::Logger stateMachineLogger(QStateMachine* machine);

// Transition that logs itself when taken and then emits triggered(Event).
class CAbstractTransitionEx : public QAbstractTransition
{
    Q_OBJECT
public:
    explicit CAbstractTransitionEx(const QString& Name = QString());
    ~CAbstractTransitionEx() override;

    CStateMachine* machineEx() const;
    log4cplus::Logger stateMachineLogger() const;

signals:
    void triggered(QEvent* Event);

protected:
    void onTransition(QEvent* Event) override;
};

// Fires on events of one type.
class CEventTransition : public CAbstractTransitionEx
{
    Q_OBJECT
public:
    CEventTransition(int EventType, QAbstractState* TargetState, const QString& Name = QString());
    // Targetless transition.
    CEventTransition(int EventType, const QString& Name = QString());
    ~CEventTransition() override;

protected:
    bool eventTest(QEvent* Event) override;

private:
    int m_EventType;
};

// Chooses its target by the event that arrives: EventYes or EventNo.
class CConditionalTransition : public CAbstractTransitionEx
{
    Q_OBJECT
public:
    static const int EventYes;
    static const int EventNo;

    CConditionalTransition(QAbstractState* TargetStateOnYesEvent, QAbstractState* TargetStateOnNoEvent,
                           const QString& Name = QString());
    ~CConditionalTransition() override;

    // New events for the caller to post to the machine, which takes ownership.
    static QEvent* yesEvent();
    static QEvent* noEvent();

protected:
    bool eventTest(QEvent* Event) override;

private:
    QAbstractState* m_TargetStateYes;
    QAbstractState* m_TargetStateNo;
};

// Signal transition that logs itself when taken.
class CSignalTransitionEx : public QSignalTransition
{
    Q_OBJECT
public:
    explicit CSignalTransitionEx(QState* sourceState = nullptr);
    CSignalTransitionEx(QObject* sender, const char* signal, QState* sourceState = nullptr);
    CSignalTransitionEx(const QString& Name, QObject* sender, const char* signal, QState* sourceState = nullptr);
    ~CSignalTransitionEx() override;

    log4cplus::Logger stateMachineLogger() const;

protected:
    void onTransition(QEvent* event) override;
};

// Transition taken when trigger() is called (from any thread) while its
// source state is active.
class CManualTransition : public CSignalTransitionEx
{
    Q_OBJECT
public:
    explicit CManualTransition(QState* sourceState = nullptr);
    explicit CManualTransition(const QString& Name, QState* sourceState = nullptr);
    ~CManualTransition() override;

public slots:
    void trigger();

signals:
    void triggerSlotCalled();
};

} // namespace QtVorlix
