/*
 * Reads XML configuration files and builds buses, devices and I/O channels from the tree. Before
 * parsing, a scanner walks the raw text once to find the deepest element nesting and the first end
 * tag naming another element. Over-deep files are refused before the recursive parser sees them,
 * and mismatches the parser passes over are still reported. The configurator keeps its own copy of
 * the tree, and each list element's Type picks a factory from the environment's registries.
 * Channel elements with a Count attribute act as templates that expand into several channels.
 */
#include <core/BoostPropertyConfigurator.h>

#include <core/Environment.h>
#include <core/IBus.h>
#include <core/IDeviceInterface.h>
#include <core/IIoChannelInterface.h>

#include <common/Exceptions.h>
#include <common/PropertyTreeVariableSetter.h>

#include <boost/property_tree/xml_parser.hpp>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <sstream>
#include <string_view>
#include <vector>

namespace Vxl {

namespace {

// The key under which the parser stores comments when they are kept. forEachElement skips it, so a
// comment inside a list is never taken for an element.
const char* const CommentKey = "<xmlcomment>";

// Logs before throwing, so every configuration error leaves a log line even when a caller catches
// it.
[[noreturn]] void throwConfigurationError(const std::string& Message)
{
    logExceptionThrown("CConfigurationException", Message);
    throw CConfigurationException(Message);
}

template <class Registry>
typename Registry::FactoryPtr lookupFactory(Registry& FactoryRegistry, const std::string& TypeName)
{
    auto Factory = FactoryRegistry.getVal(TypeName);
    // An unknown type name becomes a configuration error that names the type.
    if (!Factory) {
        throwConfigurationError("Factory " + TypeName + " does not exist in factory registry");
    }
    return Factory;
}

template <class T>
T* checkCreated(T* Object, const std::string& TypeName)
{
    // A factory that returns null is treated as an error instead of handing a null object to the
    // registries.
    if (!Object) {
        throwConfigurationError("Factory " + TypeName + " created no object");
    }
    return Object;
}

// An optional attribute holding a decimal integer; any other text counts as
// absent.
bool readIntAttribute(const boost::property_tree::ptree& Element, const char* Name, int64_t& Value)
{
    const auto Text = Element.get_optional<std::string>(std::string("<xmlattr>.") + Name);
    if (!Text || Text->empty()) {
        return false;
    }
    std::size_t Pos = 0;
    bool Negative = false;
    // A lone "+" or "-" reaches the check below and counts as absent.
    if ((*Text)[0] == '-' || (*Text)[0] == '+') {
        Negative = (*Text)[0] == '-';
        Pos = 1;
    }
    if (Pos == Text->size()) {
        return false;
    }
    int64_t Result = 0;
    for (; Pos < Text->size(); ++Pos) {
        const unsigned char c = static_cast<unsigned char>((*Text)[Pos]);
        if (!std::isdigit(c)) {
            return false;
        }
        Result = Result * 10 + (c - '0');
        // The bound is checked after each digit, so Result stays far inside int64. "2147483648" is
        // refused even with a minus sign.
        if (Result > std::numeric_limits<int32_t>::max()) {
            return false;
        }
    }
    // Value is written only on success, so the caller's default survives. For example, "-12" gives
    // -12, while " 12" or "1x" leave Value unchanged.
    Value = Negative ? -Result : Result;
    return true;
}

template <class Parse>
void forEachElement(const boost::property_tree::ptree& Tree, const char* ListName, Parse ParseElement)
{
    const auto List = Tree.get_child_optional(ListName);
    if (!List) {
        // A missing list is only traced and is not an error.
        LOG4CPLUS_TRACE(log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("CfgLogger")), "No " << ListName);
        return;
    }
    for (auto It = List->begin(); It != List->end(); ++It) {
        if (It->first != CommentKey) {
            ParseElement(It);
        }
    }
}

// A name from the file as a message shows it: at most 64 characters.
std::string shortened(const std::string& Name)
{
    const std::size_t Limit = 64;
    // A 70-character name becomes its first 64 characters followed by "...".
    return Name.size() <= Limit ? Name : Name.substr(0, Limit) + "...";
}

bool isXmlSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isElementNameChar(char c)
{
    // An element name ends at NUL, white space, '/', '>' or '?'.
    return c != '\0' && !isXmlSpace(c) && c != '/' && c != '>' && c != '?';
}

bool isAttributeNameChar(char c)
{
    // Attribute names also stop at '<', '=' and '!'.
    return isElementNameChar(c) && c != '<' && c != '=' && c != '!';
}

// Reads the text as the parser does: up to its first NUL, which ends the
// parser's text; a position past the end reads '\0'.
class CXmlDepthScanner {
public:
    // m_Text is a view into the caller's string, so the scanner must not outlive Text. With no
    // NUL, find gives npos and the whole text is kept.
    explicit CXmlDepthScanner(const std::string& Text) : m_Text(std::string_view(Text).substr(0, Text.find('\0'))) {}

