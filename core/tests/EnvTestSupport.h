/*
 * Supplies test doubles for the environment: bus, device and channel classes that append each
 * configure, connect and destroy step to one shared journal, and factories that build them under
 * the type names Test::Bus, Test::Device, Test::Channel and Test::Null. registerTestFactories puts
 * those factories into the environment's registries and counts its own calls, so a test can tell
 * how often the environment asked for factories. The fixture shuts the singleton down, empties the
 * journal, zeroes the counter and only then hooks the factories in.
 */
#pragma once
// Factories, objects and a fixture for the environment's tests. Every test
// starts and ends with a fresh environment whose registerFactories slot puts
// the test factories in place.
#include "TestObjects.h"

#include <core/Environment.h>
#include <core/IBusFactory.h>
#include <core/IDeviceFactory.h>
#include <core/IIoChannelFactory.h>

#include <common/Event.h>

#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace VxlCoreTest {

// What the configured objects did, in order.
inline std::vector<std::string>& journal()
{
    // Function-local static shared by every test object; only the fixture's SetUp and the tests
    // themselves clear it, so entries from initialisation stay until then.
    static std::vector<std::string> Entries;
    return Entries;
}

class CCfgBus : public CTestBus {
public:
    explicit CCfgBus(const std::string& Name) : CTestBus(Name)
    {
        // The base's connect hook receives the bus name, so a connect shows up as "connect bus
        // <name>".
        m_OnConnect = [](const std::string& BusName) { journal().push_back("connect bus " + BusName); };
    }
    // Records the call only and does not pass the properties on to the base.
    void setProperties(const boost::property_tree::ptree&) override { journal().push_back("configure bus " + m_Name); }
};

class CCfgDevice : public CTestDevice {
public:
    explicit CCfgDevice(const std::string& Name) : CTestDevice(Name) {}
    ~CCfgDevice() override { journal().push_back("destroy device " + getName()); }
    void setProperties(const boost::property_tree::ptree& Properties) override
    {
        // Base call first, so that properties() read later by connectToDevice holds this device's
        // configuration.
        CTestDevice::setProperties(Properties);
        // True only if the registry already holds this very object under its name when it is
        // configured, which shows registration comes before setProperties.
        m_FoundItself = Vxl::CEnvironment::getInstance()->deviceRegistry().getVal(getName()).get() == this;
        journal().push_back("configure device " + getName());
    }
    void connectToDevice() override
    {
        journal().push_back("connect device " + getName());
        // The journal line is written before the check, so a failing device still appears in it. A
        // missing FailConnect reads as "" and only the exact text "true" throws.
        if (properties().get<std::string>("FailConnect", "") == "true") {
            throw std::runtime_error("device " + getName() + " unreachable");
        }
        m_Connected = true;
    }
    bool m_FoundItself = false;
};

class CCfgChannel : public CTestChannel {
public:
    explicit CCfgChannel(const std::string& Name) : CTestChannel(Name) {}
    void connectToDevice() override
    {
        journal().push_back("connect channel " + getName());
        m_Connected = true;
    }
};

class CCfgBusFactory : public Vxl::IBusFactory {
public:
    std::string getTypeName() const override { return "Test::Bus"; }
    Vxl::IBus* createObjectImpl(const boost::property_tree::ptree& Properties) override
    {
        // Name comes only from the Name attribute; property_tree's get throws ptree_bad_path when
        // it is absent.
        return new CCfgBus(Properties.get<std::string>("<xmlattr>.Name"));
    }
};

class CCfgDeviceFactory : public Vxl::IDeviceFactory {
public:
    std::string getTypeName() const override { return "Test::Device"; }
    Vxl::IDeviceInterface* createObjectImpl(const boost::property_tree::ptree& Properties) override
    {
        return new CCfgDevice(deviceNameFromProperties(Properties));
    }
};

class CCfgChannelFactory : public Vxl::IIoChannelFactory {
public:
    std::string getTypeName() const override { return "Test::Channel"; }
    Vxl::IIoChannelInterface* createObjectImpl(const boost::property_tree::ptree& Properties) override
    {
        return new CCfgChannel(channelNameFromProperties(Properties));
    }
};

// Returns null for any configuration, so tests can see how a null factory result is handled.
class CNullDeviceFactory : public Vxl::IDeviceFactory {
public:
    std::string getTypeName() const override { return "Test::Null"; }
    Vxl::IDeviceInterface* createObjectImpl(const boost::property_tree::ptree&) override { return nullptr; }
};

inline int& registrationCount()
{
    static int Count = 0;
    return Count;
}

inline void registerTestFactories()
{
    auto* Environment = Vxl::CEnvironment::getInstance();
    // Counted before the puts; tests compare this count to see whether a step re-ran factory
    // registration.
    ++registrationCount();
    Environment->getBusFactoryRegistry().put(std::make_shared<CCfgBusFactory>());
    Environment->getDeviceFactoryRegistry().put(std::make_shared<CCfgDeviceFactory>());
    Environment->getDeviceFactoryRegistry().put(std::make_shared<CNullDeviceFactory>());
    Environment->getIoChannellFactoryRegistry().put(std::make_shared<CCfgChannelFactory>());
}

class CTestEvent : public Vxl::CEvent {
public:
    // No source object, application layer, and the number as the event's first data word, which
    // toString and the tests read back with getData1.
    explicit CTestEvent(uint32_t Number) : CEvent(nullptr, APP_LAYER, Number) {}
    std::string toString() const override { return "test event " + std::to_string(getData1()); }
};

inline std::shared_ptr<Vxl::CEvent> testEvent(uint32_t Number)
{
    return std::make_shared<CTestEvent>(Number);
}

class EnvironmentFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        Vxl::CEnvironment::getInstance()->shutdown();
        journal().clear();
        registrationCount() = 0;
        // Connected after the shutdown, since a shutdown leaves registerFactories with no slots
        // and would drop this connection.
        env()->registerFactories().connect(&registerTestFactories);
    }
    // Leaves no objects, factories or slots behind for the next test.
    void TearDown() override { Vxl::CEnvironment::getInstance()->shutdown(); }

    static Vxl::CEnvironment* env() { return Vxl::CEnvironment::getInstance(); }

public:
    static boost::property_tree::ptree parseXml(const std::string& Xml);
};

} // namespace VxlCoreTest
