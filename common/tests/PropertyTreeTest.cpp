/*
 * Tests the property-tree helpers on Boost ptrees: lookups that fall back between elements and
 * attributes, hex parsing through a function and a value translator, XML text output with two
 * indentation styles, placeholder substitution in templates, the ordered file search and unsigned
 * reads that reject negative text. Trees come from inline XML or are built with put, and each
 * table-driven test names its failing case with SCOPED_TRACE or a streamed message.
 */
#include <common/FileSearcher.h>
#include <common/PropertyTree.h>
#include <common/PropertyTreeVariableSetter.h>

#include <testsupport/TempDir.h>

#include <boost/filesystem.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <gtest/gtest.h>

#include <sstream>

using namespace Vxl;
namespace pt = boost::property_tree;

namespace {

// Parses inline XML with whitespace trimming, so element text carries no surrounding blanks;
// several top-level elements become sibling children of the returned root.
pt::ptree xml(const std::string& Text)
{
    std::istringstream in(Text);
    pt::ptree tree;
    pt::read_xml(in, tree, pt::xml_parser::trim_whitespace);
    return tree;
}

} // namespace

TEST(PropertyTreeGet, ElementWinsOverAttribute)
{
    struct Case {
        const char* xml;
        // For the arguments Name, OldName and Device the cases show the expected lookup: inside
        // Device an OldName element is taken before a Name attribute, while a Name element at top
        // level or inside Device is not used and the call throws ptree_bad_path.
        const char* expected; // null: ptree_bad_path
    };
    const Case cases[] = {
        {R"(<Name>A</Name><Other Name="B"/>)", nullptr},
        {R"(<Name>A</Name><Device Name="B"/>)", "B"},
        {R"(<Device Name="B"><OldName>A</OldName></Device>)", "A"},
        {R"(<Device><Name>C</Name></Device>)", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xml);
        const pt::ptree tree = xml(c.xml);
        if (c.expected) {
            EXPECT_EQ(c.expected, PropertyTree::get<std::string>(tree, "Name", "OldName", "Device"));
        } else {
            EXPECT_THROW(PropertyTree::get<std::string>(tree, "Name", "OldName", "Device"),
                         pt::ptree_bad_path);
        }
    }

    pt::ptree root;
    root.put("Name", "A");
    root.put("<xmlattr>.Name", "B");
    // With empty second and third arguments the root itself is searched: a Name element wins over
    // a Name attribute, the attribute is the fallback, and with neither present the call throws.
    EXPECT_EQ("A", PropertyTree::get<std::string>(root, "Name", "", ""));
    root.erase("Name");
    EXPECT_EQ("B", PropertyTree::get<std::string>(root, "Name", "", ""));
    root.clear();
    EXPECT_THROW(PropertyTree::get<std::string>(root, "Name", "", ""), pt::ptree_bad_path);
    root.put("Count", "12");
    EXPECT_EQ(12, PropertyTree::get<int>(root, "Count"));
}

TEST(PropertyTreeHex, FromHexAndTranslator)
{
    pt::ptree tree;
    const std::pair<const char*, int> texts[] = {
        {"1F", 31}, {"0x1F", 31}, {"1f", 31}, {"0X1f", 31}, {"zz", 0}, {"", 0}, {"100000000", 0}};
    for (const auto& t : texts) {
        tree.put("Mask", t.first);
        EXPECT_EQ(t.second, PropertyTree::fromHex(tree, "Mask")) << t.first;
    }
    // A missing key still throws instead of returning 0.
    EXPECT_THROW(PropertyTree::fromHex(tree, "Missing"), pt::ptree_bad_path);

    const PropertyTree::CHexValueTranslator hex;
    const std::pair<const char*, uint64_t> good[] = {
        {"0x13", 19}, {"13", 19}, {"  ff trailing", 255}, {"7FFFFFFFFFFFFFFF", 0x7FFFFFFFFFFFFFFFull}};
    for (const auto& g : good) {
        tree.put("Value", g.first);
        EXPECT_EQ(g.second, tree.get<uint64_t>("Value", hex)) << g.first;
    }
    // Non-hex text, empty text and seventeen digits that overflow 64 bits give an empty optional,
    // which get turns into ptree_bad_data.
    for (const char* bad : {"zz", "", "10000000000000000"}) {
        tree.put("Value", bad);
        EXPECT_FALSE(tree.get_optional<uint64_t>("Value", hex)) << bad;
        try {
            tree.get<uint64_t>("Value", hex);
            ADD_FAILURE() << bad;
        } catch (const pt::ptree_bad_data& e) {
            EXPECT_NE(std::string::npos, std::string(e.what()).find("conversion of data to type"));
        }
    }
}

