#pragma once
// The drive axis of the first-generation Dosira syringe pump without a
// drive: the simulated axis, optionally with the pump's fixed drive
// configuration in place of the one read from the drive.
#include <core/IDeviceFactory.h>
#include <driver/sim/Axis/SimAxis.h>

#include <string>

namespace Vxl {

class CDosiraSimAxisPrivate;

class CDosiraSimAxis : public CSimAxis {
public:
    explicit CDosiraSimAxis(const std::string& Name);

    // The simulated axis's keys; with ReadAxisConfigFromDevice true the
    // pump's fixed drive configuration then replaces the position range,
    // else ValveInstalled is read.
    void setProperties(const boost::property_tree::ptree& Properties) override;

protected:
    // The fixed configuration of the pump's drive: range [-2013234, 0]
    // increments, 28800 increments per revolution, a valve.
    void readDosiraDosingConfig();
    void readConfigFromProperties();

    CDosiraSimAxisPrivate* dosiraData() const;
};

// Creates the axis by name and puts it on the bus "SimulatedBus"; the
// environment applies the configuration afterwards.
class CDosiraSimAxisFactory : public IDeviceFactory {
public:
    std::string getTypeName() const override;
    IDeviceInterface* createObjectImpl(const boost::property_tree::ptree& Properties) override;

    // Puts one new factory into the environment's device factory registry.
    static void registerDeviceFactory();
};

} // namespace Vxl
