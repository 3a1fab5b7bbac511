/*
 * Runs the process-wide environment. getInstance lazily creates the one CEnvironment behind an
 * atomic pointer and a mutex, and shutdown clears that pointer and deletes the object.
 * Initialisation parses a configuration and lets propertiesParsed slots see the tree. It then
 * resets every registry through EnvironmentPrivate, reloads plug-ins, fires registerFactories and
 * only then lets the configurator build objects. connect, disconnect and
 * requestCommunicationStateChange walk the bus, device and I/O channel registries by name. Events
 * go straight to eventOccurred slots when any are connected, otherwise into a bounded queue that
 * readEventQueue drains.
 */
#include <core/Environment.h>
#include <core/EnvironmentPrivate.h>

#include <core/BoostPropertyConfigurator.h>

#include <common/Exceptions.h>

#include <kelvo/Diag.h>
#include <kelvo/Env.h>

#include <QCoreApplication>
#include <QString>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <cstdio>
#include <iostream>
#include <mutex>

namespace Vxl {

namespace {

// Serialises creation in getInstance with the clearing of the pointer in shutdown.
std::mutex st_InstanceMutex;

log4cplus::Logger envLogger()
{
    return log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("EnvLogger"));
}

} // namespace

// The Qt core application the environment creates when none exists.
namespace QAppPriv {
// QCoreApplication keeps references to argc and argv, so both live in static storage for the
// application's lifetime.
int argc = 1;
char appname[] = "vorlixcan_core";
char* argv[] = {appname, nullptr};
QCoreApplication* pApp = nullptr;
} // namespace QAppPriv

std::atomic<CEnvironment*> CEnvironment::st_Environment{nullptr};

// The plug-in registry gets the environment pointer, the event queue is sized EventQueueSize
// (1024), and the data path is the current directory until a configuration sets DataPath.
EnvironmentPrivate::EnvironmentPrivate(CEnvironment* Environment)
    : _this(Environment),
      PluginRegistry(std::make_shared<CPluginRegistry>(Environment)),
      EventQueue(EventQueueSize),
      DataPath("."),
      EventLogger(log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("EventLogger")))
{
}

void EnvironmentPrivate::initFromPropertyConfigurator(CBoostPropertyConfigurator& Configurator)
{
    // Properties is set before initLogging, which reads LogCfgFilename from it; get_child throws
    // ptree_bad_path when the tree has no Environment element, before any registry is cleared.
    Properties.clear();
    Properties = Configurator.parsedPropertyTree().get_child("Environment");
    _this->initLogging();
    // A missing DataPath goes back to the current directory instead of keeping the value of an
    // earlier initialisation.
    if (const auto Path = Properties.get_optional<std::string>("DataPath")) {
        DataPath = Kelvo::Env::substituteEnvironmentVars(*Path);
    } else {
        DataPath = ".";
    }
    // Factories and created objects are cleared before the plug-in registry is, and plug-ins are
    // loaded again only afterwards.
    BusFactoryRegistry.clear();
    DeviceFactoryRegistry.clear();
    IoChannelFactoryRegistry.clear();
    BusRegistry.clear();
    DeviceRegistry.clear();
    IoChannelRegistry.clear();
    NamedObjectRegistry.clear();
    PluginRegistry->clearLoadedPlugins();
    PluginRegistry->loadPlugins(Configurator.parsedPropertyTree());
    // Slots get to register factories after the plug-ins are loaded and before configure creates
    // buses, devices and channels from the tree.
    RegisterFactoriesSignal();
    Configurator.configure();
}

CEnvironment* CEnvironment::getInstance()
{
    // Double-checked creation: this acquire load pairs with the release store below, so a thread
    // that sees a non-null pointer also sees the finished object, and only early callers take the
    // mutex.
    CEnvironment* Environment = st_Environment.load(std::memory_order_acquire);
    if (Environment) {
        return Environment;
    }
    std::lock_guard<std::mutex> Lock(st_InstanceMutex);
    // Relaxed is enough here because the mutex orders this load after any store made under it.
    Environment = st_Environment.load(std::memory_order_relaxed);
    if (!Environment) {
        Environment = new CEnvironment();
        st_Environment.store(Environment, std::memory_order_release);
    }
    return Environment;
}

CEnvironment::CEnvironment() : d(new EnvironmentPrivate(this)) {}

CEnvironment::~CEnvironment()
{
    // Deleting d destroys EnvironmentPrivate's fields in reverse declaration order, signals and
    // registries before the plug-in registry.
    delete d;
    LOG4CPLUS_TRACE(log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("CtorDtorLogger")), "DTOR CEnvironment");
}

