/*
 * Runs one CANopen bus on the stack's master. Construction registers the bus by name, builds the
 * master (with a controller from the environment's factory registry when configured) and the LSS
 * wrapper, and makes the private part the stack's event listener. Drivers enter through addDevice,
 * which attaches their node to the master and records it in two maps. NodeMap keys node id to
 * driver, and LogicalDeviceMap keys the stack's logical device to driver. Both maps are guarded by
 * MapLock through readMaps and writeMaps. connect then brings the master up and checks, identifies
 * and configures every recorded node. shutdown removes all drivers and stops the stack threads.
 */
#include <driver/canopen/Bus/OpalioCANopenBusPrivate.h>

#include <driver/canopen/Bus/BaudRate.h>
#include <driver/canopen/Bus/LSSMaster.h>
#include <driver/canopen/CANopenDeviceImpl.h>

#include <common/Exceptions.h>
#include <common/PropertyTree.h>
#include <core/Environment.h>
#include <core/IDeviceInterface.h>

#include <kelvo/Thread.h>
#include <opalio/bus/CANopenBus.h>
#include <opalio/device/LogicalDevice.h>
#include <opalio/device/RemoteDevice.h>
#include <opalio/master/CANopenMaster.h>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <cstdio>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace Vxl {

namespace {

const log4cplus::Logger& exceptionLogger()
{
    // Function-local statics are built on first use, so logging works even when called during
    // static initialisation of other files.
    static const log4cplus::Logger Logger = log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("ExceptionLogger"));
    return Logger;
}

const log4cplus::Logger& cfgLogger()
{
    static const log4cplus::Logger Logger = log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("CfgLogger"));
    return Logger;
}

// Pause after the master's connect, for the nodes to follow the broadcast.
constexpr unsigned ConnectPauseMs = 200;

// Lowercase hex without "0x" or leading zeros, e.g. 4660 becomes "1234".
std::string hexText(uint32_t Value)
{
    char Text[16];
    std::snprintf(Text, sizeof(Text), "%x", static_cast<unsigned>(Value));
    return Text;
}

// Declared early because the macros below must exist before its body uses VXL_THROW_CONFIGURATION.
ICANopenDeviceInterface* canopenSide(IDeviceInterface* pDevice, const std::string& BusName);

} // namespace

// The throw-site lines are written where the raise happens, so that the
// logging library's location names it. ClassText is the class as the line
// shows it.
#define VXL_THROW_DEVICE_ACCESS(ClassText, ErrCode)                                                       \
    do {                                                                                                  \
        const TErrCode Code_ = (ErrCode);                                                                 \
        LOG4CPLUS_ERROR(exceptionLogger(), "Exception " ClassText " thrown: "                             \
                                               << CDeviceAccessException::buildErrorMessage(              \
                                                      Code_, &defaultErrorToString));                     \
        throw CDeviceAccessException(Code_);                                                              \
    } while (false)

// Same pattern as the device access macro: log the message at the raise site, then throw it as
// CConfigurationException.
#define VXL_THROW_CONFIGURATION(MessageExpr)                                                              \
    do {                                                                                                  \
        const std::string Message_ = (MessageExpr);                                                       \
        LOG4CPLUS_ERROR(exceptionLogger(), "Exception CConfigurationException thrown: " << Message_);     \
        throw CConfigurationException(Message_);                                                          \
    } while (false)

