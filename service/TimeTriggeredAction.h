#pragma once
// An action that the scheduler runs when its schedule entry is due.

namespace Vxl {

class ITimeTriggeredAction {
public:
    virtual ~ITimeTriggeredAction() = default;
    virtual void executeTimeTriggeredAction() = 0;
};

} // namespace Vxl
