#pragma once
// Internal to the library and its tests.
#include <string>

namespace Vxl {
namespace SlaveHelperInternal {

// Replaces the application data path that the slave helper computes once
// per process (tests point it at a directory of their own).
void setApplicationDataPath(const std::string& Path);

} // namespace SlaveHelperInternal
} // namespace Vxl
