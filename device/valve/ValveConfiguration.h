#pragma once
// Configuration readers shared by the valves.
#include <common/PropertyTree.h>

#include <boost/optional.hpp>
#include <boost/property_tree/ptree.hpp>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>

namespace Vxl {
namespace ValveConfiguration {

// A required key whose text is a decimal integer of type T. Missing:
// ptree_bad_path; not such a number, or one outside T: ptree_bad_data
// naming T.
template <typename T>
T readRequiredInteger(const boost::property_tree::ptree& Properties, const std::string& Key)
{
    static_assert(std::numeric_limits<T>::is_integer && sizeof(T) < sizeof(long long),
                  "read as a wider signed number");
    const boost::property_tree::ptree& Node = Properties.get_child(Key);
    const boost::optional<long long> Value = Node.get_value_optional<long long>();
    if (!Value || *Value < static_cast<long long>(std::numeric_limits<T>::min()) ||
        *Value > static_cast<long long>(std::numeric_limits<T>::max())) {
        throw PropertyTree::conversionError<T>(Node.data());
    }
    return static_cast<T>(*Value);
}

// A 32-bit hexadecimal output pattern, with or without a leading 0x; not
// such a number, or one wider than 32 bits: ptree_bad_data naming uint32_t.
uint32_t readPattern(const boost::property_tree::ptree& Node);

// The patterns of a PositionBitfields element: its attributes in document
// order, else its child elements. A missing element: ptree_bad_path.
// Each pattern is handed to Append as soon as it is read.
void readPositionBitfields(const boost::property_tree::ptree& Properties,
                           const std::function<void(uint32_t)>& Append);

} // namespace ValveConfiguration
} // namespace Vxl
