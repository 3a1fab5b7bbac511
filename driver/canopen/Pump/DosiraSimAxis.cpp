/*
 * Simulated axis of the first Dosira pump. The constructor gives the simulated axis base a Dosira
 * private block. setProperties lets the base read its keys, then either overwrites range, scaling
 * and valve flag with the drive's fixed values or reads only ValveInstalled. The factory builds
 * the axis by name and attaches it to the simulated bus.
 */
#include <driver/canopen/Pump/DosiraSimAxis.h>

#include <driver/canopen/Pump/DosiraSimAxisPrivate.h>

#include <core/Environment.h>
#include <core/IBus.h>
#include <device/axis/AxisSiUnits.h>

#include <boost/property_tree/ptree.hpp>

#include <memory>

namespace Vxl {

namespace {

// The drive configuration of the pump's EPOS drive (gear 14.0625, 512
// encoder pulses, 1 mm spindle pitch).
constexpr int32_t DosingPosMin = -2013234;
constexpr int32_t DosingPosMax = 0;
constexpr uint32_t DosingVelMax = 5340000;
constexpr double DosingRevolutionsPerMeter = 1000.0;
// 28800 increments are one revolution, so the lower limit -2013234 is about 69.9 revolutions, or
// about 69.9 mm at 1000 revolutions per meter.
constexpr double DosingIncrementsPerRevolution = 28800.0;
constexpr double DosingVelocityUnitsPerRpm = 14062.5;
constexpr double DosingAccelUnitsPerRevPerSquareSecond = 843.75;

bool optionalBool(const boost::property_tree::ptree& Properties, const char* Key)
{
    // A missing key, or a value boost cannot convert to bool, reads as false.
    return Properties.get_optional<bool>(Key).value_or(false);
}

} // namespace

CDosiraSimAxis::CDosiraSimAxis(const std::string& Name) : CSimAxis(Name, new CDosiraSimAxisPrivate()) {}

void CDosiraSimAxis::setProperties(const boost::property_tree::ptree& Properties)
{
    // The base runs first, so the fixed configuration below overrides the range it has just set.
    CSimAxis::setProperties(Properties);
    if (optionalBool(properties(), "ReadAxisConfigFromDevice")) {
        readDosiraDosingConfig();
    } else {
        readConfigFromProperties();
    }
}

void CDosiraSimAxis::readDosiraDosingConfig()
{
    CDosiraSimAxisPrivate* const d = dosiraData();
    d->PosPolarity = 1;
    d->PositionOffset = 0;
    d->PosMin = DosingPosMin;
    d->PosMax = DosingPosMax;
    d->VelMax = DosingVelMax;
    d->RevolutionsPerMeter = DosingRevolutionsPerMeter;
    d->ValveInstalled = true;
    siUnits()->setDevPosUnitsPerRevolution(DosingIncrementsPerRevolution);
    siUnits()->setDevVelocityUnitsPerRPM(DosingVelocityUnitsPerRpm);
    siUnits()->setDevAccelUnitsPerRevPerSquareSecond(DosingAccelUnitsPerRevPerSquareSecond);
}

void CDosiraSimAxis::readConfigFromProperties()
{
    dosiraData()->ValveInstalled = optionalBool(properties(), "ValveInstalled");
}

CDosiraSimAxisPrivate* CDosiraSimAxis::dosiraData() const
{
    // The downcast holds because the constructor hands the base a CDosiraSimAxisPrivate.
    return static_cast<CDosiraSimAxisPrivate*>(const_cast<IAxisInterfacePrivate*>(d_func()));
}

std::string CDosiraSimAxisFactory::getTypeName() const
{
    return "Dosira::CDosiraSimAxis";
}

IDeviceInterface* CDosiraSimAxisFactory::createObjectImpl(const boost::property_tree::ptree& Properties)
{
    // A missing simulated bus destroys the new axis before the error
    // leaves, so its name is free again.
    std::unique_ptr<CDosiraSimAxis> axis(new CDosiraSimAxis(deviceNameFromProperties(Properties)));
    CEnvironment::getInstance()->getBusPtr("SimulatedBus")->addDevice(axis.get());
    // Ownership passes to the caller only after the bus has accepted the device.
    return axis.release();
}

void CDosiraSimAxisFactory::registerDeviceFactory()
{
    CEnvironment::getInstance()->getDeviceFactoryRegistry().put(std::make_shared<CDosiraSimAxisFactory>());
}

} // namespace Vxl
