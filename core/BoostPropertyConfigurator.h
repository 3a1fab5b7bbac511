#pragma once
// Creates the buses, devices and I/O channels of one configuration tree
// through the factories their Type names and registers them in the
// environment.
#include <boost/property_tree/ptree.hpp>

#include <cstddef>
#include <string>

namespace Vxl {

class IIoChannelFactory;

class CBoostPropertyConfigurator {
public:
    typedef boost::property_tree::ptree::const_iterator tIterator;

    // Parses the XML file (comments dropped, white space kept) and keeps a
    // copy of the subtree at the dotted path Root.
    CBoostPropertyConfigurator(const std::string& Filename, const std::string& Root);
    // Keeps a copy of the tree.
    explicit CBoostPropertyConfigurator(boost::property_tree::ptree& Root);
    virtual ~CBoostPropertyConfigurator();

    // Buses, then devices, then I/O channels; the first failure ends it and
    // the objects created before stay registered.
    virtual void configure();

    boost::property_tree::ptree& parsedPropertyTree();
    const boost::property_tree::ptree& parsedPropertyTree() const;

    void configuresBusses();
    void configureDevices();
    void configureIoChannels();

    void parseBusConfiguration(tIterator BusIterator);
    void parseDeviceConfiguration(tIterator DeviceIterator);
    void parseChannelConfiguration(tIterator ChannelIterator);

private:
    void createChannel(IIoChannelFactory& Factory, const std::string& TypeName,
                       const boost::property_tree::ptree& Properties);

    boost::property_tree::ptree m_PropertyTree;
};

// The deepest element nesting a configuration file may have: far above any
// real configuration, and far below what the parser and the property tree,
// which recurse once per level, can take on a thread's stack.
constexpr std::size_t MaximumConfigurationDepth = 256;

// Reads an XML configuration file: comments dropped, white space kept. A
// file nested deeper than MaximumConfigurationDepth is refused before it is
// parsed, with CConfigurationException "Configuration file <Filename> is
// nested deeper than 256 elements."; a file that cannot be opened or is not
// well-formed XML raises the parser's error, which names the file and line.
// An end tag naming another element than the one it closes is such an
// error too: "invalid closing tag name </<end>>, expected </<start>>" at the
// end tag's line (the parser's own error when that comes on an earlier line).
// Tree is left as it was on every error.
void readConfigurationFile(const std::string& Filename, boost::property_tree::ptree& Tree);
// The same with the parser's flags (boost::property_tree::xml_parser).
void readConfigurationFile(const std::string& Filename, boost::property_tree::ptree& Tree, int Flags);

// The deepest element nesting the property tree's XML parser reaches in Text,
// counted by its own rules for tags, attribute values, comments, CDATA,
// processing instructions and DOCTYPE. Up to the first error of the text the
// count is the parser's; after it the count may only grow, so the parser
// never nests deeper than the count, also on text it refuses.
std::size_t xmlElementDepth(const std::string& Text);

// What one pass over the tags finds: the depth as xmlElementDepth counts it,
// and the first end tag whose name differs from the element it closes (the
// parser reads past it without a word). End tags are compared up to the
// depth bound; a text nested deeper is refused for its depth.
struct XmlTagScan {
    std::size_t Depth = 0;
    bool Mismatched = false;
    // 1 for the first line.
    std::size_t MismatchLine = 0;
    std::string OpenName;
    std::string EndName;
};
XmlTagScan scanXmlTags(const std::string& Text);

} // namespace Vxl
