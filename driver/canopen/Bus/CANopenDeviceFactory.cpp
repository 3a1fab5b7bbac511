/*
 * Builds CANopen node objects from configuration trees. A registry, filled once, maps type names
 * to factories. createDevice looks up a factory by key; the factory reads the node id (1 to 127)
 * and creates the node. Most factories create a CProfileNode that owns one profile object built on
 * it. The TMCM module is created as a node by itself, and the KsVarioCtrl node also reads a
 * channel count.
 */
#include <driver/canopen/Bus/CANopenDeviceFactory.h>
#include <driver/canopen/Bus/OpalioCANopenBus.h>

#include <common/Exceptions.h>
#include <common/PropertyTree.h>

#include <opalio/device/LogicalDevice.h>
#include <opalio/driver/BeckhoffBK51xx.h>
#include <opalio/driver/SysTecIoModules.h>
#include <opalio/driver/ds301/KsVarioCtrl.h>
#include <opalio/driver/ds401/SysTecChipF40.h>
#include <opalio/driver/ds402/ElmoDrive.h>
#include <opalio/driver/ds402/Epos4Drive.h>
#include <opalio/driver/ds402/EposDrive.h>
#include <opalio/driver/ds402/SmcDrive.h>
#include <opalio/driver/ds402/TmcmTripleAxisStepperModule.h>
#include <opalio/profiles/ds401/DS401GenericIoDevice.h>
#include <opalio/profiles/ds402/DS402DriveDevice.h>
#include <opalio/profiles/ds434/DS434SyringePumpDevice.h>
#include <opalio/profiles/ds434/DS434SyringePumpDeviceV0.h>

#include <boost/property_tree/ptree.hpp>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <mutex>
#include <string>

