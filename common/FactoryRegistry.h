#pragma once
// Registry of factories keyed by their type names.
#include <common/IFactory.h>
#include <common/ObjectRegistryBase.h>

namespace Vxl {

template <class F>
class CFactoryRegistry : public CObjectRegistryBase<F> {
public:
    typedef std::shared_ptr<F> FactoryPtr;

    // Registers the factory under its type name. The first factory of a type
    // name wins; a later one is dropped and false is returned.
    bool put(FactoryPtr Factory)
    {
        CNullPointerException::throwIfNull(Factory.get(), "Registration of null factory not possible");
        const std::string TypeName = Factory->getTypeName();
        LOG4CPLUS_INFO(log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("EnvLogger")),
                       "Factory " << TypeName << " registered in registry");
        return this->putVal(TypeName, std::move(Factory));
    }

    bool put(const std::string& Name, FactoryPtr Factory)
    {
        return this->putVal(Name, std::move(Factory));
    }

    FactoryPtr get(const std::string& Name) const
    {
        FactoryPtr Factory = this->getVal(Name);
        if (!Factory) {
            throw CConfigurationException("Factory " + Name + " does not exist in factory registry");
        }
        return Factory;
    }
};

} // namespace Vxl
