#pragma once
// Fixture pieces of the local drivers' tests: a fresh environment with the
// local registration run (so "LocalBus" exists), fake GPIO lines and SPI
// kernel, and device elements built from XML text.
#include <driver/local/RegisterLocalFactories.h>

#include <core/Environment.h>
#include <core/IDeviceFactory.h>
#include <core/IDeviceInterface.h>

#include <kelvo/EventListener.h>

#include <FakeHardware.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace VxlLocalTest {

// Records the event ids it receives, from any thread.
class RecordingListener : public Kelvo::IEventListener {
public:
    void deviceEvent(int EventId) override
    {
        std::lock_guard<std::mutex> Lock(m_Mutex);
        m_Events.push_back(EventId);
    }
    std::vector<int> events() const
    {
        std::lock_guard<std::mutex> Lock(m_Mutex);
        return m_Events;
    }
    void clear()
    {
        std::lock_guard<std::mutex> Lock(m_Mutex);
        m_Events.clear();
    }

private:
    mutable std::mutex m_Mutex;
    std::vector<int> m_Events;
};

// The first element of an XML text, as the configurator hands it over.
inline boost::property_tree::ptree element(const std::string& Xml)
{
    std::istringstream Stream(Xml);
    boost::property_tree::ptree Tree;
    boost::property_tree::read_xml(Stream, Tree);
    return Tree.begin()->second;
}

class LocalEnvironment : public ::testing::Test {
protected:
    void SetUp() override
    {
        Vxl::CEnvironment::getInstance()->shutdown();
        Vxl::registerLocalPlugin();
        Vxl::CEnvironment::getInstance()->registerFactories()();
    }
    void TearDown() override { Vxl::CEnvironment::getInstance()->shutdown(); }

    static Vxl::CEnvironment* env() { return Vxl::CEnvironment::getInstance(); }

    // The device that the registered factory of Type builds from Xml, with
    // its configuration applied as the configurator does.
    static std::unique_ptr<Vxl::IDeviceInterface> create(const std::string& Type, const std::string& Xml)
    {
        const boost::property_tree::ptree Properties = element(Xml);
        const auto Factory = env()->getDeviceFactoryRegistry().getVal(Type);
        EXPECT_TRUE(Factory) << Type;
        std::unique_ptr<Vxl::IDeviceInterface> Device(Factory->createObject(Properties));
        Device->setProperties(Properties);
        return Device;
    }

    PinoraTest::FakeHardware hw;
};

} // namespace VxlLocalTest