namespace Vxl {

namespace {

// Logger for the factories' constructor and destructor traces.
log4cplus::Logger ctorDtorLogger()
{
    return log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("CtorDtorLogger"));
}

// A new node of the configured id with one profile object of class P on it;
// the node owns the profile object.
template <class P>
Kelvo::CRemoteDevice* createProfileNode(const boost::property_tree::ptree& Properties)
{
    // The unique_ptr frees the node if the profile constructor throws; release() hands the node to
    // the caller only after the profile is adopted.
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

// The creation is logged only when a node comes back; a null result is passed on as is.
Kelvo::CRemoteDevice* ICANopenDeviceFactory::createObject(const boost::property_tree::ptree& Properties)
{
    Kelvo::CRemoteDevice* pNode = createObjectImpl(Properties);
    if (pNode != nullptr)
        LOG4CPLUS_INFO(log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("CfgLogger")), "CANopen device created");
    return pNode;
}

uint8_t ICANopenDeviceFactory::nodeIdFromPropertis(const boost::property_tree::ptree& Properties)
{
    // A direct NodeId child wins over the XML attribute. ptree get throws if the chosen key is
    // missing or not an int.
    const int NodeId = Properties.get_child_optional("NodeId") ? Properties.get<int>("NodeId")
                                                               : Properties.get<int>("CANopenDevice.<xmlattr>.NodeId");
    // For example, 0 or 128 is refused with a CConfigurationException naming the value.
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
    // Profiles are popped from the back, so they go in reverse order of adoption before the base
    // node.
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

// Each line defines getTypeName returning the key and createObjectImpl building a profile node
// through createProfileNode.
VXL_DEFINE_PROFILE_NODE_FACTORY(CDS401GenericIoDeviceFactory, "Kelvo::CDS401GenericIoDevice",
                                Kelvo::CDS401GenericIoDevice)
VXL_DEFINE_PROFILE_NODE_FACTORY(CBeckhoffBK51xxDeviceFactory, "Kelvo::CBeckhoffBK51xx", Kelvo::CBeckhoffBK51xx)
VXL_DEFINE_PROFILE_NODE_FACTORY(CDS402DriveDeviceFactory, "Kelvo::DS402::CDriveDevice", Kelvo::DS402::CDriveDevice)
VXL_DEFINE_PROFILE_NODE_FACTORY(CEposDriveFactory, "Kelvo::Epos::CEposDrive", Kelvo::Epos::CEposDrive)
VXL_DEFINE_PROFILE_NODE_FACTORY(CEpos4DriveFactory, "Kelvo::Epos4::CEpos4Drive", Kelvo::Epos4::CEpos4Drive)
VXL_DEFINE_PROFILE_NODE_FACTORY(CSmcDriveFactory, "Kelvo::Nanotec::CSmcDrive", Kelvo::Nanotec::CSmcDrive)
VXL_DEFINE_PROFILE_NODE_FACTORY(CElmoDriveFactory, "Kelvo::Elmo::CElmoDrive", Kelvo::Elmo::CElmoDrive)
VXL_DEFINE_PROFILE_NODE_FACTORY(CSysTecIOX3_24DODeviceFactory, "Kelvo::CSysTecIOX3_24DO", Kelvo::CSysTecIOX3_24DO)
VXL_DEFINE_PROFILE_NODE_FACTORY(CSysTecIOX4_8AIDeviceFactory, "Kelvo::CSysTecIOX4_8AI", Kelvo::CSysTecIOX4_8AI)
VXL_DEFINE_PROFILE_NODE_FACTORY(CSysTecIOX5_8RTDDeviceFactory, "Kelvo::CSysTecIOX5_8RTD", Kelvo::CSysTecIOX5_8RTD)
VXL_DEFINE_PROFILE_NODE_FACTORY(CSysTecIOX6_8AODeviceFactory, "Kelvo::CSysTecIOX6_8AO", Kelvo::CSysTecIOX6_8AO)
VXL_DEFINE_PROFILE_NODE_FACTORY(CSysTecChipF40DeviceFactory, "Kelvo::SysTec::CChipF40", Kelvo::SysTec::CChipF40)
VXL_DEFINE_PROFILE_NODE_FACTORY(CBeagleboneBlackControllerDeviceFactory, "Kelvo::CBeagleboneBlackController",
                                Kelvo::CBeagleboneBlackController)
VXL_DEFINE_PROFILE_NODE_FACTORY(CDS434SyringePumpDeviceFactory, "Kelvo::DS434Pump::CSyringePumpDevice",
                                Kelvo::DS434Pump::CSyringePumpDevice)
VXL_DEFINE_PROFILE_NODE_FACTORY(CDS434SyringePumpDeviceV0Factory, "Kelvo::DS434Pump::CSyringePumpDeviceV0",
                                Kelvo::DS434Pump::CSyringePumpDeviceV0)

std::string CKsVarioCtrlCANopenDeviceFactory::getTypeName() const
{
    return "Kelvo::CKsVarioCtrl";
}

Kelvo::CRemoteDevice* CKsVarioCtrlCANopenDeviceFactory::createObjectImpl(const boost::property_tree::ptree& Properties)
{
    const uint8_t NodeId = nodeIdFromPropertis(Properties);
    // get_child throws if NoOfChannels is absent. A value that is not an int or lies outside 0 to
    // 255, such as "300" or "abc", raises the conversion error.
    const boost::property_tree::ptree& ChannelsNode = Properties.get_child("NoOfChannels");
    const boost::optional<int> Channels = ChannelsNode.get_value_optional<int>();
    if (!Channels || *Channels < 0 || *Channels > 255)
        throw PropertyTree::conversionError<uint8_t>(ChannelsNode.data());
    std::unique_ptr<CProfileNode> Node(new CProfileNode(NodeId));
    Node->adoptProfile(new Kelvo::CKsVarioCtrl(Node.get(), static_cast<uint8_t>(*Channels)));
    return Node.release();
}

std::string CTmcmTripleAxisStepperModuleFactory::getTypeName() const
{
    return "Kelvo::Trinamic::CTmcmTripleAxisStepperModule";
}

// The module is created directly as a remote device with no profile node.
Kelvo::CRemoteDevice* CTmcmTripleAxisStepperModuleFactory::createObjectImpl(
    const boost::property_tree::ptree& Properties)
{
    return new Kelvo::Trinamic::CTmcmTripleAxisStepperModule(nodeIdFromPropertis(Properties));
}

#undef VXL_DEFINE_PROFILE_NODE_FACTORY

// ---------------------------------------------------------------------------
// Registry of the bus

std::shared_ptr<CCANopenDeviceFactoryRegistry> COpalioCANopenBus::getDeviceFactoryRegistry()
{
    static std::once_flag Filled;
    // call_once fills the registry exactly once, even with concurrent first callers. The global is
    // assigned only after every factory is in.
    std::call_once(Filled, [] {
        auto Registry = std::make_shared<CCANopenDeviceFactoryRegistry>();
        Registry->put(std::make_shared<CDS401GenericIoDeviceFactory>());
        Registry->put(std::make_shared<CBeckhoffBK51xxDeviceFactory>());
        Registry->put(std::make_shared<CKsVarioCtrlCANopenDeviceFactory>());
        Registry->put(std::make_shared<CDS402DriveDeviceFactory>());
        Registry->put(std::make_shared<CEposDriveFactory>());
        Registry->put(std::make_shared<CEpos4DriveFactory>());
        Registry->put(std::make_shared<CSmcDriveFactory>());
        Registry->put(std::make_shared<CElmoDriveFactory>());
        Registry->put(std::make_shared<CTmcmTripleAxisStepperModuleFactory>());
        Registry->put(std::make_shared<CSysTecIOX3_24DODeviceFactory>());
        Registry->put(std::make_shared<CSysTecIOX4_8AIDeviceFactory>());
        Registry->put(std::make_shared<CSysTecIOX5_8RTDDeviceFactory>());
        Registry->put(std::make_shared<CSysTecIOX6_8AODeviceFactory>());
        Registry->put(std::make_shared<CSysTecChipF40DeviceFactory>());
        Registry->put(std::make_shared<CBeagleboneBlackControllerDeviceFactory>());
        Registry->put(std::make_shared<CDS434SyringePumpDeviceFactory>());
        Registry->put(std::make_shared<CDS434SyringePumpDeviceV0Factory>());
        DeviceFactoryRegistry = Registry;
    });
    return DeviceFactoryRegistry;
}

Kelvo::CRemoteDevice* COpalioCANopenBus::createDevice(std::string Key, const boost::property_tree::ptree& Properties)
{
    // The key is the factory's type name; createObject logs when a node is returned.
    return getDeviceFactoryRegistry()->get(Key)->createObject(Properties);
}

} // namespace Vxl
