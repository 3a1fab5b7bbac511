#pragma once
// Base of every bus. The environment creates buses by factory, keeps them in
// its bus registry, connects and disconnects them and forwards communication
// state requests; devices are attached through addDevice.
#include <common/NamedObject.h>
#include <core/CommunicationStateRequest.h>

#include <boost/property_tree/ptree_fwd.hpp>

#include <string>

namespace Vxl {

class IDeviceInterface;

class IBus : public INamedObject {
public:
    virtual ~IBus();
    const std::string& getName() const override = 0;
    // Attaches the device: it receives this bus's pointer from the
    // environment's bus registry, so the bus must be registered.
    virtual void addDevice(IDeviceInterface* pDev);
    // Logs the detachment; the device keeps its bus pointer.
    virtual void removeDevice(IDeviceInterface* pDev);
    virtual void setProperties(const boost::property_tree::ptree& Properties) = 0;
    virtual void init() = 0;
    virtual void connect() = 0;
    virtual void disconnect() = 0;
    virtual void requestCommunicationStateChange(const CCommunicationStateRequest& Request) = 0;
    virtual bool isConnected() const = 0;
    virtual const std::string& getBusTypeName() const = 0;
    virtual void shutdown() = 0;
};

} // namespace Vxl
