/*
 * Checks how the simulated dosing axis turns its property tree into a range, a unit scale and a
 * valve flag, and how its factory builds it. When ReadAxisConfigFromDevice is "true" or "1", a
 * fixed drive configuration overrides the configured range, the scale and the valve key. Otherwise
 * the keys apply as given. An inverted range is refused before any of this happens. The fixture
 * empties the environment and registers and connects a bus named SimulatedBus, which the factory
 * needs.
 */
#include <driver/canopen/Pump/DosiraSimAxis.h>
#include <driver/canopen/Pump/DosiraSimAxisPrivate.h>
#include <driver/canopen/RegisterCANopenFactories.h>

#include <driver/sim/Bus/SimBus.h>

#include <common/Exceptions.h>
#include <core/Environment.h>
#include <device/axis/AxisSiUnits.h>

#include <kelvo/AlarmTimer.h>

#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Reads the stored valve flag.
class ProbedDosiraSimAxis : public Vxl::CDosiraSimAxis {
public:
    using Vxl::CDosiraSimAxis::CDosiraSimAxis;
    bool valveInstalled() const { return dosiraData()->ValveInstalled; }
};

// Builds the smallest tree the axis accepts, with the name DosAx and both limits given as strings;
// each test then adds its own keys.
boost::property_tree::ptree config(const std::string& Min, const std::string& Max)
{
    boost::property_tree::ptree tree;
    tree.put("<xmlattr>.Name", "DosAx");
    tree.put("MinPosition", Min);
    tree.put("MaxPosition", Max);
    return tree;
}

class DosiraSimAxis : public ::testing::Test {
protected:
    DosiraSimAxis()
    {
        // Clears whatever an earlier test left in the environment's registries, so the bus put
        // below is the only one named SimulatedBus.
        Vxl::CEnvironment::getInstance()->shutdown();
        // A manual timer manager becomes the default, so no alarm timer fires unless a test drives
        // it; the destructor removes it again because the member dies with the fixture.
        Kelvo::CAlarmTimerManager::setDefaultManager(&timers);
        Vxl::CSimBusFactory busFactory;
        boost::property_tree::ptree busProperties;
        busProperties.put("BusName", "SimulatedBus");
        // SimulatedBus is the name the factory looks up in the bus registry.
        bus = std::shared_ptr<Vxl::IBus>(busFactory.createObject(busProperties));
        Vxl::CEnvironment::getInstance()->busRegistry().put(bus);
        bus->connect();
    }
    ~DosiraSimAxis() override
    {
        // The shutdown runs while timers is still the default manager.
        Vxl::CEnvironment::getInstance()->shutdown();
        Kelvo::CAlarmTimerManager::setDefaultManager(nullptr);
    }

    Kelvo::CManualAlarmTimerManager timers;
    std::shared_ptr<Vxl::IBus> bus;
};

} // namespace

TEST_F(DosiraSimAxis, FixedDriveConfigurationReplacesTheConfiguredRange)
{
    // Both spellings count as true.
    for (const char* flag : {"true", "1"}) {
        ProbedDosiraSimAxis axis("DosAx");
        boost::property_tree::ptree tree = config("-100", "100");
        tree.put("ReadAxisConfigFromDevice", flag);
        tree.put("ValveInstalled", "false");
        axis.setProperties(tree);
        // These are the fixed scale values, whatever range is configured.
        EXPECT_DOUBLE_EQ(axis.siUnits()->devPosUnitsPerRevolution(), 28800.0);
        EXPECT_DOUBLE_EQ(axis.siUnits()->devVelocityUnitsPerRPM(), 14062.5);
        EXPECT_DOUBLE_EQ(axis.siUnits()->devAccelUnitsPerRevPerSquareSecond(), 843.75);
        // -2013234 increments at 28800 per revolution and 1000 revolutions
        // per metre: about 69.904 mm below zero (millimetres by default).
        EXPECT_NEAR(axis.minPosition(), -69.904, 1e-3);
        // The configured maximum of 100 is replaced by 0.
        EXPECT_DOUBLE_EQ(axis.maxPosition(), 0.0);
        // The flag is forced true even though the key says "false".
        EXPECT_TRUE(axis.valveInstalled());
    }
}

