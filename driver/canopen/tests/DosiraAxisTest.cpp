// The Dosira pump axis over the EPOS double: the pump's configuration read
// from the customer memory in both layouts, its defaults, its refusal of
// drive contents that describe no gear, and its factory.
#include "EposAxisFixture.h"

#include <CANopenTestPlugin.h>

#include <driver/canopen/Bus/OpalioCANopenBus.h>
#include <driver/canopen/Pump/DosiraAxis.h>
#include <driver/canopen/Pump/DosiraAxisPrivate.h>
#include <driver/canopen/Pump/DosiraSimAxis.h>
#include <driver/canopen/RegisterCANopenFactories.h>
#include <driver/sim/RegisterSimFactories.h>

#include <common/Exceptions.h>
#include <core/Environment.h>
#include <device/axis/AxisSiUnits.h>
#include <device/axis/IHomingInterface.h>

#include <opalio/driver/ds402/EposDrive.h>
#include <opalio/driver/ds402/EposHomingMode.h>

#include <testsupport/LogCapture.h>
#include <testsupport/TempDir.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using KelvoTest::SdoAccess;

namespace {

// One drive unit per millimetre and per millimetre per second.
const std::string Units = AxisTest::unitKeys();

// Layout-1 words: gear type index in bits 3 to 5, spindle type index in
// bits 6 to 8.
uint32_t layout1(unsigned GearIndex, unsigned SpindleIndex)
{
    // Packs a layout-1 configuration word with bit 31 left clear, the bit that selects layout 2 in
    // the tests below; for example, layout1(1, 1) is (1 << 3) | (1 << 6) = 8 + 64 = 72.
    return (GearIndex << 3) | (SpindleIndex << 6);
}

// Makes the inherited constructors and d_func public so that the tests can read the private
// configuration fields after connectToDevice.
class TestDosiraAxis : public Vxl::CDosiraAxis {
public:
    using CDosiraAxis::CDosiraAxis;
    using CDosiraAxis::d_func;
};

class DosiraAxisTest : public AxisTest::EposAxisFixture<Kelvo::Epos::CEposDrive, KelvoTest::ScriptedEposDrive::Epos> {
protected:
    // The axis "Dos1" built from the subtree and configured with it.
    TestDosiraAxis& axis(const std::string& Extra = "")
    {
        // The previous axis is destroyed before the new one is built, so only one axis built by
        // this fixture is alive on the proxy at a time.
        Axis.reset();
        const boost::property_tree::ptree Config = AxisTest::config("<DeviceName>Dos1</DeviceName>" + Units + Extra);
        // The raw pointer is kept so that a reference can be returned after ownership moves into
        // Axis; the same tree is passed to both the constructor and setProperties.
        TestDosiraAxis* pAxis = new TestDosiraAxis(Proxy.get(), Config);
        Axis.reset(pAxis);
        pAxis->setProperties(Config);
        // Writes made while the axis is built and configured are dropped, so a test sees only the
        // drive writes that come after this point, such as those made by connectToDevice.
        Drive.clearWrites();
        return *pAxis;
    }
    TestDosiraAxis& readingAxis(const std::string& Extra = "")
    {
        // Only with this key does connectToDevice read the customer memory and pulse number;
        // WithoutTheKeyTheCustomerMemoryIsNotRead checks the opposite case.
        return axis("<ReadAxisConfigFromDevice>true</ReadAxisConfigFromDevice>" + Extra);
    }
    // The pump drive of the examples: gear 14.0625, 1 mm spindle slope,
    // 512 encoder pulses, 2.1 m of travel with a home offset of 43383.
    void configureDrive(uint32_t Word = layout1(1, 1), uint32_t Numerator = 0, uint32_t Denominator = 0)
    {
        Drive.setHomeOffset(43383);
        Drive.setMaxProfileVelocity(5340000);
        // The arguments are numerator, axis length, configuration word and denominator; numerator
        // and denominator stay 0 unless a layout-2 word needs them.
        Drive.setDosiraMemory(Numerator, 2100000, Word, Denominator);
        Drive.setPulseNumber(512);
        Drive.setNotationIndices(-3, 0);
        Drive.setEposInputMask(16);
        // This sets both the scripted drive's homing method and the proxy's default homing method,
        // so the two agree.
        homingMethod(18);
    }
    void homingMethod(int8_t Method)
    {
        Drive.setHomingMethod(Method);
        Proxy->homingMode()->setDefaultHomingMethod(Method);
    }
};

} // namespace

