/*
 * Emergency events keep their error code as the event's first datum, take error or info level from
 * it and fix their text at construction.
 */
#include <device/EmergencyEvent.h>

#include <core/IDeviceInterface.h>

#include <sstream>

namespace Vxl {

namespace {

std::string describe(IDeviceInterface* Device, uint32_t Code)
{
    std::ostringstream Text;
    // Code 0x1A2B prints as "0x1A2B (6699d)" because the stream is switched back to decimal before
    // the second number; a null device gives an empty name and an empty error text.
    Text << "Device emergency event emitted from " << (Device ? Device->getName() : std::string())
         << " with emergency error code 0x" << std::uppercase << std::hex << Code << std::nouppercase << std::dec
         << " (" << Code << "d) - " << (Device ? Device->getDevErrMsg(Code) : std::string());
    return Text.str();
}

} // namespace

CEmergencyEvent::CEmergencyEvent(IDeviceInterface* Sender, uint32_t EmergencyErrorCode,
                                 const std::string& EmergencyMessage)
    : CDeviceEvent(Sender, DEVICE_EMERGENCY, EmergencyErrorCode),
      m_Message(EmergencyMessage.empty() ? describe(Sender, EmergencyErrorCode) : EmergencyMessage)
{
    setLevel(EmergencyErrorCode != 0 ? LevelError : LevelInfo);
}

CEmergencyEvent::~CEmergencyEvent() = default;

std::string CEmergencyEvent::toString() const
{
    return m_Message;
}

uint32_t CEmergencyEvent::emergencyErrorCode() const
{
    return m_Data1;
}

} // namespace Vxl
