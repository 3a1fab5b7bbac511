#pragma once
// A simulated positioning drive. Nothing moves: a move records where and
// when it started, where it goes and how fast, and every position query
// computes the position from the time elapsed since. Moves are linear at
// constant velocity; a position move ends exactly at its target.
#include <device/axis/IAxisInterface.h>
#include <driver/sim/SimDeviceFactory.h>

#include <core/IDeviceInterface.h>
#include <core/IDeviceIoInterface.h>

#include <cstdint>
#include <memory>
#include <string>

namespace Vxl {

class CSimAxisPrivate;
class CSimBus;
class CEmergencyEvent;

class CSimAxis : public IAxisInterface, public IDeviceInterface, public IDeviceIoInterface {
public:
    explicit CSimAxis(const std::string& Name);
    ~CSimAxis() override;

    int32_t readDevicePositionCounter() override;
    double revolutionsPerMeter() override;
    IDeviceInterface* device() override;
    void clearFault() override;
    void enable() override;
    void disable() override;
    void setMotionProfile(double fAcceleration, double fDeceleration) override;
    void setMotionParameter(eMotionParameter ParamId, double Value) override;
    void startMotion(eMotionMode Mode) override;
    // A velocity outside [0, maxVelocity()], a position or distance that is
    // not finite in SI or device units.
    void checkMoveToPosValues(double Position, double Velocity) override;
    void moveToPos(double Position, double Velocity) override;
    void checkMoveDistanceValues(double Distance, double Velocity) override;
    void moveDistance(double Distance, double Velocity) override;
    void moveToLimit(double Velocity) override;
    // A velocity beyond +-maxVelocity().
    void checkMoveWithVelocityValue(double Velocity) override;
    void moveWithVelocity(double Velocity) override;
    void stopMove() override;
    double actualVelocity() override;
    bool isEnabled() override;
    bool isInFaultState() override;
    bool isStopped() override;
    bool isTargetPosReached() override;
    void restorePositionCounter(int32_t PositionCounterValue) override;
    // Stores the device subtree, checks MinPosition <= MaxPosition, reads
    // the axis keys and sets the simulated inputs from the same subtree.
    void setProperties(const boost::property_tree::ptree& Properties) override;

    IDigitalInInterface* digitalIn() const override;
    IDigitalOutInterface* digitalOut() const override;
    IAnalogInInterface* analogIn() const override;

    void lockDeviceAccess() const override;
    void unlockDeviceAccess() const override;
    void connectToDevice() override;
    // 1 in the fault state, else 0.
    uint32_t readLastDevErr() override;
    std::string getDevErrMsg(uint32_t DevErr) override;
    IObjectDictionaryInterface* getObjectDictionaryInterface() override;
    void setBus(std::shared_ptr<IBus> Bus) override;

    void zeroPositionAndStop();
    // Fault state, stop where it stands, then one device-emergency event.
    void setToFaultState();
    CSimBus* simBus() const;

protected:
    // For derived drives: Private is derived from CSimAxisPrivate; the axis
    // owns it from the call on.
    CSimAxis(const std::string& Name, CSimAxisPrivate* Private);

    // Starts a move from the current whole device count; the axis lock must
    // be held. Target in device units, velocity in SI units.
    void startMovement(double TargetPosition, double Velocity, bool VelocityMove);
    // The position in device units, computed from the time elapsed.
    double actualPositionCounterValue();
    std::shared_ptr<CEmergencyEvent> deviceErrorEvent();
    void privConstr();

private:
    CSimAxisPrivate* simData() const;
    void checkConnection() const;
    void throwIfPositionNotFinite(double Value);
};

class CSimAxisFactory : public CSimDeviceFactory {
public:
    std::string getTypeName() const override;
    IDeviceInterface* createSimDevice(const std::string& Name) override;
};

} // namespace Vxl
