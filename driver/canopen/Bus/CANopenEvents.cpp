/*
 * Builds the text of the bus's system events. Each constructor fixes the event kind and level and
 * stores the id or code as the event's datum (m_Data1). Each toString turns that datum into words
 * through the helpers of the anonymous namespace. An id the helpers do not know gives an "unknown"
 * text instead of failing.
 */
#include <driver/canopen/Bus/CANopenEvents.h>

#include <core/IBus.h>
#include <core/IDeviceInterface.h>

#include <kelvo/ErrorCodes.h>

#include <cstdio>

namespace Vxl {
namespace CANopen {

namespace {

// The code is unsigned in the event; the stack's codes are signed.
std::string errorText(uint32_t Code)
{
    // A code with the high bit set, such as 0xFFFFFC00, reaches ErrorToString as the negative
    // value -1024; a null text from the library becomes an empty string.
    const char* Text = ErrorToString(static_cast<int32_t>(Code));
    return Text != nullptr ? std::string(Text) : std::string();
}

// Ids 0 to 3 match what CCommStateEvent documents; any other id falls to the default text.
const char* nmtStateText(uint32_t Id)
{
    switch (Id) {
    case 0:
        return "initialising";
    case 1:
        return "stopped";
    case 2:
        return "operational";
    case 3:
        return "preoperational";
    default:
        return "unknown NMT event";
    }
}

const char* guardingText(uint32_t Id)
{
    // Ids 0 to 3 match CDeviceGuardingEvent's enum; 4 and 5 have texts but no enum names.
    switch (Id) {
    case 0:
        return "node guarding error occurred";
    case 1:
        return "node guarding error resolved";
    case 2:
        return "heartbeat error occurred";
    case 3:
        return "heartbeat error resolved";
    case 4:
        return "node state error";
    case 5:
        return "node state changed";
    default:
        return "unknown guarding event";
    }
}

} // namespace

CCommStateEvent::CCommStateEvent(IDeviceInterface* Device, uint32_t NmtEventId)
    : CDeviceEvent(Device, COMMUNICATION_STATE, NmtEventId)
{
    // Every NMT state change is informational, a change to stopped included.
    setLevel(LevelInfo);
}

CCommStateEvent::~CCommStateEvent() = default;

std::string CCommStateEvent::toString() const
{
    return "Communication state event emitted from " + senderName() + " with event value " +
           nmtStateText(m_Data1);
}

CDataLinkLayerEvent::CDataLinkLayerEvent(IBus* Bus, uint32_t ErrorCode) : CEvent(Bus, DATA_LINK_LAYER, ErrorCode)
{
    setLevel(LevelInfo);
}

CDataLinkLayerEvent::~CDataLinkLayerEvent() = default;

std::string CDataLinkLayerEvent::toString() const
{
    char Hex[16];
    // Lowercase hex without leading zeros, so 255 becomes "ff" after the literal "0x"; 16 bytes
    // hold any 32-bit value and its terminator.
    std::snprintf(Hex, sizeof(Hex), "%x", static_cast<unsigned>(m_Data1));
    return "Data link layer event emitted from " + senderName() + " with error code 0x" + Hex + " - " +
           errorString();
}

uint32_t CDataLinkLayerEvent::errorCode() const
{
    return m_Data1;
}

std::string CDataLinkLayerEvent::errorString() const
{
    return errorText(m_Data1);
}

CErrorEvent::CErrorEvent(INamedObject* Sender, uint32_t ErrorCode) : CEvent(Sender, ERR, ErrorCode)
{
    setLevel(LevelInfo);
}

CErrorEvent::~CErrorEvent() = default;

std::string CErrorEvent::toString() const
{
    // This text prints the code in decimal, unlike the hex of the data link event.
    return "Error event emitted from " + senderName() + " with error code " + std::to_string(m_Data1) + " - " +
           errorText(m_Data1);
}

CDeviceGuardingEvent::CDeviceGuardingEvent(IDeviceInterface* Device, uint32_t GuardingEventId)
    : CDeviceEvent(Device, DEVICE_GUARD, GuardingEventId)
{
    // Only NodeGuardErr (0) and HearbeatErr (2) raise the level to error; the resolved ids, 4, 5
    // and unknown ids stay info.
    setLevel(GuardingEventId == NodeGuardErr || GuardingEventId == HearbeatErr ? LevelError : LevelInfo);
}

CDeviceGuardingEvent::~CDeviceGuardingEvent() = default;

std::string CDeviceGuardingEvent::toString() const
{
    return "Device monitoring of " + senderName() + " has triggered the following event: " +
           guardingText(m_Data1);
}

} // namespace CANopen
} // namespace Vxl
