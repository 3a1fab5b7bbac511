// Continuous-flow pumps built, configured and initialized through the pump
// C API on the simulated laboratory.
#include "PumpSimulatedSystem.h"

#include <device/pump/FluxanaParam.h>
#include <device/pump/FluxanaPump.h>
#include <device/pump/IPumpInterface.h>
#include <device/valve/IValve.h>
#include <driver/sim/DigitalOut/SimDigitalOut.h>

#include <testsupport/LogCapture.h>

#include <array>
#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace PumpSystemTest;

namespace {

const char* const NotFluxana = "The given device handle is not continuous flow pump handle.";
const char* const NotWithDrive = "The given device handle is not a handle for a pump with drive.";

// Reads the name into a zeroed 32-byte buffer but passes one byte less, so the last zero is left
// as terminator; the call's code is checked without stopping the test.
std::string pumpName(dev_hdl Pump)
{
    char name[32] = {};
    EXPECT_EQ(VXP_GetPumpName(Pump, name, sizeof(name) - 1), 0);
    return name;
}

// Looks the pump object up by its registered name, so tests can compare it with what the C API
// hands out and read the parameters it holds.
Vxl::CFluxanaPump* fluxanaPump(const std::string& Name)
{
    return Vxl::CFluxanaPump::NameServer.getObject(Name);
}

// Valve configuration 0 of pump configuration 0, as the pump holds it.
Vxl::stValveConfig firstValveConfig(const std::string& Name)
{
    return fluxanaPump(Name)->fluxanaParameters().pumpConfigForIndex(0).ValveConfig[0];
}

// Each test starts with the laboratory opened and started by the base SetUp, which must run first
// because the handles below are looked up in that environment.
class PumpFluxana : public PumpSystem {
protected:
    void SetUp() override
    {
        PumpSystem::SetUp();
        sp1 = pumpHandle("SP1");
        sp3 = pumpHandle("SP3");
        // The valve handle is built from the object's address, the same form the pump C API's
        // handles take.
        valve = handleOf(Vxl::IValve::NameServer.getObject("SP1_Valve"));
    }

    // Zero until SetUp; 0 is the null handle, which the API refuses.
    dev_hdl sp1 = 0, sp3 = 0, valve = 0;
};

} // namespace

