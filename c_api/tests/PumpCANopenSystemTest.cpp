// The pump C API over a configured CANopen bus: the bus "can_test" on the
// test hub with a scripted CiA 434 pump module P1 (node 10) carrying the
// valve V1, a CiA 402 drive X (node 5) pushing the syringe pump SP1, an SMC
// drive S (node 7) turning the peristaltic pump PP1, and a simulated EPOS4
// axis E.
#include <CANopenTestDrivers.h>
#include <CANopenTestPlugin.h>
#include <ScriptedDs402Drive.h>
#include <ScriptedPumpModule.h>
#include <opalio/tests/BusTestUtil.h>

#include <c_api/vorlixCAN_Bus_API.h>
#include <c_api/vorlixCAN_Pump_API.h>
#include <c_api/vorlixCAN_Valve_API.h>

#include <core/Environment.h>
#include <device/axis/IAxisInterface.h>
#include <device/pump/IPumpInterface.h>
#include <device/valve/IValve.h>
#include <driver/sim/Axis/SimAxis.h>

#include <kelvo/Thread.h>

#include <testsupport/TempDir.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string lastErrorText()
{
    char Buffer[512] = {};
    VXB_GetExtendedLastErrorString(Buffer, sizeof(Buffer) - 1);
    return Buffer;
}

template <class T>
dev_hdl handleOf(T* Object)
{
    return static_cast<dev_hdl>(reinterpret_cast<uintptr_t>(Object));
}

// Names of this process's threads.
std::vector<std::string> threadNames()
{
    std::vector<std::string> Names;
    DIR* Dir = opendir("/proc/self/task");
    if (Dir == nullptr)
        return Names;
    while (dirent* Entry = readdir(Dir)) {
        if (Entry->d_name[0] == '.')
            continue;
        std::ifstream Comm(std::string("/proc/self/task/") + Entry->d_name + "/comm");
        std::string Name;
        std::getline(Comm, Name);
        Names.push_back(Name);
    }
    closedir(Dir);
    return Names;
}

