#pragma once
// Private data of the simulated Dosira pump axis.
#include <driver/sim/Axis/SimAxisPrivate.h>

namespace Vxl {

class CDosiraSimAxisPrivate : public CSimAxisPrivate {
public:
    using CSimAxisPrivate::CSimAxisPrivate;

    // A valve is installed on the pump; only stored.
    bool ValveInstalled = false;
};

} // namespace Vxl
