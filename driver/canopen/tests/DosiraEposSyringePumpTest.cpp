// The Dosira syringe pump on an EPOS drive axis: its factory, the drive's
// I/O as the pump's, and the product type taken over at connect.
#include "EposAxisFixture.h"
#include "SystemTestAxis.h"

#include <driver/canopen/Axis/EposAxis.h>
#include <driver/canopen/Pump/DosiraAxis.h>
#include <driver/canopen/Pump/DosiraEposSyringePump.h>
#include <driver/canopen/Pump/DosiraSimAxis.h>
#include <driver/canopen/RegisterCANopenFactories.h>
#include <driver/sim/RegisterSimFactories.h>

#include <common/Exceptions.h>
#include <core/Environment.h>
#include <core/IDeviceIoInterface.h>
#include <device/io/DigitalInInterface.h>
#include <device/pump/Syringe.h>

#include <opalio/driver/ds402/EposDrive.h>
#include <opalio/driver/ds402/EposHomingMode.h>

#include <testsupport/LogCapture.h>
#include <testsupport/TempDir.h>

#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// An axis without an I/O accessor that records the motion profiles it is
// given, with the pump's product type at that moment.
class ProfileAxis : public AxisSystemTest::SystemTestAxis {
public:
    // Records each motion profile it is given, along with the pump's product type at the moment of
    // the call. The test uses this to tell whether the product type was set before or after the
    // ramps.
    ProfileAxis(const std::string& Name, AxisSystemTest::CommandLog& Log) : SystemTestAxis(Name, Log) {}

    void setMotionProfile(double Acceleration, double Deceleration) override
    {
        // Lets a test make the pump's connect fail at the profile step.
        if (RefuseProfile)
            throw Vxl::CDeviceAccessException(std::string("profile refused"));
        // Pump may be null between pumps, in which case 0 is recorded.
        Profiles.push_back({Acceleration, Deceleration, Pump ? Pump->productType() : uint8_t(0)});
    }
    // A connect is expected to use this value for both ramps.
    double maxAcceleration() override { return 250.0; }

    struct Profile {
        double Acceleration;
        double Deceleration;
        uint8_t PumpProductType;
    };
    std::vector<Profile> Profiles;
    // Not owned: set by pump() and cleared by the tests before the pump it points to is destroyed.
    Vxl::IDeviceInterface* Pump = nullptr;
    bool RefuseProfile = false;
};

boost::property_tree::ptree pumpConfig(const std::string& Extra)
{
    return AxisTest::config("<DeviceName>P1</DeviceName><DriveDevice>Ax</DriveDevice>" + Extra);
}

class DosiraEposSyringePumpTest : public ::testing::Test {
protected:
    std::unique_ptr<Vxl::CDosiraEposSyringePump> pump(const std::string& Extra = "")
    {
        // The pump is built on the test's axis, configured, and given a syringe with values 0.5
        // and 60.0. The axis is then pointed at it so recorded profiles carry its product type.
        std::unique_ptr<Vxl::CDosiraEposSyringePump> P(new Vxl::CDosiraEposSyringePump(&Axis, "P1"));
        P->setProperties(pumpConfig(Extra));
        P->setSyringe(Vxl::CSyringe(0.5, 60.0));
        Axis.Pump = P.get();
        return P;
    }

    AxisSystemTest::CommandLog Log;
    ProfileAxis Axis{"Ax", Log};
};

} // namespace

TEST_F(DosiraEposSyringePumpTest, TheDrivesProductTypeIsTakenOverOnlyWhenThePumpHasNone)
{
    struct Case {
        const char* Configured; // nullptr: no ProductType key
        uint8_t Drive;
        uint8_t Expected;
    };
    // 0xFF is the product type of a pump that has none. The drive's product type is taken over
    // only then, so a configured 3 wins over both 5 and 0xFF.
    for (const Case& C : {Case{"3", 5, 3}, Case{nullptr, 0xFF, 0xFF}, Case{nullptr, 5, 5}, Case{"3", 0xFF, 3}}) {
        Axis.setProductType(C.Drive);
        auto P = pump(C.Configured ? std::string("<ProductType>") + C.Configured + "</ProductType>" : std::string());
        P->connectToDevice();
        EXPECT_EQ(C.Expected, P->productType()) << (C.Configured ? C.Configured : "none") << " " << int(C.Drive);
        // Taking over the product type does not change the axis's own product type.
        EXPECT_EQ(C.Drive, Axis.productType());
        // Cleared so the axis holds no pointer to the pump destroyed at the end of this iteration.
        Axis.Pump = nullptr;
    }
}