namespace {

ICANopenDeviceInterface* canopenSide(IDeviceInterface* pDevice, const std::string& BusName)
{
    // A null device throws before the cast; a device that is not a CANopen driver, or that has no
    // logical device or node, throws a configuration error.
    CNullPointerException::throwIfNull(pDevice, "Null device passed to bus " + BusName);
    ICANopenDeviceInterface* pCANopen = dynamic_cast<ICANopenDeviceInterface*>(pDevice);
    if (pCANopen == nullptr || pCANopen->getCANopenDevice() == nullptr ||
        pCANopen->getCANopenDevice()->CANopenNode() == nullptr)
        VXL_THROW_CONFIGURATION("Device " + pDevice->getName() + " is no CANopen device on a node");
    return pCANopen;
}

std::mutex& sharedNodesMutex()
{
    // Allocated and never freed, so the mutex stays usable from node deleters that run while the
    // process exits.
    static std::mutex& Mutex = *new std::mutex();
    return Mutex;
}

std::map<Kelvo::CRemoteDevice*, std::weak_ptr<Kelvo::CRemoteDevice>>& sharedNodes()
{
    // Maps raw node pointers to weak owners; the same leaked-static pattern keeps it alive as long
    // as any shared node can be destroyed.
    static auto& Nodes = *new std::map<Kelvo::CRemoteDevice*, std::weak_ptr<Kelvo::CRemoteDevice>>();
    return Nodes;
}

} // namespace

// One name server for all buses of the process; the constructors register each bus in it under its
// name.
CNameServer<COpalioCANopenBus*>& COpalioCANopenBus::NameServer = *new CNameServer<COpalioCANopenBus*>();

// Per thread: set while that thread handles an event of this bus, which changes how readMaps and
// writeMaps behave.
thread_local const OpalioCANopenBusPrivate* OpalioCANopenBusPrivate::RoutingBus = nullptr;

// ---------------------------------------------------------------------------
// Construction and destruction

COpalioCANopenBus::COpalioCANopenBus(const boost::property_tree::ptree& Properties)
    : CNameServerRegistrator(NameServer, Properties.get<std::string>("BusName"), this),
      d(new OpalioCANopenBusPrivate(this))
{
    // If any step fails, the private part is deleted here, because the destructor of a partly
    // built object does not run.
    try {
        d->Name = Properties.get<std::string>("BusName");
        Kelvo::ICANController* pController = nullptr;
        if (const auto Controller = Properties.get_child_optional("CANController")) {
            // The Type attribute selects the controller factory, e.g. Type "X" must match a
            // factory registered under "X".
            const std::string Type = Controller->get<std::string>("<xmlattr>.Type");
            std::shared_ptr<ICANControllerFactory> Factory =
                CEnvironment::getInstance()->getCANControllerFactoryRegistry().getVal(Type);
            if (!Factory)
                VXL_THROW_CONFIGURATION("Factory " + Type + " does not exist in factory registry");
            pController = Factory->createObject(*Controller);
        }
        // The master owns the controller from here on.
        d->pCANopenMaster = new Kelvo::CCANopenMaster(nullptr, pController);
        // The wrapper gets the master's LSS master but does not own it; the master must outlive
        // the wrapper's use.
        d->LSSMaster = new CLSSMaster(d->pCANopenMaster->LSSMaster());
        d->Connected = false;
        // Registered after the master exists; the private destructor clears this before deleting
        // the master.
        d->pCANopenMaster->Bus()->setStackEventListener(d);
        d->initCANLogger();
    } catch (...) {
        delete d;
        throw;
    }
}

COpalioCANopenBus::COpalioCANopenBus(const std::string& Name)
    : CNameServerRegistrator(NameServer, Name, this), d(new OpalioCANopenBusPrivate(this))
{
    // Same steps as the property constructor, but the master gets no controller, so setProperties
    // with CANDevice will fail on this bus.
    try {
        d->Name = Name;
        d->pCANopenMaster = new Kelvo::CCANopenMaster(nullptr, nullptr);
        d->LSSMaster = new CLSSMaster(d->pCANopenMaster->LSSMaster());
        d->Connected = false;
        d->pCANopenMaster->Bus()->setStackEventListener(d);
        d->initCANLogger();
    } catch (...) {
        delete d;
        throw;
    }
}

COpalioCANopenBus::~COpalioCANopenBus()
{
    delete d;
}

OpalioCANopenBusPrivate::OpalioCANopenBusPrivate(COpalioCANopenBus* q)
    : _this(q), pCANopenMaster(nullptr), LSSMaster(nullptr), Connected(false), ForceConnect(false)
{
}

