#pragma once
// Factories of the loop elements, keyed by the type names that configurations
// write as Type, and the four registries that hold them.
#include <driver/local/controller/ControlLoop.h>
#include <driver/local/controller/ControlLoopElement.h>

#include <common/FactoryRegistry.h>
#include <common/IFactory.h>

#include <boost/property_tree/ptree_fwd.hpp>

#include <string>

namespace Vxl {

class ILoopProcessor;

// Each base: createObject returns createObjectImpl's result, owned by the
// caller; an empty result is refused with std::runtime_error "Could not
// create object of type <key>".
class IControlLoopFactory : public IFactory {
public:
    IControlLoopFactory();
    ~IControlLoopFactory() override;
    std::string getTypeName() const override = 0;
    virtual IControlLoop* createObjectImpl(const boost::property_tree::ptree& Properties) = 0;
    virtual IControlLoop* createObject(const boost::property_tree::ptree& Properties);
};

class ILoopInFactory : public IFactory {
public:
    ILoopInFactory();
    ~ILoopInFactory() override;
    std::string getTypeName() const override = 0;
    virtual ILoopIn* createObjectImpl(const boost::property_tree::ptree& Properties) = 0;
    virtual ILoopIn* createObject(const boost::property_tree::ptree& Properties);
};

class ILoopOutFactory : public IFactory {
public:
    ILoopOutFactory();
    ~ILoopOutFactory() override;
    std::string getTypeName() const override = 0;
    virtual ILoopOut* createObjectImpl(const boost::property_tree::ptree& Properties) = 0;
    virtual ILoopOut* createObject(const boost::property_tree::ptree& Properties);
};

class ILoopInOutFactory : public IFactory {
public:
    ILoopInOutFactory();
    ~ILoopInOutFactory() override;
    std::string getTypeName() const override = 0;
    virtual ILoopInOut* createObjectImpl(const boost::property_tree::ptree& Properties) = 0;
    virtual ILoopInOut* createObject(const boost::property_tree::ptree& Properties);
};

class ILoopProcessorFactory : public IFactory {
public:
    ILoopProcessorFactory();
    ~ILoopProcessorFactory() override;
    std::string getTypeName() const override = 0;
    virtual ILoopProcessor* createObjectImpl() = 0;
    virtual ILoopProcessor* createObject();
};

typedef CFactoryRegistry<IControlLoopFactory> CControlLoopFactoryRegistry;
typedef CFactoryRegistry<ILoopInFactory> CLoopInFactoryRegistry;
typedef CFactoryRegistry<ILoopOutFactory> CLoopOutFactoryRegistry;
typedef CFactoryRegistry<ILoopInOutFactory> CLoopInOutFactoryRegistry;

// The four registries of the loop-element factories. Each is constructed on
// its first use and filled with its built-in factories whenever it is empty.
class CLoopElementRegistries {
public:
    static CControlLoopFactoryRegistry& controlLoopFactories();
    static CLoopInFactoryRegistry& loopInFactories();
    static CLoopOutFactoryRegistry& loopOutFactories();
    static CLoopInOutFactoryRegistry& loopInOutFactories();
};

class CPIDControlLoopFactory : public IControlLoopFactory {
public:
    std::string getTypeName() const override;
    IControlLoop* createObjectImpl(const boost::property_tree::ptree& Properties) override;
};

class CTwoLevelControlLoopFactory : public IControlLoopFactory {
public:
    std::string getTypeName() const override;
    IControlLoop* createObjectImpl(const boost::property_tree::ptree& Properties) override;
};

class CConditionalControlLoopFactory : public IControlLoopFactory {
public:
    std::string getTypeName() const override;
    IControlLoop* createObjectImpl(const boost::property_tree::ptree& Properties) override;
};

class CPT1ElementFactory : public ILoopInOutFactory {
public:
    std::string getTypeName() const override;
    ILoopInOut* createObjectImpl(const boost::property_tree::ptree& Properties) override;
};

} // namespace Vxl
