#include <driver/local/RegisterLocalFactories.h>

#include <driver/local/AnalogIn/LinuxAnalogIn.h>
#include <driver/local/Axis/STMicroSteppingAxis.h>
#include <driver/local/Bus/LocalBus.h>
#include <driver/local/DigitalIn/LinuxDigitalIn.h>
#include <driver/local/DigitalOut/LinuxDigitalOut.h>
#include <driver/local/controller/LocalControllerChannel.h>

#include <common/Exceptions.h>
#include <core/Environment.h>

#include <boost/property_tree/ptree.hpp>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <memory>

namespace Vxl {

namespace {

const char* const LocalBusTypeName = "Vxl::CLocalBus";

// Connects a registration slot behind those already connected. The handle is
// not kept: the slot lives until the environment drops its slots.
bool connectSignals()
{
    // GCC's optimiser reports the empty slot object's padding byte, copied
    // into boost::function, as uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
    CEnvironment::getInstance()->registerFactories().connect(RegisterLocalFactories());
#pragma GCC diagnostic pop
    return true;
}

// Connects the slot to the environment alive when the library is loaded.
const bool st_SignalsConnected = connectSignals();

} // namespace

void RegisterLocalFactories::operator()() const
{
    CEnvironment* Environment = CEnvironment::getInstance();
    LOG4CPLUS_TRACE(log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("EnvLogger")),
                    "Registering Local plugin factories");

    // Channel factories, then device factories, then the bus factory.
    Environment->getIoChannellFactoryRegistry().put(std::make_shared<CLocalControllerChannelFactory>());
    Environment->getIoChannellFactoryRegistry().put(std::make_shared<CTolvexChipF40ControlChannelFactory>());
    Environment->getDeviceFactoryRegistry().put(std::make_shared<CSTMicroSteppingAxisFactory>());
    Environment->getDeviceFactoryRegistry().put(std::make_shared<CLinuxDigitalInFactory>());
    Environment->getDeviceFactoryRegistry().put(std::make_shared<CLinuxDigitalOutFactory>());
    Environment->getDeviceFactoryRegistry().put(std::make_shared<CLinuxAnalogInFactory>());
    Environment->getBusFactoryRegistry().put(std::make_shared<CLocalBusFactory>());

    boost::property_tree::ptree BusProperties;
    BusProperties.put("BusName", "LocalBus");
    std::shared_ptr<IBusFactory> Factory = Environment->getBusFactoryRegistry().getVal(LocalBusTypeName);
    if (!Factory) {
        const std::string Message = std::string("Factory ") + LocalBusTypeName + " does not exist in factory registry";
        logExceptionThrown("CConfigurationException", Message);
        throw CConfigurationException(Message);
    }
    std::shared_ptr<IBus> Bus(Factory->createObject(BusProperties));
    CNullPointerException::throwIfNull(Bus.get(), std::string("Factory ") + LocalBusTypeName + " created no bus");
    Bus->setProperties(BusProperties);
    Environment->busRegistry().put(Bus);
}

void registerLocalPlugin()
{
    connectSignals();
}

} // namespace Vxl
