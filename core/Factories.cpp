/*
 * Gives the four factory interfaces their shared behaviour. Constructors and destructors trace to
 * CtorDtorLogger, and each createObject forwards to the subclass's createObjectImpl. Two helpers
 * read an object's name from its configuration subtree.
 */
#include <core/IBusFactory.h>
#include <core/ICANControllerFactory.h>
#include <core/IDeviceFactory.h>
#include <core/IIoChannelFactory.h>

#include <core/Environment.h>

#include <boost/property_tree/ptree.hpp>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

namespace Vxl {

namespace {

void logCtorDtor(const char* Line)
{
    LOG4CPLUS_TRACE(log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("CtorDtorLogger")), Line);
}

} // namespace

IBusFactory::IBusFactory() { logCtorDtor("CTOR IBusFactory"); }
IBusFactory::~IBusFactory() { logCtorDtor("DTOR IBusFactory"); }
IBus* IBusFactory::createObject(const boost::property_tree::ptree& Properties)
{
    return createObjectImpl(Properties);
}

IDeviceFactory::IDeviceFactory() { logCtorDtor("CTOR IDeviceFactory"); }
IDeviceFactory::~IDeviceFactory() { logCtorDtor("DTOR IDeviceFactory"); }
IDeviceInterface* IDeviceFactory::createObject(const boost::property_tree::ptree& Properties)
{
    return createObjectImpl(Properties);
}

CFactoryRegistry<IDeviceFactory>& IDeviceFactory::deviceFactoryRegistry()
{
    // Goes through getInstance, so calling it before any environment exists creates one.
    return CEnvironment::getInstance()->getDeviceFactoryRegistry();
}

std::string IDeviceFactory::deviceNameFromProperties(const boost::property_tree::ptree& Properties)
{
    // The Name attribute wins: <Device Name="A"><DeviceName>B</DeviceName> gives A. An empty or
    // absent attribute falls back to DeviceName, and get throws ptree_bad_path when that child is
    // missing too.
    const std::string Name = Properties.get<std::string>("<xmlattr>.Name", std::string());
    if (!Name.empty()) {
        return Name;
    }
    return Properties.get<std::string>("DeviceName");
}

IIoChannelFactory::IIoChannelFactory() { logCtorDtor("CTOR IIoChannelFactory"); }
IIoChannelFactory::~IIoChannelFactory() { logCtorDtor("DTOR IIoChannelFactory"); }
IIoChannelInterface* IIoChannelFactory::createObject(const boost::property_tree::ptree& Properties)
{
    return createObjectImpl(Properties);
}

std::string IIoChannelFactory::channelNameFromProperties(const boost::property_tree::ptree& Properties)
{
    // Precedence is reversed from devices: a ChannelName child wins even when its text is empty,
    // and only without it is the Name attribute read, which must then exist.
    if (const auto ChannelName = Properties.get_child_optional("ChannelName")) {
        return ChannelName->data();
    }
    return Properties.get<std::string>("<xmlattr>.Name");
}

ICANControllerFactory::ICANControllerFactory() { logCtorDtor("CTOR ICANControllerFactory"); }
ICANControllerFactory::~ICANControllerFactory() { logCtorDtor("DTOR ICANControllerFactory"); }
Kelvo::ICANController* ICANControllerFactory::createObject(const boost::property_tree::ptree& Properties)
{
    return createObjectImpl(Properties);
}

} // namespace Vxl