class PumpCANopenSystem : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("XDG_DATA_HOME", m_DataHome.path().c_str(), 1);
        m_Config.write(
            "device_properties.xml",
            "<Properties><Core><PluginList/></Core><vorlixCAN><Environment/>"
            "<PluginList><Plugin>libvorlixcan_canopen_test_support</Plugin></PluginList><BusList>"
            "<Bus><Type>Vxl::COpalioCANopenBus</Type><BusName>can_test</BusName>"
            "<CANController Type=\"Test::CSimCanController\"/><BaudRateKbit>250</BaudRateKbit>"
            "<SdoTimeoutOperational>3000</SdoTimeoutOperational><SdoTimeoutPreOperational>3000"
            "</SdoTimeoutPreOperational></Bus></BusList><DeviceList>"
            "<Device Name=\"P1\"><Type>Vxl::CDS434SyringePump</Type><CANopenDevice NodeId=\"10\">"
            "Kelvo::DS434Pump::CSyringePumpDevice</CANopenDevice><Bus>can_test</Bus>"
            "<PDOConfig><TPDO No=\"0\" Mapped=\"0x60020008\" Mapped=\"0x20820108\" Mapped=\"0x60420120\"/>"
            "</PDOConfig></Device>"
            "<Device Name=\"V1\"><Type>Vxl::CDS434Valve</Type><NumberOfValvePositions>3</NumberOfValvePositions>"
            "<InputPositionIndex>1</InputPositionIndex><OutputPositionIndex>0</OutputPositionIndex>"
            "<PumpDevice>P1</PumpDevice></Device>"
            "<Device Name=\"X\"><Type>Vxl::CAxisCANopenDS402</Type><CANopenDevice NodeId=\"5\">"
            "Kelvo::DS402::CDriveDevice</CANopenDevice><Bus>can_test</Bus>"
            "<RevolutionsPerMeter>1000</RevolutionsPerMeter><PositionUnitsPerRevolution>2048"
            "</PositionUnitsPerRevolution><MinPosition>0</MinPosition><MaxPosition>122880</MaxPosition>"
            "<VelocityUnitsPerRPM>1</VelocityUnitsPerRPM>"
            "<AccelerationUnitsPerRPSperS>1</AccelerationUnitsPerRPSperS></Device>"
            "<Device Name=\"SP1\"><Type>Vxl::CSyringePump</Type><DriveDevice>X</DriveDevice>"
            "<SyringeMillilitersPerMillimeter>0.5</SyringeMillilitersPerMillimeter>"
            "<SyringeMaxPistonStroke_mm>60</SyringeMaxPistonStroke_mm></Device>"
            "<Device Name=\"S\"><Type>Vxl::CSmcAxis</Type><CANopenDevice NodeId=\"7\">"
            "Kelvo::Nanotec::CSmcDrive</CANopenDevice><Bus>can_test</Bus>"
            "<PositionUnitsPerRevolution>60</PositionUnitsPerRevolution><VelocityUnitsPerRPM>1"
            "</VelocityUnitsPerRPM></Device>"
            "<Device Name=\"PP1\"><Type>Vxl::CSmcPeristalticPump</Type><DriveDevice>S</DriveDevice></Device>"
            "<Device Name=\"E\"><Type>Vxl::CEpos4Axis</Type><CANopenDevice NodeId=\"6\">"
            "Kelvo::Epos4::CEpos4Drive</CANopenDevice><Bus>can_test</Bus><Simulated>true</Simulated></Device>"
            "</DeviceList><ChannelList/></vorlixCAN></Properties>");
        Drive.setStatusWord(0x0027);
        Smc.setStatusWord(0x0027);
        Smc.setVlAccelerationRamp(3000, 2);
        Smc.setVlDecelerationRamp(3000, 3);
        // The piston in the middle of its 60 mm: the syringe holds 15 ml.
        Drive.setActualPosition(61440);
        Peer.bus().addListener(Module);
        // Each node on a controller of its own: a bus hands a frame to one
        // listener of its identifier.
        DrivePeer.bus().addListener(Drive);
        SmcPeer.bus().addListener(Smc);
        Module.setProcessCycleTime(2);
        Module.startProcessing(Kelvo::PROCESS_IN_DEVICE_THREAD);
        ASSERT_TRUE(KelvoTest::waitUntil([&] { return Module.getNmtState() == 127; }, 10000));
        Peer.bus().setCANRxCallback(Kelvo::tCANMsgCallback(&Rec, &KelvoTest::HookRecorder::onRx));
    }
    void TearDown() override
    {
        VXB_Close();
        Peer.bus().setCANRxCallback(Kelvo::tCANMsgCallback());
        SmcPeer.bus().removeListener(Smc);
        DrivePeer.bus().removeListener(Drive);
        Peer.bus().removeListener(Module);
    }

    long open() { return VXB_Open(m_Config.path().c_str(), VXL_CANOPEN_TEST_PLUGIN_DIR); }

    VxlTest::TempDir m_DataHome, m_Config;
    VxlTest::HubPeerBus Peer{Kelvo::BAUD_KBIT_250};
    VxlTest::HubPeerBus DrivePeer{Kelvo::BAUD_KBIT_250};
    VxlTest::HubPeerBus SmcPeer{Kelvo::BAUD_KBIT_250};
    KelvoTest::HookRecorder Rec;
    VxlTest::ScriptedPumpModule Module{10};
    KelvoTest::ScriptedDs402Drive Drive{5};
    KelvoTest::ScriptedDs402Drive Smc{7};
};

// Threads of the stack's buses: the test's own peer buses have theirs.
size_t stackThreads()
{
    size_t Count = 0;
    for (const std::string& Name : threadNames())
        Count += Name == "CAN Dispatch" || Name == "CAN Event" ? 1 : 0;
    return Count;
}

