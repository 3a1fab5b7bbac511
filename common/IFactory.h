#pragma once
#include <string>

namespace Vxl {

// Base of every factory. The type name is, as a rule, the qualified class name
// of the objects the factory creates (for example "Vxl::CLinearScaling").
class IFactory {
public:
    virtual ~IFactory() {}
    virtual std::string getTypeName() const = 0;
};

} // namespace Vxl
