/*
 * Tests how CTolvexEnvironmentConfigurator reads a configuration directory. It reads
 * device_properties.xml first and applies its bus, device and channel lists, then reads and
 * applies each plug-in file named in Core.PluginList, in order. The fixture writes these files
 * into a temporary directory and inspects the environment's registries, the configuration journal
 * and captured log output. Free-function tests check readConfigurationFile, xmlElementDepth and
 * scanXmlTags, which bound nesting depth and find mismatched end tags before a file reaches the
 * tree. A failure is expected to stop configuration at once while keeping whatever was applied
 * before it.
 */
#include "EnvTestSupport.h"

#include <core/BoostPropertyConfigurator.h>
#include <core/TolvexEnvironmentConfigurator.h>

#include <common/Exceptions.h>

#include <testsupport/LogCapture.h>
#include <testsupport/TempDir.h>

#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/xml_parser.hpp>

using namespace VxlCoreTest;
using boost::property_tree::ptree;

namespace {

// Puts an empty Environment element and the given lists under vorlixCAN. PluginList defaults to an
// empty element, so no plug-in file is read unless a test passes its own list.
std::string mainFile(const std::string& Lists, const std::string& PluginList = "<PluginList/>")
{
    return "<Properties><Core>" + PluginList + "</Core><vorlixCAN><Environment/>" + Lists +
           "</vorlixCAN></Properties>";
}

// Levels elements, each inside the one before.
std::string nested(std::size_t Levels)
{
    // All opening tags come before all closing tags, so nested(2) gives <a><a></a></a> and
    // nested(0) gives an empty string.
    std::string Open, Close;
    for (std::size_t i = 0; i < Levels; ++i) {
        Open += "<a>";
        Close += "</a>";
    }
    return Open + Close;
}

std::string busList(std::initializer_list<const char*> Names)
{
    std::string Xml = "<BusList>";
    for (const char* Name : Names) {
        // Every bus gets the Test::Bus type, and an empty name list still yields an empty BusList
        // element.
        Xml += std::string("<Bus Name=\"") + Name + "\"><Type>Test::Bus</Type></Bus>";
    }
    return Xml + "</BusList>";
}

// Adds to EnvironmentFixture a temporary directory for each test, plus helpers that write the main
// file, run configuration on that directory and read back channel names and values.
class ConfigurationDirectory : public EnvironmentFixture {
protected:
    // A new configurator is built on every call, and it reads the whole directory again each time.
    void configure() { Vxl::CTolvexEnvironmentConfigurator().configureEnvironment(m_Dir.path()); }

    // Expects configure() to fail with a configuration error of that text,
    // logged at the throw site.
    void expectConfigurationError(const std::string& Message)
    {
        // The capture must exist before configure() runs, or the ERROR entry written when the
        // exception is thrown would not be recorded.
        VxlTest::LogCapture Log({"ExceptionLogger"});
        try {
            configure();
            // ADD_FAILURE is used instead of FAIL so the log check below still runs when nothing
            // is thrown.
            ADD_FAILURE() << "no exception";
        } catch (const Vxl::CConfigurationException& e) {
            EXPECT_EQ(Message, e.what());
        }
        EXPECT_TRUE(Log.contains("ExceptionLogger", log4cplus::ERROR_LOG_LEVEL,
                                 "Exception CConfigurationException thrown: " + Message));
    }

    std::vector<std::string> channelNames() { return env()->ioChannelRegistry().getAllNames(); }

    std::string channelValue(const std::string& Channel, const std::string& Key)
    {
        // Key is a property-tree path into the channel's stored properties, so an attribute is
        // read as <xmlattr>.Name, and get throws if the path is absent.
        return env()->ioChannelRegistry().getVal(Channel)->properties().get<std::string>(Key);
    }

    void configureChannels(const std::string& Channels)
    {
        // The main file is overwritten on each call, so a second call in one test replaces the
        // channel list instead of adding to it.
        m_Dir.write("device_properties.xml", mainFile("<ChannelList>" + Channels + "</ChannelList>"));
        configure();
    }