TEST_F(DosiraEposSyringePumpTest, TheConnectSetsBothRampsFirst)
{
    Axis.setProductType(5);
    auto P = pump();
    P->connectToDevice();
    // The connect sets both ramps in one call to the axis's maximum acceleration of 250.
    ASSERT_EQ(1u, Axis.Profiles.size());
    EXPECT_NEAR(250.0, Axis.Profiles[0].Acceleration, 1e-9);
    EXPECT_NEAR(250.0, Axis.Profiles[0].Deceleration, 1e-9);
    // The product type recorded during that call is still 0xFF, so the product type is taken over
    // only after the ramps.
    EXPECT_EQ(0xFF, Axis.Profiles[0].PumpProductType) << "the product type follows the ramps";
    EXPECT_EQ(5, P->productType());

    // A failing syringe-pump connect leaves before the product type.
    auto Q = (P.reset(), pump());
    Axis.RefuseProfile = true;
    EXPECT_THROW(Q->connectToDevice(), Vxl::CDeviceAccessException);
    // The connect throws at the profile step, so the product type is never taken over.
    EXPECT_EQ(0xFF, Q->productType());
}

TEST_F(DosiraEposSyringePumpTest, AnAxisWithoutIoGivesNoIoInterface)
{
    auto P = pump();
    // An axis without an I/O accessor gives the pump no I/O interface, but the pump still reports
    // the axis as its drive.
    EXPECT_EQ(nullptr, P->ioInterface());
    EXPECT_EQ(&Axis, P->drive());
}

TEST_F(DosiraEposSyringePumpTest, TheFactoryBuildsThePumpOnTheNamedAxis)
{
    Vxl::CDosiraEposSyringePumpFactory Factory;
    EXPECT_EQ("Vxl::CDosiraEposSyringePump", Factory.getTypeName());
    // The factory builds the same pump on the named axis whether or not Simulated is set, and
    // neither pump sits on a bus.
    for (const char* Extra : {"", "<Simulated>true</Simulated>"}) {
        std::unique_ptr<Vxl::IDeviceInterface> Device(Factory.createObject(pumpConfig(Extra)));
        auto* P = dynamic_cast<Vxl::CDosiraEposSyringePump*>(Device.get());
        ASSERT_NE(nullptr, P) << Extra;
        EXPECT_EQ("P1", P->getName());
        EXPECT_EQ(&Axis, P->drive()) << Extra;
        EXPECT_EQ(nullptr, P->getBus());
        EXPECT_EQ(P, Vxl::IPumpInterface::NameServer.getObject("P1"));
    }
    // Destroying the pump removes its name from the pump name server.
    EXPECT_EQ(nullptr, Vxl::IPumpInterface::NameServer.getObjectOrDefault("P1", nullptr));
}

TEST_F(DosiraEposSyringePumpTest, TheFactoryNeedsAnAxisConfiguredBefore)
{
    Vxl::CDosiraEposSyringePumpFactory Factory;
    VxlTest::LogCapture Capture({"ExceptionLogger"});
    try {
        delete Factory.createObject(AxisTest::config("<DeviceName>P1</DeviceName><DriveDevice>Later</DriveDevice>"));
        ADD_FAILURE() << "created without its axis";
    } catch (const Vxl::CConfigurationException& e) {
        // The message ends with the name server's address, which varies between runs, so only its
        // prefix is compared.
        EXPECT_EQ(0u, std::string(e.what()).find("Object Later is not registered on this name server 0x")) << e.what();
    }
    // Without a DriveDevice key the property tree lookup itself throws ptree_bad_path.
    EXPECT_THROW(delete Factory.createObject(AxisTest::config("<DeviceName>P1</DeviceName>")),
                 boost::property_tree::ptree_bad_path);
    EXPECT_EQ(nullptr, Vxl::IPumpInterface::NameServer.getObjectOrDefault("P1", nullptr));
}

