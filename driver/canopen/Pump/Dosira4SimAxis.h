#pragma once
// The Dosira 4 pump axis without hardware: the simulated axis with the
// force-monitoring side. Threshold, sensor, safety stop and LED are the
// channels the configuration names; there is no drive, no board revision,
// no encoder check and no threshold clamp at the environment's connect.
#include <core/IDeviceFactory.h>
#include <driver/canopen/Pump/Dosira4AxisInterface.h>
#include <driver/sim/Axis/SimAxis.h>

#include <string>

namespace Vxl {

class CDosira4SimAxis : public IDosira4AxisInterface, public CSimAxis {
public:
    explicit CDosira4SimAxis(const std::string& Name);

    // Property 0 switches force monitoring (any value but 0, NaN included,
    // enables it); every other identifier is refused.
    void setDeviceProperty(int PropertyId, double Value) override;
    // Every identifier is refused: the monitoring state is not a readable
    // device property.
    double deviceProperty(int PropertyId) const override;
    // The simulated axis's keys, then ForceLimitOutput.<xmlattr>.Max_kN.
    void setProperties(const boost::property_tree::ptree& Properties) override;
    // The simulated connect (fails while the simulated bus is down), the
    // channels and the LED, then monitoring on at the normal threshold.
    void connectToDevice() override;
    // Under the device lock: the force-monitoring guard, then the move.
    void moveToPos(double fPosition, double fVelocity) override;
    void moveDistance(double fDistance, double fVelocity) override;
    void moveWithVelocity(double Velocity) override;
    // The force-monitoring guard of each move, on its own (the drive's
    // state, not a value of the move).
    void checkMoveToPosAllowed(double fPosition, double fVelocity) override;
    void checkMoveDistanceAllowed(double fDistance, double fVelocity) override;
    void checkMoveWithVelocityAllowed(double Velocity) override;
    ~CDosira4SimAxis() override;
};

// Creates the axis by name and puts it on the bus "SimulatedBus"; the
// environment applies the configuration afterwards.
class CDosira4SimAxisFactory : public IDeviceFactory {
public:
    static constexpr const char* TYPE_NAME = "Vxl::CDosira4SimAxis";

    std::string getTypeName() const override;
    IDeviceInterface* createObjectImpl(const boost::property_tree::ptree& Properties) override;
};

} // namespace Vxl
