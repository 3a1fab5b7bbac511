#pragma once
// Task states of the Mx7 set-up machine: the common base and the five tasks
// (coupling reset, mount position, syringe pull, zero search, encoder
// initialisation).
//
// Every action does its own work guarded: an exception is logged with the
// task state's name and handed to the machine, which ends the task with
// EMCY_TASK_EXCEPTION. A task state that gave up with an emergency code
// starts no further move from its sub-states until it is entered again.
#include <kelvo/statemachine/StateMachine.h>

#include <log4cplus/logger.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Vxl {

class IDosiraMx7AxisInterface;
class IDosiraMx7AxisInterfacePrivate;
class CDosiraMx7StateMachine;

class CDosiraMx7State : public Kelvo::CState {
public:
    // Blocks the calling thread for the given milliseconds.
    typedef std::function<void(unsigned)> tWaitFunction;

    CDosiraMx7State(IDosiraMx7AxisInterfacePrivate* Device, const std::string& Name, Kelvo::CState* parent);
    ~CDosiraMx7State() override;

    IDosiraMx7AxisInterface* DosiraMx7AxisInterface() const;
    CDosiraMx7StateMachine* DosiraMx7StateMachine() const;
    log4cplus::Logger logger() const;
    // Only from inside an exception handler.
    void handleException(const std::string& Message, bool EmitFinishedSignal);
    // Finished signal first, then the emergency record.
    void emitErrorAndFinish(uint16_t ErrorCode);
    // With the coupling sensor active: INFO line, finish with
    // EMCY_TASK_COUPLING and true.
    bool checkAndEmitCouplingSensorErrors();

    // Every wait of the task states goes through this function (default: a
    // sleep that continues after interruptions); returns the previous one.
    // An empty function restores the default.
    static tWaitFunction setWaitFunction(tWaitFunction Wait);

protected:
    // Runs Work; an exception is logged with this task state's name and
    // handed to the machine.
    void guarded(const std::function<void()>& Work);
    void wait(unsigned Msecs) const;
    void finish();
    // Enables the drive (fault reset first) when it is not enabled.
    void enableIfNeeded();
    // The state keeps sub-states it creates and frees them in reverse.
    template <class S>
    S* adopt(S* pState)
    {
        m_OwnedStates.emplace_back(pState);
        return pState;
    }
    // Set by a finish with an emergency code, cleared on the next entry.
    bool finishedWithCode() const { return m_FinishedWithCode; }
    void clearFinishedWithCode() { m_FinishedWithCode = false; }
    // The move a task step started has ended and no emergency ended the task.
    bool moveEndedWithoutCode() const;

    IDosiraMx7AxisInterfacePrivate* m_Device;

private:
    bool m_FinishedWithCode = false;
    std::vector<std::unique_ptr<Kelvo::CAbstractState>> m_OwnedStates;
};

class CResettingCouplingState : public CDosiraMx7State {
public:
    CResettingCouplingState(IDosiraMx7AxisInterfacePrivate* Device, const std::string& Name, Kelvo::CState* parent);

    void onEntry() override;
    void onExit() override;
    void onRemovingTensionEntered(Kelvo::CAbstractState* Sender);
    void onRemovingTensionProcessing(Kelvo::CAbstractState* Sender);
    void onUnlockingCouplingEntered(Kelvo::CAbstractState* Sender);
    void onUnlockingCouplingProcessing(Kelvo::CAbstractState* Sender);
    void startUnlockMove();

    int CouplingUnlockCounter = 0;
    struct {
        Kelvo::CState* RemovingTension = nullptr;
        Kelvo::CState* UnlockingCoupling = nullptr;
        Kelvo::CFinalState* Final = nullptr;
    } State;
    struct {
        Kelvo::CTransition* RemovingTensionFinished = nullptr;
        Kelvo::CTransition* UnlockingCouplingFinished = nullptr;
    } Transition;
};

class CMoveToMountPositionState : public CDosiraMx7State {
public:
    CMoveToMountPositionState(IDosiraMx7AxisInterfacePrivate* Device, const std::string& Name,
                              Kelvo::CState* parent);

    void onEntry() override;
    void onExit() override;
    void onProcessing() override;
    void startMove();
};

class CPullSyringeState : public CDosiraMx7State {
public:
    CPullSyringeState(IDosiraMx7AxisInterfacePrivate* Device, const std::string& Name, Kelvo::CState* parent);

    void onEntry() override;
    void onExit() override;
    void onProcessing() override;
    void startMove();
};

class CFindZeroState : public CDosiraMx7State {
public:
    CFindZeroState(IDosiraMx7AxisInterfacePrivate* Device, const std::string& Name, Kelvo::CState* parent);

    void onEntry() override;
    void onExit() override;
    void onFindingSyringeBaseEntered(Kelvo::CAbstractState* Sender);
    void onFindingSyringeBaseProcessing(Kelvo::CAbstractState* Sender);
    void onRemovingTensionEntered(Kelvo::CAbstractState* Sender);
    void onRemovingTensionProcessing(Kelvo::CAbstractState* Sender);
    // Switches the axis's service mode only while switching is enabled.
    void enableServiceMode(bool Enable);
    void enableServiceModeSwitching(bool Enable);
    void startMoveToSyringeBase();

    bool m_ServiceModeSwitchingEnabled = true;
    struct {
        Kelvo::CState* FindingSyringeBase = nullptr;
        Kelvo::CState* RemovingTension = nullptr;
        Kelvo::CFinalState* Final = nullptr;
    } State;
    struct {
        Kelvo::CTransition* SyringeBaseDetected = nullptr;
        Kelvo::CTransition* TensionRemoved = nullptr;
    } Transition;
};

class CInitEncoderState : public CDosiraMx7State {
public:
    CInitEncoderState(IDosiraMx7AxisInterfacePrivate* Device, const std::string& Name, Kelvo::CState* parent);

    void onEntry() override;
    void onExit() override;
    void onMovingToLimitSwitchEntered(Kelvo::CAbstractState* Sender);
    void onMovingToLimitSwitchProcessing(Kelvo::CAbstractState* Sender);
    void onMovingToZeroPositionEntered(Kelvo::CAbstractState* Sender);
    void onMovingToZeroPositionProcessing(Kelvo::CAbstractState* Sender);
    void onMovingOffsetEntered(Kelvo::CAbstractState* Sender);
    void onMovingOffsetProcessing(Kelvo::CAbstractState* Sender);

    struct {
        Kelvo::CState* MovingToLimitSwitch = nullptr;
        Kelvo::CState* MovingToZeroPosition = nullptr;
        Kelvo::CState* MovingOffset = nullptr;
        CFindZeroState* FindingZero = nullptr;
        Kelvo::CFinalState* Final = nullptr;
    } State;
    struct {
        Kelvo::CTransition* SyringeDetected = nullptr;
        Kelvo::CTransition* LimitSwitchReached = nullptr;
        Kelvo::CTransition* ZeroPositionReached = nullptr;
        Kelvo::CTransition* OffsetMoved = nullptr;
        Kelvo::CTransition* ZeroPostionFound = nullptr;
    } Transition;
};

} // namespace Vxl
