#pragma once
// Network-management request that the environment forwards to its buses and
// that an object dictionary accepts for a single device.
#include <ostream>
#include <string>

namespace Vxl {

class CCommunicationStateRequest {
public:
    // The values are the CANopen NMT command specifiers.
    enum Id {
        START = 1,
        STOP = 2,
        SET_PREOPERATIONAL = 128,
        RESET_DEVICE = 129,
        RESET_COMMUNICATION = 130
    };

    CCommunicationStateRequest(Id RequestId) : m_Id(RequestId) {}

    Id getId() const { return m_Id; }

    // The request's name; an id outside the known set gives an empty text.
    std::string toString() const;

private:
    Id m_Id;
};

std::ostream& operator<<(std::ostream& Stream, const CCommunicationStateRequest& Request);

} // namespace Vxl
