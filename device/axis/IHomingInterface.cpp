/*
 * Runs a homing with the axis's default method, skipping it when none is set.
 */
#include "device/axis/IHomingInterface.h"

namespace Vxl {

const int32_t IHomingInterface::INVALID_HOMING_METHOD;

void IHomingInterface::findHomeWithDefaultMethod()
{
    if (m_DefaultHomingMethod != INVALID_HOMING_METHOD) {
        findHome(m_DefaultHomingMethod);
    }
}

} // namespace Vxl