OpalioCANopenBusPrivate::~OpalioCANopenBusPrivate()
{
    // The private part can be half built if construction threw before the master existed; then
    // only LSSMaster, possibly null, is deleted.
    if (pCANopenMaster != nullptr) {
        // Nothing of the stack reaches this part once the master starts to go.
        pCANopenMaster->Bus()->clearCallbacksOf(this);
        pCANopenMaster->Bus()->setStackEventListener(nullptr);
    }
    // The master disconnects once more and takes the stack bus and the
    // controller with it.
    delete pCANopenMaster;
    delete LSSMaster;
}

// ---------------------------------------------------------------------------
// Configuration and life cycle

const std::string& COpalioCANopenBus::getName() const
{
    return d->Name;
}

const std::string& COpalioCANopenBus::getBusTypeName() const
{
    // Leaked on purpose so the returned reference stays valid through process exit.
    static const std::string& TypeName = *new std::string("Vxl::COpalioCANopenBus");
    return TypeName;
}

void COpalioCANopenBus::setProperties(const boost::property_tree::ptree& Properties)
{
    // The numbers are read before any is kept: a negative one is bad data,
    // not wrapped to a huge one. The heartbeat time keeps its low 16 bits.
    const uint32_t SdoTimeoutOperational =
        PropertyTree::getUnsigned<uint32_t>(Properties, "SdoTimeoutOperational", 400);
    const uint32_t SdoTimeoutPreOperational =
        PropertyTree::getUnsigned<uint32_t>(Properties, "SdoTimeoutPreOperational", 200);
    // Optional: without it, the master's heartbeat time is left as it is.
    const auto Heartbeat = PropertyTree::getUnsignedOptional<uint32_t>(Properties, "HeartbeatTime_ms");
    // The two timeouts are read here only to reject bad values early; connect reads them again
    // from the stored properties.
    PropertyTree::getUnsigned<uint32_t>(Properties, "ReadTimeoutMs", 10);
    PropertyTree::getUnsigned<uint32_t>(Properties, "WriteTimeoutMs", 500);
    d->Properties = Properties;
    Kelvo::CCANopenBus* pBus = opalioBus();
    pBus->setSdoTransferTimeout(Kelvo::SDO_TRANSFER_TIMEOUT_OPERATIONAL, SdoTimeoutOperational);
    pBus->setSdoTransferTimeout(Kelvo::SDO_TRANSFER_TIMEOUT_PREOPERATIONAL, SdoTimeoutPreOperational);
    if (Heartbeat)
        d->pCANopenMaster->setHeartbeatTimeMsecs(static_cast<uint16_t>(*Heartbeat));
    if (const auto Device = Properties.get_optional<std::string>("CANDevice")) {
        // Without a CANController element there is no controller to take
        // the name yet.
        if (pBus->CANController() == nullptr)
            VXL_THROW_CONFIGURATION("CANDevice needs a CANController element");
        pBus->CANController()->setDeviceName(*Device);
    }
    // Both flags default to false when absent.
    d->ForceConnect = Properties.get<bool>("ForceConnect", false);
    pBus->enableCANRxFilterSupport(Properties.get<bool>("EnableRxFilters", false));
}

void COpalioCANopenBus::init() {}