TEST_F(PumpCANopenSystem, ConfiguredThroughTheCApi)
{
    const size_t PeerThreads = stackThreads();
    ASSERT_EQ(0, open()) << lastErrorText();
    ASSERT_EQ(0, VXB_Start()) << lastErrorText();
    ASSERT_TRUE(KelvoTest::waitUntil([&] { return Module.getNmtState() == 5; }, 10000));
    EXPECT_EQ(8, Module.FSAStatus());
    EXPECT_GT(stackThreads(), PeerThreads);
    EXPECT_EQ(3, VXP_GetNoOfPumps());
    dev_hdl PP1 = 0;
    EXPECT_EQ(0, VXP_LookupPumpByName("PP1", &PP1));
    EXPECT_EQ(35, Smc.homingMethod()) << "the peristaltic pump homes its drive at connect";

    dev_hdl P1 = 0;
    dev_hdl SP1 = 0;
    ASSERT_EQ(0, VXP_LookupPumpByName("P1", &P1));
    ASSERT_EQ(0, VXP_LookupPumpByName("SP1", &SP1));

    // The module doses until it is told to complete.
    ASSERT_EQ(0, VXP_PumpVolume(P1, 100, 10)) << lastErrorText();
    ASSERT_FALSE(Module.executed().empty());
    EXPECT_EQ((VxlTest::ScriptedPumpModule::Command{0x40, -100, 10}), Module.executed().back());
    EXPECT_EQ(1, VXP_IsPumping(P1));
    Module.complete();
    EXPECT_TRUE(KelvoTest::waitUntil([&] { return VXP_IsPumping(P1) == 0; }, 30000));

    // Half a millilitre is one millimetre of the drive: 2048 increments.
    Drive.clearWrites();
    ASSERT_EQ(0, VXP_PumpVolume(SP1, 0.5, 30)) << lastErrorText();
    bool Target = false;
    for (const auto& W : Drive.writes())
        Target = Target || (W.Index == 0x607A && W.Value == 2048);
    EXPECT_TRUE(Target);
    VXP_StopPumping(SP1);

    auto* V1 = Vxl::IValve::NameServer.getObject("V1");
    Module.clearExecuted();
    ASSERT_EQ(0, VXV_SwitchValveToPosition(handleOf(V1), 2)) << lastErrorText();
    EXPECT_EQ(3, Module.read([](VxlTest::ScriptedPumpModulePrivate& d) { return d.H6064_TargetValvePosition; }));
    EXPECT_EQ((std::vector<uint8_t>{0x50, 0x50}), Module.executedCodes());

    // Drain the events so far, then the module's emergency.
    long Id = 0, D1 = 0, D2 = 0;
    dev_hdl Sender = 0;
    char Text[256] = {};
    while (VXB_ReadEventEx(&Id, &Sender, &D1, &D2, Text, sizeof(Text)) == 0) {
    }
    Module.emergency(0xF051);
    bool Seen = false;
    KelvoTest::waitUntil(
        [&] {
            while (VXB_ReadEventEx(&Id, &Sender, &D1, &D2, Text, sizeof(Text)) == 0)
                if (Id == VXB_EVENT_DEVICE_EMERGENCY) {
                    Seen = true;
                    return true;
                }
            return false;
        },
        30000);
    ASSERT_TRUE(Seen);
    auto* P1Device = dynamic_cast<Vxl::IDeviceInterface*>(Vxl::IPumpInterface::NameServer.getObject("P1"));
    EXPECT_EQ(handleOf(P1Device), Sender);
    EXPECT_NE(nullptr, std::strstr(Text, "Accumulated volume value overflow")) << Text;

    EXPECT_NE(nullptr, dynamic_cast<Vxl::CSimAxis*>(Vxl::IAxisInterface::NameServer.getObject("E")));

    EXPECT_EQ(0, VXB_Close());
    const size_t AfterClose = Rec.rx().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(AfterClose, Rec.rx().size());
    EXPECT_EQ(PeerThreads, stackThreads()) << "the system's bus threads are gone";
}

} // namespace