TEST_F(PumpFluxana, CreatedPumpsTakeTheLowestFreeNumber)
{
    dev_hdl first = 0, second = 0;
    ASSERT_EQ(VXP_CreateFluxanaPump(sp1, sp3, &first), 0) << lastErrorText();
    EXPECT_EQ(pumpName(first), "FluxanaPump0");
    dev_hdl found = 0;
    EXPECT_EQ(VXP_LookupPumpByName("FluxanaPump0", &found), 0);
    EXPECT_EQ(found, first);
    // The handle is the address of the IPumpInterface base, so the cast is needed: a pointer to
    // the concrete class need not have the same address.
    EXPECT_EQ(found, handleOf(static_cast<Vxl::IPumpInterface*>(fluxanaPump("FluxanaPump0"))));

    dev_hdl syringe = 0;
    EXPECT_EQ(VXP_GetFluxanaSyringePump(first, 0, &syringe), 0);
    EXPECT_EQ(syringe, sp1);
    EXPECT_EQ(VXP_GetFluxanaSyringePump(first, 1, &syringe), 0);
    EXPECT_EQ(syringe, sp3);

    {
        // With 0 and 2 present the next one is 1.
        Vxl::CFluxanaPump two("FluxanaPump2");
        // While "two" lives, FluxanaPump2 is registered, so creation skips 0 and 2.
        ASSERT_EQ(VXP_CreateFluxanaPump(sp3, sp1, &second), 0) << lastErrorText();
        EXPECT_EQ(pumpName(second), "FluxanaPump1");
        // Eight is the five configured pumps (SP1, SP2, SP3, PP1, SPF) plus FluxanaPump0,
        // FluxanaPump1 and the scoped FluxanaPump2.
        EXPECT_EQ(VXP_GetNoOfPumps(), 8);
    }

    // Refused without a text: a channel above 1 (before the handle), a pump
    // that is no syringe pump, a null or unknown handle.
    const dev_hdl pp1 = pumpHandle("PP1");
    // Preset to 5 so that the check below shows refused calls leave the output untouched.
    dev_hdl made = 5;
    // Handle 0 would give the pump-handle text, as it does for VXP_IsFluxanaInitializing below;
    // the sentinel staying shows the channel is refused first.
    EXPECT_EQ(VXP_GetFluxanaSyringePump(0, 2, &syringe), -22);
    EXPECT_EQ(VXP_CreateFluxanaPump(pp1, sp1, &made), -22);
    // "first" is a continuous-flow pump, so it is no syringe pump.
    EXPECT_EQ(VXP_CreateFluxanaPump(sp1, first, &made), -22);
    EXPECT_EQ(VXP_CreateFluxanaPump(0, sp1, &made), -22);
    // An address no registered object has, so the handle is unknown.
    EXPECT_EQ(VXP_CreateFluxanaPump(sp1, sp3 + 8, &made), -22);
    EXPECT_EQ(made, 5);
    // None of the refusals above wrote an error text.
    EXPECT_EQ(lastErrorText(), "sentinel");

    // The kind test of the other functions has its text.
    EXPECT_EQ(VXP_IsFluxanaInitialized(sp1), -22);
    // SP1 passes the pump-handle check and fails only the kind check.
    EXPECT_EQ(lastErrorText(), NotFluxana);
    // Handle 0 fails the earlier pump-handle check, which has its own text.
    EXPECT_EQ(VXP_IsFluxanaInitializing(0), -22);
    EXPECT_EQ(lastErrorText(), "The given device handle is not a pump handle.");

    // A continuous-flow pump is no pump with drive: no force monitoring.
    double value = 0;
    int prefix = 0, unit = 0;
    const std::vector<std::function<long()>> forceCalls = {
        [&] { return VXP_HasForceMonitoring(first); },
        [&] { return VXP_GetForceUnit(first, &prefix, &unit); },
        [&] { return VXP_EnableForceMonitoring(first, 1); },
        [&] { return VXP_IsForceMonitoringEnabled(first); },
        [&] { return VXP_GetMaxDeviceForce(first, &value); },
        [&] { return VXP_WriteForceLimit(first, 0.2); },
        [&] { return VXP_GetForceLimit(first, &value); },
        [&] { return VXP_ReadForceSensor(first, &value); },
        [&] { return VXP_IsForceSafetyStopActive(first); },
        [&] { return VXP_ClearForceSafetyStop(first); }};
    for (const auto& call : forceCalls) {
        // Reset before each call, so every call must write the text itself rather than pass on the
        // previous call's text.
        VXB_SetLastErrorString("sentinel");
        EXPECT_EQ(call(), -22);
        EXPECT_EQ(lastErrorText(), NotWithDrive);
    }

    // Created pumps go with the environment.
    EXPECT_EQ(VXB_Close(), 0);
    // Closing removed the created pump, so its name is no longer found.
    EXPECT_EQ(VXP_LookupPumpByName("FluxanaPump0", &found), -19);
    // Reopens so TearDown, which expects VXB_Close to succeed, closes an opened laboratory as in
    // every other test.
    open();
}

