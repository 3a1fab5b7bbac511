#pragma once
// Factory of CAN controller objects, registered in the environment under its type name.
#include <common/FactoryRegistry.h>
#include <common/IFactory.h>

#include <boost/property_tree/ptree_fwd.hpp>

#include <string>

namespace Kelvo {
class ICANController;
}

namespace Vxl {

class ICANControllerFactory : public IFactory {
public:
    ICANControllerFactory();
    ~ICANControllerFactory() override;

    std::string getTypeName() const override = 0;
    // Creates the object from its configuration subtree; the caller owns it.
    virtual Kelvo::ICANController* createObjectImpl(const boost::property_tree::ptree& Properties) = 0;
    // Returns createObjectImpl's result unchanged, null included.
    virtual Kelvo::ICANController* createObject(const boost::property_tree::ptree& Properties);
};

using CCANControllerFactoryRegistry = CFactoryRegistry<ICANControllerFactory>;

} // namespace Vxl
