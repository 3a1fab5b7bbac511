/*
 * Simulated pumps are built as the generic peristaltic pump class.
 */
#include "device/pump/AbstractPeristalticPumpFactory.h"

namespace Vxl {

const char* CAbstractPeristalticPumpFactory::simulatedTypeName() const
{
    return "Vxl::CPeristalticPump";
}

} // namespace Vxl
