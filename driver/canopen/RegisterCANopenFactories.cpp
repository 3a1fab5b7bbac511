#include <driver/canopen/RegisterCANopenFactories.h>

#include <driver/canopen/Axis/AxisFactories.h>
#include <driver/canopen/Axis/ElmoAxis.h>
#include <driver/canopen/AxisSystem/MultiAxisSystem.h>
#include <driver/canopen/AxisSystem/Turnix.h>
#include <driver/canopen/AxisSystem/Turnix360.h>
#include <driver/canopen/Bus/OpalioCANopenBus.h>
#include <driver/canopen/CANController/SocketCANControllerFactory.h>

#include <core/Environment.h>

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
    return true;
}

// Connects the slot to the environment alive when the library is loaded.
const bool st_SignalsConnected = connectSignals();

} // namespace

void RegisterCANopenFactories::operator()() const
{
    CEnvironment* Environment = CEnvironment::getInstance();
    LOG4CPLUS_TRACE(log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("EnvLogger")),
                    "Registering CANopen plugin factories");

    Environment->getBusFactoryRegistry().put(std::make_shared<COpalioCANopenBusFactory>());
    // The CANopen device and I/O-channel factories follow here, in their
    // registration order.
    Environment->getDeviceFactoryRegistry().put(std::make_shared<CAxisCANopenDS402Factory>()); // 11
    Environment->getDeviceFactoryRegistry().put(std::make_shared<CTmcmAxisFactory>());         // 14
    Environment->getDeviceFactoryRegistry().put(std::make_shared<CTurnixFactory>());           // 15
    Environment->getDeviceFactoryRegistry().put(std::make_shared<CTurnix360Factory>());        // 16
    Environment->getDeviceFactoryRegistry().put(std::make_shared<CMultiAxisSystemFactory>());  // 17
    Environment->getDeviceFactoryRegistry().put(std::make_shared<CSmcAxisFactory>());          // 24
    Environment->getDeviceFactoryRegistry().put(std::make_shared<CElmoAxisFactory>());         // 26
    Environment->getCANControllerFactoryRegistry().put(std::make_shared<CSocketCANControllerFactory>());
}

void registerCANopenPlugin()
{
    connectSignals();
}

} // namespace Vxl