void COpalioCANopenBus::connect()
{
    // A bus with no nodes stays down unless ForceConnect is set; it then reports not connected.
    bool NoNode = false;
    {
        const auto Lock = d->readMaps();
        NoNode = d->NodeMap.empty();
    }
    if (NoNode && !d->ForceConnect)
        return;
    const uint32_t ReadTimeoutMs = PropertyTree::getUnsigned<uint32_t>(d->Properties, "ReadTimeoutMs", 10);
    const uint32_t WriteTimeoutMs = PropertyTree::getUnsigned<uint32_t>(d->Properties, "WriteTimeoutMs", 500);
    // Missing BaudRateKbit means 500 kbit/s.
    const Kelvo::eBaudRate Rate = BaudRate::fromString(d->Properties.get<std::string>("BaudRateKbit", "500"));

    const TErrCode Result = d->pCANopenMaster->connect(Rate, true);
    // The pause runs even when the connect failed, before the result is checked.
    Kelvo::CThread::sleep(ConnectPauseMs);
    if (Result < 0) {
        // The text names the bus and its CAN interface, the first thing to
        // check when a laboratory does not start; the code stays the
        // controller's.
        const Kelvo::ICANController* pController = opalioBus()->CANController();
        // The text names the bus and its CAN interface, or "(none)" without a controller, before
        // the stack's message.
        const std::string Message = "Bus " + getName() + " could not connect on CAN interface " +
                                    (pController != nullptr ? pController->deviceName() : std::string("(none)")) +
                                    ": " + CDeviceAccessException::buildErrorMessage(Result, &defaultErrorToString);
        LOG4CPLUS_ERROR(exceptionLogger(), "Exception Vxl::CDeviceAccessException thrown: " << Message);
        throw CDeviceAccessException(Result, Message);
    }
    // Timeouts go to the controller only after a successful connect.
    if (Kelvo::ICANController* pController = opalioBus()->CANController())
        pController->setTimeouts(ReadTimeoutMs, WriteTimeoutMs);
    try {
        d->initDevices();
    } catch (...) {
        // A failing node set-up takes the master down again, so the bus never stays half
        // connected; Connected stays false.
        d->pCANopenMaster->disconnect();
        throw;
    }
    d->Connected = true;
}

void COpalioCANopenBus::disconnect()
{
    // Cleared before the stack call, so a failing disconnect still leaves the bus reported as not
    // connected.
    d->Connected = false;
    const TErrCode Result = d->pCANopenMaster->disconnect();
    if (Result < 0)
        VXL_THROW_DEVICE_ACCESS("Vxl::CDeviceAccessException", Result);
}

void COpalioCANopenBus::requestCommunicationStateChange(const CCommunicationStateRequest& Request)
{
    // The request id is passed to the stack unchanged, so the two id sets must agree in value.
    const TErrCode Result =
        d->pCANopenMaster->broadcastNMTRequest(static_cast<Kelvo::NmtRequest::TNmtCmdId>(Request.getId()));
    if (Result < 0)
        VXL_THROW_DEVICE_ACCESS("Vxl::CDeviceAccessException", Result);
}

bool COpalioCANopenBus::isConnected() const
{
    return d->Connected;
}

void COpalioCANopenBus::shutdown()
{
    // Serialises shutdown with anything else holding the critical section.
    Kelvo::CGuard Guard(d->CriticalSection);
    // removeDevice erases the entries it handles.
    std::map<uint8_t, IDeviceInterface*> Nodes;
    {
        const auto Lock = d->readMaps();
        Nodes = d->NodeMap;
    }
    // removeDevice takes the write lock itself, so it must run on the copy with no map lock held.
    for (const auto& Entry : Nodes)
        removeDevice(Entry.second);
    {
        const auto Lock = d->writeMaps();
        d->NodeMap.clear();
        // The drivers of shared nodes go with the environment: keep no
        // pointer to them.
        d->LogicalDeviceMap.clear();
    }
    // The stack's threads end with the bus, before the environment that
    // their events go to: the bus itself may outlive it, held by a device.
    // What the controller reports on closing, the stack logs.
    if (opalioBus()->isConnected()) {
        d->Connected = false;
        d->pCANopenMaster->disconnect();
    }
}

Kelvo::CCANopenBus* COpalioCANopenBus::opalioBus() const
{
    return d->pCANopenMaster->Bus();
}

CLSSMaster* COpalioCANopenBus::LSSMaster() const
{
    return d->LSSMaster;
}

// ---------------------------------------------------------------------------
// Devices on the bus