TEST_F(DosiraAxisTest, Layout1GearAndSpindleGiveTheUnitsOfOneMillimetrePerRevolution)
{
    VxlTest::LogCapture Capture({"CfgLogger"});
    configureDrive();
    TestDosiraAxis& A = readingAxis();
    A.connectToDevice();
    const Vxl::CDosiraAxisPrivate* d = A.d_func();
    EXPECT_DOUBLE_EQ(14.0625, d->Gear);
    // In layout 1 the gear is stored as a fixed-point fraction over 100000: 14.0625 × 100000 =
    // 1406250.
    EXPECT_EQ(1406250u, d->AxisConf.dwGearNumerator);
    EXPECT_EQ(100000u, d->AxisConf.dwGearDenominator);
    // The 512 encoder pulses give four counts each: 4 × 512 = 2048.
    EXPECT_EQ(2048u, A.getEncoderResolution());
    EXPECT_EQ(1000u, d->AxisConf.wRevDivider);
    EXPECT_EQ(2100000u, d->AxisConf.dwAxisLen);
    // With no separate bounds configured, the home offset fills both the minimum and the maximum
    // position offset.
    EXPECT_EQ(43383u, d->AxisConf.dwPosOffsetMin);
    EXPECT_EQ(43383u, d->AxisConf.dwPosOffsetMax);
    // Position units per revolution are the encoder resolution times the gear: 2048 × 14.0625 =
    // 28800.
    EXPECT_DOUBLE_EQ(28800.0, A.siUnits()->devPosUnitsPerRevolution());
    // Velocity units per RPM are the gear times 1000: 14.0625 × 1000 = 14062.5.
    EXPECT_DOUBLE_EQ(14062.5, A.siUnits()->devVelocityUnitsPerRPM());
    // One rev/s² is 60 rpm/s, so the acceleration units are 14062.5 / 1000 × 60 = 843.75.
    EXPECT_DOUBLE_EQ(843.75, A.siUnits()->devAccelUnitsPerRevPerSquareSecond());
    EXPECT_DOUBLE_EQ(1000.0, A.revolutionsPerMeter());
    EXPECT_EQ(5340000u, d->VelMax);
    EXPECT_EQ(16, d->DigitalInputMask);
    EXPECT_EQ(0, A.productType());
    EXPECT_FALSE(d->ValveInstalled);
    // Homing method 18 puts the travel below zero; the EPOS axis's own
    // polarity adjustment does not run.
    EXPECT_EQ(-2013234, d->PosMin);
    EXPECT_EQ(0, d->PosMax);
    EXPECT_EQ(1, d->PosPolarity);
    // The lower bound in revolutions is −2013234 / 28800 ≈ −69.904, which at one revolution per
    // millimetre is the same number in millimetres.
    EXPECT_NEAR(-69.904, A.minPosition(), 1e-3);
    // The digital input mask read from the drive is logged at INFO level by the configuration
    // logger.
    EXPECT_TRUE(Capture.contains("CfgLogger", log4cplus::INFO_LOG_LEVEL, "DigIN func. mask  16"));
}