    VxlTest::TempDir m_Dir;
};

} // namespace

TEST_F(ConfigurationDirectory, PathMustBeADirectoryWithDeviceProperties)
{
    const std::string File = m_Dir.write("plain.txt", "x");
    {
        VxlTest::LogCapture Log({"ExceptionLogger"});
        // A plain file is refused as the configuration path before anything inside it is read.
        EXPECT_THROW(Vxl::CTolvexEnvironmentConfigurator().configureEnvironment(File), Vxl::CConfigurationException);
        EXPECT_TRUE(Log.contains("ExceptionLogger", log4cplus::ERROR_LOG_LEVEL,
                                 "Exception CConfigurationException thrown: Configuration path path " + File +
                                     " is not a directory."));
    }
    // m_Dir is a directory but holds only plain.txt, so this second check reaches the missing main
    // file, and neither failure registers anything.
    expectConfigurationError("Device property file " + m_Dir.path() + "/device_properties.xml does not exist.");
    EXPECT_EQ(0, registrationCount());
}

TEST_F(ConfigurationDirectory, MissingPluginFileKeepsWhatWasAppliedBefore)
{
    m_Dir.write("device_properties.xml",
                mainFile(busList({"Main"}), "<PluginList><F>P1</F><F>X</F><F>P2</F></PluginList>"));
    m_Dir.write("P1.xml", "<Plugin><vorlixCAN>" + busList({"FromP1"}) + "</vorlixCAN></Plugin>");
    m_Dir.write("P2.xml", "<Plugin><vorlixCAN>" + busList({"FromP2"}) + "</vorlixCAN></Plugin>");
    // P1 is applied before X is found missing, so FromP1 stays and P2 is never read. getAllNames
    // lists FromP1 before Main although Main was configured first, so registry order is not
    // configuration order.
    expectConfigurationError("Plugin property file " + m_Dir.path() + "/X.xml does not exist.");
    EXPECT_EQ((std::vector<std::string>{"FromP1", "Main"}), env()->busRegistry().getAllNames());
}

TEST_F(ConfigurationDirectory, UnknownTypeKeepsItsBlanks)
{
    m_Dir.write("device_properties.xml",
                mainFile("<DeviceList><Dev Name=\"D\"><Type> T </Type></Dev></DeviceList>"));
    // The Type text is used as the factory key without trimming, which is why the message shows
    // two blanks on each side of T.
    expectConfigurationError("Factory  T  does not exist in factory registry");
}

TEST_F(ConfigurationDirectory, MalformedXmlNamesFileAndLine)
{
    // The unclosed vorlixCAN surfaces as the parser's own xml_parser_error, not as a configuration
    // error. The error carries the full file path and a line of at least 3, where </Properties>
    // stands.
    m_Dir.write("device_properties.xml", "<Properties>\n<vorlixCAN>\n</Properties>\n");
    try {
        configure();
        FAIL() << "no exception";
    } catch (const boost::property_tree::xml_parser_error& e) {
        EXPECT_EQ(m_Dir.path() + "/device_properties.xml", e.filename());
        EXPECT_GE(e.line(), 3u);
        EXPECT_NE(std::string::npos, std::string(e.what()).find("device_properties.xml("));
    }
}

TEST_F(ConfigurationDirectory, DeeplyNestedFilesAreRefusedBeforeTheyAreParsed)
{
    // Deep enough to overflow the stack of the recursive parser and tree.
    const std::string Deep = nested(50000);
    m_Dir.write("device_properties.xml", mainFile(Deep));
    // The depth check runs on the raw text, so the 50000 levels end in the 256-element limit
    // error, not in a parse.
    expectConfigurationError("Configuration file " + m_Dir.path() +
                             "/device_properties.xml is nested deeper than 256 elements.");
    EXPECT_EQ(0, registrationCount()) << "nothing of the file applied";

    // Every file of the directory: a plug-in file as well.
    m_Dir.write("device_properties.xml", mainFile(busList({"Main"}), "<PluginList><F>P</F></PluginList>"));
    m_Dir.write("P.xml", "<Plugin><vorlixCAN>" + Deep + "</vorlixCAN></Plugin>");
    // The plug-in file is refused by the same limit, and Main, already applied from the main file,
    // is kept.
    expectConfigurationError("Configuration file " + m_Dir.path() + "/P.xml is nested deeper than 256 elements.");
    EXPECT_EQ((std::vector<std::string>{"Main"}), env()->busRegistry().getAllNames());
}

