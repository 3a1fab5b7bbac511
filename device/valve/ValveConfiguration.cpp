/*
 * Helpers that read output patterns from configuration trees and skip the '<'-named children that
 * hold attributes and comments.
 */
#include "device/valve/ValveConfiguration.h"

#include <common/PropertyTree.h>

#include <boost/optional.hpp>

#include <limits>

namespace Vxl {
namespace ValveConfiguration {

namespace {

typedef boost::property_tree::ptree ptree;

// Attributes and comments are stored as children whose names begin with '<'.
bool isElement(const ptree::value_type& Child)
{
    return Child.first.empty() || Child.first[0] != '<';
}

} // namespace

uint32_t readPattern(const ptree& Node)
{
    // The value is read as 64 bits so that one wider than 32 bits, such as 0x100000000, is
    // rejected instead of wrapping.
    const boost::optional<uint64_t> Pattern =
        Node.get_value_optional<uint64_t>(PropertyTree::CHexValueTranslator("0x"));
    if (!Pattern || *Pattern > std::numeric_limits<uint32_t>::max()) {
        throw PropertyTree::conversionError<uint32_t>(Node.data());
    }
    return static_cast<uint32_t>(*Pattern);
}

void readPositionBitfields(const ptree& Properties, const std::function<void(uint32_t)>& Append)
{
    const ptree& Bitfields = Properties.get_child("PositionBitfields");
    const boost::optional<const ptree&> Attributes = Bitfields.get_child_optional("<xmlattr>");
    // Non-empty attributes take precedence, and child elements are then not read at all; an empty
    // attribute list falls through to the elements.
    if (Attributes && !Attributes->empty()) {
        for (const auto& Attribute : *Attributes) {
            Append(readPattern(Attribute.second));
        }
        return;
    }
    for (const auto& Child : Bitfields) {
        if (isElement(Child)) {
            Append(readPattern(Child.second));
        }
    }
}

} // namespace ValveConfiguration
} // namespace Vxl
