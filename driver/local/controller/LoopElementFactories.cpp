/*
 * Gives every loop-element factory base a createObject that wraps the subclass's createObjectImpl
 * and refuses a null result with a logged std::runtime_error. The four registries are
 * function-local statics, and each access refills a registry only while it is empty, under a
 * mutex. The concrete control-loop and PT1 factories build their element from the property tree
 * they are given. Each factory base traces its construction and destruction on the CtorDtorLogger.
 */
#include <driver/local/controller/LoopElementFactories.h>

#include <driver/local/controller/ConditionalControlLoop.h>
#include <driver/local/controller/LoopElements.h>
#include <driver/local/controller/PIDControlLoop.h>
#include <driver/local/controller/PT1Element.h>
#include <driver/local/controller/TwoLevelControlLoop.h>

#include <common/Exceptions.h>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <initializer_list>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace Vxl {

namespace {

void traceLifetime(const char* Text)
{
    // Emitted only at trace level, so lifetimes of factories can be followed without changing
    // their behaviour.
    LOG4CPLUS_TRACE(log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("CtorDtorLogger")), Text);
}

template <class T>
T* requireCreated(T* Object, const IFactory& Factory)
{
    // The message names the factory's type name, which is the same string the registries and
    // configurations use to pick it.
    if (!Object) {
        const std::string Message = "Could not create object of type " + Factory.getTypeName();
        logExceptionThrown("std::runtime_error", Message);
        throw std::runtime_error(Message);
    }
    return Object;
}

// Fills an empty registry with its factories, in order. Filling is
// serialised, so that no caller sees a registry half filled by another.
template <class Registry, class... Factories>
Registry& filled(Registry& Factories_)
{
    // One mutex exists per instantiation, so each registry function, having its own template
    // arguments, locks separately from the others.
    static std::mutex FillMutex;
    std::lock_guard<std::mutex> Lock(FillMutex);
    // Filling happens on every access while the registry is empty, not only on the first. A
    // registry that already holds any factory is returned unchanged, so nothing is added twice.
    if (Factories_.count() == 0) {
        (void)std::initializer_list<int>{(Factories_.put(std::make_shared<Factories>()), 0)...};
    }
    return Factories_;
}

} // namespace

IControlLoopFactory::IControlLoopFactory()
{
    traceLifetime("CTOR IControlLoopFactory");
}

IControlLoopFactory::~IControlLoopFactory()
{
    traceLifetime("DTOR IControlLoopFactory");
}

IControlLoop* IControlLoopFactory::createObject(const boost::property_tree::ptree& Properties)
{
    // The pointer returned is owned by the caller, as in the other bases below.
    return requireCreated(createObjectImpl(Properties), *this);
}

ILoopInFactory::ILoopInFactory()
{
    traceLifetime("CTOR IControlLoopInputFactory");
}

ILoopInFactory::~ILoopInFactory()
{
    traceLifetime("DTOR IControlLoopInputFactory");
}

ILoopIn* ILoopInFactory::createObject(const boost::property_tree::ptree& Properties)
{
    return requireCreated(createObjectImpl(Properties), *this);
}

ILoopOutFactory::ILoopOutFactory()
{
    traceLifetime("CTOR IControlLoopOutputFactory");
}

ILoopOutFactory::~ILoopOutFactory()
{
    traceLifetime("DTOR IControlLoopOutputFactory");
}

ILoopOut* ILoopOutFactory::createObject(const boost::property_tree::ptree& Properties)
{
    return requireCreated(createObjectImpl(Properties), *this);
}

ILoopInOutFactory::ILoopInOutFactory()
{
    traceLifetime("CTOR IControlLoopInputOutputFactory");
}

ILoopInOutFactory::~ILoopInOutFactory()
{
    traceLifetime("DTOR IControlLoopInputOutputFactory");
}

ILoopInOut* ILoopInOutFactory::createObject(const boost::property_tree::ptree& Properties)
{
    return requireCreated(createObjectImpl(Properties), *this);
}

ILoopProcessorFactory::ILoopProcessorFactory()
{
    traceLifetime("CTOR IControlLoopProcessorFactory");
}

ILoopProcessorFactory::~ILoopProcessorFactory()
{
    traceLifetime("DTOR IControlLoopProcessorFactory");
}

ILoopProcessor* ILoopProcessorFactory::createObject()
{
    return requireCreated(createObjectImpl(), *this);
}

// Registries

CControlLoopFactoryRegistry& CLoopElementRegistries::controlLoopFactories()
{
    // A function-local static is constructed once, and its initialisation is serialised by the
    // language.
    static CControlLoopFactoryRegistry Registry;
    return filled<CControlLoopFactoryRegistry, CPIDControlLoopFactory, CTwoLevelControlLoopFactory,
                  CConditionalControlLoopFactory>(Registry);
}

CLoopInFactoryRegistry& CLoopElementRegistries::loopInFactories()
{
    static CLoopInFactoryRegistry Registry;
    return filled<CLoopInFactoryRegistry, CAnalogChannelLoopInFactory>(Registry);
}

CLoopOutFactoryRegistry& CLoopElementRegistries::loopOutFactories()
{
    static CLoopOutFactoryRegistry Registry;
    return filled<CLoopOutFactoryRegistry, CAnalogChannelLoopOutFactory, CPWMLoopOutFactory,
                  CDigitalChannelLoopOutFactory, CAnalogTwoQuadrantLoopOutFactory, CPWMTwoQuadrantLoopOutFactory,
                  CPumpLoopOutFactory>(Registry);
}

CLoopInOutFactoryRegistry& CLoopElementRegistries::loopInOutFactories()
{
    static CLoopInOutFactoryRegistry Registry;
    return filled<CLoopInOutFactoryRegistry, CPT1ElementFactory>(Registry);
}

// Concrete factories

std::string CPIDControlLoopFactory::getTypeName() const
{
    return "Vxl::CPIDControlLoop";
}

IControlLoop* CPIDControlLoopFactory::createObjectImpl(const boost::property_tree::ptree& Properties)
{
    return new CPIDControlLoop(Properties);
}

std::string CTwoLevelControlLoopFactory::getTypeName() const
{
    return "Vxl::CTwoLevelControlLoop";
}

IControlLoop* CTwoLevelControlLoopFactory::createObjectImpl(const boost::property_tree::ptree& Properties)
{
    return new CTwoLevelControlLoop(Properties);
}

std::string CConditionalControlLoopFactory::getTypeName() const
{
    return "Vxl::CConditionalControlLoop";
}

IControlLoop* CConditionalControlLoopFactory::createObjectImpl(const boost::property_tree::ptree& Properties)
{
    return new CConditionalControlLoop(Properties);
}

std::string CPT1ElementFactory::getTypeName() const
{
    return "Vxl::CPT1Element";
}

ILoopInOut* CPT1ElementFactory::createObjectImpl(const boost::property_tree::ptree& Properties)
{
    return new CPT1Element(Properties);
}

} // namespace Vxl
