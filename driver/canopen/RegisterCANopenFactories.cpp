/*
 * Registers the CANopen factories with the environment through its registerFactories signal.
 * Loading the library connects one RegisterCANopenFactories slot, and registerCANopenPlugin
 * connects another to the environment alive at that time. When the signal fires, each slot puts
 * the bus factory, the device factories, the Beckhoff I/O-channel factory and the SocketCAN
 * controller factory into the environment's registries. Nothing is registered until the
 * environment emits the signal.
 */
#include <driver/canopen/RegisterCANopenFactories.h>

#include <driver/canopen/AnalogIn/AnalogInCANopenDS401.h>
#include <driver/canopen/AnalogIn/AnalogInCANopenDS404.h>
#include <driver/canopen/AnalogIn/BeckhoffAnalogInChannel.h>
#include <driver/canopen/AnalogOut/AnalogOutCANopenDS401.h>
#include <driver/canopen/AnalogOut/AnalogOutCANopenDS404.h>
#include <driver/canopen/Axis/AxisFactories.h>
#include <driver/canopen/Axis/ElmoAxis.h>
#include <driver/canopen/Axis/EposAxisFactories.h>
#include <driver/canopen/AxisSystem/MultiAxisSystem.h>
#include <driver/canopen/AxisSystem/Turnix.h>
#include <driver/canopen/AxisSystem/Turnix360.h>
#include <driver/canopen/Bus/OpalioCANopenBus.h>
#include <driver/canopen/CANController/SocketCANControllerFactory.h>
#include <driver/canopen/Controller/ControllerKsVario.h>
#include <driver/canopen/Pump/Dosira4Axis.h>
#include <driver/canopen/Pump/Dosira4SimAxis.h>
#include <driver/canopen/Pump/DosiraAxis.h>
#include <driver/canopen/Pump/DosiraEposSyringePump.h>
#include <driver/canopen/Pump/DosiraMx7Axis.h>
#include <driver/canopen/Pump/DosiraMx7SimAxis.h>
#include <driver/canopen/Pump/DosiraSimAxis.h>
#include <driver/canopen/Pump/DS434SyringePump.h>
#include <driver/canopen/Pump/DS434SyringePumpV0.h>
#include <driver/canopen/Pump/SmcPeristalticPump.h>
#include <driver/canopen/DigitalIn/DigitalInCANopenDS401.h>
#include <driver/canopen/DigitalOut/DigitalOutCANopenDS401.h>
#include <driver/canopen/IO/MultiIoCANopenDS401.h>
#include <driver/canopen/IO/MultiIoCANopenDS404.h>
#include <driver/canopen/valve/DS434Valve.h>

#include <core/Environment.h>
#include <device/pump/SyringePumpWithDrive.h>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <memory>

namespace Vxl {

namespace {

// Connects a registration slot behind those already connected. The handle is
// not kept: the slot lives until the environment drops its slots.
bool connectSignals()
{
    // GCC's optimiser reports the empty slot object's padding byte, copied
    // into boost::function, as uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
    CEnvironment::getInstance()->registerFactories().connect(RegisterCANopenFactories());
#pragma GCC diagnostic pop
    // The value only serves to initialise st_SignalsConnected at static-initialisation time;
    // registerCANopenPlugin ignores it.
    return true;
}

// Connects the slot to the environment alive when the library is loaded.
const bool st_SignalsConnected = connectSignals();

} // namespace

// Runs on each emission of registerFactories and keeps no state of its own, so every connected
// copy behaves alike.
void RegisterCANopenFactories::operator()() const
{
    // The environment is looked up at each emission, not captured when the slot was connected.
    CEnvironment* Environment = CEnvironment::getInstance();
    LOG4CPLUS_TRACE(log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("EnvLogger")),
                    "Registering CANopen plugin factories");

    // The bus factory goes in before any device factory.
    Environment->getBusFactoryRegistry().put(std::make_shared<COpalioCANopenBusFactory>());
    // The CANopen device factories, in their registration order.
    CDeviceFactoryRegistry& Devices = Environment->getDeviceFactoryRegistry();
    Devices.put(std::make_shared<CDigitalInCANopenDS401Factory>());
    Devices.put(std::make_shared<CDigitalOutCANopenDS401Factory>());
    Devices.put(std::make_shared<CAnalogInCANopenDS401Factory>());
    Devices.put(std::make_shared<CAnalogInCANopenDS404Factory>());
    Devices.put(std::make_shared<CAnalogOutCANopenDS401Factory>());
    Devices.put(std::make_shared<CAnalogOutCANopenDS404Factory>());
    Devices.put(std::make_shared<CMultiIoCANopenDS401Factory>());
    Devices.put(std::make_shared<CMultiIoCANopenDS404Factory>());
    Devices.put(std::make_shared<CControllerKsVarioFactory>());
    Devices.put(std::make_shared<CAxisCANopenDS402Factory>());
    Devices.put(std::make_shared<CEposAxisFactory>());
    Devices.put(std::make_shared<CEpos4AxisFactory>());
    Devices.put(std::make_shared<CTmcmAxisFactory>());
    Devices.put(std::make_shared<CTurnixFactory>());
    Devices.put(std::make_shared<CTurnix360Factory>());
    Devices.put(std::make_shared<CMultiAxisSystemFactory>());
    // Simulated axis factories sit beside the real ones, each under its own type name, such as
    // Dosira::CDosiraSimAxis.
    Devices.put(std::make_shared<CDosiraAxisFactory>());
    Devices.put(std::make_shared<CDosira4AxisFactory>());
    Devices.put(std::make_shared<CDosira4SimAxisFactory>());
    Devices.put(std::make_shared<CDosiraSimAxisFactory>());
    Devices.put(std::make_shared<CDosiraMx7AxisFactory>());
    Devices.put(std::make_shared<CDosiraMx7SimAxisFactory>());
    Devices.put(std::make_shared<CSmcAxisFactory>());
    // The pump factory follows the SMC axis factory; its pumps look up their drive axis by name
    // when they are created, not at registration.
    Devices.put(std::make_shared<CSmcPeristalticPumpFactory>());
    Devices.put(std::make_shared<CElmoAxisFactory>());
    // The device model's registration has put this key already when it ran
    // first; its factory then stays and this one is dropped.
    Devices.put(std::make_shared<CSyringePumpWithDriveFactory>());
    // The syringe pump and valve factories for the DS434 profile and the EPOS-based Dosira pump.
    Devices.put(std::make_shared<CDS434SyringePumpFactory>());
    Devices.put(std::make_shared<CDosiraEposSyringePumpFactory>());
    Devices.put(std::make_shared<CDS434ValveFactory>());
    Devices.put(std::make_shared<CDS434SyringePumpV0Factory>());
    // The I/O-channel factories, after every device factory.
    Environment->getIoChannellFactoryRegistry().put(std::make_shared<CBeckhoffAnalogInChannelFactory>());
    // The SocketCAN controller factory goes into a registry of its own, apart from the bus and
    // device registries.
    Environment->getCANControllerFactoryRegistry().put(std::make_shared<CSocketCANControllerFactory>());
}

void registerCANopenPlugin()
{
    // If this is called while the load-time slot is still connected to the same environment, both
    // slots fire and the registration runs twice.
    connectSignals();
}

} // namespace Vxl
