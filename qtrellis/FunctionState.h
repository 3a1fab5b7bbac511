#pragma once
#include <qtrellis/StateEx.h>

#include <QVariant>

class QSignalTransition;

namespace QtVorlix {

struct FunctionStatePrivate;

// On entry invokes one method of an object with up to ten arguments (taken
// from the entering signal event unless fixed with setArguments) and
// finishes when FinishedSignal is emitted while the state is active.
class CFunctionState : public CStateEx
{
    Q_OBJECT
public:
    static const int maxArgumentCount = 10;

    // Action: method name without parameter list; FinishedSignal: SIGNAL()
    // text of a signal of the action object. An empty StateName gives the
    // name "<object name>-><Action>".
    CFunctionState(QObject* ActionObject, const char* Action, const char* FinishedSignal, QState* Parent = nullptr,
                   const QString& StateName = QString());
    CFunctionState(QObject* ActionObject, const char* Action, QObject* FinishedSignalObject,
                   const char* FinishedSignal, QState* Parent = nullptr, const QString& StateName = QString());
    ~CFunctionState() override;

    // Fixes the arguments for every later invocation.
    void setArguments(QVariant Arg0 = QVariant(), QVariant Arg1 = QVariant(), QVariant Arg2 = QVariant(),
                      QVariant Arg3 = QVariant(), QVariant Arg4 = QVariant(), QVariant Arg5 = QVariant(),
                      QVariant Arg6 = QVariant(), QVariant Arg7 = QVariant(), QVariant Arg8 = QVariant(),
                      QVariant Arg9 = QVariant());
    // Invokes the action; an exception it throws is reported to the machine.
    void execute();

protected:
    void onEntry(QEvent* event) override;
    void onExit(QEvent* event) override;

private:
    FunctionStatePrivate* d;
};

// Runs function states one after the other, each starting when the one
// before emits its finished signal or calls leave(); finishes after the last.
class CFunctionSequenceState : public CStateEx
{
    Q_OBJECT
public:
    explicit CFunctionSequenceState(const QString& StateName, QState* parent = nullptr);
    ~CFunctionSequenceState() override;

    // A null FinishedSignalObject means the action object emits FinishedSignal.
    CFunctionState* addFunction(const char* Action, QObject* ActionObject, const char* FinishedSignal,
                                QObject* FinishedSignalObject = nullptr);

private:
    CFunctionState* m_LastInsertedFunction = nullptr;
    CFinalStateEx* m_FinalState = nullptr;
    QSignalTransition* m_FinishedTransition = nullptr;
    QSignalTransition* m_ActivityFinishedTransition = nullptr;
};

} // namespace QtVorlix
