/*
 * Tests that CDeviceFactory::createObject builds the real device unless the Simulated element is
 * exactly "true" or "1". In that case it passes a copy of the properties, with Bus set to
 * "SimulatedBus", to the factory registered under simulatedTypeName(). Both test factories return
 * CPlainDevice objects tagged with their origin, so each case can see which factory built the
 * device. CSimFactory also keeps the tree it received. The factory registry belongs to the
 * process-wide environment singleton, so the fixture clears it after every test; otherwise a
 * registered twin would leak into the next case.
 */
#include <device/DeviceFactory.h>

#include <core/Environment.h>
#include <core/IDeviceInterface.h>

#include <common/Exceptions.h>

#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

using boost::property_tree::ptree;

namespace {

// Stub device whose interface methods do nothing; m_Origin records which test factory built it.
class CPlainDevice : public Vxl::IDeviceInterface {
public:
    CPlainDevice(const std::string& Name, std::string Origin) : IDeviceInterface(Name), m_Origin(std::move(Origin)) {}
    void lockDeviceAccess() const override {}
    void unlockDeviceAccess() const override {}
    void connectToDevice() override {}
    uint32_t readLastDevErr() override { return 0; }
    std::string getDevErrMsg(uint32_t) override { return std::string(); }
    Vxl::IObjectDictionaryInterface* getObjectDictionaryInterface() override { return nullptr; }
    std::string m_Origin;
};

class CRealFactory : public Vxl::CDeviceFactory {
public:
    std::string getTypeName() const override { return "Test::CRealAxis"; }
    Vxl::IDeviceInterface* createObjectImpl(const ptree& Properties) override
    {
        return new CPlainDevice(deviceNameFromProperties(Properties), "real");
    }
    // The registry key createObject looks up when Simulated is set; it matches
    // CSimFactory::getTypeName, so the put() in the tests makes the twin findable.
    const char* simulatedTypeName() const override { return "Vxl::CSimAxis"; }
};

class CSimFactory : public Vxl::IDeviceFactory {
public:
    std::string getTypeName() const override { return "Vxl::CSimAxis"; }
    Vxl::IDeviceInterface* createObjectImpl(const ptree& Properties) override
    {
        // Stores the tree so a test can compare it with what the real factory was given.
        m_Received = Properties;
        return new CPlainDevice(deviceNameFromProperties(Properties), "sim");
    }
    ptree m_Received;
};

class DeviceFactoryTest : public ::testing::Test {
protected:
    // Runs after every test so the shared registry starts empty in the next one; the last test
    // depends on that.
    void TearDown() override { Vxl::CEnvironment::getInstance()->getDeviceFactoryRegistry().clear(); }

    // Builds one device element named Axis1 on bus CAN0; a null Simulated leaves the key out
    // entirely.
    ptree element(const char* Simulated)
    {
        ptree Tree;
        Tree.put("<xmlattr>.Name", "Axis1");
        Tree.put("Type", "Test::CRealAxis");
        Tree.put("Bus", "CAN0");
        Tree.put("Speed", "12");
        if (Simulated) {
            Tree.put("Simulated", Simulated);
        }
        return Tree;
    }
};

std::string originOf(Vxl::IDeviceInterface* Device)
{
    // Takes ownership so the device is deleted after its origin is read.
    std::unique_ptr<Vxl::IDeviceInterface> Owned(Device);
    // The cast holds because both factories here build only CPlainDevice.
    return static_cast<CPlainDevice*>(Device)->m_Origin;
}

} // namespace

TEST_F(DeviceFactoryTest, BuildsTheRealDeviceUnlessSimulatedIsSet)
{
    auto Sim = std::make_shared<CSimFactory>();
    Vxl::CEnvironment::getInstance()->getDeviceFactoryRegistry().put(Sim);
    CRealFactory Factory;
    // "yes" and "TRUE" still give the real device: only the exact spellings in the next loop
    // switch to the twin.
    for (const char* Value : {static_cast<const char*>(nullptr), "false", "0", "yes", "TRUE"}) {
        EXPECT_EQ("real", originOf(Factory.createObject(element(Value)))) << (Value ? Value : "(absent)");
    }
    for (const char* Value : {"true", "1"}) {
        EXPECT_EQ("sim", originOf(Factory.createObject(element(Value)))) << Value;
    }
}

TEST_F(DeviceFactoryTest, SimulatedTwinGetsACopyOnTheSimulatedBus)
{
    auto Sim = std::make_shared<CSimFactory>();
    Vxl::CEnvironment::getInstance()->getDeviceFactoryRegistry().put(Sim);
    CRealFactory Factory;
    const ptree Original = element("true");
    ptree Expected = Original;
    // The twin should see the same tree with only Bus replaced.
    Expected.put("Bus", "SimulatedBus");

    std::unique_ptr<Vxl::IDeviceInterface> Device(Factory.createObject(Original));
    EXPECT_EQ("Axis1", Device->getName());
    EXPECT_EQ(Expected, Sim->m_Received);
    // The caller's tree still has CAN0, so the factory rewrote a copy rather than the original.
    EXPECT_EQ("CAN0", Original.get<std::string>("Bus"));
}

TEST_F(DeviceFactoryTest, SimulatedWithoutRegisteredTwinFactoryFails)
{
    CRealFactory Factory;
    try {
        // No twin factory is registered here, so createObject throws a CConfigurationException
        // naming the missing type.
        Factory.createObject(element("true"));
        FAIL() << "no exception";
    } catch (const Vxl::CConfigurationException& e) {
        EXPECT_EQ(std::string("Factory Vxl::CSimAxis does not exist in factory registry"), e.what());
    }
}
