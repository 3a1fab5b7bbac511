#pragma once
// State of a simulated axis. Simulated drives that derive from CSimAxis
// derive their private data from this class.
#include <device/axis/IAxisInterface.h>

#include <kelvo/Mutex.h>
#include <kelvo/PollingTimer.h>

#include <cstdint>
#include <memory>

namespace Vxl {

class CSimAxisAnalogIn;
class CSimAxisAnalogOut;
class CSimAxisDigitalIn;
class CSimAxisDigitalOut;
class CSimBus;
class CSimHomingInterface;

struct stSimMotionParameters {
    // SI position and velocity kept for startMotion.
    double TargetPosition = 0.0;
    double Velocity = 0.0;
};

class CSimAxisPrivate : public IAxisInterfacePrivate {
public:
    enum eAxisState { AXIS_DISABLED = 0, AXIS_ENABLED = 1, AXIS_FAULT = 2 };

    explicit CSimAxisPrivate(IAxisInterface* Axis = nullptr);
    ~CSimAxisPrivate() override;

    // Device positions; the axis stands exactly when both are equal. Read
    // and written under CriticalSection.
    double MoveStartPosition = 0.0;
    // Device velocity units, negative toward lower positions.
    double ActualVelocity = 0.0;
    double TargetPosition = 0.0;
    int32_t AxisState = AXIS_DISABLED;
    stSimMotionParameters MotionParameters;
    // The axis lock and device-access lock; re-entrant.
    std::unique_ptr<Kelvo::CMutex> CriticalSection;
    std::shared_ptr<CSimAxisDigitalIn> DigIn;
    std::shared_ptr<CSimAxisDigitalOut> DigOut;
    std::shared_ptr<CSimAxisAnalogIn> AnalogIn;
    std::shared_ptr<CSimAxisAnalogOut> AnalogOut;
    std::unique_ptr<Kelvo::CPollingTimer> MoveTimer;
    // Start of the current move on the monotonic millisecond clock, so that
    // setting the wall clock does not move the axis.
    uint64_t MoveStartTime = 0;
    bool VelocityMove = false;
    CSimBus* SimBus = nullptr;
    // The homing interface handed out as HomingInterface.
    std::unique_ptr<CSimHomingInterface> SimHoming;
};

} // namespace Vxl
