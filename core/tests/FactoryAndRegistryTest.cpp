/*
 * Tests the factory base classes and the object registries without the environment fixture. Each
 * factory interface logs its construction and destruction and passes a null result from
 * createObjectImpl on; the device and channel factories derive object names from a configuration
 * tree by different precedence rules. The registries keep the first object of a name and refuse
 * empty names with logged exceptions. The environment is checked as one object owning distinct
 * registries, and its bus lookup and bad-cast helper throw logged configuration and cast
 * exceptions.
 */
#include "TestObjects.h"

#include <core/Environment.h>
#include <core/IBusFactory.h>
#include <core/ICANControllerFactory.h>
#include <core/IDeviceFactory.h>
#include <core/IIoChannelFactory.h>

#include <common/Exceptions.h>

#include <testsupport/LogCapture.h>

#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include <typeinfo>

using namespace VxlCoreTest;
using boost::property_tree::ptree;

namespace {

class CNullBusFactory : public Vxl::IBusFactory {
public:
    std::string getTypeName() const override { return "T"; }
    // m_Result lets a test choose what createObject passes through.
    Vxl::IBus* createObjectImpl(const ptree&) override { return m_Result; }
    Vxl::IBus* m_Result = nullptr;
};

class CNullDeviceFactory : public Vxl::IDeviceFactory {
public:
    std::string getTypeName() const override { return "T"; }
    Vxl::IDeviceInterface* createObjectImpl(const ptree&) override { return nullptr; }
};

class CNullChannelFactory : public Vxl::IIoChannelFactory {
public:
    std::string getTypeName() const override { return "T"; }
    Vxl::IIoChannelInterface* createObjectImpl(const ptree&) override { return nullptr; }
};

class CNullControllerFactory : public Vxl::ICANControllerFactory {
public:
    std::string getTypeName() const override { return "T"; }
    Kelvo::ICANController* createObjectImpl(const ptree&) override { return nullptr; }
};

// Builds and destroys one factory in a scope; exactly two lines on CtorDtorLogger show that a null
// result from createObject adds no log line of its own.
template <class F>
void expectLifetimeLines(const std::string& Interface)
{
    VxlTest::LogCapture Log({"CtorDtorLogger"});
    {
        F Factory;
        EXPECT_EQ(nullptr, Factory.createObject(ptree()));
    }
    EXPECT_EQ((std::vector<std::string>{"CTOR " + Interface, "DTOR " + Interface}), Log.texts("CtorDtorLogger"));
}

ptree xml(std::initializer_list<std::pair<const char*, const char*>> Entries)
{
    ptree Tree;
    for (const auto& Entry : Entries) {
        // put splits keys at dots, so "<xmlattr>.Name" becomes the Name attribute the way read_xml
        // stores it.
        Tree.put(Entry.first, Entry.second);
    }
    return Tree;
}

} // namespace

TEST(Factories, WriteLifetimeLinesAndPassNullResultsOnSilently)
{
    expectLifetimeLines<CNullBusFactory>("IBusFactory");
    expectLifetimeLines<CNullDeviceFactory>("IDeviceFactory");
    expectLifetimeLines<CNullChannelFactory>("IIoChannelFactory");
    expectLifetimeLines<CNullControllerFactory>("ICANControllerFactory");
}

TEST(Factories, CreateObjectReturnsWhatTheImplementationBuilt)
{
    CNullBusFactory Factory;
    CTestBus Bus("B");
    Factory.m_Result = &Bus;
    EXPECT_EQ(&Bus, Factory.createObject(ptree()));
}

TEST(Factories, DeviceNameComesFromTheAttributeElseFromDeviceName)
{
    using Vxl::IDeviceFactory;
    // A non-empty Name attribute wins; an empty one falls back to DeviceName; an empty DeviceName
    // gives ""; with neither present the error names the DeviceName path.
    EXPECT_EQ("Pump1", IDeviceFactory::deviceNameFromProperties(
                           xml({{"<xmlattr>.Name", "Pump1"}, {"DeviceName", "Other"}})));
    EXPECT_EQ("Other", IDeviceFactory::deviceNameFromProperties(
                           xml({{"<xmlattr>.Name", ""}, {"DeviceName", "Other"}})));
    EXPECT_EQ("", IDeviceFactory::deviceNameFromProperties(xml({{"DeviceName", ""}})));
    try {
        IDeviceFactory::deviceNameFromProperties(xml({{"Type", "X"}}));
        FAIL() << "no exception";
    } catch (const boost::property_tree::ptree_bad_path& e) {
        EXPECT_EQ("DeviceName", e.path<ptree::path_type>().dump());
    }
}