TEST_F(DosiraAxisTest, TheHomingMethodOfTheDrivePlacesTheTravel)
{
    struct Case {
        int8_t Method;
        int32_t Min;
        int32_t Max;
    };
    // Methods 18 and 2 place the travel below zero, and methods 35 and 17 place it above zero; the
    // span is the same 2013234 in every case.
    for (const Case& C : {Case{18, -2013234, 0}, Case{2, -2013234, 0}, Case{35, 0, 2013234}, Case{17, 0, 2013234}}) {
        configureDrive();
        homingMethod(C.Method);
        TestDosiraAxis& A = readingAxis();
        A.connectToDevice();
        EXPECT_EQ(C.Min, A.d_func()->PosMin) << int(C.Method);
        EXPECT_EQ(C.Max, A.d_func()->PosMax) << int(C.Method);
    }
}

TEST_F(DosiraAxisTest, TheRangeNeitherWrapsNorTakesTheHomeOffsetAsUnsigned)
{
    struct Case {
        int8_t Method;
        uint32_t AxisLength;
        int32_t HomeOffset;
        int32_t Min;
        int32_t Max;
    };
    const int32_t Lowest = std::numeric_limits<int32_t>::min();
    const int32_t Highest = std::numeric_limits<int32_t>::max();
    // The span is computed signed and clamped, never wrapped. 1000 − 2 × (−100) = 1200. 100 − 2 ×
    // 1000 = −1900, which is kept as Max and not swapped. 0xF0000000 does not fit in int32 and
    // becomes the int32 limit on the side chosen by the homing method.
    for (const Case& C : {Case{35, 0xF0000000u, 0, 0, Highest}, Case{18, 0xF0000000u, 0, Lowest, 0},
                          Case{35, 1000, -100, 0, 1200}, Case{18, 1000, -100, -1200, 0},
                          Case{35, 100, 1000, 0, -1900}}) {
        configureDrive();
        // Overrides the memory that configureDrive wrote, with only the axis length changed.
        Drive.setDosiraMemory(0, C.AxisLength, layout1(1, 1), 0);
        Drive.setHomeOffset(C.HomeOffset);
        homingMethod(C.Method);
        TestDosiraAxis& A = readingAxis();
        A.connectToDevice();
        EXPECT_EQ(C.Min, A.d_func()->PosMin) << C.AxisLength << " " << C.HomeOffset;
        EXPECT_EQ(C.Max, A.d_func()->PosMax) << C.AxisLength << " " << C.HomeOffset;
    }
}

