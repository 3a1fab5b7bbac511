// The CiA 434 syringe pump of the older firmware against a scripted module
// of that firmware on node 11 (FSA version 0, pumping bit in 0x2082 sub 0).
#include "DS434PumpFixture.h"

#include <driver/canopen/Pump/DS434SyringePumpV0.h>

#include <common/Exceptions.h>
#include <device/pump/PumpExceptions.h>
#include <device/pump/PumpSiUnits.h>

#include <testsupport/LogCapture.h>

#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/ptree.hpp>

#include <functional>
#include <string>
#include <vector>

using namespace VxlTest;

namespace {

const char DEVICE_LOGGER[] = "VxlDeviceLogger";

class DS434SyringePumpV0Test : public DS434PumpFixture {
protected:
    void start(const std::string& Extra = "")
    {
        startModule(Module);
        Requests.attach(Sniffer.bus());
        // The module's maximum volume differs from its container volume.
        Module.with([](ScriptedPumpModulePrivate& d) { d.H602A_MaxVol = 8000; });
        startSystem(ds434PumpDevice("P0", 11, true, Extra));
        P0 = pump<Vxl::CDS434SyringePumpV0>("P0");
        ASSERT_NE(nullptr, P0);
        ASSERT_TRUE(KelvoTest::waitUntil([&] { return P0->isEnabled(); }, 30000));
        // The module boots idle; by the time the pump reports enabled the
        // connect has written the module's own syringe in configuration and
        // enabled the module, once.
        ASSERT_EQ((std::vector<unsigned>{2, 1, 3, 6}), fsaCommands())
            << "the connect enables the module once, before the pump reports enabled";
        Module.clearExecuted();
        Requests.clear();
    }
    void TearDown() override
    {
        Requests.detach();
        DS434PumpFixture::TearDown();
    }
    // The FSA commands written since the last clear.
    std::vector<unsigned> fsaCommands()
    {
        std::vector<unsigned> Out;
        for (const std::string& Text : Requests.filtered({"D:6001"}))
            Out.push_back(static_cast<unsigned>(std::stoul(Text.substr(9)) & 0x1F));
        return Out;
    }
    void completeAndWait()
    {
        Module.complete();
        ASSERT_TRUE(KelvoTest::waitUntil([&] { return !P0->isPumping(); }, 30000));
    }

