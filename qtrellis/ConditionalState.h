#pragma once
#include <qtrellis/StateEx.h>

class QSignalTransition;

namespace QtVorlix {

// Leaves to one of two targets by a condition that an activity evaluates.
class CConditionalState : public CStateEx
{
    Q_OBJECT
public:
    explicit CConditionalState(const QString& StateName, QState* parent = nullptr);
    ~CConditionalState() override;

    // Each replaces the earlier transition of its kind.
    QSignalTransition* setConditionTrueTarget(QAbstractState* TargetState, const QString& Name = QString(),
                                              QObject* ActivityObject = nullptr,
                                              const char* TriggeredActivity = nullptr);
    QSignalTransition* setConditionFalseTarget(QAbstractState* TargetState, const QString& Name = QString(),
                                               QObject* ActivityObject = nullptr,
                                               const char* TriggeredActivity = nullptr);
    // Meant for the entry activity: emits signalTrue() or signalFalse().
    void evaluateAndPostEvent(bool Condition);

signals:
    void signalTrue();
    void signalFalse();

private:
    QSignalTransition* replaceTransition(CSignalTransitionEx*& Current, const char* Signal,
                                         QAbstractState* TargetState, const QString& Name, QObject* ActivityObject,
                                         const char* TriggeredActivity);

    CSignalTransitionEx* m_TransitionOnTrue = nullptr;
    CSignalTransitionEx* m_TransitionOnFalse = nullptr;
};

} // namespace QtVorlix
