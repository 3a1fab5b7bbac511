#pragma once
// System events of the CANopen bus: NMT state changes, data-link and stack
// errors, node guarding and heartbeat. Device emergencies are
// Vxl::CEmergencyEvent of the device model. Each event keeps what its text
// needs, so it may outlive its sender in the environment's queue.
#include <common/Event.h>
#include <device/DeviceEvent.h>

#include <cstdint>
#include <string>

namespace Vxl {

class IBus;
class IDeviceInterface;

namespace CANopen {

// COMMUNICATION_STATE, level info; datum the NMT event id (0 initialising,
// 1 stopped, 2 operational, 3 preoperational).
class CCommStateEvent : public CDeviceEvent {
public:
    CCommStateEvent(IDeviceInterface* Device, uint32_t NmtEventId);
    ~CCommStateEvent() override;
    std::string toString() const override;
};

// DATA_LINK_LAYER, level info; datum the controller's error code.
class CDataLinkLayerEvent : public CEvent {
public:
    CDataLinkLayerEvent(IBus* Bus, uint32_t ErrorCode);
    ~CDataLinkLayerEvent() override;
    std::string toString() const override;
    uint32_t errorCode() const;
    // The utility library's text of the code read as a signed 32-bit value;
    // empty when it has none.
    std::string errorString() const;
};

// ERR, level info; datum the stack's error code.
class CErrorEvent : public CEvent {
public:
    CErrorEvent(INamedObject* Sender, uint32_t ErrorCode);
    ~CErrorEvent() override;
    std::string toString() const override;
};

// DEVICE_GUARD; level error for the two "error occurred" ids, info for
// every other id.
class CDeviceGuardingEvent : public CDeviceEvent {
public:
    enum GuardingEventId {
        NodeGuardErr = 0,
        NodeGuardErrResolved = 1,
        HearbeatErr = 2,
        HeartbeatErrResolved = 3
    };

    CDeviceGuardingEvent(IDeviceInterface* Device, uint32_t GuardingEventId);
    ~CDeviceGuardingEvent() override;
    std::string toString() const override;
};

} // namespace CANopen
} // namespace Vxl
