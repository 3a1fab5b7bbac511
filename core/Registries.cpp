/*
 * Implements put for the bus and I/O channel registries, and the bus lookup that throws.
 */
#include <core/BusRegistry.h>
#include <core/IoChannelRegistry.h>

#include <common/Exceptions.h>

namespace Vxl {

bool CBusRegistry::put(std::shared_ptr<IBus> BusObject)
{
    CNullPointerException::throwIfNull(BusObject.get(), "Null bus passed to the bus registry");
    // The name is read before the pointer is moved into putVal, so the call cannot read it from a
    // moved-from pointer.
    const std::string Name = BusObject->getName();
    return putVal(Name, std::move(BusObject));
}

std::shared_ptr<IBus> CBusRegistry::get(const std::string& Name) const
{
    auto Bus = getVal(Name);
    // An unknown name is logged and then thrown as CConfigurationException, instead of returning
    // null.
    if (!Bus) {
        const std::string Message = "Bus " + Name + " does not exist in bus registry";
        logExceptionThrown("CConfigurationException", Message);
        throw CConfigurationException(Message);
    }
    return Bus;
}

bool CIoChannelRegistry::put(std::shared_ptr<IIoChannelInterface> Channel)
{
    CNullPointerException::throwIfNull(Channel.get(), "Null channel passed to the I/O channel registry");
    const std::string Name = Channel->getName();
    return putVal(Name, std::move(Channel));
}

} // namespace Vxl
