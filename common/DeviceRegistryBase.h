/*
 * Stores shared device pointers under each device's own name, on top of the generic object
 * registry. Registering a null device throws instead of storing it.
 */
#pragma once
// Registry of devices keyed by their names.
#include <common/ObjectRegistryBase.h>

namespace Vxl {

template <class D>
class CDeviceRegistryBase : public CObjectRegistryBase<D> {
public:
    typedef std::shared_ptr<D> DevPtr;

    bool putDevice(DevPtr Device)
    {
        CNullPointerException::throwIfNull(Device.get(), "Registration of null device not possible");
        // The name is taken before Device is moved into putVal, since Device is empty afterwards.
        const std::string Name = Device->getName();
        return this->putVal(Name, std::move(Device));
    }

    DevPtr get(const std::string& Name) const
    {
        DevPtr Device = this->getVal(Name);
        // A missing name throws a configuration exception instead of returning null.
        if (!Device) {
            throw CConfigurationException("Device " + Name + " does not exist in registry");
        }
        return Device;
    }
};

} // namespace Vxl