TEST(PropertyTreeXml, TabForStringsTwoBlanksForStreams)
{
    pt::ptree tree;
    tree.put("Root.Child", "v");
    const std::string text = PropertyTree::toXmlString(tree);
    // Both outputs start with the XML declaration at position 0, but toXmlString indents children
    // with a tab and the stream operator with two blanks.
    EXPECT_EQ(0u, text.find("<?xml version=\"1.0\" encoding=\"utf-8\"?>")) << text;
    EXPECT_NE(std::string::npos, text.find("\n<Root>\n\t<Child>v</Child>\n</Root>")) << text;

    std::ostringstream out;
    out << tree;
    EXPECT_EQ(0u, out.str().find("<?xml version=\"1.0\" encoding=\"utf-8\"?>"));
    EXPECT_NE(std::string::npos, out.str().find("\n<Root>\n  <Child>v</Child>\n</Root>"))
        << out.str();
}

TEST(VariableSetter, SubstitutesPlaceholders)
{
    struct Case {
        const char* value;
        const char* expected;
    };
    // Placeholders are names between two dollar signs. A lone dollar before a placeholder stays
    // ("a$$Index$" gives "a$3"), adjacent placeholders both expand, unknown or unterminated names
    // stay literal, the closing dollar of an unknown name is not reused to start "Index$", and a
    // substituted value is not rescanned, so Self gives the text $Index$.
    const Case cases[] = {
        {"Channel$Index$ of $Count$", "Channel3 of 8"},
        {"a$$Index$", "a$3"},
        {"$Index$$Count$", "38"},
        {"$Foo$", "$Foo$"},
        {"$Index", "$Index"},
        {"$Foo$Index$", "$Foo$Index$"},
        {"$Self$", "$Index$"},
        {"plain", "plain"},
    };
    CPropertyTreeVariableSetter setter;
    setter.setVariable("Index", "3");
    setter.setVariable("Count", "8");
    setter.setVariable("Self", "$Index$");
    for (const auto& c : cases) {
        pt::ptree templ;
        templ.put("Channel.Name", c.value);
        pt::ptree result;
        // processTemplate writes the substituted copy into result and leaves the template as
        // built.
        setter.processTemplate(templ, &result);
        EXPECT_EQ(c.expected, result.get<std::string>("Channel.Name")) << c.value;
    }
}

TEST(VariableSetter, WalksAttributesAndNestedElementsButNotTheRootValue)
{
    const pt::ptree templ = xml(R"(<Channel Name="AI$Index$"><Scaling Type="T$Count$"/>)"
                                R"(<Deep><Deeper>$Index$/$Count$</Deeper></Deep></Channel>)");
    pt::ptree root = templ.get_child("Channel");
    // The root's own text is set to a placeholder to show that it is not substituted, while its
    // attributes and nested elements are.
    root.data() = "$Index$";

    CPropertyTreeVariableSetter setter;
    pt::ptree result;
    setter.process(&result); // no template yet: unchanged
    EXPECT_TRUE(result.empty());

    setter.setVariable("Index", "3");
    setter.setVariable("Count", "8");
    setter.setTemplate(root);
    // A key put before process is gone afterwards, so process replaces result rather than merging
    // into it.
    result.put("Old", "x");
    setter.process(&result);
    EXPECT_EQ("$Index$", result.data());
    EXPECT_EQ("AI3", result.get<std::string>("<xmlattr>.Name"));
    EXPECT_EQ("T8", result.get<std::string>("Scaling.<xmlattr>.Type"));
    EXPECT_EQ("3/8", result.get<std::string>("Deep.Deeper"));
    EXPECT_FALSE(result.get_optional<std::string>("Old"));
    // The tree passed to setTemplate keeps its placeholder unchanged.
    EXPECT_EQ("AI$Index$", root.get<std::string>("<xmlattr>.Name"));

    setter.clearVariables();
    // After clearVariables, processing the kept template leaves every placeholder as it was.
    setter.process(&result);
    EXPECT_EQ("AI$Index$", result.get<std::string>("<xmlattr>.Name"));
}

