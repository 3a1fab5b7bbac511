/*
 * Builds CiA 402 axes from configuration. createObjectImpl resolves the bus, finds or creates the
 * node, takes the drive at the configured logical-device index and hands the node share to the new
 * axis. The TMCM factory only replaces createAxisCANopenDS402, so it builds a different axis over
 * the same path. The SMC factory instead goes through createCANopenDeviceWith with the Nanotec
 * drive type.
 */
#include <driver/canopen/Axis/AxisFactories.h>

#include <driver/canopen/Axis/AxisCANopenDS402.h>
#include <driver/canopen/Axis/SmcAxis.h>
#include <driver/canopen/Axis/TmcmAxis.h>
#include <driver/canopen/Bus/CANopenDeviceFactory.h>
#include <driver/canopen/Bus/OpalioCANopenBus.h>
#include <driver/canopen/CANopenDeviceCreation.h>

#include <common/Exceptions.h>
#include <core/Environment.h>

#include <opalio/device/RemoteDevice.h>
#include <opalio/driver/ds402/SmcDrive.h>
#include <opalio/profiles/ds402/DS402DriveDevice.h>

#include <boost/property_tree/ptree.hpp>

#include <memory>

namespace Vxl {

namespace {

// LogicalDevice, default 0; it indexes the node's logical devices as 8 bits,
// so a value beyond them is refused rather than wrapped.
uint8_t logicalDeviceIndex(const boost::property_tree::ptree& Properties, const std::string& Name)
{
    // Read as long long so that a negative or large value is refused as written: 256 or -1 throws
    // instead of wrapping to 0 or 255 in a uint8_t.
    const long long Index = Properties.get<long long>("LogicalDevice", 0);
    if (Index < 0 || Index > 255) {
        const std::string Message =
            Name + " caused exception: LogicalDevice " + std::to_string(Index) + " out of range";
        logExceptionThrown("CConfigurationException", Message);
        throw CConfigurationException(Message);
    }
    return static_cast<uint8_t>(Index);
}

} // namespace

// ---------------------------------------------------------------------------
// CAxisCANopenDS402Factory

std::string CAxisCANopenDS402Factory::getTypeName() const
{
    return "Vxl::CAxisCANopenDS402";
}

IDeviceInterface* CAxisCANopenDS402Factory::createObjectImpl(const boost::property_tree::ptree& Properties)
{
    const std::string Name = deviceNameFromProperties(Properties);
    const uint8_t Index = logicalDeviceIndex(Properties, Name);
    const uint8_t NodeId = ICANopenDeviceFactory::nodeIdFromPropertis(Properties);
    const std::string BusName = Properties.get<std::string>("Bus");
    // A dynamic_cast to a reference throws std::bad_cast when the named bus is of another type.
    COpalioCANopenBus& Bus = dynamic_cast<COpalioCANopenBus&>(*CEnvironment::getInstance()->getBusPtr(BusName));

    // The node is shared from here on: every way out drops the share.
    std::shared_ptr<Kelvo::CRemoteDevice> Node;
    std::string NodeType = "of node " + std::to_string(NodeId);
    // A node already registered on the bus is reused and shared. Otherwise the node is created
    // from CANopenDevice, and that type name then appears in the error below.
    if (Bus.isNodeIdRegistered(NodeId)) {
        Node = COpalioCANopenBus::sharedNode(Bus.CANopenNodeWithId(NodeId));
    } else {
        NodeType = Properties.get<std::string>("CANopenDevice");
        Node = COpalioCANopenBus::sharedNode(Bus.createDevice(NodeType, Properties));
    }
    // A null node and a logical device that is not a CiA 402 drive both end in the configuration
    // error.
    Kelvo::DS402::CDriveDevice* pDrive =
        Node ? dynamic_cast<Kelvo::DS402::CDriveDevice*>(Node->logicalDeviceAt(Index)) : nullptr;
    if (pDrive == nullptr) {
        const std::string Message = "Device " + Name + ": CANopen node type " + NodeType +
                                    " has no Kelvo::DS402::CDriveDevice at logical device " +
                                    std::to_string(Index);
        logExceptionThrown("CConfigurationException", Message);
        throw CConfigurationException(Message);
    }

    // The unique_ptr holds the axis until addDevice returns, so a throw from it deletes the axis;
    // release then passes ownership to the caller.
    std::unique_ptr<CAxisCANopenDS402> Axis(createAxisCANopenDS402(pDrive, Name));
    Axis->keepCANopenNode(std::move(Node));
    Bus.addDevice(Axis.get());
    return Axis.release();
}

CAxisCANopenDS402* CAxisCANopenDS402Factory::createAxisCANopenDS402(Kelvo::DS402::CDriveDevice* pDrive,
                                                                    const std::string& Name)
{
    // Hook that the maker factories replace to return their own axis type while createObjectImpl
    // stays the same.
    return new CAxisCANopenDS402(pDrive, Name);
}

// ---------------------------------------------------------------------------
// CTmcmAxisFactory

std::string CTmcmAxisFactory::getTypeName() const
{
    return "Vxl::CTmcmAxis";
}

CAxisCANopenDS402* CTmcmAxisFactory::createAxisCANopenDS402(Kelvo::DS402::CDriveDevice* pDrive,
                                                            const std::string& Name)
{
    return new CTmcmAxis(pDrive, Name);
}

// ---------------------------------------------------------------------------
// CSmcAxisFactory

std::string CSmcAxisFactory::getTypeName() const
{
    return "Vxl::CSmcAxis";
}

IDeviceInterface* CSmcAxisFactory::createObjectImpl(const boost::property_tree::ptree& Properties)
{
    // Lookup, type check and errors are left to createCANopenDeviceWith; the lambda only builds
    // the axis and gives it the node share.
    return createCANopenDeviceWith<Kelvo::Nanotec::CSmcDrive>(
        Properties, "Kelvo::Nanotec::CSmcDrive",
        [](const std::string& Name, Kelvo::Nanotec::CSmcDrive* pDrive, std::shared_ptr<Kelvo::CRemoteDevice> Node) {
            std::unique_ptr<CSmcAxis> Axis(new CSmcAxis(pDrive, Name));
            Axis->keepCANopenNode(std::move(Node));
            return Axis;
        });
}

} // namespace Vxl