void COpalioCANopenBus::addDevice(IDeviceInterface* pDev)
{
    // The driver must be a CANopen driver on a node, or a configuration error is thrown before
    // anything changes.
    ICANopenDeviceInterface* pCANopen = canopenSide(pDev, getName());
    Kelvo::CLogicalDevice* pLogical = pCANopen->getCANopenDevice();
    Kelvo::CRemoteDevice* pNode = pLogical->CANopenNode();
    const uint8_t NodeId = pNode->getNodeId();
    bool NewNode = false;
    {
        const auto Lock = d->readMaps();
        NewNode = d->NodeMap.count(NodeId) == 0;
        // Several drivers may share one node id when they share the same node object; a different
        // node under that id is refused.
        if (!NewNode && d->nodeWithId(NodeId) != pNode)
            VXL_THROW_CONFIGURATION("Node ID " + std::to_string(NodeId) + " already registered to bus " + getName());
    }
    // The master sets the node up outside the lock.
    if (NewNode)
        d->attachDeviceToPrivateBus(*pNode);
    bool NewLogicalDevice = false;
    {
        const auto Lock = d->writeMaps();
        if (NewNode)
            d->NodeMap.emplace(NodeId, pDev);
        // Entered only once the node is accepted, so that a refused driver
        // leaves no pointer behind.
        NewLogicalDevice = d->LogicalDeviceMap.emplace(pLogical, pDev).second;
    }
    if (NewNode)
        LOG4CPLUS_INFO(cfgLogger(), "NodeId " << unsigned(NodeId) << " added to COpalioCANopenBus " << getName());
    // IBus::addDevice runs last; if it throws, exactly what this call added is undone: the map
    // entries it created and the master's copy of a new node.
    try {
        IBus::addDevice(pDev);
    } catch (...) {
        // A bus that is not registered cannot hand itself to the device:
        // nothing of the device stays here.
        {
            const auto Lock = d->writeMaps();
            if (NewLogicalDevice)
                d->LogicalDeviceMap.erase(pLogical);
            if (NewNode)
                d->NodeMap.erase(NodeId);
        }
        if (NewNode)
            d->pCANopenMaster->removeDevice(*pNode);
        throw;
    }
}

void COpalioCANopenBus::removeDevice(IDeviceInterface* pDev)
{
    ICANopenDeviceInterface* pCANopen = canopenSide(pDev, getName());
    Kelvo::CLogicalDevice* pLogical = pCANopen->getCANopenDevice();
    Kelvo::CRemoteDevice* pNode = pLogical->CANopenNode();
    const uint8_t NodeId = pNode->getNodeId();
    {
        // Waits for an event on its way to the device; none reaches it
        // after this.
        const auto Lock = d->writeMaps();
        // The node id entry goes even if other drivers on the same node stay in LogicalDeviceMap.
        d->NodeMap.erase(NodeId);
        d->LogicalDeviceMap.erase(pLogical);
    }
    // The master's removal runs after the lock is released.
    d->pCANopenMaster->removeDevice(*pNode);
    LOG4CPLUS_INFO(cfgLogger(), "Device " << pDev->getName() << " NodeId " << unsigned(NodeId)
                                          << " removed from bus " << getName());
}

bool COpalioCANopenBus::isNodeIdRegistered(uint8_t NodeId) const
{
    const auto Lock = d->readMaps();
    return d->NodeMap.count(NodeId) != 0;
}

Kelvo::CRemoteDevice* COpalioCANopenBus::CANopenNodeWithId(uint8_t NodeId) const
{
    const auto Lock = d->readMaps();
    return d->nodeWithId(NodeId);
}

Kelvo::CRemoteDevice* OpalioCANopenBusPrivate::nodeWithId(uint8_t NodeId) const
{
    // An unknown id, or a driver without a CANopen side or logical device, gives null.
    const auto It = NodeMap.find(NodeId);
    if (It == NodeMap.end())
        return nullptr;
    ICANopenDeviceInterface* pCANopen = dynamic_cast<ICANopenDeviceInterface*>(It->second);
    Kelvo::CLogicalDevice* pLogical = pCANopen != nullptr ? pCANopen->getCANopenDevice() : nullptr;
    return pLogical != nullptr ? pLogical->CANopenNode() : nullptr;
}

std::shared_lock<std::shared_mutex> OpalioCANopenBusPrivate::readMaps() const
{
    // On the thread handling this bus's event no lock is taken, so event handlers can read the
    // maps again on that thread.
    if (RoutingBus == this)
        return std::shared_lock<std::shared_mutex>();
    return std::shared_lock<std::shared_mutex>(MapLock);
}

