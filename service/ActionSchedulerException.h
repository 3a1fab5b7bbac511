#pragma once
#include <stdexcept>
#include <string>

namespace Vxl {

// A refusal of the action scheduler.
class CActionSchedulerException : public std::runtime_error {
public:
    explicit CActionSchedulerException(const std::string& Message) : std::runtime_error(Message) {}
};

} // namespace Vxl
