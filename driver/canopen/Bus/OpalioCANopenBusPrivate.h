#pragma once
// State of a CANopen bus and the parts that run on the stack's threads: the
// stack-event listener and the CAN frame trace.
#include <driver/canopen/Bus/OpalioCANopenBus.h>

#include <kelvo/Mutex.h>
#include <opalio/bus/StackEvent.h>

#include <boost/property_tree/ptree.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

namespace Kelvo {
class CCANMsg;
class CCANopenMaster;
class CLogicalDevice;
class CRemoteDevice;
} // namespace Kelvo

namespace Vxl {

class CEvent;
class ICANopenDeviceInterface;
class IDeviceInterface;

class OpalioCANopenBusPrivate : public Kelvo::IStackEventListener {
public:
    explicit OpalioCANopenBusPrivate(COpalioCANopenBus* q);
    virtual ~OpalioCANopenBusPrivate();

    // On the "CAN Event" thread: the matching system event to the
    // environment.
    void handleStackEvent(const Kelvo::CStackEventData& Event) override;
    std::shared_ptr<CEvent> createCommStateEvent(const Kelvo::CStackEventData& Event);
    std::shared_ptr<CEvent> createEmergencyEvent(const Kelvo::CStackEventData& Event);
    std::shared_ptr<CEvent> createDeviceGuardingEvent(const Kelvo::CStackEventData& Event);

    // Installs the frame trace when "CANLogger" is enabled for TRACE.
    void initCANLogger();
    void canMsgRxCallback(const Kelvo::CCANMsg& Msg);
    void canMsgTxCallback(const Kelvo::CCANMsg& Msg);

    void attachDeviceToPrivateBus(Kelvo::CRemoteDevice& Node);
    void initDevices();
    void initDevice(IDeviceInterface* pDevice);
    bool isDeviceOnBus(ICANopenDeviceInterface* pDevice);
    void verifyDevice(ICANopenDeviceInterface* pDevice) const;
    void setupLogicalDevicesObjectDictionary(Kelvo::CRemoteDevice* pNode);
    // The node of the device under the id; null for an unknown id. The
    // caller holds MapLock.
    Kelvo::CRemoteDevice* nodeWithId(uint8_t NodeId) const;

    // MapLock for reading; nothing more on the thread that routes an event
    // of this bus, which holds it already (event handlers may ask the bus).
    std::shared_lock<std::shared_mutex> readMaps() const;
    // MapLock for changing the maps. Throws std::logic_error on the thread
    // that routes an event of this bus: it would wait for itself.
    std::unique_lock<std::shared_mutex> writeMaps();

    COpalioCANopenBus* _this;
    // Both maps are guarded by MapLock: the stack's "CAN Event" thread reads
    // them while devices come and go and while the bus shuts down.
    std::map<uint8_t, IDeviceInterface*> NodeMap;
    std::map<Kelvo::CLogicalDevice*, IDeviceInterface*> LogicalDeviceMap;
    // Held shared while the maps are read, and while an event is routed to
    // the device it names and its handlers run, so that a device is never
    // removed under a routed event. Held exclusively only while the maps
    // change, and apart from the event path never across anything that
    // waits for the stack's threads (the master's connect, disconnect, node
    // set-up and removal, SDO transfers). Taken after CriticalSection,
    // never before it.
    mutable std::shared_mutex MapLock;
    // The bus whose event this thread routes, if any.
    static thread_local const OpalioCANopenBusPrivate* RoutingBus;
    boost::property_tree::ptree Properties;
    std::string Name;
    Kelvo::CCANopenMaster* pCANopenMaster;
    CLSSMaster* LSSMaster;
    std::atomic<bool> Connected;
    Kelvo::CMutex CriticalSection;
    bool ForceConnect;
};

} // namespace Vxl
