#pragma once
// Set-up state machine of an Mx7 pump axis: Idle, and Processing with one
// state per complex task. A task starts by its transition out of Idle and
// ends through its finished signal, StopProcessing or ProcessingError; the
// axis device reports the start and end as device events 64 and 65 and a
// failed task as an emergency code.
#include <kelvo/statemachine/StateMachine.h>

#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Vxl {

class IDosiraMx7AxisInterface;
class IDosiraMx7AxisInterfacePrivate;
class CResettingCouplingState;
class CMoveToMountPositionState;
class CPullSyringeState;
class CFindZeroState;
class CInitEncoderState;

class CDosiraMx7StateMachine : public Kelvo::CStateMachine {
public:
    struct stStates {
        Kelvo::CState* Idle = nullptr;
        Kelvo::CState* Processing = nullptr;
        CResettingCouplingState* ResettingCoupling = nullptr;
        CMoveToMountPositionState* MovingToMountPosition = nullptr;
        CPullSyringeState* PullingSyringe = nullptr;
        CFindZeroState* FindingZero = nullptr;
        CInitEncoderState* InitializingEncoder = nullptr;
        Kelvo::CFinalState* ProcessingFinal = nullptr;
    };
    struct stTransitions {
        Kelvo::CTransition* StopProcessing = nullptr;
        Kelvo::CTransition* ProcessingFinished = nullptr;
        Kelvo::CTransition* ProcessingError = nullptr;
        Kelvo::CTransition* ResetCoupling = nullptr;
        Kelvo::CTransition* ResetCouplingFinished = nullptr;
        Kelvo::CTransition* MoveToMountPosition = nullptr;
        Kelvo::CTransition* MoveToMountPositionFinished = nullptr;
        Kelvo::CTransition* PullSyringe = nullptr;
        Kelvo::CTransition* PullSyringeFinished = nullptr;
        Kelvo::CTransition* FindZero = nullptr;
        Kelvo::CTransition* FindZeroFinished = nullptr;
        Kelvo::CTransition* InitEncoder = nullptr;
        Kelvo::CTransition* InitEncoderFinished = nullptr;
    };

    explicit CDosiraMx7StateMachine(IDosiraMx7AxisInterfacePrivate* Device);
    // Stops the machine, then frees the states it built.
    ~CDosiraMx7StateMachine() override;
    CDosiraMx7StateMachine(const CDosiraMx7StateMachine&) = delete;
    CDosiraMx7StateMachine& operator=(const CDosiraMx7StateMachine&) = delete;

    void buildStateMachine();
    void buildProcessingState();
    IDosiraMx7AxisInterface* DosiraMx7Axis() const;

    void onProcessingEntered(Kelvo::CAbstractState* Sender);
    void onProcessingExited(Kelvo::CAbstractState* Sender);
    // An EMCY record (CAN id 0, the code in bytes 0-1) on the axis device's
    // emergency signal.
    void emitEmergencyEvent(uint16_t ErrorCode);
    // Only from inside an exception handler: logs the exception being
    // handled, triggers ProcessingError, emits errorOcurred when asked and
    // reports EMCY_TASK_EXCEPTION.
    void handleException(const std::string& Message, bool EmitErrorSignal);
    void statemachineLogCallback(const std::string& Msg);

    IDosiraMx7AxisInterfacePrivate* m_Device;
    stStates State;
    stTransitions Transition;
    boost::signals2::signal<void(Kelvo::CStateMachine*)> errorOcurred;

private:
    // The states built here, in creation order; freed in reverse.
    std::vector<std::unique_ptr<Kelvo::CAbstractState>> m_OwnedStates;
};

} // namespace Vxl
