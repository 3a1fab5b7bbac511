#pragma once
// The one creation procedure of the CANopen drivers' device factories: find
// the CANopen bus that the configuration names, let it create the node from
// the node type key, take logical device 0 of the node as the profile class
// the driver needs, construct the driver on it and hand the driver to the
// bus.
//
// Ownership: the node is shared among the drivers on it
// (COpalioCANopenBus::sharedNode). The procedure takes the share right after
// the bus has created the node and hands it to the driver, which keeps it
// for its lifetime; on every failure after that the share is dropped (and
// the driver, if already built, destroyed), which frees the node again.
#include <driver/canopen/Bus/OpalioCANopenBus.h>

#include <common/Exceptions.h>
#include <core/Environment.h>
#include <core/IDeviceFactory.h>
#include <core/IDeviceInterface.h>

#include <opalio/device/LogicalDevice.h>
#include <opalio/device/RemoteDevice.h>

#include <boost/property_tree/ptree.hpp>

#include <memory>
#include <string>
#include <utility>

namespace Vxl {

namespace CANopenCreation {

// What steps 1 to 6 found: the device name, the bus, the node share and the
// node's logical device 0 as the profile class.
template <class TProfile>
struct CNodeProfile {
    std::string Name;
    COpalioCANopenBus* pBus = nullptr;
    std::shared_ptr<Kelvo::CRemoteDevice> Node;
    TProfile* pProfile = nullptr;
};

// Raises the configuration error of a node whose logical device 0 is not of
// the expected profile class.
[[noreturn]] inline void throwWrongProfile(const std::string& Name, const std::string& NodeType,
                                           const char* ProfileClassName)
{
    const std::string Message = "Device " + Name + ": CANopen node type " + NodeType + " has no " +
                                ProfileClassName + " at logical device 0";
    logExceptionThrown("CConfigurationException", Message);
    throw CConfigurationException(Message);
}

// Steps 1 to 6: device name (attribute Name, else element DeviceName), node
// type (CANopenDevice), bus name (Bus), the bus (std::bad_cast when it is no
// CANopen bus), the node from the bus's node factory (shared at once) and
// its logical device 0 as TProfile.
template <class TProfile>
CNodeProfile<TProfile> findNodeProfile(const boost::property_tree::ptree& Properties, const char* ProfileClassName)
{
    CNodeProfile<TProfile> Found;
    Found.Name = IDeviceFactory::deviceNameFromProperties(Properties);
    const std::string NodeType = Properties.get<std::string>("CANopenDevice");
    const std::string BusName = Properties.get<std::string>("Bus");
    IBus* pBus = CEnvironment::getInstance()->getBusPtr(BusName);
    Found.pBus = &dynamic_cast<COpalioCANopenBus&>(*pBus);
    Found.Node = COpalioCANopenBus::sharedNode(Found.pBus->createDevice(NodeType, Properties));
    if (!Found.Node)
        throwWrongProfile(Found.Name, NodeType, ProfileClassName);
    Found.pProfile = dynamic_cast<TProfile*>(Found.Node->logicalDeviceAt(0));
    if (Found.pProfile == nullptr)
        throwWrongProfile(Found.Name, NodeType, ProfileClassName);
    return Found;
}

} // namespace CANopenCreation

// The creation procedure with a driver maker of the caller's:
// MakeDriver(const std::string& Name, TProfile* pProfile,
//            std::shared_ptr<Kelvo::CRemoteDevice> Node) returns a
// std::unique_ptr of the driver, which must keep Node for as long as it
// lives (it must also be an IDeviceInterface for the bus). The driver is
// destroyed again when the bus refuses it. Returns the driver, now owned by
// the caller.
template <class TProfile, class TMakeDriver>
IDeviceInterface* createCANopenDeviceWith(const boost::property_tree::ptree& Properties, const char* ProfileClassName,
                                          TMakeDriver&& MakeDriver)
{
    auto Found = CANopenCreation::findNodeProfile<TProfile>(Properties, ProfileClassName);
    auto Driver = MakeDriver(Found.Name, Found.pProfile, std::move(Found.Node));
    IDeviceInterface* pDevice = Driver.get();
    Found.pBus->addDevice(pDevice);
    Driver.release();
    return pDevice;
}

// The creation procedure for a driver constructed as
// TDriver(Name, TProfile* pProfile, Extra...) that takes its node share
// through keepCANopenNode(std::shared_ptr<Kelvo::CRemoteDevice>).
// ProfileClassName names TProfile in the error of a node whose logical
// device 0 is of another class, such as "Kelvo::CDS401GenericIoDevice".
template <class TProfile, class TDriver, class... TExtra>
IDeviceInterface* createCANopenDevice(const boost::property_tree::ptree& Properties, const char* ProfileClassName,
                                      TExtra&&... Extra)
{
    return createCANopenDeviceWith<TProfile>(
        Properties, ProfileClassName,
        [&](const std::string& Name, TProfile* pProfile, std::shared_ptr<Kelvo::CRemoteDevice> Node) {
            std::unique_ptr<TDriver> Driver(new TDriver(Name, pProfile, std::forward<TExtra>(Extra)...));
            Driver->keepCANopenNode(std::move(Node));
            return Driver;
        });
}

} // namespace Vxl
