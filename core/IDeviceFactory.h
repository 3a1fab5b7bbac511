#pragma once
// Factory of device objects, registered in the environment under its type name.
#include <common/FactoryRegistry.h>
#include <common/IFactory.h>

#include <boost/property_tree/ptree_fwd.hpp>

#include <string>

namespace Vxl {
class IDeviceInterface;
}

namespace Vxl {

class IDeviceFactory : public IFactory {
public:
    IDeviceFactory();
    ~IDeviceFactory() override;

    std::string getTypeName() const override = 0;
    // Creates the object from its configuration subtree; the caller owns it.
    virtual IDeviceInterface* createObjectImpl(const boost::property_tree::ptree& Properties) = 0;
    // Returns createObjectImpl's result unchanged, null included.
    virtual IDeviceInterface* createObject(const boost::property_tree::ptree& Properties);

    // The environment's device factory registry.
    CFactoryRegistry<IDeviceFactory>& deviceFactoryRegistry();
    // The attribute Name when not empty, else the child DeviceName
    // (required then: ptree_bad_path otherwise).
    static std::string deviceNameFromProperties(const boost::property_tree::ptree& Properties);
};

using CDeviceFactoryRegistry = CFactoryRegistry<IDeviceFactory>;

} // namespace Vxl
