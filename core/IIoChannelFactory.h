#pragma once
// Factory of I/O channel objects, registered in the environment under its type name.
#include <common/FactoryRegistry.h>
#include <common/IFactory.h>

#include <boost/property_tree/ptree_fwd.hpp>

#include <string>

namespace Vxl {
class IIoChannelInterface;
}

namespace Vxl {

class IIoChannelFactory : public IFactory {
public:
    IIoChannelFactory();
    ~IIoChannelFactory() override;

    std::string getTypeName() const override = 0;
    // Creates the object from its configuration subtree; the caller owns it.
    virtual IIoChannelInterface* createObjectImpl(const boost::property_tree::ptree& Properties) = 0;
    // Returns createObjectImpl's result unchanged, null included.
    virtual IIoChannelInterface* createObject(const boost::property_tree::ptree& Properties);

    // The child ChannelName when present (even empty), else the attribute
    // Name (required then: ptree_bad_path otherwise).
    static std::string channelNameFromProperties(const boost::property_tree::ptree& Properties);
};

using CIoChannelFactoryRegistry = CFactoryRegistry<IIoChannelFactory>;

} // namespace Vxl
