#pragma once
// Internals of the batch functions that the tests look at.
#include <cstddef>

namespace Vxl {
namespace PumpApi {

// Number of pumps that have a batch scheduler.
std::size_t schedulerCount();

} // namespace PumpApi
} // namespace Vxl
