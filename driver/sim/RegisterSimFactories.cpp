#include <driver/sim/RegisterSimFactories.h>

#include <driver/sim/AnalogIn/BufferedSimAnalogIn.h>
#include <driver/sim/AnalogIn/SimAnalogIn.h>
#include <driver/sim/AnalogOut/SimAnalogOut.h>
#include <driver/sim/Axis/SimAxis.h>
#include <driver/sim/Bus/SimBus.h>
#include <driver/sim/Controller/SimControllerDevice.h>
#include <driver/sim/DigitalIn/SimDigitalIn.h>
#include <driver/sim/DigitalOut/SimDigitalOut.h>
#include <driver/sim/IO/BufferedSimIoDevice.h>
#include <driver/sim/IO/SimIoDevice.h>

#include <common/Exceptions.h>
#include <core/Environment.h>

#include <boost/property_tree/ptree.hpp>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <memory>

namespace Vxl {

namespace {

const char* const SimBusTypeName = "Vxl::CSimBus";

// Connects a registration slot behind those already connected. The handle is
// not kept: the slot lives until the environment drops its slots.
bool connectSignals()
{
    // GCC's optimiser reports the empty slot object's padding byte, copied
    // into boost::function, as uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
    CEnvironment::getInstance()->registerFactories().connect(RegisterSimFactories());
#pragma GCC diagnostic pop
    return true;
}

// Connects the slot to the environment alive when the library is loaded.
const bool st_SignalsConnected = connectSignals();

} // namespace

void RegisterSimFactories::operator()() const
{
    CEnvironment* Environment = CEnvironment::getInstance();
    LOG4CPLUS_TRACE(log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("EnvLogger")), "Registering Sim plugin factories");

    Environment->getBusFactoryRegistry().put(std::make_shared<CSimBusFactory>());

    CDeviceFactoryRegistry& Devices = Environment->getDeviceFactoryRegistry();
    Devices.put(std::make_shared<CSimAxisFactory>());
    Devices.put(std::make_shared<CSimControllerDeviceFactory>());
    Devices.put(std::make_shared<CSimIoDeviceFactory>());
    Devices.put(std::make_shared<CSimAnalogInDeviceFactory>());
    Devices.put(std::make_shared<CSimAnalogOutDeviceFactory>());
    Devices.put(std::make_shared<CSimDigitalInDeviceFactory>());
    Devices.put(std::make_shared<CSimDigitalOutDeviceFactory>());
    Devices.put(std::make_shared<CBufferedSimAnalogInDeviceFactory>());
    Devices.put(std::make_shared<CBufferedSimIoDeviceFactory>());

    boost::property_tree::ptree BusProperties;
    BusProperties.put("BusName", "SimulatedBus");
    std::shared_ptr<IBusFactory> Factory = Environment->getBusFactoryRegistry().getVal(SimBusTypeName);
    if (!Factory) {
        const std::string Message = std::string("Factory ") + SimBusTypeName + " does not exist in factory registry";
        logExceptionThrown("CConfigurationException", Message);
        throw CConfigurationException(Message);
    }
    std::shared_ptr<IBus> Bus(Factory->createObject(BusProperties));
    CNullPointerException::throwIfNull(Bus.get(), std::string("Factory ") + SimBusTypeName + " created no bus");
    Bus->setProperties(BusProperties);
    // A bus of that name already there stays; this one is then released.
    Environment->busRegistry().put(Bus);
}

void registerSimPlugin()
{
    connectSignals();
}

} // namespace Vxl
