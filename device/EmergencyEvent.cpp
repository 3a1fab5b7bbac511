#include <device/EmergencyEvent.h>

#include <core/IDeviceInterface.h>

#include <sstream>

namespace Vxl {

CEmergencyEvent::CEmergencyEvent(IDeviceInterface* Sender, uint32_t EmergencyErrorCode,
                                 const std::string& EmergencyMessage)
    : CEvent(Sender, DEVICE_EMERGENCY, EmergencyErrorCode), m_Message(EmergencyMessage)
{
    setLevel(EmergencyErrorCode != 0 ? LevelError : LevelInfo);
}

CEmergencyEvent::~CEmergencyEvent() = default;

std::string CEmergencyEvent::toString() const
{
    if (!m_Message.empty()) {
        return m_Message;
    }
    IDeviceInterface* Device = senderDevice();
    std::ostringstream Text;
    Text << "Device emergency event emitted from " << (Device ? Device->getName() : std::string())
         << " with emergency error code 0x" << std::uppercase << std::hex << m_Data1 << std::nouppercase
         << std::dec << " (" << m_Data1 << "d) - " << (Device ? Device->getDevErrMsg(m_Data1) : std::string());
    return Text.str();
}

uint32_t CEmergencyEvent::emergencyErrorCode() const
{
    return m_Data1;
}

IDeviceInterface* CEmergencyEvent::senderDevice() const
{
    return dynamic_cast<IDeviceInterface*>(m_Sender);
}

} // namespace Vxl
