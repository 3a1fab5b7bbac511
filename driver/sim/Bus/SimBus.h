#pragma once
// The bus on which every simulated device sits. It carries no traffic; its
// connected flag decides whether device calls pass (writeData), so a
// simulated system fails like real hardware whose bus was not started.
#include <core/IBus.h>
#include <core/IBusFactory.h>

#include <atomic>
#include <string>

namespace Vxl {

class CSimBus : public IBus {
public:
    explicit CSimBus(std::string Name);
    ~CSimBus() override;

    const std::string& getName() const override;
    void setProperties(const boost::property_tree::ptree& Properties) override;
    void init() override;
    void connect() override;
    void disconnect() override;
    void requestCommunicationStateChange(const CCommunicationStateRequest& Request) override;
    bool isConnected() const override;
    const std::string& getBusTypeName() const override;
    void shutdown() override;

    // The connection check: returns when the bus is connected, otherwise
    // throws CDeviceAccessException "Data link layer error - bus <name> not
    // connected". Changes nothing.
    void writeData();

    // The connection check of a device that may have no simulated bus: a
    // null Bus throws CDeviceAccessException "Data link layer error - device
    // <DeviceName> is not on a simulated bus".
    static void checkConnection(CSimBus* Bus, const std::string& DeviceName);

private:
    std::atomic<bool> m_bConnected;
    const std::string m_Name;
};

class CSimBusFactory : public IBusFactory {
public:
    ~CSimBusFactory() override;
    std::string getTypeName() const override;
    // Needs the child BusName (ptree_bad_path otherwise).
    IBus* createObjectImpl(const boost::property_tree::ptree& Properties) override;
};

} // namespace Vxl