    ScriptedPumpModule Module{11, true};
    HubPeerBus Sniffer{Kelvo::BAUD_KBIT_250};
    SdoRequestLog Requests{11};
    Vxl::CDS434SyringePumpV0* P0 = nullptr;
};

// The older firmware's module reads its dosing flow as the current one
// does: the pump refuses what it cannot take before anything is sent.
TEST_F(DS434SyringePumpV0Test, DosingCallsRefuseAFlowTheModuleCannotTake)
{
    start();
    Module.with([](ScriptedPumpModulePrivate& d) { d.H6052_FlowRateDosing = 4321; });
    const double Maximum = P0->maximumFlow();
    ASSERT_EQ(5000.0, Maximum);
    for (const auto& Call : std::vector<std::function<void()>>{
             [&] { P0->pumpVolume(100, -2500); }, [&] { P0->checkVolumeDosage(100, -2500); },
             [&] { P0->pumpVolume(100, Maximum + 1); }, [&] { P0->setSyringeFillLevel(100, -1); },
             [&] { P0->generateFlow(-Maximum - 1); }, [&] { P0->changeFlow(-1); }}) {
        EXPECT_THROW(Call(), Vxl::CFlowOutOfRangeException);
    }
    EXPECT_TRUE(Module.executed().empty());
    EXPECT_TRUE(Requests.filtered({"D:6052"}).empty());
    EXPECT_EQ(4321u, Module.read([](ScriptedPumpModulePrivate& d) { return d.H6052_FlowRateDosing; }));
    P0->pumpVolume(100, Maximum);
    EXPECT_EQ((std::vector<ScriptedPumpModule::Command>{{0x40, -100, 5000}}), Module.executed());
}

TEST_F(DS434SyringePumpV0Test, FsaChangesPassThroughNonOperatingAndInterrupted)
{
    start();
    P0->disable();
    EXPECT_EQ((std::vector<unsigned>{4, 1}), fsaCommands());
    EXPECT_EQ(1, Module.FSAStatus());
    Requests.clear();
    P0->disable();
    EXPECT_TRUE(fsaCommands().empty()) << "already idle";
    P0->enable();
    EXPECT_EQ((std::vector<unsigned>{3, 6}), fsaCommands());
    EXPECT_TRUE(P0->isEnabled());

    Module.fail();
    ASSERT_TRUE(KelvoTest::waitUntil([&] { return P0->isInFaultState(); }, 30000));
    Requests.clear();
    P0->clearFault();
    EXPECT_EQ((std::vector<unsigned>{1, 3, 6}), fsaCommands());
    EXPECT_TRUE(P0->isEnabled()) << "ends enabled, not idle";
}

TEST_F(DS434SyringePumpV0Test, PositionCounterAndFlowProfileOnlyWarn)
{
    start();
    VxlTest::LogCapture Log({DEVICE_LOGGER});
    EXPECT_EQ(0, P0->readPositionCounter());
    P0->restorePositionCounter(42);
    P0->pumpVolume(100, 10);
    P0->restorePositionCounter(42);
    EXPECT_TRUE(Requests.filtered({"D:2083", "U:2083", "D:6001"}).empty());
    EXPECT_TRUE(Log.contains(DEVICE_LOGGER, log4cplus::WARN_LOG_LEVEL,
                             "Reading position counter not possible for CDS434SyringePumpV0 instance"));
    EXPECT_TRUE(Log.contains(DEVICE_LOGGER, log4cplus::WARN_LOG_LEVEL,
                             "Restoring position counter not possible for CDS434SyringePumpV0 instance"));
    completeAndWait();

    Requests.clear();
    P0->setFlowProfile(1000, 2000);
    EXPECT_TRUE(Log.contains(DEVICE_LOGGER, log4cplus::WARN_LOG_LEVEL,
                             "Setting flow profile does not take any effect for CDS434SyringePumpV0"));
    // Device ramp unit ml/s²: 1000 µl/s² is 1.
    EXPECT_EQ((std::vector<std::string>{"D:6032/0=1", "D:6034/0=2"}), Requests.filtered({"D:6032", "D:6034"}));
}

TEST_F(DS434SyringePumpV0Test, DosesOnChannelZeroAndPumpingFollowsBitZero)
{
    start();
    P0->pumpVolume(100, 10);
    EXPECT_EQ((std::vector<ScriptedPumpModule::Command>{{0x40, -100, 10}}), Module.executed());
    EXPECT_EQ(0x01, Module.read([](ScriptedPumpModulePrivate& d) { return d.PumpStatusV0 & 0x01; }));
    EXPECT_TRUE(P0->isPumping());
    completeAndWait();
    ASSERT_TRUE(KelvoTest::waitUntil([&] { return P0->dosedVolume() == 100.0; }, 30000));
}

TEST_F(DS434SyringePumpV0Test, RampLimitsComeFromTheAxisAccelerations)
{
    start();
    // 228 mm/(min s) / 60 * 0.5 ml/mm = 1.9 ml/s².
    EXPECT_DOUBLE_EQ(1900.0, P0->maximumFlowAcceleration());
    EXPECT_DOUBLE_EQ(P0->maximumFlowAcceleration(), P0->minimumFlowAcceleration());
    P0->pumpVolume(100, 10);
    Requests.clear();
    P0->stopPumpingQuickly();
    EXPECT_EQ((std::vector<std::string>{"D:6032/0=1", "D:6034/0=1"}), Requests.filtered({"D:6032", "D:6034"}));
    EXPECT_FALSE(P0->isPumping());
}

TEST_F(DS434SyringePumpV0Test, ConfiguredAxisAccelerations)
{
    start("<MinAxisAcceleration_mmPerMinS>100</MinAxisAcceleration_mmPerMinS>"
          "<MaxAxisAcceleration_mmPerMinS>300</MaxAxisAcceleration_mmPerMinS>");
    EXPECT_NEAR(100.0 / 60.0 * 0.5 * 1000.0, P0->minimumFlowAcceleration(), 1e-9);
    EXPECT_DOUBLE_EQ(2500.0, P0->maximumFlowAcceleration());
    // Computed on every call: a syringe of 1 ml/mm doubles them.
    P0->setSyringe(Vxl::CSyringe::fromMaximumVolume(1.0, 8.0));
    EXPECT_DOUBLE_EQ(5000.0, P0->maximumFlowAcceleration());
}

// The axis accelerations are unsigned numbers: a negative one is refused as
// bad data, never wrapped to a huge acceleration that the quick stop would
// write to the module.
TEST_F(DS434SyringePumpV0Test, NegativeAxisAccelerationsAreBadData)
{
    start();
    for (const char* Key : {"MinAxisAcceleration_mmPerMinS", "MaxAxisAcceleration_mmPerMinS"}) {
        boost::property_tree::ptree Properties;
        Properties.put("<xmlattr>.Name", "P0");
        Properties.put("MinAxisAcceleration_mmPerMinS", "100");
        Properties.put(Key, "-5");
        EXPECT_THROW(P0->setProperties(Properties), boost::property_tree::ptree_bad_data) << Key;
        EXPECT_DOUBLE_EQ(1900.0, P0->minimumFlowAcceleration()) << "nothing kept";
        EXPECT_DOUBLE_EQ(1900.0, P0->maximumFlowAcceleration());
    }
}

TEST_F(DS434SyringePumpV0Test, CalibrationIsKeptByTheProxy)
{
    start();
    Module.with([](ScriptedPumpModulePrivate& d) { d.PumpStatusV0 = 0; });
    EXPECT_FALSE(P0->isCalibrationFinished());
    EXPECT_FALSE(P0->isReferencedToHome());
    // A movement that is no calibration finishes nothing.
    P0->pumpVolume(10, 10);
    completeAndWait();
    EXPECT_FALSE(P0->isCalibrationFinished());

    // A calibration that ends while the module is in error does not count.
    P0->calibrate(0);
    EXPECT_EQ(0x33, Module.executed().back().Code);
    ASSERT_TRUE(KelvoTest::waitUntil([&] { return P0->isPumping(); }, 30000));
    Module.fail();
    ASSERT_TRUE(KelvoTest::waitUntil([&] { return P0->isInFaultState(); }, 30000));
    completeAndWait();
    EXPECT_FALSE(P0->isCalibrationFinished());

    P0->clearFault();
    P0->calibrate(0);
    ASSERT_TRUE(KelvoTest::waitUntil([&] { return P0->isPumping(); }, 30000));
    completeAndWait();
    ASSERT_TRUE(KelvoTest::waitUntil([&] { return P0->isCalibrationFinished(); }, 30000));
    EXPECT_TRUE(P0->isReferencedToHome());
}

TEST_F(DS434SyringePumpV0Test, TheSyringeComesFromTheMaximumVolumeAndIsWrittenInConfiguration)
{
    start();
    EXPECT_DOUBLE_EQ(0.5, P0->syringe().milliLitersPerPositionUnit());
    EXPECT_DOUBLE_EQ(8.0, P0->syringe().maximumVolume_ml());

    P0->setSyringe(Vxl::CSyringe::fromMaximumVolume(0.25, 5.0));
    EXPECT_EQ((std::vector<unsigned>{4, 1, 2, 1, 3, 6}), fsaCommands());
    const std::vector<std::string> Sequence = Requests.filtered({"D:6001", "D:6023", "D:6022", "D:6028"});
    ASSERT_EQ(11u, Sequence.size());
    EXPECT_EQ("D:6023/1=250000000", Sequence[3]);
    EXPECT_EQ("D:6028/0=5000", Sequence[7]);
    EXPECT_TRUE(P0->isEnabled());
    EXPECT_DOUBLE_EQ(0.25, P0->syringe().milliLitersPerPositionUnit());
}

// A syringe the module cannot take is refused before anything is written:
// the module's limits stay as they were and a dosage at a valid flow still
// goes out.
TEST_F(DS434SyringePumpV0Test, ARefusedSyringeLeavesTheLimits)
{
    start();
    try {
        P0->setSyringe(Vxl::CSyringe::fromMillilitersPerMillimeter(5.0, 20.0));
        ADD_FAILURE() << "the syringe was taken";
    } catch (const Vxl::CDeviceAccessException& E) {
        EXPECT_EQ(513, E.getErrorCode());
    }
    EXPECT_TRUE(Requests.filtered({"D:6023", "D:6022", "D:6028"}).empty());
    EXPECT_EQ(5000.0, P0->maximumFlow());
    Module.clearExecuted();
    P0->pumpVolume(100, 10);
    EXPECT_EQ((std::vector<ScriptedPumpModule::Command>{{0x40, -100, 10}}), Module.executed());
}

} // namespace