TEST(ConfigurationFile, TheDepthBoundIsInclusive)
{
    VxlTest::TempDir Dir;
    ptree Tree;
    // Exactly MaximumConfigurationDepth levels are read into the tree, and one level more throws a
    // configuration error.
    Vxl::readConfigurationFile(Dir.write("at.xml", nested(Vxl::MaximumConfigurationDepth)), Tree);
    EXPECT_EQ(1u, Tree.count("a"));
    EXPECT_THROW(Vxl::readConfigurationFile(Dir.write("over.xml", nested(Vxl::MaximumConfigurationDepth + 1)), Tree),
                 Vxl::CConfigurationException);
    // A missing file is not a configuration error here: the parser's own error names the file,
    // followed by ": cannot open file".
    try {
        Vxl::readConfigurationFile(Dir.file("missing.xml"), Tree);
        ADD_FAILURE() << "no exception";
    } catch (const boost::property_tree::xml_parser_error& e) {
        EXPECT_EQ(Dir.file("missing.xml") + ": cannot open file", std::string(e.what()));
    }
}

TEST(ConfigurationFile, DepthIsCountedByTheParsersRules)
{
    struct Case {
        const char* Text;
        std::size_t Depth;
    };
    // Depth follows the parser's rules, not well-formedness. For <a><b/><c><d/></c></a> the
    // deepest point is d inside c inside a, which is 3. A mismatched end tag still closes one
    // level, and stray end tags at the top level close nothing. Markup inside comments, CDATA,
    // processing instructions and attribute values is skipped, and an unterminated comment hides
    // the rest of the text.
    const Case Cases[] = {
        {"", 0},
        {"<a/>", 1},
        {"<a><b/><c><d/></c></a>", 3},
        {"<a><b></a></b>", 2},
        {"</a></a><a><b/></a>", 2},
        {"<a><!-- <b><c> --></a>", 1},
        {"<a><!-- unterminated <b><c>", 1},
        {"<a><![CDATA[<b><c>]]></a>", 1},
        {"<?pi <a><b> ?><a/>", 1},
        // Attribute values may hold '>' and "/>".
        {"<a x=\"/>\"><b/></a>", 2},
        {"<a x = '>' y=\"<c>\" ><b/></a>", 2},
        // A quote in an element name is part of the name.
        {"<a\"><b><c/></b></a\">", 3},
        // End tags inside a DOCTYPE's brackets are no end tags.
        {"<a><!DOCTYPE x [ > </a> [ </a> ] ]><b><c/></b></a>", 3},
        // Other declarations end at the first '>', brackets or not.
        {"<a><!ELEMENT [ > <b><c/></b></a>", 3},
        {"<a><!DOCTYPEx [ > <b><c/></b></a>", 3},
    };
    for (const Case& C : Cases) {
        EXPECT_EQ(C.Depth, Vxl::xmlElementDepth(C.Text)) << C.Text;
    }
    // The parser's text ends at its first NUL.
    EXPECT_EQ(1u, Vxl::xmlElementDepth(std::string("<a/>\0<b><c>", 10)));
}

