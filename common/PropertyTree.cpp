/*
 * Helpers for property trees: reading hexadecimal text through a stream or strtoll, and writing a
 * tree as XML with tab or blank indentation.
 */
#include <common/PropertyTree.h>

#include <boost/property_tree/xml_parser.hpp>

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace Vxl {

namespace pt = boost::property_tree;

namespace PropertyTree {

int fromHex(const pt::ptree& Tree, const std::string& Entry)
{
    std::istringstream Text(Tree.get<std::string>(Entry));
    int Value = 0;
    // std::hex accepts an optional 0x prefix: "0x1A" gives 26, while "zz" or a value beyond int
    // sets fail and yields 0.
    Text >> std::hex >> Value;
    return Text.fail() ? 0 : Value;
}

std::string toXmlString(const pt::ptree& Tree)
{
    std::ostringstream Xml;
    pt::write_xml(Xml, Tree, pt::xml_writer_make_settings<std::string>('\t', 1, "utf-8"));
    return Xml.str();
}

boost::optional<uint64_t> CHexValueTranslator::get_value(const std::string& Text) const
{
    const char* Begin = Text.c_str();
    char* End = nullptr;
    errno = 0;
    const long long Value = std::strtoll(Begin, &End, 16);
    // No digits or a value beyond long long rejects the text; trailing characters are ignored, so
    // "1Fzz" gives 31.
    if (End == Begin || errno == ERANGE) {
        return boost::none;
    }
    return static_cast<uint64_t>(Value);
}

} // namespace PropertyTree

std::ostream& operator<<(std::ostream& Stream, const pt::ptree& Tree)
{
    pt::write_xml(Stream, Tree, pt::xml_writer_make_settings<std::string>(' ', 2, "utf-8"));
    return Stream;
}

} // namespace Vxl