std::unique_lock<std::shared_mutex> OpalioCANopenBusPrivate::writeMaps()
{
    // Changing the maps from inside an event handler of this bus is refused with logic_error
    // instead of a lock taken there.
    if (RoutingBus == this)
        throw std::logic_error("Devices of bus " + Name + " cannot change while one of its events is handled");
    return std::unique_lock<std::shared_mutex>(MapLock);
}

std::shared_ptr<Kelvo::CRemoteDevice> COpalioCANopenBus::sharedNode(Kelvo::CRemoteDevice* pNode)
{
    // Null gives an empty pointer and leaves the map untouched.
    if (pNode == nullptr)
        return nullptr;
    std::lock_guard<std::mutex> Guard(sharedNodesMutex());
    auto& Nodes = sharedNodes();
    const auto It = Nodes.find(pNode);
    // Later calls for the same pointer share the first owner's control block, so the node is
    // deleted once.
    if (It != Nodes.end()) {
        // Empty only while the node's last owner is deleting it.
        return It->second.lock();
    }
    // The deleter first erases the map entry under the mutex, then deletes; sharedNode holds that
    // mutex only briefly, so the two do not nest.
    std::shared_ptr<Kelvo::CRemoteDevice> Owner(pNode, [](Kelvo::CRemoteDevice* pGone) {
        {
            std::lock_guard<std::mutex> Erase(sharedNodesMutex());
            sharedNodes().erase(pGone);
        }
        delete pGone;
    });
    Nodes.emplace(pNode, Owner);
    return Owner;
}

void OpalioCANopenBusPrivate::attachDeviceToPrivateBus(Kelvo::CRemoteDevice& Node)
{
    // The second argument is passed as false; a negative result throws CDeviceAccessException.
    const TErrCode Result = pCANopenMaster->addDevice(Node, false);
    if (Result < 0)
        VXL_THROW_DEVICE_ACCESS("Vxl::CDeviceAccessException", Result);
}

void OpalioCANopenBusPrivate::initDevices()
{
    // The set-up talks to the nodes: it runs on a copy, outside the lock.
    std::map<uint8_t, IDeviceInterface*> Nodes;
    {
        const auto Lock = readMaps();
        // Copied under the read lock; the node calls below then run with no lock held.
        Nodes = NodeMap;
    }
    for (const auto& Entry : Nodes)
        initDevice(Entry.second);
}

void OpalioCANopenBusPrivate::initDevice(IDeviceInterface* pDevice)
{
    ICANopenDeviceInterface* pCANopen = canopenSide(pDevice, Name);
    Kelvo::CRemoteDevice* pNode = pCANopen->getCANopenDevice()->CANopenNode();
    // A node that does not answer is an error unless the driver is optional; an optional one
    // leaves the name server, if it is registered there, and is skipped.
    if (!isDeviceOnBus(pCANopen)) {
        if (!pDevice->isOptionalDevice())
            VXL_THROW_CONFIGURATION("Device " + pDevice->getName() + " not available on bus " + Name);
        if (INameServedObject* pNamed = dynamic_cast<INameServedObject*>(pDevice))
            pNamed->removeFromNameServer();
        return;
    }
    // Identity check first, then the object dictionary writes, then the master reads the node's
    // communication parameters.
    verifyDevice(pCANopen);
    setupLogicalDevicesObjectDictionary(pNode);
    const TErrCode Result = pCANopenMaster->initCommParamFromNetwork(pNode->getNodeId());
    if (Result < 0)
        VXL_THROW_DEVICE_ACCESS("Vxl::CDeviceAccessException", Result);
}

bool OpalioCANopenBusPrivate::isDeviceOnBus(ICANopenDeviceInterface* pDevice)
{
    Kelvo::CDeviceTypeObject DeviceType;
    const TErrCode Result = pDevice->getCANopenDevice()->readDeviceType(DeviceType);
    // Result 0 means present, -1027 means absent, and any other result throws.
    if (Result == 0)
        return true;
    if (Result == -1027)
        return false;
    VXL_THROW_DEVICE_ACCESS("CDeviceAccessException", Result);
}