TEST(ConfigurationFile, EndTagsAreComparedWithTheElementTheyClose)
{
    struct Case {
        const char* Text;
        bool Mismatched;
        std::size_t Line;
        const char* Open;
        const char* End;
    };
    // A scan keeps only the first mismatch: its line, counted from 1 by newlines, the innermost
    // open element's name and the end tag's name. With no mismatch the line is 0 and both names
    // are empty.
    const Case Cases[] = {
        {"<a><b/><c></c></a>", false, 0, "", ""},
        // White space before '>' is no part of the name.
        {"<a><b x='1'></b\n ></a>", false, 0, "", ""},
        {"<DeviceList>\n<D/>\n</DeviceLst>", true, 3, "DeviceList", "DeviceLst"},
        // Names are compared whole and with their case.
        {"<a></A>", true, 1, "a", "A"},
        {"<ab></a></ab>", true, 1, "ab", "a"},
        {"<a>\n<b>\n</bc></a>", true, 3, "b", "bc"},
        {"<a></>", true, 1, "a", ""},
        // The first mismatch is the one reported.
        {"<a><b></c>\n</d>", true, 1, "b", "c"},
        // No end tag: in attribute values, comments, CDATA, processing
        // instructions and DOCTYPE brackets.
        {"<a x=\"</b>\"><!-- </b> --><![CDATA[</b>]]><?pi </b> ?></a>", false, 0, "", ""},
        {"<!DOCTYPE x [ </b> ]><a></a>", false, 0, "", ""},
        // An end tag at the top level closes nothing; the parser refuses it.
        {"</x><a></a>", false, 0, "", ""},
    };
    for (const Case& C : Cases) {
        const Vxl::XmlTagScan Scan = Vxl::scanXmlTags(C.Text);
        EXPECT_EQ(C.Mismatched, Scan.Mismatched) << C.Text;
        EXPECT_EQ(C.Line, Scan.MismatchLine) << C.Text;
        EXPECT_EQ(C.Open, Scan.OpenName) << C.Text;
        EXPECT_EQ(C.End, Scan.EndName) << C.Text;
    }
}

// The parser reads past an end tag of another name; the file is refused
// with its name and the end tag's line, and the tree is left as it was.
TEST(ConfigurationFile, EndTagNamingAnotherElementIsMalformed)
{
    VxlTest::TempDir Dir;
    ptree Tree;
    Tree.put("kept", "yes");
    const std::string File = Dir.write(
        "m.xml", "<Properties>\n<vorlixCAN>\n<DeviceList>\n<Device/>\n</DeviceLst>\n</vorlixCAN>\n</Properties>\n");
    try {
        Vxl::readConfigurationFile(File, Tree);
        ADD_FAILURE() << "no exception";
    } catch (const boost::property_tree::xml_parser_error& e) {
        EXPECT_EQ(File, e.filename());
        EXPECT_EQ(5u, e.line());
        // The message takes the form file(line): text, naming both the end tag found and the one
        // the open element needs.
        EXPECT_EQ(File + "(5): invalid closing tag name </DeviceLst>, expected </DeviceList>", std::string(e.what()));
    }
    EXPECT_EQ("yes", Tree.get<std::string>("kept"));
    // The tree still holds only the key put before the call.
    EXPECT_EQ(1u, Tree.size());

    // A parser error on an earlier line comes first; a later one does not.
    const struct {
        const char* Text;
        unsigned long Line;
        const char* Message;
    } Cases[] = {
        {"<a>\n<b x=>\n</c>\n</a>", 2, "expected ' or \""},
        {"<a>\n<b>\n</c>\n</a>\n<", 3, "invalid closing tag name </c>, expected </b>"},
    };
    for (const auto& C : Cases) {
        try {
            Vxl::readConfigurationFile(Dir.write("c.xml", C.Text), Tree);
            ADD_FAILURE() << "no exception: " << C.Text;
        } catch (const boost::property_tree::xml_parser_error& e) {
            EXPECT_EQ(C.Line, e.line()) << C.Text;
            EXPECT_EQ(C.Message, e.message()) << C.Text;
        }
    }
}

TEST_F(ConfigurationDirectory, PluginListIsRequiredAfterTheMainFileIsApplied)
{
    m_Dir.write("device_properties.xml",
                "<Properties><vorlixCAN><Environment/>" + busList({"Main"}) + "</vorlixCAN></Properties>");
    // Buses from the main file are applied before Core.PluginList is looked up. The missing list
    // therefore raises boost's ptree_bad_path instead of a configuration error, and Main stays
    // registered.
    try {
        configure();
        FAIL() << "no exception";
    } catch (const boost::property_tree::ptree_bad_path& e) {
        EXPECT_EQ(std::string("No such node (Properties.Core.PluginList)"), e.what());
    }
    EXPECT_TRUE(env()->busRegistry().exists("Main"));
}

