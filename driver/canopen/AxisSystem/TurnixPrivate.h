/*
 * Holds the shared state of a Turnix system: the owner, the axes indexed by the CTurnix axis ids,
 * an upper limit sensor, a remote device, the jib length, and the timer manager with a
 * state-machine timer. processAlarm is the alarm handler, and activateState switches among the
 * states, which are numbered lift, rotation and radius homing, then homing attained.
 */
#pragma once
// Private part of the Turnix system; the Turnix 360 derives its own from it.
#include <driver/canopen/AxisSystem/AxisSystemSupport.h>
#include <driver/canopen/AxisSystem/Turnix.h>

#include <kelvo/AlarmTimer.h>

#include <atomic>
#include <memory>
#include <vector>

namespace Kelvo {
class CRemoteDevice;
}

namespace Vxl {

class CDigitalInChannel;
class IAxisInterface;

typedef std::vector<IAxisInterface*> tAxisArray;

class CTurnixPrivate : public Kelvo::IAlarmHandler {
public:
    enum eState {
        STATE_IDLE = 0,
        STATE_LIFT_HOMING = 1,
        STATE_ROTATION_HOMING = 2,
        STATE_RADIUS_HOMING = 3,
        STATE_HOMING_ATTAINED = 4
    };

    explicit CTurnixPrivate(CTurnix* pOwner);
    ~CTurnixPrivate() override;

    bool processAlarm(Kelvo::CAlarmTimer* pTimer) override;
    void activateState(eState NewState);
    // at() throws std::out_of_range if the array has not been filled up to that id.
    IAxisInterface* rotationAxis() const { return AxisArray.at(CTurnix::AXIS_ROTATION); }
    IAxisInterface* radiusAxis() const { return AxisArray.at(CTurnix::AXIS_RADIUS); }
    IAxisInterface* liftAxis() const { return AxisArray.at(CTurnix::AXIS_LIFT); }

    // The owner given to the constructor; the Turnix 360 passes nullptr.
    CTurnix* q_ptr;
    std::atomic<bool> SafeRotation{false};
    CDigitalInChannel* UpperLimitSensor = nullptr;
    tAxisArray AxisArray;
    Kelvo::CRemoteDevice* OpalioRemoteDevice = nullptr;
    double JibLength = 0.0;
    // The manager outlives the timer that names it.
    std::unique_ptr<Kelvo::CAlarmTimerManager> AlarmTimerManager;
    AxisSystemDetail::CStoppableAlarmTimer StateMachineProcessor;
    eState State = STATE_IDLE;
    bool HomingAttained = false;
};

} // namespace Vxl
