#pragma once
#include <string>

namespace Kelvo {
namespace Env {

// Prepares environment-variable substitution; calling it again does nothing.
void initEnvironmentVars();

// Replaces every ${NAME} (NAME of letters, digits and '_', not starting
// with a digit) by the value of the environment variable NAME. References
// to unset variables stay as written; inserted values are not scanned again.
std::string substituteEnvironmentVars(const std::string& Text);

} // namespace Env

// Directory of the running program (no trailing '/'); empty if unknown.
std::string getApplicationDirPath();

} // namespace Kelvo
