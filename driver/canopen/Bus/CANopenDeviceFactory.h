#pragma once
// Node factories of the CANopen bus: each creates the stack's node object
// (Kelvo::CRemoteDevice) with the profile object of one device kind, keyed by
// the stack class name that a driver's CANopenDevice element names.
#include <common/FactoryRegistry.h>
#include <common/IFactory.h>

#include <opalio/device/RemoteDevice.h>

#include <boost/property_tree/ptree_fwd.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Kelvo {
class CLogicalDevice;
}

namespace Vxl {

class ICANopenDeviceFactory : public IFactory {
public:
    ICANopenDeviceFactory();
    ~ICANopenDeviceFactory() override;

    std::string getTypeName() const override = 0;
    // The new node; the caller owns it.
    virtual Kelvo::CRemoteDevice* createObjectImpl(const boost::property_tree::ptree& Properties) = 0;
    // createObjectImpl, logging "CANopen device created" for a node.
    virtual Kelvo::CRemoteDevice* createObject(const boost::property_tree::ptree& Properties);

    // NodeId if present, else CANopenDevice.<xmlattr>.NodeId (property-tree
    // errors when neither is there or the text is no integer). A value
    // outside 1 to 127 throws CConfigurationException
    // "Node ID <value> out of range (1-127)".
    static uint8_t nodeIdFromPropertis(const boost::property_tree::ptree& Properties);
};

using CCANopenDeviceFactoryRegistry = CFactoryRegistry<ICANopenDeviceFactory>;

// The one registry of node factories of the process, shared by every CANopen
// bus; filled by COpalioCANopenBus::getDeviceFactoryRegistry on first use.
extern std::shared_ptr<CCANopenDeviceFactoryRegistry>& DeviceFactoryRegistry;

// A node that owns the profile objects made for it: they go, in reverse
// order, before the node itself.
class CProfileNode : public Kelvo::CRemoteDevice {
public:
    explicit CProfileNode(uint8_t NodeId);
    ~CProfileNode() override;

    // Takes ownership of a logical device constructed on this node.
    void adoptProfile(Kelvo::CLogicalDevice* pProfile);

private:
    std::vector<std::unique_ptr<Kelvo::CLogicalDevice>> m_Profiles;
};

#define VXL_DECLARE_NODE_FACTORY(Factory)                                                          \
    class Factory : public ICANopenDeviceFactory {                                                 \
    public:                                                                                        \
        std::string getTypeName() const override;                                                 \
        Kelvo::CRemoteDevice* createObjectImpl(const boost::property_tree::ptree& Properties) override; \
    };

VXL_DECLARE_NODE_FACTORY(CDS401GenericIoDeviceFactory)
VXL_DECLARE_NODE_FACTORY(CBeckhoffBK51xxDeviceFactory)
// Also reads NoOfChannels (required, 0 to 255).
VXL_DECLARE_NODE_FACTORY(CKsVarioCtrlCANopenDeviceFactory)
VXL_DECLARE_NODE_FACTORY(CDS402DriveDeviceFactory)
VXL_DECLARE_NODE_FACTORY(CEposDriveFactory)
VXL_DECLARE_NODE_FACTORY(CEpos4DriveFactory)
VXL_DECLARE_NODE_FACTORY(CSmcDriveFactory)
VXL_DECLARE_NODE_FACTORY(CElmoDriveFactory)
// The module is itself the node.
VXL_DECLARE_NODE_FACTORY(CTmcmTripleAxisStepperModuleFactory)
VXL_DECLARE_NODE_FACTORY(CSysTecIOX3_24DODeviceFactory)
VXL_DECLARE_NODE_FACTORY(CSysTecIOX4_8AIDeviceFactory)
VXL_DECLARE_NODE_FACTORY(CSysTecIOX5_8RTDDeviceFactory)
VXL_DECLARE_NODE_FACTORY(CSysTecIOX6_8AODeviceFactory)
VXL_DECLARE_NODE_FACTORY(CSysTecChipF40DeviceFactory)
VXL_DECLARE_NODE_FACTORY(CBeagleboneBlackControllerDeviceFactory)
VXL_DECLARE_NODE_FACTORY(CDS434SyringePumpDeviceFactory)
VXL_DECLARE_NODE_FACTORY(CDS434SyringePumpDeviceV0Factory)

#undef VXL_DECLARE_NODE_FACTORY

} // namespace Vxl
