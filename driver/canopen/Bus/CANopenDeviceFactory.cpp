#include <driver/canopen/Bus/CANopenDeviceFactory.h>
#include <driver/canopen/Bus/OpalioCANopenBus.h>

#include <common/Exceptions.h>

#include <opalio/device/LogicalDevice.h>
#include <opalio/profiles/ds402/DS402DriveDevice.h>

#include <boost/property_tree/ptree.hpp>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <mutex>
#include <string>

namespace Vxl {

namespace {

log4cplus::Logger ctorDtorLogger()
{
    return log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("CtorDtorLogger"));
}

// A new node of the configured id with one profile object of class P on it;
// the node owns the profile object.
template <class P>
Kelvo::CRemoteDevice* createProfileNode(const boost::property_tree::ptree& Properties)
{
    std::unique_ptr<CProfileNode> Node(new CProfileNode(ICANopenDeviceFactory::nodeIdFromPropertis(Properties)));
    Node->adoptProfile(new P(Node.get()));
    return Node.release();
}

} // namespace

// Never destroyed: nodes and buses may go while the process ends.
std::shared_ptr<CCANopenDeviceFactoryRegistry>& DeviceFactoryRegistry =
    *new std::shared_ptr<CCANopenDeviceFactoryRegistry>();

// ---------------------------------------------------------------------------
// ICANopenDeviceFactory

ICANopenDeviceFactory::ICANopenDeviceFactory()
{
    LOG4CPLUS_TRACE(ctorDtorLogger(), "CTOR ICANopenDeviceFactory");
}

ICANopenDeviceFactory::~ICANopenDeviceFactory()
{
    LOG4CPLUS_TRACE(ctorDtorLogger(), "DTOR ICANopenDeviceFactory ");
}

Kelvo::CRemoteDevice* ICANopenDeviceFactory::createObject(const boost::property_tree::ptree& Properties)
{
    Kelvo::CRemoteDevice* pNode = createObjectImpl(Properties);
    if (pNode != nullptr)
        LOG4CPLUS_INFO(log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("CfgLogger")), "CANopen device created");
    return pNode;
}

uint8_t ICANopenDeviceFactory::nodeIdFromPropertis(const boost::property_tree::ptree& Properties)
{
    const int NodeId = Properties.get_child_optional("NodeId") ? Properties.get<int>("NodeId")
                                                               : Properties.get<int>("CANopenDevice.<xmlattr>.NodeId");
    if (NodeId < 1 || NodeId > 127) {
        const std::string Message = "Node ID " + std::to_string(NodeId) + " out of range (1-127)";
        LOG4CPLUS_ERROR(log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("ExceptionLogger")),
                        "Exception CConfigurationException thrown: " << Message);
        throw CConfigurationException(Message);
    }
    return static_cast<uint8_t>(NodeId);
}

// ---------------------------------------------------------------------------
// CProfileNode

CProfileNode::CProfileNode(uint8_t NodeId) : CRemoteDevice(NodeId) {}

CProfileNode::~CProfileNode()
{
    while (!m_Profiles.empty())
        m_Profiles.pop_back();
}

void CProfileNode::adoptProfile(Kelvo::CLogicalDevice* pProfile)
{
    m_Profiles.emplace_back(pProfile);
}

// ---------------------------------------------------------------------------
// The node factories

#define VXL_DEFINE_PROFILE_NODE_FACTORY(Factory, Key, Profile)                                    \
    std::string Factory::getTypeName() const { return Key; }                                     \
    Kelvo::CRemoteDevice* Factory::createObjectImpl(const boost::property_tree::ptree& Properties) \
    {                                                                                            \
        return createProfileNode<Profile>(Properties);                                           \
    }

VXL_DEFINE_PROFILE_NODE_FACTORY(CDS402DriveDeviceFactory, "Kelvo::DS402::CDriveDevice", Kelvo::DS402::CDriveDevice)

#undef VXL_DEFINE_PROFILE_NODE_FACTORY

// ---------------------------------------------------------------------------
// Registry of the bus

std::shared_ptr<CCANopenDeviceFactoryRegistry> COpalioCANopenBus::getDeviceFactoryRegistry()
{
    static std::once_flag Filled;
    std::call_once(Filled, [] {
        auto Registry = std::make_shared<CCANopenDeviceFactoryRegistry>();
        Registry->put(std::make_shared<CDS402DriveDeviceFactory>());
        DeviceFactoryRegistry = Registry;
    });
    return DeviceFactoryRegistry;
}

Kelvo::CRemoteDevice* COpalioCANopenBus::createDevice(std::string Key, const boost::property_tree::ptree& Properties)
{
    return getDeviceFactoryRegistry()->get(Key)->createObject(Properties);
}

} // namespace Vxl
