// Test plug-in: registers a bus and a device factory; its devices log their
// destruction so that tests see it happen before the library is unloaded.
#include "../TestObjects.h"

#include <core/IBusFactory.h>
#include <core/IDeviceFactory.h>
#include <core/PluginRegistry.h>

#include <boost/property_tree/ptree.hpp>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

namespace {

log4cplus::Logger tpLogger()
{
    // The logger is looked up by name on each call, so every trace goes to the same TpLogger.
    return log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("TpLogger"));
}

class CTpDevice : public VxlCoreTest::CTestDevice {
public:
    explicit CTpDevice(const std::string& Name) : CTestDevice(Name) {}
    // getName() still works here because the base class part is destroyed only after this body has
    // run.
    ~CTpDevice() override { LOG4CPLUS_TRACE(tpLogger(), "tp device " << getName() << " destroyed"); }
};

class CTpBusFactory : public Vxl::IBusFactory {
public:
    std::string getTypeName() const override { return "Tp::CBus"; }
    Vxl::IBus* createObjectImpl(const boost::property_tree::ptree& Properties) override
    {
        // The bus takes its name from the element's Name attribute; ptree's get throws when that
        // attribute is missing.
        return new VxlCoreTest::CTestBus(Properties.get<std::string>("<xmlattr>.Name"));
    }
};

class CTpDeviceFactory : public Vxl::IDeviceFactory {
public:
    std::string getTypeName() const override { return "Tp::CDevice"; }
    Vxl::IDeviceInterface* createObjectImpl(const boost::property_tree::ptree& Properties) override
    {
        return new CTpDevice(deviceNameFromProperties(Properties));
    }
};

} // namespace

extern "C" int getEngineVersion()
{
    return 1;
}

extern "C" void registerPlugin(Vxl::CPluginRegistry& Registry)
{
    // The trace is written before either factory is handed over; the registry receives a newly
    // allocated factory for the bus and one for the device.
    LOG4CPLUS_TRACE(tpLogger(), "tp registered");
    Registry.registerBus(new CTpBusFactory);
    Registry.registerDevice(new CTpDeviceFactory);
}
