/*
 * Builds the base event from sender, type and datum, and keeps the sender's address for
 * comparison.
 */
#include <device/DeviceEvent.h>

#include <core/IDeviceInterface.h>

namespace Vxl {

CDeviceEvent::CDeviceEvent(IDeviceInterface* Sender, uint8_t Type, uint32_t Data1)
    : CEvent(Sender, Type, Data1), m_SenderDevice(Sender)
{
}

CDeviceEvent::~CDeviceEvent() = default;

} // namespace Vxl