TEST_F(PumpFluxana, ValvesAreCheckedBeforeTheSettingsChange)
{
    dev_hdl pump = 0;
    ASSERT_EQ(VXP_CreateFluxanaPump(sp1, sp3, &pump), 0) << lastErrorText();

    for (int position : {0, 1, 2}) {
        // Position p gives the triple (p, 2-p, 1); the last run, p = 2, stores (2, 0, 1), the
        // indexes checked below.
        EXPECT_EQ(VXP_ConfigureFluxanaValve(pump, 0, 0, valve, position, 2 - position, 1), 0) << lastErrorText();
    }
    Vxl::stValveConfig kept = firstValveConfig("FluxanaPump0");
    EXPECT_EQ(kept.Valve, Vxl::IValve::NameServer.getObject("SP1_Valve"));
    EXPECT_EQ(kept.PosIndex[0], 2);
    EXPECT_EQ(kept.PosIndex[1], 0);
    EXPECT_EQ(kept.PosIndex[2], 1);

    // Refusals without a text, settings unchanged.
    for (auto positions : {std::array<int, 3>{3, 0, 1}, std::array<int, 3>{0, 1, 3}, std::array<int, 3>{-1, 0, 1}}) {
        // Each triple holds one index, 3 or -1, outside the valve's three positions 0 to 2.
        EXPECT_EQ(VXP_ConfigureFluxanaValve(pump, 0, 0, valve, positions[0], positions[1], positions[2]), -22);
    }
    // Index 2 is refused for the pump configuration here and for the valve configuration on the
    // next line.
    EXPECT_EQ(VXP_ConfigureFluxanaValve(pump, 2, 0, valve, 0, 1, 2), -22);
    EXPECT_EQ(VXP_ConfigureFluxanaValve(pump, 0, 2, valve, 0, 1, 2), -22);
    EXPECT_EQ(lastErrorText(), "sentinel");
    // Still (2, _, 1) from the last accepted call, so no refused call wrote part of its settings.
    const Vxl::stValveConfig after = firstValveConfig("FluxanaPump0");
    EXPECT_EQ(after.Valve, kept.Valve);
    EXPECT_EQ(after.PosIndex[0], 2);
    EXPECT_EQ(after.PosIndex[2], 1);

    // The checks in their order, each with its text.
    EXPECT_EQ(VXP_ConfigureFluxanaValve(0, 9, 9, 0, 9, 9, 9), -22);
    EXPECT_EQ(lastErrorText(), "The given device handle is not a pump handle.");
    EXPECT_EQ(VXP_ConfigureFluxanaValve(sp1, 9, 9, 0, 9, 9, 9), -22);
    EXPECT_EQ(lastErrorText(), NotFluxana);
    // Both the null handle and a pump handle fail the valve check.
    for (dev_hdl notAValve : {dev_hdl(0), sp1}) {
        VXB_SetLastErrorString("sentinel");
        EXPECT_EQ(VXP_ConfigureFluxanaValve(pump, 9, 9, notAValve, 9, 9, 9), -22);
        EXPECT_EQ(lastErrorText(), "The given device handle is not a valve handle.");
    }
}

TEST_F(PumpFluxana, InitializedPumpRefusesNewValvesWhilePumping)
{
    ASSERT_EQ(VXP_Enable(sp1), 0);
    ASSERT_EQ(VXP_Enable(sp3), 0);
    dev_hdl pump = 0;
    ASSERT_EQ(VXP_CreateFluxanaPump(sp1, sp3, &pump), 0) << lastErrorText();
    ASSERT_EQ(VXP_ConfigureFluxanaValve(pump, 0, 0, valve, 0, 1, 2), 0) << lastErrorText();
    // Not initialized before VXP_InitializeFluxana is called.
    EXPECT_EQ(VXP_IsFluxanaInitialized(pump), 0);

    ASSERT_EQ(VXP_InitializeFluxana(pump), 0) << lastErrorText();
    // Initialization completes asynchronously, so the test polls until it reports 1; afterwards it
    // no longer reports initializing.
    ASSERT_TRUE(VxlTest::waitUntil([pump] { return VXP_IsFluxanaInitialized(pump) == 1; }));
    EXPECT_EQ(VXP_IsFluxanaInitializing(pump), 0);

    double maxFlow = 0;
    ASSERT_EQ(VXP_GetFlowRateMax(pump, &maxFlow), 0);
    ASSERT_GT(maxFlow, 0);
    // One tenth of the maximum, well inside the flow range.
    ASSERT_EQ(VXP_GenerateFlow(pump, maxFlow / 10), 0) << lastErrorText();
    ASSERT_TRUE(VxlTest::waitUntil([pump] { return VXP_IsPumping(pump) == 1; }));
    // Positions differ from the stored (0, 1, 2), so a change that slipped through would show in
    // PosIndex[0]; the text is searched exactly as the pump writes it.
    EXPECT_EQ(VXP_ConfigureFluxanaValve(pump, 0, 0, valve, 1, 0, 2), -1);
    EXPECT_NE(lastErrorText().find("is  not permitted if pumping is active. Stop pump before you set parameters."),
              std::string::npos)
        << lastErrorText();
    EXPECT_EQ(firstValveConfig("FluxanaPump0").PosIndex[0], 0);
    // Stops and waits so TearDown closes an idle pump.
    EXPECT_EQ(VXP_StopPumping(pump), 0);
    EXPECT_TRUE(VxlTest::waitUntil([pump] { return VXP_IsPumping(pump) == 0; }));
}