TEST_F(DosiraAxisTest, TheConfigurationWordGivesGearProductTypeAndValve)
{
    struct Case {
        uint32_t Word;
        uint32_t Numerator;
        uint32_t Denominator;
        const char* ConfiguredValve;
        double Gear;
        uint8_t ProductType;
        bool Valve;
    };
    // In layout 2, bits 10 to 16 hold the product type (0x1400 is 5 << 10, 0x1FC00 is 0x7F << 10)
    // and bit 0 the valve. The gear is numerator / denominator, so 3 / 2 = 1.5. A valve bit read
    // from the drive overrides the configured ValveInstalled in both directions, in either layout.
    const std::vector<Case> Cases = {
        // Layout 2: product type 5, valve, gear from the customer memory.
        {0x80001401u, 3, 2, "false", 1.5, 5, true},
        {0x80001400u, 3, 2, "true", 1.5, 5, false},
        {0x8001FC00u, 7, 7, nullptr, 1.0, 0x7F, false},
        // Layout 1: product type in bit 23, valve in bit 9; the customer
        // memory's numerator and denominator are not looked at.
        {layout1(1, 1) | 0x00800000u, 0, 0, nullptr, 14.0625, 1, false},
        {layout1(1, 1) | 0x00000200u, 9, 9, "false", 14.0625, 0, true},
        {layout1(1, 1), 0, 0, "true", 14.0625, 0, false},
        {layout1(0, 4), 0, 0, nullptr, 1.0 / 2.5, 0, false},
        {layout1(4, 0), 0, 0, nullptr, 33.0625 / 0.7058835, 0, false},
    };
    for (const Case& C : Cases) {
        configureDrive(C.Word, C.Numerator, C.Denominator);
        TestDosiraAxis& A = readingAxis(C.ConfiguredValve ? std::string("<ValveInstalled>") + C.ConfiguredValve +
                                                                "</ValveInstalled>"
                                                          : std::string());
        A.connectToDevice();
        const Vxl::CDosiraAxisPrivate* d = A.d_func();
        EXPECT_DOUBLE_EQ(C.Gear, d->Gear) << std::hex << C.Word;
        EXPECT_EQ(C.ProductType, A.productType()) << std::hex << C.Word;
        EXPECT_EQ(C.Valve, d->ValveInstalled) << std::hex << C.Word;
        // The raw word is kept exactly as read, whichever layout it uses.
        EXPECT_EQ(C.Word, d->doSIRAAxisConf.word());
        // In both layouts the position units per revolution follow 2048 × gear.
        EXPECT_DOUBLE_EQ(2048.0 * C.Gear, A.siUnits()->devPosUnitsPerRevolution()) << std::hex << C.Word;
        // Bit 31 selects layout 2, where numerator and denominator are copied from the customer
        // memory. Layout 1 stores the truncated gear × 100000 over 100000.
        if (C.Word & 0x80000000u) {
            EXPECT_EQ(C.Numerator, d->AxisConf.dwGearNumerator);
            EXPECT_EQ(C.Denominator, d->AxisConf.dwGearDenominator);
        } else {
            EXPECT_EQ(static_cast<uint32_t>(C.Gear * 100000), d->AxisConf.dwGearNumerator);
            EXPECT_EQ(100000u, d->AxisConf.dwGearDenominator);
        }
    }
}

TEST_F(DosiraAxisTest, ConfigurationKeysAndTheirDefaults)
{
    struct Case {
        const char* Extra;
        bool Valve;
        int HomingMethod;
    };
    // Without a device read the defaults are no valve and homing method 18. "1" counts as true,
    // while "abc" counts as false. A HomingMethod that does not parse or does not fit (abc,
    // 99999999999) falls back to 18, but −2 is accepted.
    const std::vector<Case> Cases = {
        {"", false, 18},
        {"<ValveInstalled>true</ValveInstalled><HomingMethod>35</HomingMethod>", true, 35},
        {"<ValveInstalled>1</ValveInstalled><HomingMethod>abc</HomingMethod>", true, 18},
        {"<ValveInstalled>abc</ValveInstalled><HomingMethod>-2</HomingMethod>", false, -2},
        {"<ValveInstalled>0</ValveInstalled><HomingMethod>99999999999</HomingMethod>", false, 18},
    };
    for (const Case& C : Cases) {
        TestDosiraAxis& A = axis(C.Extra);
        EXPECT_EQ("Dos1", A.getName());
        EXPECT_EQ(C.Valve, A.d_func()->ValveInstalled) << C.Extra;
        EXPECT_EQ(C.HomingMethod, A.homingInterface()->defaultHomingMethod()) << C.Extra;
        // No connect happens here, so the gear keeps its initial value of 1.
        EXPECT_DOUBLE_EQ(1.0, A.d_func()->Gear);
    }
}