TEST(Factories, ChannelNameElementWinsOverTheAttribute)
{
    using Vxl::IIoChannelFactory;
    // The ChannelName element wins even when empty; the attribute is used only when the element is
    // missing; with neither the error names the attribute path.
    EXPECT_EQ("Child", IIoChannelFactory::channelNameFromProperties(
                           xml({{"<xmlattr>.Name", "Attr"}, {"ChannelName", "Child"}})));
    EXPECT_EQ("Attr", IIoChannelFactory::channelNameFromProperties(xml({{"<xmlattr>.Name", "Attr"}})));
    EXPECT_EQ("", IIoChannelFactory::channelNameFromProperties(
                      xml({{"<xmlattr>.Name", "Attr"}, {"ChannelName", ""}})));
    try {
        IIoChannelFactory::channelNameFromProperties(xml({{"Type", "X"}}));
        FAIL() << "no exception";
    } catch (const boost::property_tree::ptree_bad_path& e) {
        EXPECT_EQ("<xmlattr>.Name", e.path<ptree::path_type>().dump());
    }
}

TEST(BusRegistry, FirstBusOfANameStaysAndUnknownNamesAreLoggedErrors)
{
    VxlTest::LogCapture Log({"ExceptionLogger"});
    Vxl::CBusRegistry Registry;
    auto First = std::make_shared<CTestBus>("B");
    auto Second = std::make_shared<CTestBus>("B");
    // put returns true for a new name and false for a repeat, keeps the first object and logs
    // nothing for the repeat.
    EXPECT_TRUE(Registry.put(First));
    EXPECT_FALSE(Registry.put(Second));
    EXPECT_EQ(First, Registry.get("B"));
    EXPECT_TRUE(Log.records().empty());

    try {
        // An unknown name throws CConfigurationException and also logs it at ERROR on
        // ExceptionLogger.
        Registry.get("X");
        FAIL() << "no exception";
    } catch (const Vxl::CConfigurationException& e) {
        EXPECT_EQ(std::string("Bus X does not exist in bus registry"), e.what());
    }
    EXPECT_TRUE(Log.contains("ExceptionLogger", log4cplus::ERROR_LOG_LEVEL,
                             "Exception CConfigurationException thrown: Bus X does not exist in bus registry"));

    try {
        // An empty name is refused with an exception, leaving the count at 1.
        Registry.put(std::make_shared<CTestBus>(""));
        FAIL() << "no exception";
    } catch (const Vxl::CConfigurationException& e) {
        EXPECT_EQ(std::string("Registration of device with empty name not possible"), e.what());
    }
    EXPECT_EQ(1u, Registry.count());
}

TEST(IoChannelRegistry, FirstChannelOfANameStays)
{
    Vxl::CIoChannelRegistry Registry;
    auto First = std::make_shared<CTestChannel>("C");
    EXPECT_TRUE(Registry.put(First));
    EXPECT_FALSE(Registry.put(std::make_shared<CTestChannel>("C")));
    EXPECT_EQ(First, Registry.getVal("C"));
    EXPECT_THROW(Registry.put(std::make_shared<CTestChannel>("")), Vxl::CConfigurationException);
    EXPECT_EQ(1u, Registry.count());
}

TEST(EnvironmentShell, IsOneObjectWithItsRegistries)
{
    auto* Environment = Vxl::CEnvironment::getInstance();
    EXPECT_EQ(Environment, Vxl::CEnvironment::getInstance());
    CNullDeviceFactory Factory;
    // The factory's registry accessor must return the environment's own device factory registry.
    EXPECT_EQ(&Environment->getDeviceFactoryRegistry(), &Factory.deviceFactoryRegistry());
    EXPECT_NE(static_cast<void*>(&Environment->getBusFactoryRegistry()),
              static_cast<void*>(&Environment->getIoChannellFactoryRegistry()));
    EXPECT_NE(static_cast<void*>(&Environment->getCANControllerFactoryRegistry()),
              static_cast<void*>(&Environment->getBusFactoryRegistry()));
    EXPECT_TRUE(Environment->namedObjectRegistry().isEmpty());
    EXPECT_TRUE(Environment->deviceRegistry().isEmpty());
    EXPECT_TRUE(Environment->ioChannelRegistry().isEmpty());
}

TEST(EnvironmentShell, UnknownBusPointerIsTheRegistryError)
{
    VxlTest::LogCapture Log({"ExceptionLogger"});
    try {
        // getBusPtr surfaces the same error text as the bus registry's get.
        Vxl::CEnvironment::getInstance()->getBusPtr("X");
        FAIL() << "no exception";
    } catch (const Vxl::CConfigurationException& e) {
        EXPECT_EQ(std::string("Bus X does not exist in bus registry"), e.what());
    }
}

TEST(EnvironmentShell, BadCastIsLoggedAndThrownAsBadCast)
{
    VxlTest::LogCapture Log({"ExceptionLogger"});
    const std::string Message = "Dynamic cast of Pump1 returned invalid object pointer";
    try {
        Vxl::CEnvironment::getInstance()->throwBadCastException("Pump1");
        FAIL() << "no exception";
    } catch (const std::bad_cast& e) {
        // The thrown CBadCastException is caught as std::bad_cast and is logged at ERROR before
        // being thrown.
        EXPECT_NE(nullptr, dynamic_cast<const Vxl::CBadCastException*>(&e));
        EXPECT_EQ(Message, e.what());
    }
    EXPECT_TRUE(Log.contains("ExceptionLogger", log4cplus::ERROR_LOG_LEVEL,
                             "Exception CBadCastException thrown: " + Message));
}
