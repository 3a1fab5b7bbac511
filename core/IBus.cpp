/*
 * Default device attachment for buses: addDevice gives the device the registry's shared pointer to
 * this bus, found by the bus's own name. Both calls reject a null device and log to CfgLogger.
 */
#include <core/IBus.h>

#include <core/Environment.h>
#include <core/IDeviceInterface.h>

#include <common/Exceptions.h>

#include <log4cplus/loggingmacros.h>

namespace Vxl {

IBus::~IBus() = default;

void IBus::addDevice(IDeviceInterface* pDev)
{
    CNullPointerException::throwIfNull(pDev, "Null device passed to bus " + getName());
    // Looking the bus up by name, rather than wrapping this in a new shared_ptr, shares ownership
    // with the registry instead of creating a second owner.
    pDev->setBus(CEnvironment::getInstance()->busRegistry().get(getName()));
    LOG4CPLUS_INFO(log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("CfgLogger")),
                   "Device " << pDev->getName() << " added to bus " << getName());
}

void IBus::removeDevice(IDeviceInterface* pDev)
{
    CNullPointerException::throwIfNull(pDev, "Null device passed to bus " + getName());
    LOG4CPLUS_INFO(log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("CfgLogger")),
                   "Device " << pDev->getName() << " removed from bus " << getName());
}

} // namespace Vxl