TEST_F(DosiraAxisTest, WithoutTheKeyTheCustomerMemoryIsNotRead)
{
    configureDrive();
    for (const char* Extra : {"", "<ReadAxisConfigFromDevice>false</ReadAxisConfigFromDevice>"}) {
        TestDosiraAxis& A = axis(std::string("<ValveInstalled>true</ValveInstalled>") + Extra);
        // Only the SDO accesses made after this mark, that is those made by the connect, are
        // checked.
        const size_t Mark = Wire.mark();
        A.connectToDevice();
        Wire.settled();
        for (const SdoAccess& S : Wire.accessesSince(Mark)) {
            // Index 0x200C holds the customer memory and 0x2210 the encoder pulse number; neither
            // may be touched when reading is off.
            EXPECT_NE(0x200C, S.Index) << Extra;
            EXPECT_NE(0x2210, S.Index) << Extra;
        }
        EXPECT_DOUBLE_EQ(1.0, A.d_func()->Gear);
        // The configured valve stays because no configuration word replaces it.
        EXPECT_TRUE(A.d_func()->ValveInstalled);
        // With no gear or pulse number read, the unit factor stays at 1.
        EXPECT_DOUBLE_EQ(1.0, A.siUnits()->devPosUnitsPerRevolution());
    }
}

TEST_F(DosiraAxisTest, DriveContentsWithoutAGearAreRefusedBeforeAnyUnitFactorChanges)
{
    struct Case {
        uint32_t Word;
        uint32_t Numerator;
        uint32_t Denominator;
        int8_t VelocityNotation;
        const char* Error;
    };
    // Gear indices 5 and 7, spindle index 6, a zero layout-2 numerator or denominator, and
    // velocity notation indices 5 and −128 are each refused with a device access exception naming
    // the value.
    const std::vector<Case> Cases = {
        {layout1(5, 1), 0, 0, -3, "Invalid gear type index 5 read from device"},
        {layout1(7, 1), 0, 0, -3, "Invalid gear type index 7 read from device"},
        {layout1(1, 6), 0, 0, -3, "Invalid spindle type index 6 read from device"},
        {0x80000000u, 0, 2, -3, "Invalid gear numerator of value 0 read from device"},
        {0x80000000u, 3, 0, -3, "Invalid gear denominator of value 0 read from device"},
        {layout1(1, 1), 0, 0, 5, "Invalid notation index 5 read from device"},
        {layout1(1, 1), 0, 0, -128, "Invalid notation index -128 read from device"},
    };
    for (const Case& C : Cases) {
        VxlTest::LogCapture Capture({"ExceptionLogger"});
        configureDrive(C.Word, C.Numerator, C.Denominator);
        Drive.setNotationIndices(C.VelocityNotation, 0);
        // The configured 500 revolutions per metre must survive every refused read, as checked
        // below.
        TestDosiraAxis& A = readingAxis("<RevolutionsPerMeter>500</RevolutionsPerMeter>");
        EXPECT_EQ(C.Error, errorOf<Vxl::CDeviceAccessException>([&] { A.connectToDevice(); }));
        EXPECT_TRUE(Capture.containsFragment("ExceptionLogger",
                                             std::string("Exception Vxl::CDeviceAccessException thrown: ") + C.Error))
            << C.Error;
        // All unit factors keep their unconfigured value of 1, so each check runs before any
        // factor is recomputed.
        EXPECT_DOUBLE_EQ(1.0, A.siUnits()->devPosUnitsPerRevolution()) << C.Error;
        EXPECT_DOUBLE_EQ(1.0, A.siUnits()->devVelocityUnitsPerRPM()) << C.Error;
        EXPECT_DOUBLE_EQ(1.0, A.siUnits()->devAccelUnitsPerRevPerSquareSecond()) << C.Error;
        EXPECT_DOUBLE_EQ(500.0, A.revolutionsPerMeter()) << C.Error;
        // A gear refused is not stored; a valid one read before stays.
        EXPECT_DOUBLE_EQ(C.Word == layout1(1, 1) ? 14.0625 : 1.0, A.d_func()->Gear) << C.Error;
    }
}