    XmlTagScan scan()
    {
        XmlTagScan Result;
        // The names of the open elements, as far as the depth bound: a text
        // deeper than that is refused for its depth anyway.
        std::vector<std::string_view> Open;
        std::size_t Depth = 0;
        std::size_t Pos = 0;
        while ((Pos = m_Text.find('<', Pos)) != std::string_view::npos) {
            ++Pos;
            const char c = at(Pos);
            // A processing instruction is skipped whole, up to its "?>".
            if (c == '?') {
                Pos = skipPast(Pos + 1, "?>");
            } else if (c == '!') {
                Pos = skipDeclaration(Pos);
            } else if (c == '/') {
                // An end tag; at the top level it is an error of the parser.
                if (Depth > 0) {
                    // Past the depth bound, names are not stored. While Depth is within the bound,
                    // Open holds exactly Depth names, so back() is valid here.
                    if (Depth <= MaximumConfigurationDepth) {
                        compareEndTag(Open.back(), Pos + 1, Result);
                        Open.pop_back();
                    }
                    --Depth;
                }
                Pos = skipPast(Pos + 1, ">");
            } else {
                // The maximum is taken before the bound check, so deeper levels still raise Depth.
                // For example, "<a><b/></a>" reaches 2 and ends at 0.
                Result.Depth = std::max(Result.Depth, ++Depth);
                if (Depth <= MaximumConfigurationDepth) {
                    Open.push_back(nameAt(Pos));
                }
                bool Empty = false;
                Pos = skipStartTag(Pos, Empty);
                // A self-closing element opens and closes at once, so its name and level are
                // undone right away.
                if (Empty) {
                    if (Depth <= MaximumConfigurationDepth) {
                        Open.pop_back();
                    }
                    --Depth;
                }
            }
        }
        return Result;
    }

private:
    // Reading '\0' past the end lets every lookahead stop there, just as at the parser's
    // terminator.
    char at(std::size_t Pos) const { return Pos < m_Text.size() ? m_Text[Pos] : '\0'; }

    // The element name starting at Pos, as the parser reads it.
    std::string_view nameAt(std::size_t Pos) const
    {
        std::size_t End = Pos;
        while (isElementNameChar(at(End))) {
            ++End;
        }
        return m_Text.substr(Pos, End - Pos);
    }

    // Pos at the name of an end tag that closes the element OpenName; the
    // first end tag naming another element is recorded with its line.
    void compareEndTag(std::string_view OpenName, std::size_t Pos, XmlTagScan& Result) const
    {
        const std::string_view EndName = nameAt(Pos);
        // Only the first mismatch is kept; later ones are ignored.
        if (Result.Mismatched || EndName == OpenName) {
            return;
        }
        Result.Mismatched = true;
        Result.MismatchLine = 1 + static_cast<std::size_t>(std::count(m_Text.begin(), m_Text.begin() + Pos, '\n'));
        Result.OpenName = std::string(OpenName);
        Result.EndName = std::string(EndName);
    }

