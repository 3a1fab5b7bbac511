#pragma once
#include <string>

namespace Vxl {

// An object with a name: the unit that registries, name servers and event
// senders are made of.
class INamedObject {
public:
    virtual ~INamedObject() = default;
    virtual const std::string& getName() const = 0;
};

} // namespace Vxl