TEST_F(DosiraSimAxis, WithoutTheFixedConfigurationTheKeysApply)
{
    struct Case {
        const char* readFromDevice;  // nullptr: absent
        const char* valve;           // nullptr: absent
        bool expectedValve;
    };
    // The cases show that an absent read flag acts as "false", that "1" counts as a true valve
    // flag, and that both an absent flag and the unparsable "abc" give false without throwing.
    for (const Case& c : {Case{nullptr, "true", true}, Case{"false", "1", true}, Case{nullptr, nullptr, false},
                          Case{"false", "abc", false}}) {
        ProbedDosiraSimAxis axis("DosAx");
        // Without the fixed configuration the minimum stays 0 and the maximum stays positive.
        boost::property_tree::ptree tree = config("0", "28800000");
        if (c.readFromDevice != nullptr) {
            tree.put("ReadAxisConfigFromDevice", c.readFromDevice);
        }
        if (c.valve != nullptr) {
            tree.put("ValveInstalled", c.valve);
        }
        axis.setProperties(tree);
        EXPECT_EQ(axis.valveInstalled(), c.expectedValve) << (c.valve ? c.valve : "absent");
        EXPECT_DOUBLE_EQ(axis.minPosition(), 0.0);
        EXPECT_GT(axis.maxPosition(), 0.0);
    }
}

TEST_F(DosiraSimAxis, InvertedRangeIsRefusedBeforeTheFixedConfiguration)
{
    ProbedDosiraSimAxis axis("DosAx");
    boost::property_tree::ptree tree = config("100", "-100");
    tree.put("ReadAxisConfigFromDevice", "true");
    // A minimum above the maximum throws CConfigurationException even though the fixed
    // configuration was requested.
    EXPECT_THROW(axis.setProperties(tree), Vxl::CConfigurationException);
    // Because the throw comes first, the valve flag is not forced and the scale is not 28800 per
    // revolution.
    EXPECT_FALSE(axis.valveInstalled());
    EXPECT_NE(axis.siUnits()->devPosUnitsPerRevolution(), 28800.0);
}

TEST_F(DosiraSimAxis, FactoryPutsTheAxisOnTheSimulatedBus)
{
    Vxl::CDosiraSimAxisFactory factory;
    // The factory registry finds the factory under this type name.
    EXPECT_EQ(factory.getTypeName(), "Dosira::CDosiraSimAxis");
    std::unique_ptr<Vxl::IDeviceInterface> device(factory.createObject(config("0", "1")));
    ASSERT_NE(dynamic_cast<Vxl::CDosiraSimAxis*>(device.get()), nullptr);
    // The device is attached to the same bus object that the fixture registered.
    EXPECT_EQ(device->getBus(), bus);
    device.reset();

    // Shutdown empties the bus registry, so a second creation has no SimulatedBus to find.
    Vxl::CEnvironment::getInstance()->shutdown();
    try {
        // The delete only matters if creation unexpectedly succeeds.
        delete factory.createObject(config("0", "1"));
        ADD_FAILURE() << "created without a simulated bus";
    } catch (const Vxl::CConfigurationException& e) {
        EXPECT_STREQ(e.what(), "Bus SimulatedBus does not exist in bus registry");
    }
    // The failed creation leaves no axis registered under DosAx.
    EXPECT_EQ(Vxl::IAxisInterface::NameServer.getObjectOrDefault("DosAx", nullptr), nullptr);
}

TEST_F(DosiraSimAxis, FactoryIsRegistered)
{
    Vxl::CDosiraSimAxisFactory::registerDeviceFactory();
    auto registered = [] {
        auto factory = Vxl::CEnvironment::getInstance()->getDeviceFactoryRegistry().get("Dosira::CDosiraSimAxis");
        return dynamic_cast<Vxl::CDosiraSimAxisFactory*>(factory.get()) != nullptr;
    };
    EXPECT_TRUE(registered());
    // After shutdown, the CANopen registration functor has to put the factory back into the
    // emptied registry.
    Vxl::CEnvironment::getInstance()->shutdown();
    Vxl::RegisterCANopenFactories()();
    EXPECT_TRUE(registered());
}