    std::size_t skipPast(std::size_t From, const char* End) const
    {
        const std::size_t Found = m_Text.find(End, From);
        // A missing terminator jumps to the end of the text, which ends the scan loop.
        return Found == std::string_view::npos ? m_Text.size() : Found + std::strlen(End);
    }

    std::size_t skipSpace(std::size_t Pos) const
    {
        while (isXmlSpace(at(Pos))) {
            ++Pos;
        }
        return Pos;
    }

    // Pos at the '!' of "<!".
    std::size_t skipDeclaration(std::size_t Pos) const
    {
        if (m_Text.compare(Pos, 3, "!--") == 0) {
            return skipPast(Pos + 3, "-->");
        }
        if (m_Text.compare(Pos, 8, "![CDATA[") == 0) {
            return skipPast(Pos + 8, "]]>");
        }
        // "DOCTYPE" must be followed by white space. Otherwise the text is treated as a plain
        // declaration ending at '>'.
        if (m_Text.compare(Pos, 8, "!DOCTYPE") == 0 && isXmlSpace(at(Pos + 8))) {
            // Up to '>', skipping bracketed parts whole, brackets nested.
            Pos += 9;
            while (Pos < m_Text.size() && m_Text[Pos] != '>') {
                if (m_Text[Pos++] == '[') {
                    // Nested brackets are counted, so "[ [ ] ]" goes 1, 2, 1, 0 before the search
                    // for '>' resumes.
                    for (int Brackets = 1; Brackets > 0 && Pos < m_Text.size(); ++Pos) {
                        Brackets += m_Text[Pos] == '[' ? 1 : m_Text[Pos] == ']' ? -1 : 0;
                    }
                }
            }
            // With no '>', this lands past the end, and the next find returns npos.
            return Pos + 1;
        }
        return skipPast(Pos + 1, ">");
    }

    // Pos at the first character of the element's name; Empty tells "/>".
    // Where the parser fails, the scan goes on from there: what follows an
    // error can only add depth.
    std::size_t skipStartTag(std::size_t Pos, bool& Empty) const
    {
        while (isElementNameChar(at(Pos))) {
            ++Pos;
        }
        Pos = skipSpace(Pos);
        // Each attribute is a name, '=', and a quoted value. At the first character that breaks
        // this, the position is returned and the outer loop looks for the next '<'.
        while (isAttributeNameChar(at(Pos))) {
            while (isAttributeNameChar(at(Pos))) {
                ++Pos;
            }
            Pos = skipSpace(Pos);
            if (at(Pos) != '=') {
                return Pos;
            }
            Pos = skipSpace(Pos + 1);
            const char Quote = at(Pos);
            if (Quote != '"' && Quote != '\'') {
                return Pos;
            }
            const std::size_t End = m_Text.find(Quote, Pos + 1);
            // An unterminated quote consumes the rest of the text.
            Pos = skipSpace(End == std::string_view::npos ? m_Text.size() : End + 1);
        }
        if (at(Pos) == '>') {
            return Pos + 1;
        }
        if (at(Pos) == '/' && at(Pos + 1) == '>') {
            Empty = true;
            return Pos + 2;
        }
        // Neither '>' nor "/>": the scan goes on from the offending character, and the element
        // stays open.
        return Pos;
    }

    const std::string_view m_Text;
};

} // namespace

XmlTagScan scanXmlTags(const std::string& Text)
{
    return CXmlDepthScanner(Text).scan();
}

std::size_t xmlElementDepth(const std::string& Text)
{
    return scanXmlTags(Text).Depth;
}

