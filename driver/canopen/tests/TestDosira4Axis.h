/*
 * Wraps the simulated axis so that each move first takes the device-access lock, then runs the
 * force-monitoring side's check for that move, and only then hands the command to the simulated
 * axis. The lock is held across both steps, so the check and the move form one locked unit.
 * Setting properties and connecting each run the simulated axis's step before the interface's own
 * step, and connecting ends by turning force monitoring on. positionOverride lets a test fix the
 * position the checks see, and the factory builds this class by its type name.
 */
#pragma once
// A simulated axis with force monitoring, for tests: the simulated axis
// with the force-monitoring side and its move guards. Its factory registers
// under "Vxl::CTestDosira4Axis".
#include <driver/canopen/Pump/Dosira4AxisInterface.h>
#include <driver/sim/Axis/SimAxis.h>

#include <kelvo/Mutex.h>

#include <boost/property_tree/ptree.hpp>

#include <limits>
#include <string>

namespace VxlTest {

class CTestDosira4Axis : public Vxl::IDosira4AxisInterface, public Vxl::CSimAxis {
public:
    explicit CTestDosira4Axis(const std::string& Name) : Vxl::CSimAxis(Name) {}

    void setProperties(const boost::property_tree::ptree& Properties) override
    {
        Vxl::CSimAxis::setProperties(Properties);
        _setProperties(Properties);
    }
    void connectToDevice() override
    {
        Vxl::CSimAxis::connectToDevice();
        _connectToDevice();
        // Force monitoring is switched on only after both connection steps have completed.
        enableForceMonitoring(true);
    }
    void moveToPos(double Position, double Velocity) override
    {
        // The guard unlocks in its destructor, so a check that throws still releases the
        // device-access lock.
        Guard guard(this);
        checkMoveToPos(Position, Velocity);
        Vxl::CSimAxis::moveToPos(Position, Velocity);
    }
    void moveDistance(double Distance, double Velocity) override
    {
        Guard guard(this);
        checkMoveDistance(Distance, Velocity);
        Vxl::CSimAxis::moveDistance(Distance, Velocity);
    }
    void moveWithVelocity(double Velocity) override
    {
        Guard guard(this);
        checkMoveWithVelocity(Velocity);
        Vxl::CSimAxis::moveWithVelocity(Velocity);
    }
    // A fixed position for tests of the guards; NaN: the simulated one.
    double actualPosition() override
    {
        // NaN is the only value unequal to itself, so this is true for any set override and false
        // for the default.
        return positionOverride == positionOverride ? positionOverride : Vxl::CSimAxis::actualPosition();
    }

    double positionOverride = std::numeric_limits<double>::quiet_NaN();

private:
    // Holds a pointer to the axis and keeps the device access locked for its own lifetime, so the
    // axis must outlive it.
    struct Guard {
        explicit Guard(const Vxl::CSimAxis* Axis) : axis(Axis) { axis->lockDeviceAccess(); }
        ~Guard() { axis->unlockDeviceAccess(); }
        const Vxl::CSimAxis* axis;
    };
};

class CTestDosira4AxisFactory : public Vxl::CSimAxisFactory {
public:
    std::string getTypeName() const override { return "Vxl::CTestDosira4Axis"; }
    Vxl::IDeviceInterface* createSimDevice(const std::string& Name) override { return new CTestDosira4Axis(Name); }
};

} // namespace VxlTest
