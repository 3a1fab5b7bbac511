#pragma once
// Factory of bus objects, registered in the environment under its type name.
#include <common/FactoryRegistry.h>
#include <common/IFactory.h>

#include <boost/property_tree/ptree_fwd.hpp>

#include <string>

namespace Vxl {
class IBus;
}

namespace Vxl {

class IBusFactory : public IFactory {
public:
    IBusFactory();
    ~IBusFactory() override;

    std::string getTypeName() const override = 0;
    // Creates the object from its configuration subtree; the caller owns it.
    virtual IBus* createObjectImpl(const boost::property_tree::ptree& Properties) = 0;
    // Returns createObjectImpl's result unchanged, null included.
    virtual IBus* createObject(const boost::property_tree::ptree& Properties);
};

using CBusFactoryRegistry = CFactoryRegistry<IBusFactory>;

} // namespace Vxl
