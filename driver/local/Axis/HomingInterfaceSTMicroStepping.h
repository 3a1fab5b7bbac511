#pragma once
// Homing of the SPI stepper axis: take the current position (method 35),
// run against a mechanical stop until the driver chip reports a stall
// (methods -1 and -2), or move a fixed distance (method -3). In every method
// the chip's position counter finally becomes the home position and an
// attached encoder is re-aligned to it.
//
// Method 35 runs on the caller's thread. The other methods run as a state
// machine on a thread owned by the homing interface, which polls the chip
// every 50 ms, ends after a time limit at the latest and emits device event
// 6 on the axis when it succeeds. The thread commands the chip without the
// axis's device-access lock; each chip command is serialised by the SPI
// bus's transfer mutex. shutdown() (called by the axis when it disconnects
// or is destroyed) stops a run, hard-stops the motor and joins the thread.
#include <device/axis/IHomingInterface.h>

#include <kelvo/ErrorCodes.h>

#include <boost/property_tree/ptree_fwd.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace Vxl {

class CSTMicroSteppingAxis;
class CHomingInterfaceSTMicroSteppingPrivate;

namespace ST_Axis {

enum tHomingState {
    HOMING_STATE_IDLE = 0,
    HOMING_STATE_INIT = 1,
    HOMING_STATE_SEARCH_HOME = 2,
    HOMING_STATE_WAIT_FOR_AXIS_STOPPED = 3,
    HOMING_STATE_DRIVE_OFFSET = 4,
    HOMING_STATE_HOMING_POS_ATTAINED = 5,
    HOMING_STATE_ERROR = 6,
    HOMING_STATE_FINISHED_HOMING = 7,
};

} // namespace ST_Axis

// The homing run of one stepper axis; lives inside the homing interface.
class CHomingStateMachine {
public:
    // Waits the given milliseconds; the poll loop's and the stop wait's pause.
    typedef std::function<void(unsigned Milliseconds)> tSleepFunction;

    explicit CHomingStateMachine(CSTMicroSteppingAxis* Axis);
    ~CHomingStateMachine();
    CHomingStateMachine(const CHomingStateMachine&) = delete;
    CHomingStateMachine& operator=(const CHomingStateMachine&) = delete;

    // Starts a run with the current method: method 35 at once on this
    // thread, -1, -2 and -3 on the homing thread. Does nothing while a run
    // is active, for other methods, or when called from the homing thread.
    void findHome();
    // Ends an active run (hard stop, restored chip parameters, state
    // HOMING_STATE_ERROR, no event) and joins the thread.
    void shutdown();

    ST_Axis::tHomingState state() const { return m_CurrentState.load(); }
    // The code of the last failure of a run (0 before any).
    TErrCode lastErrorCode() const { return m_LastErrorCode.load(); }
    // Replaces the pause of the poll loop (for tests); null restores the
    // default, which a stop request interrupts.
    void setSleepFunction(tSleepFunction Sleep);

    CSTMicroSteppingAxis* m_Axis;
    std::atomic<ST_Axis::tHomingState> m_CurrentState;
    // Start of the current run, monotonic milliseconds.
    uint64_t HomingStart = 0;
    uint8_t HomingDirection = 1;
    uint32_t HomingSwitchSpeed_Steps_per_s = 150;
    // Unset until configured: the chip's ACC is then neither written nor restored.
    bool HasHomingAccValue = false;
    uint32_t Homing_ACC_Value = 0;
    uint32_t ACC_Buffer = 0;
    uint32_t Homing_STALL_TH_Value = 3;
    uint32_t STALL_TH_Buffer = 0;
    float MaximumVelocityBuffer = 0.0f;
    uint16_t MaximumHomingDuration_s = 30;
    int32_t HomePosition = 0;
    uint32_t HomingOffset_steps = 0;
    uint32_t HomingDistance_steps = 0;
    int32_t HomingMethod = -1;

private:
    void run();
    void stallDetectionLoop(bool FixedDistance);
    void currentPositionHoming();
    void stateHandlerInit();
    void stateHandlerDriveFixedDistance();
    void stateHandlerSearchHome();
    void stateHandlerWaitForAxisStopped();
    void stateHandlerDriveOffset();
    void stateHandlerHomingAttained();
    void stateHandlerError();
    void stateHandlerHoming();
    bool stopAxis(unsigned Timeout_ms);
    // Writes the register values of a run where they differ; stops at the
    // first failure, whose code it returns.
    TErrCode loadMotorDriverHomingParameters();
    // Writes back what the load changed; stops at the first failure.
    TErrCode restoreMotorDriverParameters();
    TErrCode writeHomePositionToHardware();
    // Re-aligns an attached encoder to the home position; false on failure.
    bool adaptEncoder();
    // The error-code line, the remembered code and HOMING_STATE_ERROR.
    void fail(TErrCode Code);
    void setState(ST_Axis::tHomingState State) { m_CurrentState.store(State); }
    void sleep(unsigned Milliseconds);

    std::atomic<TErrCode> m_LastErrorCode;
    // What the last load wrote, so that a restore writes back only that.
    bool m_StallThresholdWritten = false;
    bool m_AccelerationWritten = false;
    bool m_MaximumVelocityWritten = false;