TEST(DosiraEposSyringePumpRegistration, TheCANopenRegistrationPutsTheFactoriesInTableOrder)
{
    Vxl::CEnvironment::getInstance()->shutdown();
    VxlTest::LogCapture Log({"EnvLogger"});
    Vxl::RegisterCANopenFactories()();
    const std::vector<std::string> Texts = Log.texts("EnvLogger");
    std::vector<long> Positions;
    // Each factory's registration is found by its log line, and the log positions must follow this
    // order.
    for (const char* Type : {"Vxl::CMultiAxisSystem", "Dosira::CDosiraAxis", "Vxl::CDosira4SimAxis",
                             "Vxl::CElmoAxis", "Vxl::CDosiraEposSyringePump", "Vxl::CDS434Valve"}) {
        const auto It = std::find(Texts.begin(), Texts.end(), std::string("Factory ") + Type + " registered in registry");
        ASSERT_NE(Texts.end(), It) << Type;
        Positions.push_back(It - Texts.begin());
    }
    EXPECT_TRUE(std::is_sorted(Positions.begin(), Positions.end()));
    auto Factory = Vxl::CEnvironment::getInstance()->getDeviceFactoryRegistry().getVal("Vxl::CDosiraEposSyringePump");
    EXPECT_NE(nullptr, dynamic_cast<Vxl::CDosiraEposSyringePumpFactory*>(Factory.get()));
    auto Axis = Vxl::CEnvironment::getInstance()->getDeviceFactoryRegistry().getVal("Dosira::CDosiraAxis");
    EXPECT_NE(nullptr, dynamic_cast<Vxl::CDosiraAxisFactory*>(Axis.get()));
    Vxl::CEnvironment::getInstance()->shutdown();
}

// ---------------------------------------------------------------------------
// On the Dosira axis of an EPOS drive

namespace {

class DosiraEposSyringePumpOnDriveTest
    : public AxisTest::EposAxisFixture<Kelvo::Epos::CEposDrive, KelvoTest::ScriptedEposDrive::Epos> {};

} // namespace

TEST_F(DosiraEposSyringePumpOnDriveTest, ThePumpHasTheDrivesIoAndProductType)
{
    // Layout 2: product type 5, valve, gear 1.5.
    Drive.setDosiraMemory(3, 2100000, 0x80001401u, 2);
    Drive.setPulseNumber(512);
    Proxy->homingMode()->setDefaultHomingMethod(18);
    const boost::property_tree::ptree Config = AxisTest::config(
        "<DeviceName>Ax</DeviceName><ReadAxisConfigFromDevice>true</ReadAxisConfigFromDevice>");
    Vxl::CDosiraAxis* pAxis = new Vxl::CDosiraAxis(Proxy.get(), Config);
    Axis.reset(pAxis);
    pAxis->setProperties(Config);

    Vxl::CDosiraEposSyringePump Pump(pAxis, "P1");
    Pump.setProperties(pumpConfig(""));
    // The axis connects before the pump, so the axis already holds product type 5 when the pump
    // takes it over.
    pAxis->connectToDevice();
    EXPECT_EQ(5, pAxis->productType());
    Pump.connectToDevice();
    EXPECT_EQ(5, Pump.productType());

    Vxl::IDeviceIoInterface* Io = Pump.ioInterface();
    // The pump's I/O interface is the axis itself, and its digital input is the one registered
    // under the axis name followed by "DigitalIn".
    EXPECT_EQ(static_cast<Vxl::IDeviceIoInterface*>(pAxis), Io);
    ASSERT_NE(nullptr, Io);
    EXPECT_EQ(pAxis->digitalIn(), Io->digitalIn());
    EXPECT_EQ(Vxl::IDigitalInInterface::NameServer.getObject("AxDigitalIn"), Io->digitalIn());
    EXPECT_NE(nullptr, Io->digitalOut());
    EXPECT_NE(nullptr, Io->analogIn());
}

// ---------------------------------------------------------------------------
// In a configuration

