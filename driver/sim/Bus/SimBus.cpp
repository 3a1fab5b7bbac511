/*
 * Simulates a bus that carries no data: it holds a name and an atomic connected flag that connect
 * and disconnect set. writeData and checkConnection read the flag and throw CDeviceAccessException
 * when a device call cannot pass. The other IBus calls only log, and the factory builds a bus from
 * the BusName property.
 */
#include <driver/sim/Bus/SimBus.h>

#include <common/Exceptions.h>

#include <boost/property_tree/ptree.hpp>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

namespace Vxl {

namespace {

log4cplus::Logger simLogger()
{
    return log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("SimLogger"));
}

// Logs before throwing so each access error is recorded; noreturn marks that checkConnection never
// goes on to use a null bus.
[[noreturn]] void throwDeviceAccess(const std::string& Message)
{
    logExceptionThrown("CDeviceAccessException", Message);
    throw CDeviceAccessException(Message);
}

} // namespace

CSimBus::CSimBus(std::string Name) : m_bConnected(false), m_Name(std::move(Name))
{
    LOG4CPLUS_TRACE(simLogger(), "Creating CSimBus with name " << m_Name);
}

CSimBus::~CSimBus() = default;

const std::string& CSimBus::getName() const
{
    return m_Name;
}

// Properties are ignored; the name comes only from the constructor.
void CSimBus::setProperties(const boost::property_tree::ptree&)
{
}

void CSimBus::init()
{
    LOG4CPLUS_TRACE(simLogger(), "CSimBus " << m_Name << " init");
}

void CSimBus::connect()
{
    LOG4CPLUS_TRACE(simLogger(), "CSimBus " << m_Name << " connect");
    // The flag is atomic, so devices on other threads read it without a lock.
    m_bConnected = true;
}

void CSimBus::disconnect()
{
    LOG4CPLUS_TRACE(simLogger(), "CSimBus " << m_Name << " disconnect");
    m_bConnected = false;
}

void CSimBus::requestCommunicationStateChange(const CCommunicationStateRequest& Request)
{
    LOG4CPLUS_TRACE(simLogger(), "CSimBus " << m_Name << " request comm. state " << Request);
}

bool CSimBus::isConnected() const
{
    return m_bConnected;
}

const std::string& CSimBus::getBusTypeName() const
{
    // Built once; the returned reference stays valid for the program's lifetime.
    static const std::string TypeName("Vxl::CSimBus");
    return TypeName;
}

void CSimBus::shutdown()
{
    LOG4CPLUS_TRACE(simLogger(), "CSimBus " << m_Name << " shutdown");
}

void CSimBus::writeData()
{
    if (isConnected()) {
        return;
    }
    throwDeviceAccess("Data link layer error - bus " + getName() + " not connected");
}

void CSimBus::checkConnection(CSimBus* Bus, const std::string& DeviceName)
{
    // A null bus fails first with the device name; a bus that exists fails in writeData with the
    // bus name.
    if (!Bus) {
        throwDeviceAccess("Data link layer error - device " + DeviceName + " is not on a simulated bus");
    }
    Bus->writeData();
}

CSimBusFactory::~CSimBusFactory()
{
    LOG4CPLUS_TRACE(log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("CtorDtorLogger")), "DTOR CSimBusFactory");
}

std::string CSimBusFactory::getTypeName() const
{
    return "Vxl::CSimBus";
}

IBus* CSimBusFactory::createObjectImpl(const boost::property_tree::ptree& Properties)
{
    return new CSimBus(Properties.get<std::string>("BusName"));
}

} // namespace Vxl
