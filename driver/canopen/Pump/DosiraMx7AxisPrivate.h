#pragma once
// Private part of the Mx7 pump axis's Elmo side.
#include <driver/canopen/Axis/ElmoAxisPrivate.h>

namespace Kelvo {
namespace Elmo {
class CElmoDrive;
}
} // namespace Kelvo

namespace Vxl {

class CDosiraMx7AxisPrivate : public CElmoAxisPrivate {
public:
    // The axis's drive as an Elmo drive (null for any other drive).
    Kelvo::Elmo::CElmoDrive* elmoDrive() const;
};

} // namespace Vxl