    std::thread m_Thread;
    std::atomic<bool> m_StopRequested;
    std::mutex m_SleepMutex;
    std::condition_variable m_SleepCondition;
    tSleepFunction m_Sleep;
};

class CHomingInterfaceSTMicroStepping : public IHomingInterface {
public:
    enum eMethod {
        NO_HOMING_REQUIRED = 0,
        NEG_LIMIT_SWITCH_INDEX = 1,
        POS_LIMIT_SWITCH_INDEX = 2,
        POS_HOME_SWITCH_INDEX_NEG_EDGE = 3,
        POS_HOME_SWITCH_INDEX_POS_EDGE = 4,
        NEG_HOME_SWITCH_INDEX_POS_EDGE = 5,
        NEG_HOME_SWITCH_INDEX_NEG_EDGE = 6,
        POS_LIMIT_HOME_SWITCH_NEG_INDEX_NEG_EDGE = 7,
        POS_LIMIT_HOME_SWITCH_NEG_INDEX_POS_EDGE = 8,
        POS_LIMIT_HOME_SWITCH_POS_INDEX_NEG_EDGE = 9,
        POS_LIMIT_HOME_SWITCH_POS_INDEX_POS_EDGE = 10,
        NEG_LIMIT_HOME_SWITCH_POS_INDEX_NEG_EDGE = 11,
        NEG_LIMIT_HOME_SWITCH_POS_INDEX_POS_EDGE = 12,
        NEG_LIMIT_HOME_SWITCH_NEG_INDEX_NEG_EDGE = 13,
        NEG_LIMIT_HOME_SWITCH_NEG_INDEX_POS_EDGE = 14,
        RESERVED_15 = 15,
        RESERVED_16 = 16,
        NEG_LIMIT_SWITCH = 17,
        POS_LIMIT_SWITCH = 18,
        POS_HOME_SWITCH_NEG_EDGE = 19,
        POS_HOME_SWITCH_POS_EDGE = 20,
        NEG_HOME_SWITCH_POS_EDGE = 21,
        NEG_HOME_SWITCH_NEG_EDGE = 22,
        POS_LIMIT_HOME_SWITCH_NEG_NEG_EDGE = 23,
        POS_LIMIT_HOME_SWITCH_NEG_POS_EDGE = 24,
        POS_LIMIT_HOME_SWITCH_POS_NEG_EDGE = 25,
        POS_LIMIT_HOME_SWITCH_POS_POS_EDGE = 26,
        NEG_LIMIT_HOME_SWITCH_POS_NEG_EDGE = 27,
        NEG_LIMIT_HOME_SWITCH_POS_POS_EDGE = 28,
        NEG_LIMIT_HOME_SWITCH_NEG_NEG_EDGE = 29,
        NEG_LIMIT_HOME_SWITCH_NEG_POS_EDGE = 30,
        RESERVED_31 = 31,
        RESERVED_32 = 32,
        NEG_INDEX_NEG_SPEED = 33,
        POS_INDEX_NEG_SPEED = 34,
        CURRENT_POSITION = 35,
        POS_HARD_STOP = -1,
        NEG_HARD_STOP = -2,
        FIXED_DISTANCE = -3,
    };
    typedef int32_t tMethod;

    explicit CHomingInterfaceSTMicroStepping(CSTMicroSteppingAxis* Axis);
    // Ends an active run first.
    ~CHomingInterfaceSTMicroStepping() override;

    // Not supported: each throws std::runtime_error.
    void setHomingSwitchSpeed(double Speed) override;
    double getHomingSwitchSpeed() override;
    void setHomingIndexSpeed(double Speed) override;
    void findHome(int Method) override;

    // SI distance; stored as whole device steps (truncated, low 32 bits).
    // A distance that is not finite or beyond 64 bits throws
    // COutOfRangeException.
    void setHomingOffset(double Offset) override;
    double getHomingOffset() override;
    void findHome() override;
    // -1 (direction 1), -2 (direction 0) and 35 (direction kept); any other
    // method throws std::runtime_error and changes nothing.
    void setHomingMethod(int Method) override;
    bool isHomingAttained() override;

    // Reads the axis's HomingInterface element. A missing required key
    // throws the property tree's path error, a value that is not a number of
    // its type its data error; Direction other than 0 or 1 and a switch
    // speed not above 0 throw CConfigurationException. Nothing is stored
    // when a check fails.
    void setProperties(const boost::property_tree::ptree& Properties);

    bool isHoming() const;
    bool isStateActive(ST_Axis::tHomingState State) const;
    ST_Axis::tHomingState state() const;
    tMethod homingMethod() const;
    // Stores any method code unchecked (the axis puts back a remembered one).
    void restoreHomingMethod(tMethod Method);
    void setHomePosition(int32_t HomePosition);
    void setFixedHomingDistance(int32_t Steps);
    TErrCode lastErrorCode() const;
    void shutdown();
    CHomingStateMachine& stateMachine();

private:
    std::unique_ptr<CHomingInterfaceSTMicroSteppingPrivate> d;
};

} // namespace Vxl
