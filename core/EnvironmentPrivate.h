#pragma once
// Private part of CEnvironment. Fields are destroyed in reverse order, so the
// plug-in libraries go last, after everything their code created.
#include <core/Environment.h>
#include <core/PluginRegistry.h>

#include <kelvo/MsgQueue.h>

#include <log4cplus/logger.h>

namespace Vxl {

class CBoostPropertyConfigurator;

class EnvironmentPrivate {
public:
    static constexpr uint32_t EventQueueSize = 1024;

    explicit EnvironmentPrivate(CEnvironment* Environment);

    void initFromPropertyConfigurator(CBoostPropertyConfigurator& Configurator);

    CEnvironment* _this;
    std::shared_ptr<CPluginRegistry> PluginRegistry;
    CDeviceRegistry DeviceRegistry;
    CBusRegistry BusRegistry;
    CIoChannelRegistry IoChannelRegistry;
    Kelvo::CMsgQueue<std::shared_ptr<CEvent>> EventQueue;
    boost::property_tree::ptree Properties;
    CNamedObjectRegistry NamedObjectRegistry;
    CBusFactoryRegistry BusFactoryRegistry;
    CDeviceFactoryRegistry DeviceFactoryRegistry;
    CIoChannelFactoryRegistry IoChannelFactoryRegistry;
    CCANControllerFactoryRegistry CANControllerFactoryRegistry;
    std::string DataPath;
    tNotifySignal ConnectedSignal;
    tNotifySignal AboutToDisconnectSignal;
    tNotifySignal RegisterFactoriesSignal;
    tPropertiesParsedSignal PropertiesParsedSignal;
    tEventSignal EventSignal;
    // "EventLogger", looked up once: the event path is hot.
    log4cplus::Logger EventLogger;
};

} // namespace Vxl