void CEnvironment::initialize()
{
    // An application created elsewhere is left untouched and keeps its own message handler.
    if (QCoreApplication::instance() || QAppPriv::pApp) {
        return;
    }
    QAppPriv::pApp = new QCoreApplication(QAppPriv::argc, QAppPriv::argv);
    qInstallMessageHandler(log4cplusMsgHandler);
}

void CEnvironment::initializeFromFile(const std::string& Filename, const std::string& Root)
{
    initialize();
    CBoostPropertyConfigurator Configurator(Filename, Root);
    // Slots receive the parsed tree by non-const reference before any registry is reset.
    d->PropertiesParsedSignal(Filename, Configurator.parsedPropertyTree());
    LOG4CPLUS_TRACE(envLogger(), "Initializing from file: " << Filename << "  root: " << Root);
    d->initFromPropertyConfigurator(Configurator);
}

void CEnvironment::initializeFromTree(boost::property_tree::ptree& Root)
{
    initialize();
    CBoostPropertyConfigurator Configurator(Root);
    // An empty file name tells slots the tree did not come from a file.
    d->PropertiesParsedSignal(std::string(), Configurator.parsedPropertyTree());
    LOG4CPLUS_TRACE(envLogger(), "Initializing from parsed tree");
    d->initFromPropertyConfigurator(Configurator);
}

void CEnvironment::addConfiguration(const std::string& Filename, const std::string& Root)
{
    // Unlike the initialise calls, this neither creates the Qt application, clears registries nor
    // fires registerFactories.
    CBoostPropertyConfigurator Configurator(Filename, Root);
    d->PluginRegistry->loadPlugins(Configurator.parsedPropertyTree());
    Configurator.configure();
}

void CEnvironment::addConfiguration(boost::property_tree::ptree& Root)
{
    CBoostPropertyConfigurator Configurator(Root);
    d->PluginRegistry->loadPlugins(Configurator.parsedPropertyTree());
    Configurator.configure();
}

void CEnvironment::initLogging()
{
    // Environment variables are prepared before substitution so the log configuration path may use
    // them; an absent or empty LogCfgFilename leaves logging as it is.
    Kelvo::Env::initEnvironmentVars();
    const std::string Filename = d->Properties.get<std::string>("LogCfgFilename", std::string());
    if (Filename.empty()) {
        return;
    }
    Kelvo::Diag::init(Kelvo::Env::substituteEnvironmentVars(Filename));
}

void CEnvironment::connect()
{
    LOG4CPLUS_INFO(envLogger(), "Environment connect");
    // Buses come first so devices and channels connect over live buses; an exception from any
    // connect stops the walk, and connected never fires.
    for (const auto& Name : d->BusRegistry.getAllNames()) {
        d->BusRegistry.get(Name)->connect();
    }
    for (const auto& Name : d->DeviceRegistry.getAllNames()) {
        d->DeviceRegistry.get(Name)->connectToDevice();
    }
    for (const auto& Name : d->IoChannelRegistry.getAllNames()) {
        const auto Channel = d->IoChannelRegistry.getVal(Name);
        if (!Channel) {
            throw CConfigurationException("I/O channel " + Name + " does not exist in registry");
        }
        Channel->connectToDevice();
    }
    d->ConnectedSignal();
}

void CEnvironment::disconnect()
{
    // aboutToDisconnect fires while everything is still connected; devices are then disconnected
    // before the buses they sit on.
    d->AboutToDisconnectSignal();
    LOG4CPLUS_INFO(envLogger(), "Environment disconnect");
    for (const auto& Name : d->DeviceRegistry.getAllNames()) {
        const auto Device = d->DeviceRegistry.getVal(Name);
        if (!Device) {
            throw CConfigurationException("Device " + Name + " does not exist in registry");
        }
        Device->disconnectFromDevice();
    }
    for (const auto& Name : d->BusRegistry.getAllNames()) {
        d->BusRegistry.get(Name)->disconnect();
    }
}

void CEnvironment::requestCommunicationStateChange(const CCommunicationStateRequest& Request)
{
    LOG4CPLUS_INFO(envLogger(), "Communication state request: " << Request.toString());
    for (const auto& Name : d->BusRegistry.getAllNames()) {
        const auto Bus = d->BusRegistry.get(Name);
        if (Bus->isConnected()) {
            Bus->requestCommunicationStateChange(Request);
        }
    }
}

void CEnvironment::shutdown()
{
    LOG4CPLUS_TRACE(envLogger(), "Environment shutdown");
    // Buses stop before the environment goes away.
    for (const auto& Name : d->BusRegistry.getAllNames()) {
        d->BusRegistry.get(Name)->shutdown();
    }
    {
        std::lock_guard<std::mutex> Lock(st_InstanceMutex);
        CEnvironment* Self = this;
        // Clears the singleton only if it still points here, so a later getInstance builds a new
        // environment.
        st_Environment.compare_exchange_strong(Self, nullptr);
    }
    d->RegisterFactoriesSignal.disconnect_all_slots();
    // After this the caller's pointer dangles; nothing of this object may be touched once shutdown
    // returns.
    delete this;
}