TEST_F(DosiraAxisTest, AFailedReadLeavesTheConnect)
{
    {
        configureDrive();
        // Subindex 3 of 0x200C is refused with an SDO abort code, so the SDO transfer exception
        // reaches the caller unchanged.
        Drive.refuseReads(0x200C, 3, 0x06020000);
        TestDosiraAxis& A = readingAxis();
        EXPECT_THROW(A.connectToDevice(), Vxl::CSdoTransferException);
        // What was read before the failure stays.
        EXPECT_EQ(2100000u, A.d_func()->AxisConf.dwAxisLen);
        // The configuration word is never assigned, so it keeps 0; the axis length was read before
        // it and stays.
        EXPECT_EQ(0u, A.d_func()->doSIRAAxisConf.word());
        Drive.refuseReads(0x200C, 3, 0);
    }
    {
        VxlTest::LogCapture Capture({"ExceptionLogger"});
        configureDrive();
        // Refusing the pulse number must instead surface as a device access exception that is
        // logged by the exception logger.
        Drive.refuseReads(0x2210, 1, 0x06020000);
        TestDosiraAxis& A = readingAxis();
        try {
            A.connectToDevice();
            ADD_FAILURE() << "connected without the encoder pulse number";
        } catch (const Vxl::CSdoTransferException&) {
            ADD_FAILURE() << "the drive's result code is expected, not the object access's exception";
        } catch (const Vxl::CDeviceAccessException& e) {
            EXPECT_TRUE(Capture.containsFragment("ExceptionLogger",
                                                 std::string("Exception Vxl::CDeviceAccessException thrown: ") +
                                                     e.what()));
        }
        // The encoder resolution stays 0 because the pulse number was never obtained.
        EXPECT_EQ(0u, A.getEncoderResolution());
        Drive.refuseReads(0x2210, 1, 0);
    }
}

// ---------------------------------------------------------------------------
// Factory

namespace {

Vxl::CEnvironment* env()
{
    return Vxl::CEnvironment::getInstance();
}

class DosiraAxisFactoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The environment is a process-wide singleton, so it is shut down first to drop the buses,
        // devices and factories of earlier tests.
        env()->shutdown();
        Vxl::registerSimPlugin();
        Vxl::registerCANopenPlugin();
        // The test factories are connected before initializeFromFile, so the simulated CAN
        // controller type named in the file can be created while it is read.
        env()->registerFactories().connect(&VxlTest::registerCANopenTestFactories);
        const std::string File =
            Dir.write("cfg.xml", "<Properties><vorlixCAN><Environment/><BusList><Bus>"
                                 "<Type>Vxl::COpalioCANopenBus</Type><BusName>can_test</BusName>"
                                 "<CANController Type=\"Test::CSimCanController\"/></Bus></BusList>"
                                 "<DeviceList/></vorlixCAN></Properties>");
        env()->initializeFromFile(File, "Properties.vorlixCAN");
    }
    void TearDown() override
    {
        // Each device still on a bus is removed from it before the unique_ptrs delete the device
        // and before shutdown destroys the bus.
        for (auto& Device : Devices)
            if (Device->getBus())
                Device->getBus()->removeDevice(Device.get());
        Devices.clear();
        env()->shutdown();
    }
    // Returns null if can_test is missing or is not a COpalioCANopenBus.
    Vxl::COpalioCANopenBus* bus() { return dynamic_cast<Vxl::COpalioCANopenBus*>(env()->getBusPtr("can_test")); }
    Vxl::IDeviceInterface* create(const std::string& Extra, const std::string& NodeType = "Kelvo::Epos::CEposDrive")
    {
        const boost::property_tree::ptree Config = AxisTest::config(
            "<DeviceName>Dos1</DeviceName><Bus>can_test</Bus><CANopenDevice NodeId=\"12\">" + NodeType +
            "</CANopenDevice>" + Extra);
        // The device is built through the registry, as a configuration file would build it. If
        // createObject throws, nothing is added to Devices.
        Vxl::IDeviceInterface* pDevice =
            env()->getDeviceFactoryRegistry().get("Dosira::CDosiraAxis")->createObject(Config);
        Devices.emplace_back(pDevice);
        return pDevice;
    }

    VxlTest::TempDir Dir;
    std::vector<std::unique_ptr<Vxl::IDeviceInterface>> Devices;
};

} // namespace

