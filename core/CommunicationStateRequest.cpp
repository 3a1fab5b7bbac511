/*
 * Maps each communication state request Id to its name for output and logging.
 */
#include <core/CommunicationStateRequest.h>

namespace Vxl {

namespace {

struct CommStateText {
    CCommunicationStateRequest::Id Id;
    const char* Text;
};

// Constant-initialised, so concurrent first use needs no lock.
constexpr CommStateText st_CommStringMap[] = {
    {CCommunicationStateRequest::START, "START"},
    {CCommunicationStateRequest::STOP, "STOP"},
    {CCommunicationStateRequest::SET_PREOPERATIONAL, "SET_PREOPERATIONAL"},
    {CCommunicationStateRequest::RESET_DEVICE, "RESET_DEVICE"},
    {CCommunicationStateRequest::RESET_COMMUNICATION, "RESET_COMMUNICATION"},
};

} // namespace

std::string CCommunicationStateRequest::toString() const
{
    // A linear search through the five entries. An Id not in the table yields an empty string.
    for (const auto& Entry : st_CommStringMap) {
        if (Entry.Id == m_Id) {
            return Entry.Text;
        }
    }
    return std::string();
}

std::ostream& operator<<(std::ostream& Stream, const CCommunicationStateRequest& Request)
{
    // Writes the same text as toString, so an unknown Id writes nothing.
    return Stream << Request.toString();
}

} // namespace Vxl
