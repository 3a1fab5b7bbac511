#pragma once
// Base of the axes on maxon EPOS-family drives: a CiA 402 axis that splits
// long, slow position moves into segments pushed on by an alarm timer, maps
// the drive's homing method to the axis's position polarity and reports the
// referenced-to-home bit of the drive.
#include <driver/canopen/Axis/AxisCANopenDS402.h>

#include <kelvo/AlarmTimer.h>

#include <cstdint>
#include <string>

namespace Kelvo {
namespace Epos {
class CEposDriveBase;
}
} // namespace Kelvo

namespace Vxl {

class CEposAxisBasePrivate;

class CEposAxisBase : public CAxisCANopenDS402, public Kelvo::IAlarmHandler {
public:
    struct THomePolarity {
        int8_t HomingMethod;
        int8_t Polarity;
    };
    // Position polarity of the homing methods; a method not listed is +1.
    static const THomePolarity HomePolarityTbl[16];

    // Without a private part the axis makes its own; it owns what it gets.
    CEposAxisBase(Kelvo::Epos::CEposDriveBase* CANopenDrive, const std::string& Name,
                  CEposAxisBasePrivate* d = nullptr);
    // Destroys the continuation timer first (waiting for a running tick).
    ~CEposAxisBase() override;

    int32_t readDevicePositionCounter() override;
    // Ends a long move, then disables the drive.
    void disable() override;
    // A move at least one segment long (maxDistance) runs as a long move:
    // the drive is sent one segment ahead, and the continuation timer pushes
    // the target on until the final target is within one segment.
    void moveToPos(double TargetPosition, double fVelocity) override;
    void moveDistance(double fDistance, double fVelocity) override;
    // Within one segment the drive's own relative move; beyond it the
    // velocity as for that move and a distance that is not finite.
    void checkMoveDistanceValues(double Distance, double Velocity) override;
    void moveWithVelocity(double Velocity) override;
    void stopMove() override;
    // Homes on the current position with the value as its position; a
    // refusal of the drive raises CDeviceAccessException. Takes no lock.
    void restorePositionCounter(int32_t PositionCounterValue) override;
    // The CiA 402 keys, then "SimplifiedHandshake" (absent: the drive's
    // setting stays).
    void setProperties(const boost::property_tree::ptree& Properties) override;
    // True with an absolute encoder, else bit 15 of the drive's status word.
    bool isPositionReferencedToHome() const override;
    // Tick of the continuation timer; false ends the long move. Nothing
    // leaves it: a failure is logged on the device logger and ends the move.
    bool processAlarm(Kelvo::CAlarmTimer* pAlarmTimer) override;

    static int positionPolarityFromHomingMethod(int8_t HomingMethod);
    void setPositionPolarityInverted(bool bInvert);
    // Segment length at the velocity, in the axis position unit: the
    // distance covered in 377 487.36 s at the velocity the drive runs.
    double maxDistance(double fVelocity) const;
    double positioningDurationMsecs(double fDistance, double fVelocity) const;

protected:
    CEposAxisBasePrivate* d_func();
    const CEposAxisBasePrivate* d_func() const;
    // Stops the continuation timer and waits for a tick running on another
    // thread, then destroys the timer. Every destructor of the family calls
    // it first, so that no tick reaches a half-destroyed axis; never call it
    // from a tick or while holding the device lock.
    void destroyContinueMoveTimer();
};

} // namespace Vxl