TEST_F(DosiraAxisFactoryTest, TheAxisIsCreatedOnAnEposNode)
{
    Vxl::CDosiraAxisFactory Factory;
    EXPECT_EQ("Dosira::CDosiraAxis", Factory.getTypeName());
    // The factory names the type that replaces the axis when Simulated is set.
    EXPECT_STREQ("Dosira::CDosiraSimAxis", Factory.simulatedTypeName());
    auto* A = dynamic_cast<Vxl::CDosiraAxis*>(create(""));
    ASSERT_NE(nullptr, A);
    EXPECT_EQ("Dos1", A->getName());
    ASSERT_NE(nullptr, A->eposCANopenDrive());
    // The axis is bound to logical device 0 of CANopen node 12 on can_test.
    EXPECT_EQ(bus()->CANopenNodeWithId(12)->logicalDeviceAt(0), A->getCANopenDevice());
    EXPECT_EQ(A, Vxl::IAxisInterface::NameServer.getObject("Dos1"));
}

TEST_F(DosiraAxisFactoryTest, ASimulatedAxisIsTheDosiraSimulatedAxisOnTheSimulatedBus)
{
    Vxl::IDeviceInterface* pDevice =
        create("<Simulated>true</Simulated><ReadAxisConfigFromDevice>true</ReadAxisConfigFromDevice>");
    auto* pSim = dynamic_cast<Vxl::CDosiraSimAxis*>(pDevice);
    ASSERT_NE(nullptr, pSim);
    ASSERT_NE(nullptr, pDevice->getBus());
    EXPECT_EQ("SimulatedBus", pDevice->getBus()->getName());
    // A simulated axis claims no node on the CAN bus.
    EXPECT_FALSE(bus()->isNodeIdRegistered(12));
    // The environment's configuration step then applies the pump's fixed
    // drive configuration.
    pSim->setProperties(AxisTest::config("<DeviceName>Dos1</DeviceName><MinPosition>-5</MinPosition>"
                                         "<ReadAxisConfigFromDevice>true</ReadAxisConfigFromDevice>"));
    // The simulated axis applies its fixed drive configuration, and the resulting −69.904 wins
    // over the configured MinPosition of −5. It matches the real drive of configureDrive, with 0
    // as the upper bound.
    EXPECT_NEAR(-69.904, pSim->minPosition(), 1e-3);
    EXPECT_DOUBLE_EQ(0.0, pSim->maxPosition());
}

TEST_F(DosiraAxisFactoryTest, ANodeOfAnotherDriveIsRefused)
{
    VxlTest::LogCapture Log({"ExceptionLogger"});
    // A node whose type is not the EPOS drive is refused with a configuration exception.
    // Afterwards no name is registered and node 12 is left free.
    EXPECT_THROW(create("", "Kelvo::DS402::CDriveDevice"), Vxl::CConfigurationException);
    EXPECT_EQ(nullptr, Vxl::IAxisInterface::NameServer.getObjectOrDefault("Dos1", nullptr));
    EXPECT_FALSE(bus()->isNodeIdRegistered(12));
}

TEST_F(DosiraAxisFactoryTest, TheFactoryIsRegistered)
{
    auto registered = [] {
        auto Factory = env()->getDeviceFactoryRegistry().getVal("Dosira::CDosiraAxis");
        return dynamic_cast<Vxl::CDosiraAxisFactory*>(Factory.get()) != nullptr;
    };
    EXPECT_TRUE(registered());
    // Shutdown removes the factory registration, and registerDeviceFactory puts it back.
    env()->shutdown();
    EXPECT_FALSE(registered());
    Vxl::CDosiraAxisFactory::registerDeviceFactory();
    EXPECT_TRUE(registered());
}
