#pragma once
// Turnix: a rotation axis turns an arm that carries a radius axis at a fixed
// lateral offset (the jib length), and a lift axis moves the tool vertically.
// XY points become polar targets; the three axes home in a fixed sequence on
// a 200 ms state machine of the system's own timer manager; XY moves can be
// refused unless the lift stands at its upper limit.
#include <common/PolarPoint.h>
#include <core/IDeviceFactory.h>
#include <core/IDeviceInterface.h>
#include <device/axis/IAxisSystem.h>

#include <memory>
#include <string>

namespace Vxl {

class CTurnixPrivate;

class CTurnix : public IDeviceInterface, public IAxisSystem {
public:
    enum eAxisId { AXIS_ROTATION = 0, AXIS_RADIUS = 1, AXIS_LIFT = 2 };
    enum eDeviceProperty { PropertySafeRotation = 0, PropertyUpperLimitSensorState = 1, _TurnixPropertiesEnd = 2 };

    explicit CTurnix(const std::string& Name);
    // Stops the state machine and waits for a running tick, then destroys
    // the timer and then the system's timer manager.
    ~CTurnix() override;

    // The lock of the rotation axis's device.
    void lockDeviceAccess() const override;
    void unlockDeviceAccess() const override;
    // Keys RotationAxis, RadiusAxis, LiftAxis (axis names) and JibLength (mm).
    void setProperties(const boost::property_tree::ptree& Properties) override;
    // Looks up the digital input "<name>_UpperLimit".
    void connectToDevice() override;
    // Stops the state machine and waits for a running tick.
    void disconnectFromDevice() override;
    uint32_t readLastDevErr() override;
    std::string getDevErrMsg(uint32_t DevErr) override;
    IObjectDictionaryInterface* getObjectDictionaryInterface() override;
    void setDeviceProperty(int PropertyId, double Value) override;
    double deviceProperty(int PropertyId) const override;

    virtual void onHomingAttained();
    virtual void onAxisHomingAttained(eAxisId AxisId);
    // The radius axis to its maximum position at its maximum velocity.
    virtual void startRadiusHoming();

    int axisNumber() override;
    IAxisInterface* axisAt(int AxisIndex) override;
    void findHome() override;
    bool isHomingAttained() override;
    void stopMovement() override;
    // Radius, then rotation; targets closer than JibLength to the centre, or
    // not finite, raise COutOfRangeException before any command.
    void moveToPositionXY(const CPoint& Position, double Speed) override;
    CPoint actualPositionXY() override;

    CPolarPoint toPolarPoint(const CPoint& CartesianPoint) const;
    CPoint toCartesianPoint(const CPolarPoint& PolarPoint) const;

protected:
    CTurnix(const std::string& Name, CTurnixPrivate* d);
    // Speed and target checks of an XY move (before anything moves).
    void checkXYMove(const CPoint& Position, double Speed) const;

    std::unique_ptr<CTurnixPrivate> d_ptr;
};

// "Vxl::CTurnix".
class CTurnixFactory : public IDeviceFactory {
public:
    std::string getTypeName() const override;
    IDeviceInterface* createObjectImpl(const boost::property_tree::ptree& Properties) override;
};

} // namespace Vxl