namespace {

class DosiraEposSyringePumpConfiguration : public ::testing::Test {
protected:
    // Both sides shut down the singleton environment, so each test starts and ends empty.
    void SetUp() override { Vxl::CEnvironment::getInstance()->shutdown(); }
    void TearDown() override { Vxl::CEnvironment::getInstance()->shutdown(); }
    void read(const std::string& Devices)
    {
        Vxl::registerSimPlugin();
        Vxl::registerCANopenPlugin();
        // The device list is read in the given order, with no buses configured.
        Vxl::CEnvironment::getInstance()->initializeFromFile(
            Dir.write("cfg.xml", "<Properties><vorlixCAN><Environment/><BusList/><DeviceList>" + Devices +
                                     "</DeviceList></vorlixCAN></Properties>"),
            "Properties.vorlixCAN");
    }

    VxlTest::TempDir Dir;
};

// A simulated Dosira axis with configured product type 5 and a device read, which applies the
// fixed drive configuration.
const std::string SimulatedDosiraAxis = "<Device Name=\"Ax\"><Type>Dosira::CDosiraAxis</Type><Simulated>true</Simulated>"
                                        "<ReadAxisConfigFromDevice>true</ReadAxisConfigFromDevice>"
                                        "<ProductType>5</ProductType></Device>";
const std::string DosiraPump = "<Device Name=\"P1\"><Type>Vxl::CDosiraEposSyringePump</Type>"
                               "<DriveDevice>Ax</DriveDevice><Simulated>true</Simulated>"
                               "<Syringe InnerDiameter_mm=\"10\" PistonStroke_mm=\"60\"/></Device>";

} // namespace

TEST_F(DosiraEposSyringePumpConfiguration, ThePumpRunsOnASimulatedDosiraAxis)
{
    read(SimulatedDosiraAxis + DosiraPump);
    auto* Pump = dynamic_cast<Vxl::CDosiraEposSyringePump*>(Vxl::IPumpInterface::NameServer.getObject("P1"));
    ASSERT_NE(nullptr, Pump);
    auto* Axis = dynamic_cast<Vxl::CDosiraSimAxis*>(Pump->drive());
    ASSERT_NE(nullptr, Axis);
    // Before the environment connects, the pump has no product type; connect takes over the axis's
    // 5.
    EXPECT_EQ(0xFF, Pump->productType());
    Vxl::CEnvironment::getInstance()->connect();
    EXPECT_EQ(5, Pump->productType());
    EXPECT_EQ(static_cast<Vxl::IDeviceIoInterface*>(Axis), Pump->ioInterface());
    // The simulated axis yields the same lower bound as the real example drive.
    EXPECT_NEAR(-69.904, Axis->minPosition(), 1e-3);
}

TEST_F(DosiraEposSyringePumpConfiguration, ASyringeWithUnusableGeometryIsAConfigurationError)
{
    std::string Pump = DosiraPump;
    const std::string Good = "InnerDiameter_mm=\"10\"";
    // An inner diameter of 0 makes the syringe unusable, which must be reported as a configuration
    // error naming the pump.
    Pump.replace(Pump.find(Good), Good.size(), "InnerDiameter_mm=\"0\"");
    try {
        read(SimulatedDosiraAxis + Pump);
        ADD_FAILURE() << "configured";
    } catch (const Vxl::CConfigurationException& e) {
        EXPECT_EQ(0u, std::string(e.what()).find("Syringe of pump P1 is not usable (InnerDiameter_mm 0, "))
            << e.what();
    }
}

TEST_F(DosiraEposSyringePumpConfiguration, ThePumpMustComeAfterItsAxis)
{
    VxlTest::LogCapture Capture({"ExceptionLogger"});
    try {
        // The pump is listed before its axis, so its DriveDevice lookup fails. The failed pump
        // must leave no name behind.
        read(DosiraPump + SimulatedDosiraAxis);
        ADD_FAILURE() << "configured before its axis";
    } catch (const Vxl::CConfigurationException& e) {
        EXPECT_EQ(0u, std::string(e.what()).find("Object Ax is not registered on this name server 0x")) << e.what();
    }
    EXPECT_EQ(nullptr, Vxl::IPumpInterface::NameServer.getObjectOrDefault("P1", nullptr));
}
