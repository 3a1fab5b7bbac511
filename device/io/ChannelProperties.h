#pragma once
// Reading the configuration keys that the channel factories share.
#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/ptree.hpp>

#include <cctype>
#include <cstdint>
#include <limits>
#include <string>

namespace Vxl {
namespace ChannelProperties {

// Required unsigned decimal number at Path, at most Max: the tree's bad-path
// error when missing, its bad-data error when the text is no such number
// (signs, fractions and trailing characters included).
inline uint64_t readUnsigned(const boost::property_tree::ptree& Properties, const std::string& Path,
                             uint64_t Max, const char* TypeName)
{
    const std::string Text = Properties.get<std::string>(Path);
    std::size_t Begin = 0;
    std::size_t End = Text.size();
    while (Begin < End && std::isspace(static_cast<unsigned char>(Text[Begin]))) {
        ++Begin;
    }
    while (End > Begin && std::isspace(static_cast<unsigned char>(Text[End - 1]))) {
        --End;
    }
    bool Valid = Begin < End;
    uint64_t Value = 0;
    for (std::size_t i = Begin; Valid && i < End; ++i) {
        const char c = Text[i];
        if (c < '0' || c > '9' || Value > (Max - uint64_t(c - '0')) / 10) {
            Valid = false;
        } else {
            Value = Value * 10 + uint64_t(c - '0');
        }
    }
    if (!Valid) {
        throw boost::property_tree::ptree_bad_data(
            std::string("conversion of data to type \"") + TypeName + "\" failed", Text);
    }
    return Value;
}

// Required ChannelNo as an unsigned 16-bit number.
inline uint16_t readChannelNo(const boost::property_tree::ptree& Properties)
{
    return static_cast<uint16_t>(
        readUnsigned(Properties, "ChannelNo", std::numeric_limits<uint16_t>::max(), "uint16_t"));
}

// Optional unsigned 32-bit number at Path; Default when absent or unreadable.
inline uint32_t readOptionalUnsigned32(const boost::property_tree::ptree& Properties, const std::string& Path,
                                       uint32_t Default)
{
    if (!Properties.get_child_optional(Path)) {
        return Default;
    }
    try {
        return static_cast<uint32_t>(
            readUnsigned(Properties, Path, std::numeric_limits<uint32_t>::max(), "uint32_t"));
    } catch (const boost::property_tree::ptree_bad_data&) {
        return Default;
    }
}

// Optional flag: the text 1 or true is true; anything else or absence is false.
inline bool readFlag(const boost::property_tree::ptree& Properties, const std::string& Path)
{
    const auto Text = Properties.get_optional<std::string>(Path);
    return Text && (*Text == "1" || *Text == "true");
}

} // namespace ChannelProperties
} // namespace Vxl