void CEnvironment::signalEvent(std::shared_ptr<CEvent>& Event)
{
    if (!Event) {
        LOG4CPLUS_WARN(d->EventLogger, "Null event ignored");
        return;
    }
    // A connected slot takes the event and the queue is bypassed, so readEventQueue only sees
    // events signalled while no slot was connected.
    if (!d->EventSignal.empty()) {
        d->EventSignal(Event);
        return;
    }
    const log4cplus::Logger& Logger = d->EventLogger;
    // When write returns false, as with a full queue, the new event is dropped with a warning.
    if (!d->EventQueue.write(Event, 0)) {
        LOG4CPLUS_WARN(Logger, "Environment event queue full - event lost");
        return;
    }
    LOG4CPLUS_TRACE(Logger, "Event signaled: " << *Event);
}

bool CEnvironment::readEventQueue(std::shared_ptr<CEvent>& Event)
{
    return d->EventQueue.read(Event, 0);
}

CBusFactoryRegistry& CEnvironment::getBusFactoryRegistry() const { return d->BusFactoryRegistry; }
CDeviceFactoryRegistry& CEnvironment::getDeviceFactoryRegistry() const { return d->DeviceFactoryRegistry; }
CIoChannelFactoryRegistry& CEnvironment::getIoChannellFactoryRegistry() const { return d->IoChannelFactoryRegistry; }
CCANControllerFactoryRegistry& CEnvironment::getCANControllerFactoryRegistry() const
{
    return d->CANControllerFactoryRegistry;
}
CBusRegistry& CEnvironment::busRegistry() const { return d->BusRegistry; }
CDeviceRegistry& CEnvironment::deviceRegistry() const { return d->DeviceRegistry; }
CIoChannelRegistry& CEnvironment::ioChannelRegistry() const { return d->IoChannelRegistry; }
CNamedObjectRegistry& CEnvironment::namedObjectRegistry() const { return d->NamedObjectRegistry; }

const std::string& CEnvironment::dataPath() const { return d->DataPath; }

tNotifySignal& CEnvironment::connected() const { return d->ConnectedSignal; }
tNotifySignal& CEnvironment::aboutToDisconnect() const { return d->AboutToDisconnectSignal; }
tNotifySignal& CEnvironment::registerFactories() const { return d->RegisterFactoriesSignal; }
tPropertiesParsedSignal& CEnvironment::propertiesParsed() const { return d->PropertiesParsedSignal; }
tEventSignal& CEnvironment::eventOccurred() const { return d->EventSignal; }

void CEnvironment::addPluginSearchPath(const std::string& Path)
{
    d->PluginRegistry->addPluginSearchPath(Path);
}

IBus* CEnvironment::getBusPtr(const std::string& BusName) const
{
    // The returned pointer stays valid only while the registry holds the bus.
    return d->BusRegistry.get(BusName).get();
}

void CEnvironment::throwBadCastException(const std::string& ObjectName) const
{
    const std::string Message = "Dynamic cast of " + ObjectName + " returned invalid object pointer";
    // Logged before throwing so the failure reaches the log even if the exception is caught and
    // ignored.
    logExceptionThrown("CBadCastException", Message);
    throw CBadCastException(Message);
}

void log4cplusMsgHandler(QtMsgType Type, const QMessageLogContext& Context, const QString& Message)
{
    try {
        static const log4cplus::Logger Logger = log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("qDebugLogger"));
        // toLatin1 replaces characters outside Latin-1 with '?', and snprintf truncates the
        // formatted line to 511 characters.
        const QByteArray Text = Message.toLatin1();
        char Buffer[512];
        std::snprintf(Buffer, sizeof(Buffer), "%s (%s:%u, %s)\n", Text.constData(),
                      Context.file ? Context.file : "", static_cast<unsigned>(Context.line),
                      Context.function ? Context.function : "");
        switch (Type) {
        case QtDebugMsg:
            LOG4CPLUS_DEBUG(Logger, Buffer);
            break;
        case QtInfoMsg:
            LOG4CPLUS_INFO(Logger, Buffer);
            break;
        case QtWarningMsg:
            LOG4CPLUS_WARN(Logger, Buffer);
            break;
        case QtCriticalMsg:
            LOG4CPLUS_ERROR(Logger, Buffer);
            break;
        case QtFatalMsg:
            LOG4CPLUS_FATAL(Logger, Buffer);
            // Fatal messages also go to standard error, so they appear even without a log
            // configuration.
            std::cerr << Buffer << std::endl;
            break;
        }
    } catch (...) {
        // A message handler must not throw into Qt.
    }
}

} // namespace Vxl
