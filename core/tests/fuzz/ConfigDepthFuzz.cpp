// Fuzz target: the tag scan of configuration files (nesting depth and end
// tags that name another element than the one they close).
// Input: the text of a file.
// Invariants: the scan gives the same result on every call; where the depth
// lies within the configuration bound, the text is parsed, and
// - a text the parser accepts gives a tree exactly as deep as counted;
// - the parser checking end tags refuses every text in which the scan finds
//   a mismatched end tag;
// - a text the parser accepts without a mismatch found is accepted by the
//   parser checking end tags too, and one it accepts with a mismatch found is
//   refused by that parser for the end tag, on the line the scan names;
// - an accepted text wrapped in one more element counts one more, and one
//   without a mismatch still has none.
#include <core/BoostPropertyConfigurator.h>

#include <testsupport/fuzz/FuzzCheck.h>

#include <boost/property_tree/detail/rapidxml.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace rapidxml = boost::property_tree::detail::rapidxml;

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

struct Checked {
    bool Accepted = true;
    bool EndTagRefused = false;
    std::size_t Line = 0;
};

// The property tree's own parser with its check of end tags switched on.
Checked parseCheckingEndTags(const std::string& Text)
{
    std::vector<char> Buffer(Text.begin(), Text.end());
    Buffer.push_back('\0');
    Checked Result;
    try {
        rapidxml::xml_document<char> Document;
        Document.parse<rapidxml::parse_validate_closing_tags>(Buffer.data());
    } catch (const rapidxml::parse_error& Error) {
        Result.Accepted = false;
        Result.EndTagRefused = std::strcmp(Error.what(), "invalid closing tag name") == 0;
        Result.Line = 1 + static_cast<std::size_t>(std::count(Buffer.data(), Error.where<char>(), '\n'));
    }
    return Result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    const std::string Text(reinterpret_cast<const char*>(Data), Size);
    const Vxl::XmlTagScan Scan = Vxl::scanXmlTags(Text);
    const Vxl::XmlTagScan Again = Vxl::scanXmlTags(Text);
    FUZZ_CHECK(Again.Depth == Scan.Depth && Again.Mismatched == Scan.Mismatched &&
                   Again.MismatchLine == Scan.MismatchLine && Again.OpenName == Scan.OpenName &&
                   Again.EndName == Scan.EndName,
               "the scan is the same on every call");
    FUZZ_CHECK(Vxl::xmlElementDepth(Text) == Scan.Depth, "the depth is the scan's");
    if (Scan.Depth > Vxl::MaximumConfigurationDepth) {
        return 0;
    }
    const Checked Strict = parseCheckingEndTags(Text);
    FUZZ_CHECK(!Scan.Mismatched || !Strict.Accepted, "a mismatched end tag found is refused by the checking parser");

    boost::property_tree::ptree Tree;
    std::istringstream In(Text);
    try {
        boost::property_tree::read_xml(In, Tree, boost::property_tree::xml_parser::no_comments);
    } catch (const boost::property_tree::xml_parser_error&) {
        return 0;
    }
    FUZZ_CHECK(elementDepth(Tree) == Scan.Depth, "an accepted text is exactly as deep as counted");
    const Vxl::XmlTagScan Wrapped = Vxl::scanXmlTags("<w>" + Text + "</w>");
    FUZZ_CHECK(Wrapped.Depth == Scan.Depth + 1, "one more element counts one more");
    if (Scan.Mismatched) {
        FUZZ_CHECK(Strict.EndTagRefused && Strict.Line == Scan.MismatchLine,
                   "the checking parser refuses the mismatched end tag on the line found");
    } else {
        FUZZ_CHECK(Strict.Accepted, "an accepted text without a mismatch has matching end tags");
        FUZZ_CHECK(!Wrapped.Mismatched, "one more element adds no mismatch");
    }
    return 0;
}