// Every pump kind on the bus refuses a timed dosage when it is added exactly
// as VXP_PumpVolume refuses the same values, by the pump's own rule: the
// CiA 434 module's integers, the flow range of the pumps on drives.
TEST_F(PumpCANopenSystem, TimedDosageIsRefusedWhenAddedExactlyWhenThePumpWouldRefuseIt)
{
    ASSERT_EQ(0, open()) << lastErrorText();
    ASSERT_EQ(0, VXB_Start()) << lastErrorText();
    ASSERT_TRUE(KelvoTest::waitUntil([&] { return Module.getNmtState() == 5; }, 10000));
    unsigned long Now = 0;
    ASSERT_EQ(0, VXB_GetCurrentTime(&Now));
    const struct {
        const char* Pump;
        double Volume;
        // A factor of the pump's maximum flow, or the flow itself.
        double Flow;
        bool OfMaximum;
        const char* Text;
    } Refused[] = {{"P1", 100, 3e9, false, "Flow of pump P1 out of range."},
                   {"P1", 3e9, 10, false, "Value out of device range."},
                   {"SP1", 0.5, -1, false, "Flow of pump SP1 out of range."},
                   {"SP1", 0.5, 1.01, true, "Flow of pump SP1 out of range."},
                   {"PP1", 0.5, -1, false, "Flow of pump "},
                   {"PP1", 0.5, 1.01, true, "Flow of pump "}};
    for (const auto& C : Refused) {
        dev_hdl Pump = 0;
        ASSERT_EQ(0, VXP_LookupPumpByName(C.Pump, &Pump));
        double Flow = C.Flow;
        if (C.OfMaximum) {
            ASSERT_EQ(0, VXP_GetFlowRateMax(Pump, &Flow));
            Flow *= C.Flow;
        }
        Module.clearExecuted();
        EXPECT_EQ(-513, VXP_PumpVolume(Pump, C.Volume, Flow)) << C.Pump << " " << C.Volume << " " << Flow;
        const std::string Direct = lastErrorText();
        EXPECT_EQ(0u, Direct.rfind(C.Text, 0)) << Direct;
        VXB_SetLastErrorString("sentinel");
        EXPECT_EQ(-513, VXP_AddBatchEntry(Pump, C.Volume, Flow, Now + 60, 1, 0)) << C.Pump;
        EXPECT_EQ(Direct, lastErrorText());
        EXPECT_EQ(0, VXP_GetBatchListSize(Pump)) << C.Pump;
        EXPECT_TRUE(Module.executed().empty());
    }
}

