/*
 * Checks that an axis factory derived from CAbstractAxisFactory, given an element marked
 * Simulated, builds the object through the factory registered under its simulated type name. A
 * fake simulated factory records the bus it receives, so the test can see that the configured bus
 * is replaced; the registry is cleared afterwards.
 */
#include "axis_test_doubles.h"

#include <core/Environment.h>
#include <device/axis/AbstractAxisFactory.h>

#include <gtest/gtest.h>

#include <memory>

using namespace Vxl;
using VxlTest::MockAxis;

namespace {

typedef boost::property_tree::ptree ptree;

class FakeSimAxisFactory : public IDeviceFactory {
public:
    std::string getTypeName() const override { return "Vxl::CSimAxis"; }
    IDeviceInterface* createObjectImpl(const ptree& Properties) override
    {
        // An absent Bus key is recorded as empty.
        LastBus = Properties.get<std::string>("Bus", "");
        return new MockAxis(deviceNameFromProperties(Properties));
    }
    std::string LastBus;
};

class SomeDriverAxisFactory : public CAbstractAxisFactory {
public:
    std::string getTypeName() const override { return "Vxl::CSomeDriverAxis"; }
    // Returns null, so a device that comes back can only have been built by the simulated factory.
    IDeviceInterface* createObjectImpl(const ptree&) override { return nullptr; }
};

TEST(AxisFactory, SimulatedAxisIsBuiltAsTheSimulatedType)
{
    auto Sim = std::make_shared<FakeSimAxisFactory>();
    CDeviceFactoryRegistry& Registry = CEnvironment::getInstance()->getDeviceFactoryRegistry();
    Registry.put(Sim);

    SomeDriverAxisFactory Factory;
    EXPECT_STREQ("Vxl::CSimAxis", Factory.simulatedTypeName());
    ptree Element;
    Element.put("<xmlattr>.Name", "SimAx");
    Element.put("Bus", "CAN0");
    Element.put("Simulated", "true");
    std::unique_ptr<IDeviceInterface> Device(Factory.createObject(Element));
    ASSERT_NE(nullptr, Device);
    EXPECT_NE(nullptr, dynamic_cast<MockAxis*>(Device.get()));
    EXPECT_EQ("SimAx", Device->getName());
    // The element names CAN0, yet the simulated factory receives SimulatedBus.
    EXPECT_EQ("SimulatedBus", Sim->LastBus);
    // Cleared so later tests do not find the fake factory.
    Registry.clear();
}

} // namespace
