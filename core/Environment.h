#pragma once
// The process-wide environment in which the object model lives: factory
// registries, registries of the created buses, devices and I/O channels,
// plug-ins, the event queue and the environment's signals.
#include <core/BusRegistry.h>
#include <core/CommunicationStateRequest.h>
#include <core/DeviceRegistry.h>
#include <core/IBusFactory.h>
#include <core/ICANControllerFactory.h>
#include <core/IDeviceFactory.h>
#include <core/IIoChannelFactory.h>
#include <core/IoChannelRegistry.h>

#include <common/Event.h>
#include <common/NamedObjectRegistry.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/signals2/signal.hpp>

#include <QtGlobal>

#include <atomic>
#include <memory>
#include <string>

class QMessageLogContext;
class QString;

namespace Vxl {

class EnvironmentPrivate;

using tNotifySignal = boost::signals2::signal<void()>;
using tPropertiesParsedSignal = boost::signals2::signal<void(const std::string, boost::property_tree::ptree&)>;
using tEventSignal = boost::signals2::signal<void(std::shared_ptr<CEvent>)>;

class CEnvironment {
public:
    // The single environment, created on the first call.
    static CEnvironment* getInstance();

    virtual ~CEnvironment();

    CEnvironment(const CEnvironment&) = delete;
    CEnvironment& operator=(const CEnvironment&) = delete;

    // Makes sure a Qt core application exists; when the environment creates
    // it, Qt's messages are routed into the log.
    void initialize();
    // Full initialisation from the subtree at the dotted path Root of an XML
    // file, or from a tree the caller parsed.
    void initializeFromFile(const std::string& Filename, const std::string& Root);
    void initializeFromTree(boost::property_tree::ptree& Root);
    // Adds plug-ins, buses, devices and channels without clearing anything.
    void addConfiguration(const std::string& Filename, const std::string& Root);
    void addConfiguration(boost::property_tree::ptree& Root);

    // Connects buses, devices and I/O channels in ascending name order; the
    // first failure ends it.
    void connect();
    // Disconnects devices, then buses; I/O channels are left alone.
    void disconnect();
    // Forwards the request to every connected bus.
    void requestCommunicationStateChange(const CCommunicationStateRequest& Request);
    // Shuts the buses down and destroys this environment. A bus that runs
    // threads of its own stops them in its shutdown, so that none of its
    // events meets the environment (its event queue) going.
    void shutdown();

    // Hands the event to the eventOccurred slots, or queues it when none is
    // connected. Callable from any thread; never waits.
    void signalEvent(std::shared_ptr<CEvent>& Event);
    // Takes the oldest queued event; false (Event unchanged) when none.
    bool readEventQueue(std::shared_ptr<CEvent>& Event);

    CBusFactoryRegistry& getBusFactoryRegistry() const;
    CDeviceFactoryRegistry& getDeviceFactoryRegistry() const;
    CIoChannelFactoryRegistry& getIoChannellFactoryRegistry() const;
    CCANControllerFactoryRegistry& getCANControllerFactoryRegistry() const;
    CBusRegistry& busRegistry() const;
    CDeviceRegistry& deviceRegistry() const;
    CIoChannelRegistry& ioChannelRegistry() const;
    CNamedObjectRegistry& namedObjectRegistry() const;

    const std::string& dataPath() const;

    tNotifySignal& connected() const;
    tNotifySignal& aboutToDisconnect() const;
    tNotifySignal& registerFactories() const;
    tPropertiesParsedSignal& propertiesParsed() const;
    tEventSignal& eventOccurred() const;

    void addPluginSearchPath(const std::string& Path);

    // The registered bus of that name; the registry keeps ownership.
    IBus* getBusPtr(const std::string& BusName) const;
    // Logs and throws CBadCastException for a failed dynamic cast of a
    // configured object.
    [[noreturn]] void throwBadCastException(const std::string& ObjectName) const;

    // Configures logging from the LogCfgFilename of the Environment element.
    void initLogging();

private:
    CEnvironment();

    EnvironmentPrivate* d;
    static std::atomic<CEnvironment*> st_Environment;
};

// Qt message handler that writes Qt's messages to "qDebugLogger".
void log4cplusMsgHandler(QtMsgType Type, const QMessageLogContext& Context, const QString& Message);

} // namespace Vxl
