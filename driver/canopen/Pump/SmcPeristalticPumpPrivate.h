#pragma once
// Private data of the peristaltic pump on an SMC drive.

namespace Vxl {

class SmcPeristalticPumpPrivate {
public:
    // Velocity-mode acceleration: delta speed / delta time of 0x6048.
    double Acceleration = 0.0;
    // Velocity-mode deceleration: the same of 0x6049.
    double Deceleration = 0.0;
};

} // namespace Vxl
