#pragma once
// Numbers of the CANopen device profiles, as they appear in bits 0-15 of a
// device-type object.

namespace Kelvo {
namespace DeviceProfile {

enum eDevProfileNo {
    DS434_LABORATORY_AUTOMATION = 434
};

} // namespace DeviceProfile
} // namespace Kelvo
