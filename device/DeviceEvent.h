#pragma once
// System event sent by a device.
#include <common/Event.h>

#include <cstdint>

namespace Vxl {

class IDeviceInterface;

// An event whose sender is a device (communication state, emergency,
// guarding). It keeps the device's address, the device's handle at the C
// API, from when it was made, so that it can be read from the queue after the
// device has gone.
class CDeviceEvent : public CEvent {
public:
    CDeviceEvent(IDeviceInterface* Sender, uint8_t Type, uint32_t Data1);
    ~CDeviceEvent() override;

    // The sending device, or null without sender. It may have gone: compare
    // it, never follow it.
    IDeviceInterface* senderDevice() const { return m_SenderDevice; }

private:
    IDeviceInterface* m_SenderDevice;
};

} // namespace Vxl
