#pragma once
// Interface of one positioning axis and its private data.
#include <common/NameServerRegistrator.h>
#include <device/axis/AxisFlags.h>

#include <boost/property_tree/ptree.hpp>

#include <cstdint>
#include <string>

namespace Vxl {

class CAxisSiUnits;
class IAxisInterface;
class IDeviceInterface;
class IHomingInterface;

// Private data of an axis; drivers derive their own private classes from it.
class IAxisInterfacePrivate {
public:
    explicit IAxisInterfacePrivate(IAxisInterface* Axis) : q_ptr(Axis) {}
    virtual ~IAxisInterfacePrivate() {}

    IAxisInterface* q_ptr;
    int8_t PosPolarity = 1;
    // Device position of the SI zero point.
    int32_t PositionOffset = 0;
    // Extended position counter, following the drive's 32-bit counter.
    int64_t PositionCounter = 0;
    int32_t PosMin = 0;
    int32_t PosMax = 1;
    uint32_t VelMax = 1;
    uint32_t MinimumAbsoluteVelocity = 0;
    uint32_t AccelMax = 1;
    uint32_t MinimumAcceleration = 1;
    uint32_t QuickStopDeceleration = 1;
    double RevolutionsPerMeter = 1000.0;
    // Owned; created with the axis.
    CAxisSiUnits* SiUnits = nullptr;
    uint32_t DeviceAcceleration = 0;
    uint32_t DeviceDeceleration = 0;
    // Not owned; set by the driver before the axis is configured.
    IHomingInterface* HomingInterface = nullptr;
    CAxisFlags AxisFlags{0};
};

class IAxisInterface : public CNameServerRegistrator<IAxisInterface*, CNameServer<IAxisInterface*> > {
public:
    // Name server of all axes.
    static CNameServer<IAxisInterface*>& NameServer;

    enum eMotionParameter {
        MotionTargetPosition = 0,
        MotionVelocity = 1,
        MotionAcceleration = 2,
        MotionDeceleration = 3
    };

    enum eMotionMode { ModePosition = 0, ModeVelocity = 1 };

    // Device events of axis drivers.
    enum eEventId {
        EVENT_TARGET_REACHED = 2,
        EVENT_MOVE_STARTED = 3,
        EVENT_FAULT = 4,
        EVENT_FAULT_RESET = 5,
        EVENT_HOMING_ATTAINED = 6,
        EVENT_ENABLED = 7,
        EVENT_DISABLED = 8,
        EVENT_ACTUAL_POSITION_CHANGED = 9,
        EVENT_QUICK_STOP_ACTIVE = 10,
        // First id of events a driver defines itself.
        EVENT_DEVICE_SPECIFIC = 64
    };

    // Registers the axis under Name (a taken name throws and the axis is not
    // built), then takes ownership of the private data and creates the axis
    // units with the configuration defaults.
    IAxisInterface(const std::string& Name, IAxisInterfacePrivate* _private);
    virtual ~IAxisInterface();
    IAxisInterface(const IAxisInterface&) = delete;
    IAxisInterface& operator=(const IAxisInterface&) = delete;

    // Unqualified doubles are in the axis's SI units, device values in the
    // drive's integer units.
    virtual double adjustPolarity(double Value) const;
    virtual int32_t readDevicePositionCounter() = 0;
    virtual double toDevicePosition(double SiPosition);
    virtual double toSiPosition(double DevicePosition);
    virtual double toDeviceVelocity(double SiVelocity) const;
    virtual double toSiVelocity(double DeviceVelocity) const;
    virtual double revolutionsPerMeter();
    virtual IDeviceInterface* device() = 0;
    virtual IHomingInterface* homingInterface();
    virtual CAxisSiUnits* siUnits() const;
    virtual void clearFault() = 0;
    virtual void enable() = 0;
    virtual void disable() = 0;
    virtual void setMotionProfile(double fAcceleration, double fDeceleration);
    virtual void setMotionParameter(eMotionParameter ParamId, double Value) = 0;
    virtual void startMotion(eMotionMode Mode) = 0;
    virtual double acceleration() const;
    virtual double deceleration() const;
    virtual void moveToPos(double Position, double Velocity) = 0;
    virtual void moveDistance(double Distance, double Velocity) = 0;
    // The value checks of the moves: each throws what the move of its name
    // throws for these values whatever the drive's state (where it stands,
    // whether it is enabled or connected); what depends on the state is left
    // to the move. The moves apply them first, and a pump applies them
    // before it changes its dosing. The defaults refuse a distance that is
    // not finite and nothing else.
    virtual void checkMoveToPosValues(double Position, double Velocity);
    virtual void checkMoveDistanceValues(double Distance, double Velocity);
    virtual void checkMoveWithVelocityValue(double Velocity);
    // The drive's own refusals of a move for the state it is in now (a mode
    // that is switched on and off, such as a guard on the direction): each
    // throws what the move of its name throws for that state. A pump applies
    // them after the value checks, before it changes its dosing; a rule that
    // judges a dosage to run later (a timed dosage) applies the value checks
    // only and leaves these to when it runs. The defaults refuse nothing.
    virtual void checkMoveToPosAllowed(double Position, double Velocity);
    virtual void checkMoveDistanceAllowed(double Distance, double Velocity);
    virtual void checkMoveWithVelocityAllowed(double Velocity);
    virtual void moveToLimit(double Velocity);
    virtual void moveWithVelocity(double Velocity) = 0;
    virtual void stopMove() = 0;
    virtual void stopQuickly();
    virtual double actualPosition();
    virtual double actualVelocity() = 0;
    virtual bool isEnabled() = 0;
    virtual bool isInFaultState() = 0;
    virtual bool isStopped() = 0;
    virtual bool isTargetPosReached() = 0;
    virtual void restorePositionCounter(int32_t Value);
    virtual int64_t readPositionCounter();
    virtual double maxPosition();
    virtual double minPosition();
    virtual double maxVelocity();
    virtual double maxAcceleration();
    virtual void setProperties(const boost::property_tree::ptree& Properties);
    virtual double quickStopDeceleration() const;
    virtual bool isPositionReferencedToHome() const;

    // The SI velocity the drive really runs after rounding to device units.
    double adjustSiVelocity(double SiVelocity) const;
    double adjustSiAcceleration(double SiAcceleration) const;
    double travelRange();
    void setTravelRange(double MinPosition, double MaxPosition);
    double minAcceleration();
    double minAbsoluteVelocity();
    const CAxisFlags& axisFlags() const;
    // Throws COutOfRangeException when Velocity lies outside [MinVelocity,
    // MaxVelocity] by more than a relative 1e-5, or is not finite.
    void throwIfVelocityOutOfRange(double Velocity, double MinVelocity, double MaxVelocity);

protected:
    IAxisInterfacePrivate* d_func() { return d_ptr; }
    const IAxisInterfacePrivate* d_func() const { return d_ptr; }

    IAxisInterfacePrivate* const d_ptr;
};

} // namespace Vxl
