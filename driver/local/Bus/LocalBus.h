#pragma once
// The bus on which every device of the host board hangs (GPIO lines, A/D
// inputs, SPI chips). It carries no traffic: it keeps a connected flag,
// answers with its name and type name and logs the environment's calls.
#include <core/IBus.h>
#include <core/IBusFactory.h>

#include <string>

namespace Vxl {

class CLocalBusPrivate;

class CLocalBus : public IBus {
public:
    explicit CLocalBus(std::string Name);
    ~CLocalBus() override;

    CLocalBus(const CLocalBus&) = delete;
    CLocalBus& operator=(const CLocalBus&) = delete;

    const std::string& getName() const override;
    // The bus has no settings; the element is ignored.
    void setProperties(const boost::property_tree::ptree& Properties) override;
    void init() override;
    void connect() override;
    void disconnect() override;
    // Only logs the request; the connected flag stays as it is.
    void requestCommunicationStateChange(const CCommunicationStateRequest& Request) override;
    bool isConnected() const override;
    // "Vxl::CLocalBus", one text shared by every local bus.
    const std::string& getBusTypeName() const override;
    void shutdown() override;

    // The connection check of the local devices: returns when the bus is
    // connected, otherwise throws CDeviceAccessException "Data link layer
    // error - bus <name> not connected" (code 515).
    void writeData();

private:
    CLocalBusPrivate* d;
};

class CLocalBusFactory : public IBusFactory {
public:
    ~CLocalBusFactory() override;
    std::string getTypeName() const override;
    // Needs the child BusName; a missing one gives the property tree's path
    // error.
    IBus* createObjectImpl(const boost::property_tree::ptree& Properties) override;
};

} // namespace Vxl
