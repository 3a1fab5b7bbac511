/*
 * Implements a state that leaves to one of two targets. Each setter puts in place a
 * CSignalTransitionEx on the state's own signalTrue or signalFalse, and evaluateAndPostEvent emits
 * one of these signals to pick the transition.
 */
#include <qtrellis/ConditionalState.h>

#include <qtrellis/Transitions.h>

namespace QtVorlix {

CConditionalState::CConditionalState(const QString& StateName, QState* parent)
    : CStateEx(StateName, parent)
{
}

CConditionalState::~CConditionalState() = default;

QSignalTransition* CConditionalState::replaceTransition(CSignalTransitionEx*& Current, const char* Signal,
                                                        QAbstractState* TargetState, const QString& Name,
                                                        QObject* ActivityObject, const char* TriggeredActivity)
{
    // Detaching and deleting the earlier transition makes a second call replace it rather than add
    // a second exit for the same signal.
    if (Current)
    {
        removeTransition(Current);
        delete Current;
        Current = nullptr;
    }
    Current = new CSignalTransitionEx(Name, this, Signal, this);
    Current->setTargetState(TargetState);
    // The activity slot is connected only when both the object and the slot text are given.
    if (ActivityObject && TriggeredActivity)
    {
        connect(Current, SIGNAL(triggered()), ActivityObject, TriggeredActivity);
    }
    return Current;
}

QSignalTransition* CConditionalState::setConditionTrueTarget(QAbstractState* TargetState, const QString& Name,
                                                             QObject* ActivityObject, const char* TriggeredActivity)
{
    return replaceTransition(m_TransitionOnTrue, SIGNAL(signalTrue()), TargetState, Name, ActivityObject,
                             TriggeredActivity);
}

QSignalTransition* CConditionalState::setConditionFalseTarget(QAbstractState* TargetState, const QString& Name,
                                                              QObject* ActivityObject, const char* TriggeredActivity)
{
    return replaceTransition(m_TransitionOnFalse, SIGNAL(signalFalse()), TargetState, Name, ActivityObject,
                             TriggeredActivity);
}

void CConditionalState::evaluateAndPostEvent(bool Condition)
{
    // The signal is emitted directly; whichever transition listens to it leads to its target, if a
    // target was set.
    if (Condition)
    {
        emit signalTrue();
    }
    else
    {
        emit signalFalse();
    }
}

} // namespace QtVorlix