void readConfigurationFile(const std::string& Filename, boost::property_tree::ptree& Tree, int Flags)
{
    namespace xml = boost::property_tree::xml_parser;
    // The file is read once: its depth is checked on the very text parsed.
    std::ifstream Stream(Filename);
    if (!Stream) {
        throw xml::xml_parser_error("cannot open file", Filename, 0);
    }
    const std::string Text((std::istreambuf_iterator<char>(Stream)), std::istreambuf_iterator<char>());
    // Only badbit marks a read failure; reaching the end of the file is normal.
    if (Stream.bad()) {
        throw xml::xml_parser_error("read error", Filename, 0);
    }
    const XmlTagScan Scan = scanXmlTags(Text);
    // Checked before parsing, so the parser's recursion never meets text deeper than the bound.
    if (Scan.Depth > MaximumConfigurationDepth) {
        throwConfigurationError("Configuration file " + Filename + " is nested deeper than " +
                                std::to_string(MaximumConfigurationDepth) + " elements.");
    }
    // The parser does not compare end tags with start tags: a mismatch the
    // scan found is reported unless the parser fails on an earlier line.
    const auto Mismatch = [&Scan, &Filename] {
        return xml::xml_parser_error("invalid closing tag name </" + shortened(Scan.EndName) + ">, expected </" +
                                         shortened(Scan.OpenName) + ">",
                                     Filename, static_cast<unsigned long>(Scan.MismatchLine));
    };
    boost::property_tree::ptree Parsed;
    std::istringstream In(Text);
    try {
        xml::read_xml(In, Parsed, Flags);
    } catch (const xml::xml_parser_error& Error) {
        if (Scan.Mismatched && Scan.MismatchLine <= Error.line()) {
            throw Mismatch();
        }
        // Rethrown with Filename, because the parser read an unnamed stream.
        throw xml::xml_parser_error(Error.message(), Filename, Error.line());
    }
    if (Scan.Mismatched) {
        throw Mismatch();
    }
    // Swapped only after every check has passed, so Tree is untouched when any of them throws.
    Tree.swap(Parsed);
}

void readConfigurationFile(const std::string& Filename, boost::property_tree::ptree& Tree)
{
    readConfigurationFile(Filename, Tree, boost::property_tree::xml_parser::no_comments);
}

CBoostPropertyConfigurator::CBoostPropertyConfigurator(const std::string& Filename, const std::string& Root)
{
    LOG4CPLUS_TRACE(log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("DiagLogger")),
                    "Filename: " << Filename << "  Root: " << Root);
    boost::property_tree::ptree File;
    readConfigurationFile(Filename, File);
    // get_child throws when Root is not in the file; the subtree is then copied into the member.
    m_PropertyTree = File.get_child(Root);
}

CBoostPropertyConfigurator::CBoostPropertyConfigurator(boost::property_tree::ptree& Root) : m_PropertyTree(Root) {}

CBoostPropertyConfigurator::~CBoostPropertyConfigurator() = default;

void CBoostPropertyConfigurator::configure()
{
    // An exception in one step skips the later steps.
    configuresBusses();
    configureDevices();
    configureIoChannels();
}

boost::property_tree::ptree& CBoostPropertyConfigurator::parsedPropertyTree()
{
    return m_PropertyTree;
}

const boost::property_tree::ptree& CBoostPropertyConfigurator::parsedPropertyTree() const
{
    return m_PropertyTree;
}

void CBoostPropertyConfigurator::configuresBusses()
{
    forEachElement(m_PropertyTree, "BusList", [this](tIterator It) { parseBusConfiguration(It); });
}

void CBoostPropertyConfigurator::configureDevices()
{
    forEachElement(m_PropertyTree, "DeviceList", [this](tIterator It) { parseDeviceConfiguration(It); });
}

void CBoostPropertyConfigurator::configureIoChannels()
{
    forEachElement(m_PropertyTree, "ChannelList", [this](tIterator It) { parseChannelConfiguration(It); });
}

