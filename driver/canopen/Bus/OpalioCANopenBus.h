#pragma once
// The device model's bus for a CAN bus that speaks CANopen: it wraps one
// master of the CANopen stack, creates node objects through the node
// factories, sets every attached node up when it connects and turns the
// stack's events into system events.
#include <common/NameServer.h>
#include <common/NameServerRegistrator.h>
#include <core/IBus.h>
#include <core/IBusFactory.h>
#include <driver/canopen/Bus/CANopenDeviceFactory.h>

#include <boost/property_tree/ptree_fwd.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace Kelvo {
class CCANopenBus;
class CRemoteDevice;
} // namespace Kelvo

namespace Vxl {

class CLSSMaster;
class OpalioCANopenBusPrivate;

class COpalioCANopenBus : public IBus,
                          public CNameServerRegistrator<COpalioCANopenBus*, CNameServer<COpalioCANopenBus*>> {
public:
    // Reads BusName (required) and the optional CANController element, whose
    // <xmlattr>.Type names the CAN-controller factory that builds the
    // controller from that element.
    explicit COpalioCANopenBus(const boost::property_tree::ptree& Properties);
    // A bus without configuration and without CAN controller.
    explicit COpalioCANopenBus(const std::string& Name);
    ~COpalioCANopenBus() override;

    const std::string& getName() const override;
    // The device must be a CANopen device (ICANopenDeviceInterface).
    // addDevice, removeDevice and shutdown run on the thread that drives the
    // environment, never in a handler of one of this bus's events; an event
    // on its way to a device is handed out before removeDevice returns, and
    // none reaches the device afterwards.
    void addDevice(IDeviceInterface* pDev) override;
    void removeDevice(IDeviceInterface* pDev) override;
    void setProperties(const boost::property_tree::ptree& Properties) override;
    void init() override;
    void connect() override;
    void disconnect() override;
    void requestCommunicationStateChange(const CCommunicationStateRequest& Request) override;
    bool isConnected() const override;
    const std::string& getBusTypeName() const override;
    // Removes every device and stops the stack's threads: no event of this
    // bus follows, even when the bus outlives the environment.
    void shutdown() override;

    // A new node from the node factory of Key; the caller owns it (see
    // sharedNode).
    Kelvo::CRemoteDevice* createDevice(std::string Key, const boost::property_tree::ptree& Properties);
    // The node factories of every CANopen bus, filled on the first call.
    static std::shared_ptr<CCANopenDeviceFactoryRegistry> getDeviceFactoryRegistry();
    bool isNodeIdRegistered(uint8_t NodeId) const;
    // The node of the device registered under the id; null for an unknown id.
    Kelvo::CRemoteDevice* CANopenNodeWithId(uint8_t NodeId) const;
    Kelvo::CCANopenBus* opalioBus() const;
    CLSSMaster* LSSMaster() const;

    // Shared ownership of a node among the drivers on it: the first call
    // adopts the node, later calls return the same owner; the node is deleted
    // with its last owner. Drivers keep the pointer; nothing else deletes
    // nodes.
    static std::shared_ptr<Kelvo::CRemoteDevice> sharedNode(Kelvo::CRemoteDevice* pNode);

    // Every CANopen bus by name; never destroyed.
    static CNameServer<COpalioCANopenBus*>& NameServer;

private:
    friend class OpalioCANopenBusPrivate;

    OpalioCANopenBusPrivate* d;
};

class COpalioCANopenBusFactory : public IBusFactory {
public:
    ~COpalioCANopenBusFactory() override;
    std::string getTypeName() const override;
    IBus* createObjectImpl(const boost::property_tree::ptree& Properties) override;
};

} // namespace Vxl
