#include "SupportedDriveModes.h"

namespace Kelvo {
namespace DS402 {

bool CSupportedDriveModes::isModeSupported(int8_t ModeId) const
{
    // Manufacturer modes (negative ids) and id 0 have no bit here.
    if (ModeId < 1 || ModeId > 32)
        return false;
    return (m_DriveModeObject >> (ModeId - 1)) & 1U;
}

} // namespace DS402
} // namespace Kelvo