TEST(FileSearcher, FirstDirectoryHoldingTheFileWins)
{
    VxlTest::TempDir dir;
    const std::string first = dir.path() + "/first";
    const std::string second = dir.path() + "/second";
    boost::filesystem::create_directories(first);
    boost::filesystem::create_directories(second);
    dir.write("second/a.xml", "x");
    dir.write("first/b.xml", "x");
    dir.write("second/b.xml", "x");

    CFileSearcher searcher;
    // Search paths are tried in the order added, and a path that does not exist is skipped without
    // error.
    searcher.addSearchPath(dir.path() + "/missing");
    searcher.addSearchPath(first);
    searcher.addSearchPath(second);
    std::string found = "stale";
    // b.xml exists under both first and second, and the earlier path wins.
    searcher.findFilePath("b.xml", &found);
    EXPECT_EQ(first + "/b.xml", found);
    searcher.findFilePath("a.xml", &found);
    EXPECT_EQ(second + "/a.xml", found);
    // When nothing matches, the output is set to an empty string rather than left as it was.
    searcher.findFilePath("none.xml", &found);
    EXPECT_EQ("", found);
    searcher.findFilePath("second", &found); // a directory counts too
    EXPECT_EQ("", found);
    searcher.clearSearchPaths();
    searcher.addSearchPath(dir.path());
    searcher.findFilePath("second", &found);
    EXPECT_EQ(second, found);
}

TEST(PropertyTreeGetUnsigned, ANegativeNumberIsBadDataNotWrapped)
{
    struct Case {
        const char* text;
        bool bad;
        uint32_t expected;
    };
    // Negative text, even the magnitude of the 32-bit maximum, fails as bad data instead of
    // wrapping to a large unsigned value; 4294967296, one past the maximum, and non-numeric text
    // fail the same way.
    const Case cases[] = {
        {"-1", true, 0},         {"-4294967295", true, 0}, {"0", false, 0},
        {"17", false, 17},       {"4294967295", false, 4294967295u},
        {"4294967296", true, 0}, {"abc", true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        pt::ptree tree;
        tree.put("Key", c.text);
        if (c.bad) {
            EXPECT_THROW(PropertyTree::getUnsigned<uint32_t>(tree, "Key", 5u), pt::ptree_bad_data);
            EXPECT_THROW(PropertyTree::getUnsigned<uint32_t>(tree, "Key"), pt::ptree_bad_data);
        } else {
            EXPECT_EQ(c.expected, PropertyTree::getUnsigned<uint32_t>(tree, "Key", 5u));
            EXPECT_EQ(c.expected, *PropertyTree::getUnsignedOptional<uint32_t>(tree, "Key"));
        }
    }
    const pt::ptree empty;
    // A missing key gives the default or an empty optional; without a default it throws
    // ptree_bad_path, not bad_data.
    EXPECT_EQ(5u, PropertyTree::getUnsigned<uint32_t>(empty, "Key", 5u));
    EXPECT_FALSE(PropertyTree::getUnsignedOptional<uint32_t>(empty, "Key"));
    EXPECT_THROW(PropertyTree::getUnsigned<uint32_t>(empty, "Key"), pt::ptree_bad_path);
}