void OpalioCANopenBusPrivate::verifyDevice(ICANopenDeviceInterface* pDevice) const
{
    IDeviceInterface* pAsDevice = pDevice->deviceInterface();
    // Verification is skipped when no device interface, Identity attributes, VendorId or
    // ProductCode exist, or when either value is zero.
    if (pAsDevice == nullptr)
        return;
    const auto Identity = pAsDevice->properties().get_child_optional("Identity.<xmlattr>");
    if (!Identity)
        return;
    const PropertyTree::CHexValueTranslator Hex("0x");
    const boost::optional<uint64_t> VendorId = Identity->get_optional<uint64_t>("VendorId", Hex);
    const boost::optional<uint64_t> ProductCode = Identity->get_optional<uint64_t>("ProductCode", Hex);
    if (!VendorId || !ProductCode)
        return;
    // Kept to the low 32 bits, e.g. 0x100000002 compares as 0x2.
    const uint32_t Vendor = static_cast<uint32_t>(*VendorId);
    const uint32_t Product = static_cast<uint32_t>(*ProductCode);
    if (Vendor == 0 || Product == 0)
        return;

    Kelvo::CRemoteDevice* pNode = pDevice->getCANopenDevice()->CANopenNode();
    Kelvo::CIdentityObject Detected;
    // Any nonzero read result throws, not only negative ones.
    const TErrCode Result = pNode->readIdentity(Detected);
    if (Result != 0)
        VXL_THROW_DEVICE_ACCESS("CDeviceAccessException", Result);
    if (Detected.vendorId() == Vendor && Detected.productCode() == Product)
        return;
    // The message shows both pairs in hex so that the expected and detected device can be
    // compared.
    VXL_THROW_CONFIGURATION("Wrong device detected. Device type of node " + std::to_string(pNode->getNodeId()) +
                            " (" + pAsDevice->getName() + ") " +
                            " does not match the device type in the device configuration file.\n\n" +
                            "Expected device: Vendor ID: 0x" + hexText(Vendor) + "  Product code: " +
                            hexText(Product) + "\n" + "Detected device: Vendor ID: 0x" +
                            hexText(Detected.vendorId()) + "  Product code: " + hexText(Detected.productCode()));
}

void OpalioCANopenBusPrivate::setupLogicalDevicesObjectDictionary(Kelvo::CRemoteDevice* pNode)
{
    std::vector<ICANopenDeviceInterface*> Drivers;
    {
        const auto Lock = readMaps();
        const int Count = pNode->numberOfLogicalDevices();
        // Each logical device of the node without a registered driver, or with a driver that is
        // not CANopen, is skipped.
        for (int i = 0; i < Count; ++i) {
            const auto It = LogicalDeviceMap.find(pNode->logicalDeviceAt(static_cast<uint8_t>(i)));
            if (It == LogicalDeviceMap.end())
                continue;
            if (ICANopenDeviceInterface* pCANopen = dynamic_cast<ICANopenDeviceInterface*>(It->second))
                Drivers.push_back(pCANopen);
        }
    }
    // The writes talk to the node: outside the lock.
    for (ICANopenDeviceInterface* pCANopen : Drivers) {
        // Per driver the PDO configuration is written before the preconfigured dictionary entries.
        pCANopen->writePdoConfiguration();
        pCANopen->writePreconfiguredObjDictEntries();
    }
}

// ---------------------------------------------------------------------------
// Factory

COpalioCANopenBusFactory::~COpalioCANopenBusFactory() = default;

std::string COpalioCANopenBusFactory::getTypeName() const
{
    return "Vxl::COpalioCANopenBus";
}

IBus* COpalioCANopenBusFactory::createObjectImpl(const boost::property_tree::ptree& Properties)
{
    // Every property error of the bus constructor propagates from here.
    return new COpalioCANopenBus(Properties);
}

} // namespace Vxl
