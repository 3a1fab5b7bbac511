/*
 * Transitions that log themselves through the machine's logger when taken. Event transitions match
 * one event type, conditional transitions pick the yes or no target by the event that arrives,
 * signal transitions also log their sender and signal, and manual transitions are signal
 * transitions on their own trigger signal. Each finds its logger through stateMachineLogger, which
 * falls back to the process-wide logger.
 */
#include <qtrellis/Transitions.h>

#include <qtrellis/StateMachine.h>

#include <QAbstractState>
#include <QEvent>

#include <log4cplus/loggingmacros.h>

namespace QtVorlix {

namespace {
std::string stateName(const QAbstractState* State)
{
    // Null states print as "0" in the transition log.
    return State ? State->objectName().toUtf8().toStdString() : std::string("0");
}
} // namespace

log4cplus::Logger stateMachineLogger(QStateMachine* machine)
{
    // A null machine and a plain QStateMachine both get the process-wide logger.
    if (auto* Machine = qobject_cast<CStateMachine*>(machine))
    {
        return Machine->logger();
    }
    return log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("StateMachineLogger"));
}

// ---------------------------------------------------------------------------

CAbstractTransitionEx::CAbstractTransitionEx(const QString& Name)
    : QAbstractTransition(nullptr)
{
    // Created without a parent; adding it to a source state with addTransition makes that state
    // its parent.
    setObjectName(Name);
}

CAbstractTransitionEx::~CAbstractTransitionEx() = default;

CStateMachine* CAbstractTransitionEx::machineEx() const
{
    // Null when the transition belongs to no machine or to a plain QStateMachine.
    return qobject_cast<CStateMachine*>(machine());
}

log4cplus::Logger CAbstractTransitionEx::stateMachineLogger() const
{
    return QtVorlix::stateMachineLogger(machine());
}

void CAbstractTransitionEx::onTransition(QEvent* Event)
{
    const log4cplus::Logger Logger = stateMachineLogger();
    // The message and its string conversions are built only when DEBUG is enabled, giving lines
    // such as "Transition: Idle ----[go]----> Polling".
    if (Logger.isEnabledFor(log4cplus::DEBUG_LOG_LEVEL))
    {
        LOG4CPLUS_DEBUG(Logger, "Transition: " << stateName(sourceState()) << " ----["
                                               << objectName().toUtf8().constData() << "]----> "
                                               << stateName(targetState()));
    }
    // Emitted after logging, during the machine's transition step.
    emit triggered(Event);
}

// ---------------------------------------------------------------------------

CEventTransition::CEventTransition(int EventType, QAbstractState* TargetState, const QString& Name)
    : CAbstractTransitionEx(Name), m_EventType(EventType)
{
    setTargetState(TargetState);
}

CEventTransition::CEventTransition(int EventType, const QString& Name)
    : CAbstractTransitionEx(Name), m_EventType(EventType)
{
}

CEventTransition::~CEventTransition() = default;

bool CEventTransition::eventTest(QEvent* Event)
{
    // A null event never matches; otherwise the event's type must equal the stored number exactly.
    return Event && Event->type() == m_EventType;
}

// ---------------------------------------------------------------------------

CConditionalTransition::CConditionalTransition(QAbstractState* TargetStateOnYesEvent,
                                               QAbstractState* TargetStateOnNoEvent, const QString& Name)
    : CAbstractTransitionEx(Name), m_TargetStateYes(TargetStateOnYesEvent), m_TargetStateNo(TargetStateOnNoEvent)
{
}

CConditionalTransition::~CConditionalTransition() = default;

QEvent* CConditionalTransition::yesEvent()
{
    return new QEvent(static_cast<QEvent::Type>(EventYes));
}

QEvent* CConditionalTransition::noEvent()
{
    return new QEvent(static_cast<QEvent::Type>(EventNo));
}

bool CConditionalTransition::eventTest(QEvent* Event)
{
    if (!Event)
    {
        // A null event is not taken and the target stays as it was.
        return false;
    }
    if (Event->type() == EventYes)
    {
        // The target is set inside the test, before the machine works out which states to exit and
        // enter, so one transition can lead two ways: EventYes leads to m_TargetStateYes, EventNo
        // to m_TargetStateNo.
        setTargetState(m_TargetStateYes);
        return true;
    }
    if (Event->type() == EventNo)
    {
        setTargetState(m_TargetStateNo);
        return true;
    }
    // Any other event leaves both the transition and its last chosen target unchanged.
    return false;
}

// ---------------------------------------------------------------------------

CSignalTransitionEx::CSignalTransitionEx(QState* sourceState)
    : QSignalTransition(sourceState)
{
}

CSignalTransitionEx::CSignalTransitionEx(QObject* sender, const char* signal, QState* sourceState)
    : QSignalTransition(sender, signal, sourceState)
{
}

CSignalTransitionEx::CSignalTransitionEx(const QString& Name, QObject* sender, const char* signal,
                                         QState* sourceState)
    : QSignalTransition(sender, signal, sourceState)
{
    setObjectName(Name);
}

CSignalTransitionEx::~CSignalTransitionEx() = default;

log4cplus::Logger CSignalTransitionEx::stateMachineLogger() const
{
    return QtVorlix::stateMachineLogger(machine());
}

void CSignalTransitionEx::onTransition(QEvent* event)
{
    const log4cplus::Logger Logger = stateMachineLogger();
    if (Logger.isEnabledFor(log4cplus::DEBUG_LOG_LEVEL))
    {
        const QObject* Sender = senderObject();
        // A null sender prints as "0", like a null state.
        const std::string SenderName = Sender ? Sender->objectName().toUtf8().toStdString() : std::string("0");
        LOG4CPLUS_DEBUG(Logger, "SignalTransition: " << stateName(sourceState()) << " ----["
                                                     << objectName().toUtf8().constData() << " " << SenderName
                                                     << "->" << signal().constData() << "]----> "
                                                     << stateName(targetState()));
    }
    // The base onTransition runs only after the log line.
    QSignalTransition::onTransition(event);
}

// ---------------------------------------------------------------------------

CManualTransition::CManualTransition(QState* sourceState)
    : CManualTransition(QString(), sourceState)
{
}

CManualTransition::CManualTransition(const QString& Name, QState* sourceState)
    : CSignalTransitionEx(sourceState)
{
    setObjectName(Name);
    // Set here, where this object's own meta-object already answers.
    setSenderObject(this);
    // The leading 2 is the code that Qt's SIGNAL() macro puts before a signal signature, the form
    // QSignalTransition expects.
    setSignal(QByteArrayLiteral("2triggerSlotCalled()"));
}

CManualTransition::~CManualTransition() = default;

void CManualTransition::trigger()
{
    // QSignalTransition reacts to this emission only while the source state is active; otherwise
    // it changes nothing.
    emit triggerSlotCalled();
}

} // namespace QtVorlix
