/*
 * Names the simulated axis as the twin of every axis factory.
 */
#include "device/axis/AbstractAxisFactory.h"

namespace Vxl {

const char* CAbstractAxisFactory::simulatedTypeName() const
{
    return "Vxl::CSimAxis";
}

} // namespace Vxl
