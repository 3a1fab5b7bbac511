#pragma once
// Creates the buses, devices and I/O channels of one configuration tree
// through the factories their Type names and registers them in the
// environment.
#include <boost/property_tree/ptree.hpp>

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

// Reads an XML configuration file: comments dropped, white space kept.
void readConfigurationFile(const std::string& Filename, boost::property_tree::ptree& Tree);

} // namespace Vxl
