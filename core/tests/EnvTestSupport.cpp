/*
 * Turns an XML string into a property tree, dropping XML comments, so tests can write
 * configuration trees as literal text.
 */
#include "EnvTestSupport.h"

#include <boost/property_tree/xml_parser.hpp>

#include <sstream>

namespace VxlCoreTest {

boost::property_tree::ptree EnvironmentFixture::parseXml(const std::string& Xml)
{
    std::istringstream Stream(Xml);
    boost::property_tree::ptree Tree;
    boost::property_tree::read_xml(Stream, Tree, boost::property_tree::xml_parser::no_comments);
    return Tree;
}

} // namespace VxlCoreTest