void CBoostPropertyConfigurator::parseBusConfiguration(tIterator BusIterator)
{
    const auto& Element = BusIterator->second;
    // get throws when the element has no Type child.
    const std::string TypeName = Element.get<std::string>("Type");
    CEnvironment* Environment = CEnvironment::getInstance();
    const auto Factory = lookupFactory(Environment->getBusFactoryRegistry(), TypeName);
    // Ownership passes to the shared pointer at once, so an exception thrown later releases the
    // object.
    std::shared_ptr<IBus> Bus(checkCreated(Factory->createObject(Element), TypeName));
    // Bus properties are set before registration, whereas devices and channels are registered
    // first and configured after.
    Bus->setProperties(Element);
    Environment->busRegistry().put(Bus);
}

void CBoostPropertyConfigurator::parseDeviceConfiguration(tIterator DeviceIterator)
{
    const auto& Element = DeviceIterator->second;
    const std::string TypeName = Element.get<std::string>("Type");
    CEnvironment* Environment = CEnvironment::getInstance();
    const auto Factory = lookupFactory(Environment->getDeviceFactoryRegistry(), TypeName);
    std::shared_ptr<IDeviceInterface> Device(checkCreated(Factory->createObject(Element), TypeName));
    Environment->deviceRegistry().putDevice(Device);
    // A device whose setProperties throws stays registered.
    Device->setProperties(Element);
}

void CBoostPropertyConfigurator::parseChannelConfiguration(tIterator ChannelIterator)
{
    const auto& Element = ChannelIterator->second;
    const std::string TypeName = Element.get<std::string>("Type");
    const auto Factory = lookupFactory(CEnvironment::getInstance()->getIoChannellFactoryRegistry(), TypeName);
    int64_t Start = 0;
    int64_t Count = 0;
    int64_t Step = 1;
    readIntAttribute(Element, "Start", Start);
    // Only a readable Count makes the element a template. Without one, exactly one channel is
    // created from the element as it stands.
    const bool IsTemplate = readIntAttribute(Element, "Count", Count);
    readIntAttribute(Element, "Step", Step);
    if (!IsTemplate) {
        createChannel(*Factory, TypeName, Element);
        return;
    }
    // A template with Count of zero or less creates no channel.
    if (Count <= 0) {
        return;
    }
    // A Step of zero or less would keep the loop from ever ending.
    if (Step <= 0) {
        throwConfigurationError("Channel template " + ChannelIterator->first + " needs a positive Step");
    }
    CPropertyTreeVariableSetter Setter;
    Setter.setTemplate(Element);
    // Counter advances by Step, so Count is a range, not a number of channels. For example, Start
    // 10, Count 6, Step 2 gives Counter 0, 2, 4 and Index 10, 12, 14: three channels, with Count1
    // 1, 3, 5 and Index1 11, 13, 15. Both limits are within int32, so the sums cannot overflow
    // int64.
    for (int64_t Counter = 0, Index = Start; Counter < Count; Counter += Step, Index += Step) {
        Setter.setVariable("Count", std::to_string(Counter));
        Setter.setVariable("Index", std::to_string(Index));
        Setter.setVariable("Count1", std::to_string(Counter + 1));
        Setter.setVariable("Index1", std::to_string(Index + 1));
        boost::property_tree::ptree Generated;
        // Produces a new tree from the template with the four variables as set for this pass.
        Setter.process(&Generated);
        createChannel(*Factory, TypeName, Generated);
    }
}

void CBoostPropertyConfigurator::createChannel(IIoChannelFactory& Factory, const std::string& TypeName,
                                               const boost::property_tree::ptree& Properties)
{
    std::shared_ptr<IIoChannelInterface> Channel(checkCreated(Factory.createObject(Properties), TypeName));
    // The channel is registered before its properties are set, so one whose setProperties throws
    // stays registered.
    CEnvironment::getInstance()->ioChannelRegistry().put(Channel);
    Channel->setProperties(Properties);
}

} // namespace Vxl