TEST_F(ConfigurationDirectory, PluginFilesAddTheirObjectsAfterTheMainFile)
{
    VxlTest::LogCapture Log({"CfgLogger"});
    m_Dir.write("device_properties.xml",
                mainFile(busList({"Main"}) + "<DeviceList><D Name=\"MainDev\"><Type>Test::Device</Type></D></DeviceList>",
                         "<PluginList><!-- none --><F>P1</F><F>Empty</F></PluginList>"));
    m_Dir.write("P1.xml", "<Plugin><vorlixCAN>" + busList({"PBus"}) + "</vorlixCAN></Plugin>");
    m_Dir.write("Empty.xml", "<Plugin><Other/></Plugin>");
    configure();
    // The journal shows the main file's bus before its device, and the plug-in file's bus after
    // both. A missing ChannelList is only traced, not treated as an error.
    EXPECT_EQ((std::vector<std::string>{"configure bus Main", "configure device MainDev", "configure bus PBus"}),
              journal());
    EXPECT_EQ(1, registrationCount());
    EXPECT_TRUE(Log.contains("CfgLogger", log4cplus::TRACE_LOG_LEVEL, "No ChannelList"));

    // An empty list reads nothing more.
    m_Dir.write("device_properties.xml", mainFile(busList({"Main"})));
    configure();
    EXPECT_EQ((std::vector<std::string>{"Main"}), env()->busRegistry().getAllNames());
}

TEST_F(ConfigurationDirectory, ChannelTemplateExpandsThePlaceholders)
{
    // $Count$ is the zero-based counter and $Index$ is Start plus that counter, and the forms
    // ending in 1 add one to each. So Ch1's V becomes 0,1,1,2 and Ch4's becomes 3,4,4,5. The
    // template's own Count attribute keeps its text 4.
    configureChannels("<T Start=\"1\" Count=\"4\"><Type>Test::Channel</Type><ChannelName>Ch$Index$</ChannelName>"
                      "<V>$Count$,$Index$,$Count1$,$Index1$</V></T>");
    EXPECT_EQ((std::vector<std::string>{"Ch1", "Ch2", "Ch3", "Ch4"}), channelNames());
    EXPECT_EQ("0,1,1,2", channelValue("Ch1", "V"));
    EXPECT_EQ("3,4,4,5", channelValue("Ch4", "V"));
    EXPECT_EQ("4", channelValue("Ch4", "<xmlattr>.Count"));
}

TEST_F(ConfigurationDirectory, ChannelTemplateStepsTheCounterBelowCount)
{
    // The counter goes 0, 2, 4, 6 and stops below Count 8. With Start unset, Index equals the
    // counter, so S6 expands $Count1$,$Index1$ to 7,7. The channel name here comes from the
    // template's Name attribute.
    configureChannels("<T Count=\"8\" Step=\"2\" Name=\"S$Index$\"><Type>Test::Channel</Type>"
                      "<V>$Count1$,$Index1$</V></T>");
    EXPECT_EQ((std::vector<std::string>{"S0", "S2", "S4", "S6"}), channelNames());
    EXPECT_EQ("1,1", channelValue("S0", "V"));
    EXPECT_EQ("7,7", channelValue("S6", "V"));
}

