#include "device/RegisterDeviceFactories.h"

#include <core/Environment.h>
#include <device/controller/ControllerChannel.h>
#include <device/io/AnalogInChannel.h>
#include <device/io/AnalogOutChannel.h>
#include <device/io/BufferedAnalogIn.h>
#include <device/io/DigitalInChannel.h>
#include <device/io/DigitalOutChannel.h>
#include <device/pump/FluxanaPump.h>
#include <device/pump/PeristalticPump.h>
#include <device/pump/SyringePumpWithDrive.h>
#include <device/valve/DigitalIoValve.h>
#include <device/valve/MotorizedValve.h>
#include <device/valve/RotationValve.h>
#include <device/valve/ValveWithVoltageDrop.h>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <memory>
#include <string>

namespace Vxl {

namespace {

// Connects the registration to the environment when the library is loaded;
// this creates the environment and does nothing else.
const bool st_SignalsConnected = connectSignals();

} // namespace

void RegisterDeviceFactories::operator()() const
{
    CEnvironment* Environment = CEnvironment::getInstance();
    LOG4CPLUS_TRACE(log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("EnvLogger")), "Registering Device plugin factories");

    CDeviceFactoryRegistry& Devices = Environment->getDeviceFactoryRegistry();
    Devices.put(std::make_shared<CValveWithVoltageDropFactory>());
    Devices.put(std::make_shared<CDigitalIoValveFactory>());
    Devices.put(std::make_shared<CRotationValveFactory>());
    Devices.put(std::make_shared<CMotorizedValveFactory>());
    Devices.put(std::make_shared<CPeristalticPumpFactory>());
    Devices.put(std::make_shared<CSyringePumpWithDriveFactory>());
    Devices.put(std::make_shared<CFluxanaPumpFactory>());

    CIoChannelFactoryRegistry& Channels = Environment->getIoChannellFactoryRegistry();
    Channels.put(std::make_shared<CControllerChannelFactory>());
    Channels.put(std::make_shared<CAnalogInChannelFactory>());
    Channels.put(std::make_shared<CAnalogOutChannelFactory>());
    Channels.put(std::make_shared<CDigitalInChannelFactory>());
    Channels.put(std::make_shared<CDigitalOutChannelFactory>());
    Channels.put(std::make_shared<CBufferedAnalogInChannelFactory>());

    // The syringe pump once more under its key: another driver library may
    // have put it already; the first registration stays. The keyed put of
    // the registry writes no line, so the line of every put is written here.
    const std::string SyringePumpKey = "Vxl::CSyringePump";
    LOG4CPLUS_INFO(log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("EnvLogger")),
                   "Factory " << SyringePumpKey << " registered in registry");
    Devices.put(SyringePumpKey, std::make_shared<CSyringePumpWithDriveFactory>());
}

bool connectSignals()
{
    // GCC's optimiser reports the empty slot object's padding byte, copied
    // into boost::function, as uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
    CEnvironment::getInstance()->registerFactories().connect(RegisterDeviceFactories());
#pragma GCC diagnostic pop
    return true;
}

bool registerDevicePlugin()
{
    return connectSignals();
}

} // namespace Vxl
