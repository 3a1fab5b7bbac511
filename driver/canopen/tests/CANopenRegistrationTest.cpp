// The CANopen driver library's factories in the environment's registries:
// the complete table in its order, the keys it leaves out, simulated
// devices and a second connection of the registration.
#include "CiA401TestSupport.h"

#include <driver/canopen/Pump/DS434SyringePump.h>
#include <driver/sim/Axis/SimAxis.h>

#include <core/Environment.h>
#include <device/RegisterDeviceFactories.h>
#include <device/axis/IAxisInterface.h>
#include <device/pump/IPumpInterface.h>
#include <device/pump/SyringePumpWithDrive.h>

#include <testsupport/LogCapture.h>

#include <string>
#include <utility>
#include <vector>

using namespace VxlTest;

namespace {

// The log line that opens each run of this library's registration. runs() splits the log at this
// line.
const char REGISTERING[] = "Registering CANopen plugin factories";

// Picks which of the environment's four factory registries a key belongs to.
enum eRegistry { BUS, DEVICE, CHANNEL, CONTROLLER };

// The registration table in its order.
const std::vector<std::pair<eRegistry, std::string>>& registrationTable()
{
    // 33 rows, in the order in which the library's log lists them.
    static const std::vector<std::pair<eRegistry, std::string>> Table{
        {BUS, "Vxl::COpalioCANopenBus"},
        {DEVICE, "Vxl::CDigitalInCANopenDS401"},
        {DEVICE, "Vxl::CDigitalOutCANopenDS401"},
        {DEVICE, "Vxl::CAnalogInCANopenDS401"},
        {DEVICE, "Vxl::CAnalogInCANopenDS404"},
        {DEVICE, "Vxl::CAnalogOutCANopenDS401"},
        {DEVICE, "Vxl::CAnalogOutCANopenDS404"},
        {DEVICE, "Vxl::CMultiIoCANopenDS401"},
        {DEVICE, "Vxl::CMultiIoCANopenDS404"},
        {DEVICE, "Vxl::CControllerKsVario"},
        {DEVICE, "Vxl::CAxisCANopenDS402"},
        {DEVICE, "Vxl::CEposAxis"},
        {DEVICE, "Vxl::CEpos4Axis"},
        {DEVICE, "Vxl::CTmcmAxis"},
        {DEVICE, "Vxl::CTurnix"},
        {DEVICE, "Vxl::CTurnix360"},
        {DEVICE, "Vxl::CMultiAxisSystem"},
        {DEVICE, "Dosira::CDosiraAxis"},
        {DEVICE, "Vxl::CDosira4Axis"},
        {DEVICE, "Vxl::CDosira4SimAxis"},
        {DEVICE, "Dosira::CDosiraSimAxis"},
        {DEVICE, "Vxl::CDosiraMx7Axis"},
        {DEVICE, "Vxl::CDosiraMx7SimAxis"},
        {DEVICE, "Vxl::CSmcAxis"},
        {DEVICE, "Vxl::CSmcPeristalticPump"},
        {DEVICE, "Vxl::CElmoAxis"},
        {DEVICE, "Vxl::CSyringePump"},
        {DEVICE, "Vxl::CDS434SyringePump"},
        {DEVICE, "Vxl::CDosiraEposSyringePump"},
        {DEVICE, "Vxl::CDS434Valve"},
        {DEVICE, "Vxl::CDS434SyringePumpV0"},
        {CHANNEL, "Vxl::CBeckhoffAnalogInChannel"},
        {CONTROLLER, "Kelvo::CSocketCanController"},
    };
    return Table;
}

// Looks the key up in the registry of the given kind.
bool registered(eRegistry Registry, const std::string& Key)
{
    Vxl::CEnvironment* Env = env();
    switch (Registry) {
    case BUS: return Env->getBusFactoryRegistry().exists(Key);
    case DEVICE: return Env->getDeviceFactoryRegistry().exists(Key);
    case CHANNEL: return Env->getIoChannellFactoryRegistry().exists(Key);
    case CONTROLLER: return Env->getCANControllerFactoryRegistry().exists(Key);
    }
    // Reached only for a value outside the four enumerators.
    return false;
}

class CANopenRegistrationTest : public CiA401Fixture {
protected:
    void SetUp() override
    {
        // Registration order: the device model, then the simulation, then this library, then the
        // test factories.
        env()->shutdown();
        Vxl::registerDevicePlugin();
        Vxl::registerSimPlugin();
        Vxl::registerCANopenPlugin();
        env()->registerFactories().connect(&registerCANopenTestFactories);
    }
    // The keys of the "registered" lines of each CANopen registration run.
    static std::vector<std::vector<std::string>> runs(const VxlTest::LogCapture& Log)
    {
        // Each REGISTERING line opens a run, and any other line starting with Registering closes
        // it. Inside a run, each "Factory <key> registered in registry" line adds its key, so
        // "Factory Vxl::CTurnix registered in registry ..." gives Vxl::CTurnix.
        std::vector<std::vector<std::string>> Runs;
        bool InRun = false;
        for (const std::string& Text : Log.texts("EnvLogger")) {
            if (Text == REGISTERING) {
                Runs.emplace_back();
                InRun = true;
            } else if (Text.compare(0, 11, "Registering") == 0) {
                InRun = false;
            } else if (InRun && Text.compare(0, 8, "Factory ") == 0) {
                // The test's own factories follow the library's.
                const size_t End = Text.find(" registered in registry");
                // Keys starting with Test:: belong to the test factories and are left out.
                if (End != std::string::npos && Text.compare(8, 6, "Test::") != 0)
                    Runs.back().push_back(Text.substr(8, End - 8));
            }
        }
        return Runs;
    }
};

TEST_F(CANopenRegistrationTest, EveryKeyOfTheTableIsRegisteredOnceInItsOrder)
{
    // Log capture starts before configure, so the registration lines produced during it are
    // collected.
    VxlTest::LogCapture Log({"EnvLogger"});
    configure("");
    std::vector<std::string> Expected;
    for (const auto& Row : registrationTable()) {
        EXPECT_TRUE(registered(Row.first, Row.second)) << Row.second;
        Expected.push_back(Row.second);
    }
    // The table must hold all 33 keys.
    EXPECT_EQ(33u, Expected.size());
    const auto Runs = runs(Log);
    ASSERT_EQ(1u, Runs.size());
    // The single run must list the table's keys in the same order.
    EXPECT_EQ(Expected, Runs.front()) << "one line per row, the syringe pump's included";
}

TEST_F(CANopenRegistrationTest, TheSyringePumpFactoryPutFirstStays)
{
    // The device model's registration runs before this library's and puts
    // the key first; a slot between the two remembers its factory.
    env()->shutdown();
    Vxl::registerDevicePlugin();
    std::shared_ptr<Vxl::IDeviceFactory> First;
    // This slot runs after the device model's registration and before this library's, so it
    // captures the factory that the device model put under the key.
    env()->registerFactories().connect(
        [&First] { First = env()->getDeviceFactoryRegistry().get("Vxl::CSyringePump"); });
    Vxl::registerSimPlugin();
    Vxl::registerCANopenPlugin();
    env()->registerFactories().connect(&registerCANopenTestFactories);
    configure("");
    ASSERT_NE(nullptr, First);
    // The same pointer after configure shows that this library's row left the earlier factory in
    // place.
    EXPECT_EQ(First, env()->getDeviceFactoryRegistry().get("Vxl::CSyringePump"));

    // Without the device model, this library's row puts the key.
    env()->shutdown();
    Vxl::registerSimPlugin();
    Vxl::registerCANopenPlugin();
    env()->registerFactories().connect(&registerCANopenTestFactories);
    configure("");
    // Without the device model, the factory under the key is this library's syringe pump with
    // drive.
    EXPECT_NE(nullptr, dynamic_cast<Vxl::CSyringePumpWithDriveFactory*>(
                           env()->getDeviceFactoryRegistry().get("Vxl::CSyringePump").get()));
}

TEST_F(CANopenRegistrationTest, TheCiA404ControllerIsNotRegistered)
{
    configure("");
    try {
        // get throws CConfigurationException for an unknown key, so reaching the next line means
        // the key was registered.
        env()->getDeviceFactoryRegistry().get("Vxl::CControllerCANopenDS404");
        ADD_FAILURE() << "registered";
    } catch (const Vxl::CConfigurationException& E) {
        EXPECT_STREQ("Factory Vxl::CControllerCANopenDS404 does not exist in factory registry", E.what());
    }
    // SetUp shuts the environment down and connects the registrations again, so the next configure
    // starts fresh.
    SetUp();
    // A device of that type cannot be configured.
    EXPECT_THROW(configure(ds401Device("C1", "Vxl::CControllerCANopenDS404", 10)), std::exception);
}

TEST_F(CANopenRegistrationTest, SimulatedDevices)
{
    configure("<Device Name=\"E\"><Type>Vxl::CEposAxis</Type><CANopenDevice NodeId=\"5\">Kelvo::Epos::CEposDrive"
              "</CANopenDevice><Bus>can_test</Bus><Simulated>true</Simulated></Device>"
              "<Device Name=\"P1\"><Type>Vxl::CDS434SyringePump</Type><CANopenDevice NodeId=\"10\">"
              "Kelvo::DS434Pump::CSyringePumpDevice</CANopenDevice><Bus>can_test</Bus>"
              "<Simulated>true</Simulated></Device>");
    auto* Axis = dynamic_cast<Vxl::CSimAxis*>(Vxl::IAxisInterface::NameServer.getObject("E"));
    ASSERT_NE(nullptr, Axis);
    // The simulated axis sits on the simulation's bus, and node 5 is not taken on can_test.
    EXPECT_EQ("SimulatedBus", Axis->getBus()->getName());
    EXPECT_FALSE(bus()->isNodeIdRegistered(5));
    // The CiA 434 pump has no simulation: the driver itself is made.
    EXPECT_NE(nullptr, dynamic_cast<Vxl::CDS434SyringePump*>(Vxl::IPumpInterface::NameServer.getObject("P1")));
    // The pump driver is built for real even though it is marked simulated, so node 10 is taken on
    // can_test.
    EXPECT_TRUE(bus()->isNodeIdRegistered(10));
}

TEST_F(CANopenRegistrationTest, ASecondConnectionOnlyLogs)
{
    // Connects the CANopen registration a second time, in addition to SetUp's.
    Vxl::registerCANopenPlugin();
    VxlTest::LogCapture Log({"EnvLogger"});
    configure("");
    const auto Runs = runs(Log);
    // Both connections run, giving two runs with the same keys, and each key is found in one of
    // the four registries.
    ASSERT_EQ(2u, Runs.size());
    EXPECT_EQ(Runs[0], Runs[1]);
    EXPECT_FALSE(Runs[0].empty());
    for (const std::string& Key : Runs[0])
        EXPECT_TRUE(registered(DEVICE, Key) || registered(BUS, Key) || registered(CHANNEL, Key) ||
                    registered(CONTROLLER, Key))
            << Key;
}

} // namespace
