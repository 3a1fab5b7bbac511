// Fuzz target: the nesting-depth count of configuration files.
// Input: the text of a file.
// Invariants: the count is the same on every call; where it lies within the
// configuration bound, the text is parsed, and a text the parser accepts
// gives a tree exactly as deep as counted; a text nested within the bound
// and wrapped in one more element counts one more.
#include <core/BoostPropertyConfigurator.h>

#include <testsupport/fuzz/FuzzCheck.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

namespace {

// Element levels of a parsed tree; the parser's pseudo-children (attributes,
// comments, text) are no elements. No element name ends with '>'.
std::size_t elementDepth(const boost::property_tree::ptree& Tree)
{
    std::size_t Deepest = 0;
    for (const auto& Child : Tree) {
        if (Child.first != "<xmlattr>" && Child.first != "<xmlcomment>" && Child.first != "<xmltext>") {
            Deepest = std::max(Deepest, 1 + elementDepth(Child.second));
        }
    }
    return Deepest;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    const std::string Text(reinterpret_cast<const char*>(Data), Size);
    const std::size_t Depth = Vxl::xmlElementDepth(Text);
    FUZZ_CHECK(Vxl::xmlElementDepth(Text) == Depth, "the count is the same on every call");
    if (Depth > Vxl::MaximumConfigurationDepth) {
        return 0;
    }
    boost::property_tree::ptree Tree;
    std::istringstream In(Text);
    try {
        boost::property_tree::read_xml(In, Tree, boost::property_tree::xml_parser::no_comments);
    } catch (const boost::property_tree::xml_parser_error&) {
        return 0;
    }
    FUZZ_CHECK(elementDepth(Tree) == Depth, "an accepted text is exactly as deep as counted");
    FUZZ_CHECK(Vxl::xmlElementDepth("<w>" + Text + "</w>") == Depth + 1, "one more element counts one more");
    return 0;
}
