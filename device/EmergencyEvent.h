#pragma once
// System event reporting an emergency of a device.
#include <device/DeviceEvent.h>

#include <cstdint>
#include <string>

namespace Vxl {

class IDeviceInterface;

class CEmergencyEvent : public CDeviceEvent {
public:
    // Level error for a non-zero code, info for 0. Without a message the text
    // is built now from the sender's name and its text for the code.
    CEmergencyEvent(IDeviceInterface* Sender, uint32_t EmergencyErrorCode, const std::string& EmergencyMessage);
    ~CEmergencyEvent() override;

    // The message when one was given, else the text built from the sender.
    std::string toString() const override;
    uint32_t emergencyErrorCode() const;

private:
    std::string m_Message;
};

} // namespace Vxl
