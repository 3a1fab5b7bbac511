/*
 * Builds events that copy the sender's name when they are made.
 */
#include <common/Event.h>
#include <common/NamedObject.h>

namespace Vxl {

CEvent::CEvent() : m_Sender(nullptr), m_TypeAndLevel(0), m_Data1(0) {}

CEvent::CEvent(INamedObject* Sender, uint8_t Type, uint32_t Data1, uint32_t /*Data2*/,
               uint32_t /*Data3*/)
    : m_Sender(Sender), m_TypeAndLevel(Type), m_Data1(Data1),
      m_SenderName(Sender != nullptr ? Sender->getName() : std::string())
{
}

void CEvent::setLevel(SeverityLevel Level)
{
    // Keeps the type in the low four bits and puts the level in the high four; example: type 4,
    // level 2 gives 0x24.
    m_TypeAndLevel = static_cast<uint8_t>((m_TypeAndLevel & 0x0Fu) | ((Level & 0x0Fu) << 4));
}

std::ostream& operator<<(std::ostream& Stream, const CEvent& Event)
{
    return Stream << Event.toString();
}

} // namespace Vxl
