#include "device/valve/ValveConfiguration.h"

#include <common/PropertyTree.h>

#include <boost/optional.hpp>

#include <typeinfo>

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

long long readRequiredInteger(const ptree& Properties, const std::string& Key, long long Min, long long Max)
{
    const ptree& Node = Properties.get_child(Key);
    const boost::optional<long long> Value = Node.get_value_optional<long long>();
    if (!Value || *Value < Min || *Value > Max) {
        throw boost::property_tree::ptree_bad_data(
            std::string("conversion of data to type \"") + typeid(uint8_t).name() + "\" failed", Node.data());
    }
    return *Value;
}

uint32_t readPattern(const ptree& Node)
{
    return static_cast<uint32_t>(Node.get_value<uint64_t>(PropertyTree::CHexValueTranslator("0x")));
}

void readPositionBitfields(const ptree& Properties, const std::function<void(uint32_t)>& Append)
{
    const ptree& Bitfields = Properties.get_child("PositionBitfields");
    const boost::optional<const ptree&> Attributes = Bitfields.get_child_optional("<xmlattr>");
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