// The CiA 434 module reads its dosing flow (0x6052) as an unsigned magnitude
// no larger than its maximum flow: a negative flow, one above the maximum,
// one that is no number, and 0 (a dosage that never ends) are refused with
// -513 and the pump's text by every dosing call and when a timed dosage is
// added, and nothing reaches the module; the maximum itself is taken on both
// paths.
TEST_F(PumpCANopenSystem, CiA434PumpRefusesAFlowItsModuleCannotTakeNowAndWhenAdded)
{
    ASSERT_EQ(0, open()) << lastErrorText();
    ASSERT_EQ(0, VXB_Start()) << lastErrorText();
    ASSERT_TRUE(KelvoTest::waitUntil([&] { return Module.getNmtState() == 5; }, 10000));
    unsigned long Now = 0;
    ASSERT_EQ(0, VXB_GetCurrentTime(&Now));
    dev_hdl P1 = 0;
    ASSERT_EQ(0, VXP_LookupPumpByName("P1", &P1));
    double Max = 0;
    ASSERT_EQ(0, VXP_GetFlowRateMax(P1, &Max));
    ASSERT_EQ(5000.0, Max);
    Module.clearExecuted();
    Module.with([](VxlTest::ScriptedPumpModulePrivate& d) { d.H6052_FlowRateDosing = 4321; });
    const char* const Text = "Flow of pump P1 out of range.";
    for (double Flow : {-2500.0, -0.5, Max + 1, std::numeric_limits<double>::quiet_NaN(),
                        std::numeric_limits<double>::infinity(), 0.0}) {
        EXPECT_EQ(-513, VXP_PumpVolume(P1, 100, Flow)) << Flow;
        const std::string Direct = lastErrorText();
        EXPECT_EQ(0u, Direct.rfind(Text, 0)) << Direct;
        VXB_SetLastErrorString("sentinel");
        EXPECT_EQ(-513, VXP_AddBatchEntry(P1, 100, Flow, Now + 60, 1, 0)) << Flow;
        EXPECT_EQ(Direct, lastErrorText());
        EXPECT_EQ(0, VXP_GetBatchListSize(P1)) << Flow;
        EXPECT_EQ(-513, VXP_Dispense(P1, 100, Flow)) << Flow;
        EXPECT_EQ(-513, VXP_Aspirate(P1, 100, Flow)) << Flow;
        EXPECT_EQ(-513, VXP_SetFillLevel(P1, 1000, Flow)) << Flow;
        EXPECT_EQ(0u, lastErrorText().rfind(Text, 0)) << lastErrorText();
    }
    for (double Flow : {Max + 1, -Max - 1, std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_EQ(-513, VXP_GenerateFlow(P1, Flow)) << Flow;
        EXPECT_EQ(0u, lastErrorText().rfind(Text, 0)) << lastErrorText();
    }
    EXPECT_TRUE(Module.executed().empty());
    EXPECT_EQ(4321u, Module.read([](VxlTest::ScriptedPumpModulePrivate& d) { return d.H6052_FlowRateDosing; }))
        << "nothing written to the dosing flow";

    EXPECT_EQ(0, VXP_AddBatchEntry(P1, 100, Max, Now + 60, 1, 0)) << lastErrorText();
    EXPECT_EQ(1, VXP_GetBatchListSize(P1));
    EXPECT_EQ(0, VXP_ClearBatchList(P1));
    ASSERT_EQ(0, VXP_PumpVolume(P1, 100, Max)) << lastErrorText();
    EXPECT_EQ((std::vector<VxlTest::ScriptedPumpModule::Command>{{0x40, -100, 5000}}), Module.executed());
}

// A peristaltic volume whose distance the drive cannot take (beyond its
// 32-bit increments) is refused by the drive at once, whatever its state;
// a timed dosage of it is taken when added and dropped when due. Disabled
// until the pump's rule asks the drive about the distance.
TEST_F(PumpCANopenSystem, PeristalticVolumeBeyondTheDrivesRangeIsRefusedWhenAdded)
{
    ASSERT_EQ(0, open()) << lastErrorText();
    ASSERT_EQ(0, VXB_Start()) << lastErrorText();
    unsigned long Now = 0;
    ASSERT_EQ(0, VXB_GetCurrentTime(&Now));
    dev_hdl Pump = 0;
    ASSERT_EQ(0, VXP_LookupPumpByName("PP1", &Pump));
    double Max = 0;
    ASSERT_EQ(0, VXP_GetFlowRateMax(Pump, &Max));
    EXPECT_EQ(-513, VXP_PumpVolume(Pump, 1e12, Max / 2));
    const std::string Direct = lastErrorText();
    EXPECT_EQ(0u, Direct.rfind("Value out of device range.", 0)) << Direct;
    double Target = -1;
    EXPECT_EQ(0, VXP_GetTargetVolume(Pump, &Target));
    EXPECT_EQ(0.0, Target) << "the refused dosage left its target";
    VXB_SetLastErrorString("sentinel");
    EXPECT_EQ(-513, VXP_AddBatchEntry(Pump, 1e12, Max / 2, Now + 60, 1, 0));
    EXPECT_EQ(Direct, lastErrorText());
    EXPECT_EQ(0, VXP_GetBatchListSize(Pump));
}

namespace {

// The CiA 434 pumps of both firmware generations alone on the bus: P1 of the
// current firmware (node 10), P0 of the older (node 11), each module on a
// controller of its own.
class CiA434SyringeChangeSystem : public ::testing::Test {
protected:
    static std::string pumpDevice(const char* Name, int NodeId, bool V0)
    {
        return std::string("<Device Name=\"") + Name + "\"><Type>" +
               (V0 ? "Vxl::CDS434SyringePumpV0" : "Vxl::CDS434SyringePump") + "</Type><CANopenDevice NodeId=\"" +
               std::to_string(NodeId) + "\">" +
               (V0 ? "Kelvo::DS434Pump::CSyringePumpDeviceV0" : "Kelvo::DS434Pump::CSyringePumpDevice") +
               "</CANopenDevice><Bus>can_test</Bus><PDOConfig><TPDO No=\"0\" Mapped=\"0x60020008\" Mapped=\"" +
               (V0 ? "0x20820008" : "0x20820108") + "\" Mapped=\"0x60420120\"/></PDOConfig></Device>";
    }
    void SetUp() override
    {
        ::setenv("XDG_DATA_HOME", m_DataHome.path().c_str(), 1);
        m_Config.write("device_properties.xml",
                       "<Properties><Core><PluginList/></Core><vorlixCAN><Environment/>"
                       "<PluginList><Plugin>libvorlixcan_canopen_test_support</Plugin></PluginList><BusList>"
                       "<Bus><Type>Vxl::COpalioCANopenBus</Type><BusName>can_test</BusName>"
                       "<CANController Type=\"Test::CSimCanController\"/><BaudRateKbit>250</BaudRateKbit>"
                       "<SdoTimeoutOperational>3000</SdoTimeoutOperational><SdoTimeoutPreOperational>3000"
                       "</SdoTimeoutPreOperational></Bus></BusList><DeviceList>" +
                           pumpDevice("P1", 10, false) + pumpDevice("P0", 11, true) +
                           "</DeviceList><ChannelList/></vorlixCAN></Properties>");
        for (auto* M : {&Module, &ModuleV0}) {
            (M == &Module ? Peer : PeerV0).bus().addListener(*M);
            M->setProcessCycleTime(2);
            M->startProcessing(Kelvo::PROCESS_IN_DEVICE_THREAD);
            ASSERT_TRUE(KelvoTest::waitUntil([&] { return M->getNmtState() == 127; }, 10000));
        }
        ASSERT_EQ(0, VXB_Open(m_Config.path().c_str(), VXL_CANOPEN_TEST_PLUGIN_DIR)) << lastErrorText();
        ASSERT_EQ(0, VXB_Start()) << lastErrorText();
        for (auto* M : {&Module, &ModuleV0})
            ASSERT_TRUE(KelvoTest::waitUntil([&] { return M->getNmtState() == 5 && M->FSAStatus() == 8; }, 30000));
        ASSERT_EQ(0, VXB_GetCurrentTime(&Now));
    }
    void TearDown() override
    {
        VXB_Close();
        PeerV0.bus().removeListener(ModuleV0);
        Peer.bus().removeListener(Module);
    }
    struct Case {
        const char* Name;
        VxlTest::ScriptedPumpModule* Module;
    };
    std::vector<Case> cases() { return {{"P1", &Module}, {"P0", &ModuleV0}}; }
    // A syringe of 10 mm inner diameter and 60 mm stroke, which the module
    // can take.
    static long changeSyringe(dev_hdl Pump) { return VXP_SetSyringeParam(Pump, 10.0, 60.0); }
    // A dosage of 100 µl at 10 µl/s, timed and at once: both taken, the one
    // at once reaches the module.
    static void expectDosageTaken(dev_hdl Pump, VxlTest::ScriptedPumpModule& M, unsigned long Now, const char* Name)
    {
        EXPECT_EQ(0, VXP_AddBatchEntry(Pump, 100, 10, Now + 60, 1, 0)) << Name << ": " << lastErrorText();
        EXPECT_EQ(0, VXP_ClearBatchList(Pump));
        M.clearExecuted();
        EXPECT_EQ(0, VXP_PumpVolume(Pump, 100, 10)) << Name << ": " << lastErrorText();
        EXPECT_EQ((std::vector<VxlTest::ScriptedPumpModule::Command>{{0x40, -100, 10}}), M.executed()) << Name;
        M.complete();
        EXPECT_TRUE(KelvoTest::waitUntil([&] { return VXP_IsPumping(Pump) == 0; }, 30000)) << Name;
    }

    VxlTest::TempDir m_DataHome, m_Config;
    VxlTest::HubPeerBus Peer{Kelvo::BAUD_KBIT_250};
    VxlTest::HubPeerBus PeerV0{Kelvo::BAUD_KBIT_250};
    VxlTest::ScriptedPumpModule Module{10};
    VxlTest::ScriptedPumpModule ModuleV0{11, true};
    unsigned long Now = 0;
};

// The module refuses the first factor write and keeps its syringe: the call
// fails with the transfer's code (-1035), the pump can be enabled, its
// maximum flow is the module's and a dosage at flow 10 is taken on both
// paths.
TEST_F(CiA434SyringeChangeSystem, ARefusedSyringeWriteLeavesThePumpAbleToDose)
{
    for (const Case& C : cases()) {
        dev_hdl Pump = 0;
        ASSERT_EQ(0, VXP_LookupPumpByName(C.Name, &Pump));
        // Refused as a read-only object.
        C.Module->onWrite(0x6023, 1, [](VxlTest::ScriptedPumpModulePrivate&, uint32_t) { return 0x06010002u; });
        EXPECT_EQ(-1035, changeSyringe(Pump)) << C.Name << ": " << lastErrorText();
        EXPECT_EQ(8, C.Module->FSAStatus()) << C.Name << ": back in direct execution";
        EXPECT_EQ(0, VXP_Enable(Pump)) << C.Name << ": " << lastErrorText();
        EXPECT_EQ(1, VXP_IsEnabled(Pump)) << C.Name;
        double Max = 0;
        EXPECT_EQ(0, VXP_GetFlowRateMax(Pump, &Max)) << C.Name;
        EXPECT_EQ(5000.0, Max) << C.Name;
        expectDosageTaken(Pump, *C.Module, Now, C.Name);
    }
}

// The module takes the new syringe but one read of its limits fails: the
// next call reads them, so the maximum is the module's and the dosage goes
// out. While the module does not answer for them, the maximum's getter and
// the dosing calls fail with a text that says so and nothing is sent.
TEST_F(CiA434SyringeChangeSystem, LimitsThatCouldNotBeReadAreReadBeforeTheNextDosage)
{
    for (const Case& C : cases()) {
        dev_hdl Pump = 0;
        ASSERT_EQ(0, VXP_LookupPumpByName(C.Name, &Pump));
        C.Module->refuseReads(0x6029, 0);
        EXPECT_LT(changeSyringe(Pump), 0) << C.Name;
        EXPECT_EQ(8, C.Module->FSAStatus()) << C.Name;
        const std::string Text = std::string("The limits of pump ") + C.Name + " could not be read from the module";
        double Max = -1;
        EXPECT_LT(VXP_GetFlowRateMax(Pump, &Max), 0) << C.Name;
        EXPECT_NE(std::string::npos, lastErrorText().find(Text)) << lastErrorText();
        C.Module->clearExecuted();
        EXPECT_LT(VXP_PumpVolume(Pump, 100, 10), 0) << C.Name;
        EXPECT_NE(std::string::npos, lastErrorText().find(Text)) << lastErrorText();
        EXPECT_LT(VXP_AddBatchEntry(Pump, 100, 10, Now + 60, 1, 0), 0) << C.Name;
        EXPECT_NE(std::string::npos, lastErrorText().find(Text)) << lastErrorText();
        EXPECT_EQ(0, VXP_GetBatchListSize(Pump)) << C.Name;
        EXPECT_TRUE(C.Module->executed().empty()) << C.Name;

        C.Module->allowReads(0x6029, 0);
        expectDosageTaken(Pump, *C.Module, Now, C.Name);
        EXPECT_EQ(0, VXP_GetFlowRateMax(Pump, &Max)) << C.Name;
        EXPECT_EQ(5000.0, Max) << C.Name;
    }
}

} // namespace
