/*
 * Implements CFunctionState, which invokes a named method through Qt's meta-object system when
 * entered, and CFunctionSequenceState, which chains such states. Fixed arguments from setArguments
 * take priority; otherwise they are copied from the signal event that entered the state. The
 * finished signal of the chosen object is forwarded to the state's finished() only while the state
 * is active. An exception from a directly invoked action goes to the machine's handler, or to the
 * log when there is no machine.
 */
#include <qtrellis/FunctionState.h>

#include <qtrellis/StateMachine.h>
#include <qtrellis/Transitions.h>

#include <QByteArray>
#include <QStateMachine>

#include <log4cplus/loggingmacros.h>

#include <array>
#include <exception>

namespace QtVorlix {

struct FunctionStatePrivate
{
    // The action and finished-signal objects are only pointed to; this struct never deletes them.
    QObject* ActionObject = nullptr;
    QByteArray Action;
    QObject* FinishedSignalObject = nullptr;
    QByteArray FinishedSignal;
    // Slot i holds argument i; an invalid QVariant is passed as an empty QGenericArgument.
    std::array<QVariant, CFunctionState::maxArgumentCount> OperationArguments;
    // Once true, arguments from entering signal events are no longer copied in.
    bool ArgumentsSet = false;
    CFunctionState* _this = nullptr;
};

namespace {
// A non-empty StateName is used as given. Otherwise, for example, object "pump" and action "start"
// give "pump->start".
QString functionStateName(QObject* ActionObject, const char* Action, const QString& StateName)
{
    if (!StateName.isEmpty())
    {
        return StateName;
    }
    return (ActionObject ? ActionObject->objectName() : QString()) + QStringLiteral("->")
           + QString::fromLatin1(Action ? Action : "");
}

QGenericArgument argument(const QVariant& Value)
{
    // QGenericArgument only points at the variant's data, so the variant must outlive the call;
    // here it lives in d.
    return Value.isValid() ? QGenericArgument(Value.typeName(), Value.constData()) : QGenericArgument();
}
} // namespace

// Delegates with the action object also acting as the finished-signal object.
CFunctionState::CFunctionState(QObject* ActionObject, const char* Action, const char* FinishedSignal,
                               QState* Parent, const QString& StateName)
    : CFunctionState(ActionObject, Action, ActionObject, FinishedSignal, Parent, StateName)
{
}

CFunctionState::CFunctionState(QObject* ActionObject, const char* Action, QObject* FinishedSignalObject,
                               const char* FinishedSignal, QState* Parent, const QString& StateName)
    : CStateEx(functionStateName(ActionObject, Action, StateName), Parent), d(new FunctionStatePrivate)
{
    d->ActionObject = ActionObject;
    // A null text becomes an empty array, which execute and onEntry treat as nothing to invoke or
    // connect.
    d->Action = QByteArray(Action ? Action : "");
    d->FinishedSignalObject = FinishedSignalObject;
    d->FinishedSignal = QByteArray(FinishedSignal ? FinishedSignal : "");
    d->_this = this;
}

CFunctionState::~CFunctionState()
{
    delete d;
}

void CFunctionState::setArguments(QVariant Arg0, QVariant Arg1, QVariant Arg2, QVariant Arg3, QVariant Arg4,
                                  QVariant Arg5, QVariant Arg6, QVariant Arg7, QVariant Arg8, QVariant Arg9)
{
    // All ten slots are replaced; arguments left out become invalid and are passed as empty.
    d->OperationArguments = {Arg0, Arg1, Arg2, Arg3, Arg4, Arg5, Arg6, Arg7, Arg8, Arg9};
    d->ArgumentsSet = true;
}

void CFunctionState::execute()
{
    // With no object or an empty action, nothing is invoked and no error is reported.
    if (!d->ActionObject || d->Action.isEmpty())
    {
        return;
    }
    const auto& Args = d->OperationArguments;
    QString Failure;
    try
    {
        // With Qt::AutoConnection the call is direct when the object lives on the current thread
        // and queued otherwise. Only a direct call can throw into this try.
        QMetaObject::invokeMethod(d->ActionObject, d->Action.constData(), Qt::AutoConnection, argument(Args[0]),
                                  argument(Args[1]), argument(Args[2]), argument(Args[3]), argument(Args[4]),
                                  argument(Args[5]), argument(Args[6]), argument(Args[7]), argument(Args[8]),
                                  argument(Args[9]));
        return;
    }
    catch (const std::exception& e)
    {
        Failure = QString::fromUtf8(e.what());
    }
    catch (...)
    {
        Failure = QStringLiteral("unknown exception");
    }
    // The machine's handleException receives the failure text; a state outside any CStateMachine
    // only logs it.
    if (CStateMachine* Machine = machineEx())
    {
        Machine->handleException(this, Failure);
    }
    else
    {
        LOG4CPLUS_ERROR(stateMachineLogger(), objectName().toUtf8().constData()
                                                  << ": exception in action: " << Failure.toUtf8().constData());
    }
}

void CFunctionState::onEntry(QEvent* event)
{
    CStateEx::onEntry(event);
    // Only a signal-driven entry carries arguments. Those past ten are dropped, and slots beyond
    // the count keep their earlier values.
    if (!d->ArgumentsSet && event && event->type() == QEvent::StateMachineSignal)
    {
        const QList<QVariant> Arguments = static_cast<QStateMachine::SignalEvent*>(event)->arguments();
        const int Count = qMin(Arguments.size(), static_cast<int>(maxArgumentCount));
        for (int i = 0; i < Count; ++i)
        {
            d->OperationArguments[static_cast<size_t>(i)] = Arguments.at(i);
        }
    }
    if (d->FinishedSignalObject && !d->FinishedSignal.isEmpty())
    {
        // Connecting before execute() means a finished signal emitted during a direct call already
        // ends the state; onExit undoes the connection.
        connect(d->FinishedSignalObject, d->FinishedSignal.constData(), this, SIGNAL(finished()));
    }
    execute();
}

void CFunctionState::onExit(QEvent* event)
{
    if (d->FinishedSignalObject && !d->FinishedSignal.isEmpty())
    {
        disconnect(d->FinishedSignalObject, d->FinishedSignal.constData(), this, SIGNAL(finished()));
    }
    CStateEx::onExit(event);
}

// ---------------------------------------------------------------------------

CFunctionSequenceState::CFunctionSequenceState(const QString& StateName, QState* parent)
    : CStateEx(StateName, parent)
{
    // While the sequence is empty, the final state is the initial one, so entering an empty
    // sequence finishes at once.
    m_FinalState = new CFinalStateEx(QStringLiteral("FunctionSequenceFinal"), this);
    setInitialState(m_FinalState);
}

CFunctionSequenceState::~CFunctionSequenceState() = default;

CFunctionState* CFunctionSequenceState::addFunction(const char* Action, QObject* ActionObject,
                                                    const char* FinishedSignal, QObject* FinishedSignalObject)
{
    // A null FinishedSignalObject means the action object emits the signal; the empty name yields
    // "<object>-><action>".
    auto* Function = new CFunctionState(ActionObject, Action, FinishedSignalObject ? FinishedSignalObject : ActionObject,
                                        FinishedSignal, this, QString());
    if (m_LastInsertedFunction)
    {
        // The previous function no longer ends the sequence: both of its
        // ways out (finished signal and leave()) lead to the new function.
        for (QSignalTransition* Transition : {m_FinishedTransition, m_ActivityFinishedTransition})
        {
            if (Transition)
            {
                m_LastInsertedFunction->removeTransition(Transition);
                delete Transition;
            }
        }
        m_LastInsertedFunction->addFinishedTransitionV2(Function);
        m_LastInsertedFunction->addActivityFinishedTransition(Function);
    }
    else
    {
        // The first function replaces the final state as the initial state.
        setInitialState(Function);
    }
    // Only the newest function leads to the final state; the next addFunction removes these two
    // stored transitions.
    m_FinishedTransition = Function->addFinishedTransitionV2(m_FinalState);
    m_ActivityFinishedTransition = Function->addActivityFinishedTransition(m_FinalState);
    m_LastInsertedFunction = Function;
    return Function;
}

} // namespace QtVorlix
