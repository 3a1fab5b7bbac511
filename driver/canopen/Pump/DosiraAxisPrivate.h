#pragma once
// Private data of the Dosira pump axis.
#include <driver/canopen/Axis/EposAxisPrivate.h>
#include <driver/canopen/Pump/DosiraAxis.h>

namespace Vxl {

class CDosiraAxisPrivate : public CEposAxisPrivate {
public:
    // The configuration word read from the drive.
    CDosiraCfgBitfield doSIRAAxisConf{0};
    // A valve is installed on the pump; only stored.
    bool ValveInstalled = false;
    // Motor revolutions per millimetre of travel.
    double Gear = 1.0;
};

} // namespace Vxl
