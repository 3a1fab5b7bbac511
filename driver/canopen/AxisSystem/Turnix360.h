#pragma once
// Turnix 360: the arm turns through a full circle and the radius reading is
// coupled to the rotation. The rotation command follows the turning rules of
// the 360 control, the radius command is corrected for the coupling and may
// start later (a one-shot delay timer) so that both moves end together.
#include <driver/canopen/AxisSystem/Turnix.h>

namespace Vxl {

class CTurnix360Private;

class CTurnix360 : public CTurnix {
public:
    enum eDeviceProperty { PropertyRotationReversalAngleDegree = _TurnixPropertiesEnd };

    explicit CTurnix360(const std::string& Name);
    // Stops both timers and waits for running expiries first.
    ~CTurnix360() override;

    // The Turnix keys, HomePosition in the radius axis's own element
    // (device units) and the optional RotationReversalAngleDegree.
    void setProperties(const boost::property_tree::ptree& Properties) override;
    void connectToDevice() override;
    void disconnectFromDevice() override;
    // 0: code 95 both ways; 2: the reversal angle in degrees, [0, 360).
    void setDeviceProperty(int PropertyId, double Value) override;
    double deviceProperty(int PropertyId) const override;
    // After a pause of 200 ms the axes' readings become the reference.
    void onHomingAttained() override;
    // The lift to its maximum position once it has homed.
    void onAxisHomingAttained(eAxisId AxisId) override;
    // The radius to HomePosition at its maximum velocity.
    void startRadiusHoming() override;
    // Drops a deferred radius move, then stops as the Turnix does.
    void stopMovement() override;
    void moveToPositionXY(const CPoint& Position, double Speed) override;
    CPoint actualPositionXY() override;

private:
    CTurnix360Private* d_func() const;
};

// "Vxl::CTurnix360".
class CTurnix360Factory : public IDeviceFactory {
public:
    std::string getTypeName() const override;
    IDeviceInterface* createObjectImpl(const boost::property_tree::ptree& Properties) override;
};

} // namespace Vxl
