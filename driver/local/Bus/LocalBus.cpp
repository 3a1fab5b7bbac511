/*
 * Implements the local bus as a name and a connected flag, both held in a private part that the
 * bus creates and deletes. connect sets the flag and disconnect clears it. init, shutdown and
 * state requests only write trace lines on "LocalLogger". writeData is the one method that acts on
 * the flag. The factory builds a bus from the configuration's BusName.
 */
#include <driver/local/Bus/LocalBus.h>

#include <common/Exceptions.h>

#include <boost/property_tree/ptree.hpp>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

namespace Vxl {

namespace {

// Looked up by name on every call; log4cplus returns the same logger for the same name.
log4cplus::Logger localLogger()
{
    return log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("LocalLogger"));
}

} // namespace

class CLocalBusPrivate {
public:
    // The name is moved into a const member, so getName can hand out a reference that stays valid
    // as long as the bus lives.
    CLocalBusPrivate(CLocalBus* Bus, std::string BusName) : q(Bus), Connected(false), Name(std::move(BusName)) {}

    CLocalBus* q;
    // Set and read by the environment's life-cycle calls, which come from the
    // application's thread.
    bool Connected;
    const std::string Name;
};

// The raw pointer d owns the private part and the destructor deletes it. The deleted copy
// operations keep two buses from deleting the same one.
CLocalBus::CLocalBus(std::string Name) : d(new CLocalBusPrivate(this, std::move(Name)))
{
    LOG4CPLUS_TRACE(localLogger(), "Creating CLocalBus with name " << d->Name);
}

CLocalBus::~CLocalBus()
{
    delete d;
}

const std::string& CLocalBus::getName() const
{
    return d->Name;
}

void CLocalBus::setProperties(const boost::property_tree::ptree&)
{
}

void CLocalBus::init()
{
    LOG4CPLUS_TRACE(localLogger(), "CLocalBus " << d->Name << " init");
}

void CLocalBus::connect()
{
    LOG4CPLUS_TRACE(localLogger(), "CLocalBus " << d->Name << " connect");
    d->Connected = true;
}

void CLocalBus::disconnect()
{
    LOG4CPLUS_TRACE(localLogger(), "CLocalBus " << d->Name << " disconnect");
    d->Connected = false;
}

void CLocalBus::requestCommunicationStateChange(const CCommunicationStateRequest& Request)
{
    LOG4CPLUS_TRACE(localLogger(), "CLocalBus " << d->Name << " request comm. state " << Request);
}

bool CLocalBus::isConnected() const
{
    return d->Connected;
}

const std::string& CLocalBus::getBusTypeName() const
{
    // A function-local static, built on the first call, so the returned reference does not depend
    // on any one bus object.
    static const std::string TypeName("Vxl::CLocalBus");
    return TypeName;
}

void CLocalBus::shutdown()
{
    LOG4CPLUS_TRACE(localLogger(), "CLocalBus " << d->Name << " shutdown");
}

void CLocalBus::writeData()
{
    // A connected bus returns at once. Otherwise the failure is logged and then thrown.
    if (isConnected()) {
        return;
    }
    const std::string Message = "Data link layer error - bus " + d->Name + " not connected";
    logExceptionThrown("CDeviceAccessException", Message);
    throw CDeviceAccessException(Message);
}

CLocalBusFactory::~CLocalBusFactory()
{
    LOG4CPLUS_TRACE(log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("CtorDtorLogger")), "DTOR CLocalBusFactory");
}

std::string CLocalBusFactory::getTypeName() const
{
    return "Vxl::CLocalBus";
}

IBus* CLocalBusFactory::createObjectImpl(const boost::property_tree::ptree& Properties)
{
    // The new bus starts disconnected, so its writeData throws until connect has been called.
    return new CLocalBus(Properties.get<std::string>("BusName"));
}

} // namespace Vxl
