/*
 * Stores INamedObject shared pointers under each object's own getName() in the locked map of
 * CObjectRegistryBase; put returns false for a taken name and keeps the first object.
 */
#pragma once
// Registry of further named objects of the environment.
#include <common/NamedObject.h>
#include <common/ObjectRegistryBase.h>

namespace Vxl {

class CNamedObjectRegistry : public CObjectRegistryBase<INamedObject> {
public:
    bool put(tObjPtr Object)
    {
        CNullPointerException::throwIfNull(Object.get(), "Registration of null object not possible");
        const std::string Name = Object->getName();
        return putVal(Name, std::move(Object));
    }

    tObjPtr get(const std::string& Name) const
    {
        tObjPtr Object = getVal(Name);
        // An unknown name yields an empty pointer from getVal, turned here into an exception.
        if (!Object) {
            const std::string Message = "Named object " + Name + " does not exist in registry";
            logExceptionThrown("CConfigurationException", Message);
            throw CConfigurationException(Message);
        }
        return Object;
    }
};

} // namespace Vxl
