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

    COpalioCANopenBus* _this;
    std::map<uint8_t, IDeviceInterface*> NodeMap;
    std::map<Kelvo::CLogicalDevice*, IDeviceInterface*> LogicalDeviceMap;
    boost::property_tree::ptree Properties;
    std::string Name;
    Kelvo::CCANopenMaster* pCANopenMaster;
    CLSSMaster* LSSMaster;
    std::atomic<bool> Connected;
    Kelvo::CMutex CriticalSection;
    bool ForceConnect;
};

} // namespace Vxl
