#pragma once
// Configuration readers shared by the valves.
#include <boost/property_tree/ptree.hpp>

#include <cstdint>
#include <string>
#include <functional>

namespace Vxl {
namespace ValveConfiguration {

// A required key whose text is an integer from Min to Max. Missing:
// ptree_bad_path; not such a number: ptree_bad_data.
long long readRequiredInteger(const boost::property_tree::ptree& Properties, const std::string& Key,
                              long long Min, long long Max);

// A hexadecimal output pattern, with or without a leading 0x; not such a
// number: ptree_bad_data.
uint32_t readPattern(const boost::property_tree::ptree& Node);

// The patterns of a PositionBitfields element: its attributes in document
// order, else its child elements. A missing element: ptree_bad_path.
// Each pattern is handed to Append as soon as it is read.
void readPositionBitfields(const boost::property_tree::ptree& Properties,
                           const std::function<void(uint32_t)>& Append);

} // namespace ValveConfiguration
} // namespace Vxl