TEST_F(ConfigurationDirectory, ChannelTemplateCountEdgeCases)
{
    // A Count of 0 or below makes no channel. A Count with trailing text such as 4x is not
    // expanded, leaving one channel named literally C$Index$. A Start that is no number acts as 0.
    const std::vector<std::pair<std::string, std::vector<std::string>>> Cases = {
        {"Count=\"0\"", {}},
        {"Count=\"-1\"", {}},
        {"Count=\"4x\"", {"C$Index$"}},
        {"Count=\"3\" Start=\"x\"", {"C0", "C1", "C2"}},
    };
    // Each pass rewrites and reconfigures the directory, and only that pass's channels are listed
    // afterwards.
    for (const auto& Case : Cases) {
        configureChannels("<T " + Case.first + "><Type>Test::Channel</Type><ChannelName>C$Index$</ChannelName></T>");
        EXPECT_EQ(Case.second, channelNames()) << Case.first;
    }
    // Three expansions under one fixed name leave a single channel named Same.
    configureChannels("<T Count=\"3\"><Type>Test::Channel</Type><ChannelName>Same</ChannelName></T>");
    EXPECT_EQ((std::vector<std::string>{"Same"}), channelNames());
}

TEST_F(ConfigurationDirectory, ChannelTemplateNeedsAPositiveStep)
{
    for (const char* Step : {"0", "-2"}) {
        m_Dir.write("device_properties.xml",
                    mainFile(std::string("<ChannelList><T Count=\"4\" Step=\"") + Step +
                             "\"><Type>Test::Channel</Type><ChannelName>C$Index$</ChannelName></T></ChannelList>"));
        // Both a zero and a negative Step are refused with the template element's name, and no
        // channel of it is registered.
        expectConfigurationError("Channel template T needs a positive Step");
        EXPECT_TRUE(channelNames().empty());
    }
}

TEST_F(ConfigurationDirectory, DuplicateDeviceIsConfiguredThenDropped)
{
    m_Dir.write("device_properties.xml",
                mainFile("<DeviceList><D Name=\"D\"><Type>Test::Device</Type><K>1</K></D>"
                         "<D Name=\"D\"><Type>Test::Device</Type><K>2</K></D>"
                         "<D Name=\"E\"><Type>Test::Device</Type></D></DeviceList>"));
    configure();
    // Both D entries are configured, then the second is destroyed while the first, holding K 1,
    // stays registered, and configuration goes on with E.
    EXPECT_EQ((std::vector<std::string>{"configure device D", "configure device D", "destroy device D",
                                        "configure device E"}),
              journal());
    auto First = std::dynamic_pointer_cast<CCfgDevice>(env()->deviceRegistry().get("D"));
    EXPECT_EQ("1", First->properties().get<std::string>("K"));
    EXPECT_TRUE(First->m_FoundItself);
}

TEST_F(ConfigurationDirectory, FirstFailureEndsConfiguration)
{
    m_Dir.write("device_properties.xml",
                mainFile("<DeviceList><D Name=\"A\"><Type>Test::Device</Type></D>"
                         "<D Name=\"B\"><Type>Unknown</Type></D>"
                         "<D Name=\"C\"><Type>Test::Device</Type></D></DeviceList>"));
    expectConfigurationError("Factory Unknown does not exist in factory registry");
    // A is registered before B's unknown type stops configuration, so C is never configured.
    EXPECT_EQ((std::vector<std::string>{"A"}), env()->deviceRegistry().getAllNames());
}

TEST_F(ConfigurationDirectory, FactoryReturningNothingIsAConfigurationError)
{
    m_Dir.write("device_properties.xml",
                mainFile("<DeviceList><D Name=\"A\"><Type>Test::Device</Type></D>"
                         "<D Name=\"B\"><Type>Test::Null</Type></D></DeviceList>"));
    // A factory that returns no object is reported with its type name, and, as with an unknown
    // type, earlier devices stay registered.
    expectConfigurationError("Factory Test::Null created no object");
    EXPECT_EQ((std::vector<std::string>{"A"}), env()->deviceRegistry().getAllNames());
}

TEST_F(ConfigurationDirectory, EmptyNamesAreRejected)
{
    m_Dir.write("device_properties.xml",
                mainFile("<DeviceList><D Name=\"\"><Type>Test::Device</Type><DeviceName></DeviceName></D></DeviceList>"));
    // An empty Name attribute together with an empty DeviceName is refused, and no device is
    // registered.
    EXPECT_THROW(configure(), Vxl::CConfigurationException);
    EXPECT_TRUE(env()->deviceRegistry().isEmpty());
}