TEST_F(PumpFluxana, NameTakenByAnotherDeviceIsReported)
{
    // A device that is no pump bears the first name in the registry.
    Vxl::CSimDigitalOutDeviceFactory factory;
    boost::property_tree::ptree properties;
    // A digital output bearing the name the pump name server would give next, so the clash comes
    // from the device registry rather than the pump names.
    properties.put("<xmlattr>.Name", "FluxanaPump0");
    std::shared_ptr<Vxl::IDeviceInterface> other(factory.createObject(properties));
    ASSERT_TRUE(Vxl::CEnvironment::getInstance()->deviceRegistry().putDevice(other));

    VxlTest::LogCapture log({"CApiLogger"});
    // The count before the refused creation, to show that creation added nothing.
    const long pumps = VXP_GetNoOfPumps();
    dev_hdl made = 0;
    // The output handle stays 0 and the registry's text becomes the last error, also logged as an
    // unexpected exception.
    EXPECT_EQ(VXP_CreateFluxanaPump(sp1, sp3, &made), -515);
    EXPECT_EQ(made, 0);
    EXPECT_EQ(lastErrorText(), "Device name FluxanaPump0 is already registered in the device registry");
    EXPECT_TRUE(log.contains("CApiLogger", log4cplus::ERROR_LOG_LEVEL,
                             "unexpected exception: Device name FluxanaPump0 is already registered in the device "
                             "registry"));
    // The refused pump left both name servers.
    EXPECT_EQ(VXP_GetNoOfPumps(), pumps);
    EXPECT_FALSE(Vxl::CFluxanaPump::NameServer.isNameRegistered("FluxanaPump0"));
}

// A flow or volume outside the continuous-flow pump's range is a range error
// like every pump's, for a dosage now, a timed one and a flow; the text is
// the pump's.
TEST_F(PumpFluxana, ContinuousFlowPumpAnswersAValueOutOfRangeWith513)
{
    dev_hdl pump = 0;
    ASSERT_EQ(VXP_CreateFluxanaPump(sp1, sp3, &pump), 0) << lastErrorText();
    double maxFlow = 0;
    ASSERT_EQ(VXP_GetFlowRateMax(pump, &maxFlow), 0);
    ASSERT_GT(maxFlow, 0);
    // Midway between the pump's minimum and maximum, so these dosages are refused only for their
    // volume.
    const double minFlow = fluxanaPump(pumpName(pump))->minimumFlow();
    const double flow = (minFlow + maxFlow) / 2;
    unsigned long now = 0;
    ASSERT_EQ(VXB_GetCurrentTime(&now), 0);
    // Texts are matched only as prefixes (rfind at 0), since the rest names the pump and its
    // values.
    const struct {
        double volume;
        double flow;
        const char* text;
    } refused[] = {{1.0, -1.0, "Flow value -1 for syringe pump "},
                   {1.0, maxFlow * 2, "Flow value "},
                   {0.0, flow, "Invalid volume value 0 for syringe pump "},
                   {-1.0, flow, "Invalid volume value -1 for syringe pump "}};
    for (const auto& c : refused) {
        EXPECT_EQ(VXP_PumpVolume(pump, c.volume, c.flow), -513) << c.volume << " " << c.flow;
        const std::string directText = lastErrorText();
        EXPECT_EQ(directText.rfind(c.text, 0), 0u) << directText;
        VXB_SetLastErrorString("sentinel");
        // Due 60 s later, so nothing runs during the test; the batch entry must give the same code
        // and text as the direct call.
        EXPECT_EQ(VXP_AddBatchEntry(pump, c.volume, c.flow, now + 60, 1, 0), -513) << c.volume << " " << c.flow;
        EXPECT_EQ(lastErrorText(), directText);
    }
    // No refused entry reached the batch list.
    EXPECT_EQ(VXP_GetBatchListSize(pump), 0);
    EXPECT_EQ(VXP_GenerateFlow(pump, -1.0), -513);
    EXPECT_EQ(lastErrorText().rfind("Flow value -1 for syringe pump ", 0), 0u) << lastErrorText();
    EXPECT_EQ(VXP_Dispense(pump, 1.0, maxFlow * 2), -513);
    EXPECT_EQ(lastErrorText().rfind("Flow value ", 0), 0u) << lastErrorText();
    EXPECT_EQ(VXP_Aspirate(pump, 1.0, maxFlow * 2), -513);
    EXPECT_EQ(lastErrorText().rfind("Flow value ", 0), 0u) << lastErrorText();
    // Within the range the dosage is taken.
    EXPECT_EQ(VXP_AddBatchEntry(pump, 1.0, flow, now + 60, 1, 0), 0) << lastErrorText();
}
