/*
 * Simulated Dosira 4 pump axis that adds the force-monitoring side to the simulated axis. Property
 * handling, configuration and connect run the simulated axis's step first and the force-monitoring
 * step after it, and connect ends by switching monitoring on. Each move and each stand-alone move
 * check holds the axis's device lock around the force-monitoring guard. The factory builds the
 * axis and hands it to the bus named "SimulatedBus".
 */
#include <driver/canopen/Pump/Dosira4SimAxis.h>

#include <core/Environment.h>
#include <core/IBus.h>

#include <boost/property_tree/ptree.hpp>

#include <memory>

namespace Vxl {

namespace {

// Holds the simulated axis's (re-entrant) access lock for its scope.
class CAxisLock {
public:
    // Locks in the constructor and unlocks in the destructor, so an exception from a guard or a
    // move still releases the lock.
    explicit CAxisLock(const CSimAxis* Axis) : m_Axis(Axis) { m_Axis->lockDeviceAccess(); }
    ~CAxisLock() { m_Axis->unlockDeviceAccess(); }
    // Copying is deleted so that one lock is never released twice.
    CAxisLock(const CAxisLock&) = delete;
    CAxisLock& operator=(const CAxisLock&) = delete;

private:
    const CSimAxis* m_Axis;
};

} // namespace

CDosira4SimAxis::CDosira4SimAxis(const std::string& Name) : CSimAxis(Name) {}

CDosira4SimAxis::~CDosira4SimAxis() = default;

void CDosira4SimAxis::setDeviceProperty(int PropertyId, double Value)
{
    // Property 0 is handled here and never reaches the interface's default handling.
    if (PropertyId == PropertyForceMonitoringEnabled) {
        enableForceMonitoring(Value != 0);
        return;
    }
    IDeviceInterface::setDeviceProperty(PropertyId, Value);
}

double CDosira4SimAxis::deviceProperty(int PropertyId) const
{
    return IDeviceInterface::deviceProperty(PropertyId);
}

void CDosira4SimAxis::setProperties(const boost::property_tree::ptree& Properties)
{
    // The base keys are taken first, and _setProperties reads its own key after that.
    CSimAxis::setProperties(Properties);
    _setProperties(Properties);
}

void CDosira4SimAxis::connectToDevice()
{
    CSimAxis::connectToDevice();
    _connectToDevice();
    // Monitoring is switched on only after _connectToDevice has set up the channels. If the
    // simulated connect throws, neither later step runs.
    enableForceMonitoring(true);
}

void CDosira4SimAxis::moveToPos(double fPosition, double fVelocity)
{
    // The lock covers both the guard and the move, so no other holder of the device lock runs
    // between the check and the start of the move.
    CAxisLock lock(this);
    checkMoveToPos(fPosition, fVelocity);
    CSimAxis::moveToPos(fPosition, fVelocity);
}

void CDosira4SimAxis::moveDistance(double fDistance, double fVelocity)
{
    CAxisLock lock(this);
    checkMoveDistance(fDistance, fVelocity);
    CSimAxis::moveDistance(fDistance, fVelocity);
}

void CDosira4SimAxis::moveWithVelocity(double Velocity)
{
    CAxisLock lock(this);
    checkMoveWithVelocity(Velocity);
    CSimAxis::moveWithVelocity(Velocity);
}

// This is the same guard as moveToPos without moving. A refused move shows up as whatever
// checkMoveToPos raises.
void CDosira4SimAxis::checkMoveToPosAllowed(double fPosition, double fVelocity)
{
    CAxisLock lock(this);
    checkMoveToPos(fPosition, fVelocity);
}

void CDosira4SimAxis::checkMoveDistanceAllowed(double fDistance, double fVelocity)
{
    CAxisLock lock(this);
    checkMoveDistance(fDistance, fVelocity);
}

void CDosira4SimAxis::checkMoveWithVelocityAllowed(double Velocity)
{
    CAxisLock lock(this);
    checkMoveWithVelocity(Velocity);
}

std::string CDosira4SimAxisFactory::getTypeName() const
{
    return TYPE_NAME;
}

IDeviceInterface* CDosira4SimAxisFactory::createObjectImpl(const boost::property_tree::ptree& Properties)
{
    // A missing simulated bus destroys the new axis before the error
    // leaves, so its name is free again.
    std::unique_ptr<CDosira4SimAxis> axis(new CDosira4SimAxis(deviceNameFromProperties(Properties)));
    CEnvironment::getInstance()->getBusPtr("SimulatedBus")->addDevice(axis.get());
    // Ownership passes to the caller only after addDevice has returned.
    return axis.release();
}

} // namespace Vxl
