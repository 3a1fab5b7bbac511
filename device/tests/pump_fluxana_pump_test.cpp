// The continuous-flow pump as a device: names, configuration, argument
// checks, limits, properties and the life of its controller, on syringe
// pumps whose figures are plain fields. The machine itself runs in the
// machine tests.
#include "pump_test_doubles.h"

#include <common/Exceptions.h>
#include <core/Environment.h>
#include <core/TolvexEnvironmentConfigurator.h>
#include <device/pump/FluxanaControlQt.h>
#include <device/pump/FluxanaPump.h>
#include <device/pump/FluxanaValve.h>
#include <device/pump/PumpSiUnits.h>

#include <testsupport/LogCapture.h>
#include <testsupport/TempDir.h>

#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include <QHistoryState>

#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Vxl;
using PumpTest::FakeSyringePump;
using SiUnits::CValueWithUnit;

namespace {

// Non-finite arguments the pump must refuse; an ostream prints them as nan and inf, which is how
// the expected messages spell them.
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();

// Formats with the default stream precision of six significant digits, so the expected message
// holds the maximum as the pump prints it, for example 27.2727 for 600/22.
std::string text(double Value)
{
    std::ostringstream Stream;
    Stream << Value;
    return Stream.str();
}

// Two syringe pumps of 10 ml, 1 ml/s (60 ml/min) and 0.2 ml/s^2, refilled at
// 2 ml/s: the pair switches within 5 s, refills in 15 s and sustains
// 10/22 ml/s (27.27 ml/min).
class FluxanaPumpTest : public ::testing::Test {
protected:
    // The parameters are handed out as copies, so they are edited and written back whole. The pump
    // registers as F, and its controller valves as F_StateMachine_Valve1 and 2.
    FluxanaPumpTest() : First("F_S1"), Second("F_S2"), Pump(std::make_unique<CFluxanaPump>("F"))
    {
        CFluxanaParam Parameters = Pump->fluxanaParameters();
        Parameters.setPump(0, &First);
        Parameters.setPump(1, &Second);
        Parameters.setRefillFlow(CValueWithUnit(2.0, ml_s));
        Pump->setFluxanaParameters(Parameters);
    }

    FakeSyringePump First;
    FakeSyringePump Second;
    std::unique_ptr<CFluxanaPump> Pump;
};

// Returns what() of an Exception thrown by Call, or a text no expected message matches when
// nothing is thrown; other exception types pass through and fail the test.
template <class Exception>
std::string messageOf(const std::function<void()>& Call)
{
    try {
        Call();
    } catch (const Exception& Error) {
        return Error.what();
    }
    return "nothing thrown";
}

// Returns 0 when nothing is thrown; every refusal expected here carries a nonzero code.
TErrCode deviceErrorOf(const std::function<void()>& Call)
{
    try {
        Call();
    } catch (const CDeviceAccessException& Error) {
        return Error.getErrorCode();
    }
    return 0;
}

} // namespace

// A pump registers its name on both the pump-interface and its own name server, and two controller
// valves on the valve name server. A clash on any of them throws and undoes the registrations
// already made.
TEST(FluxanaPumpNames, ATakenNameOnEitherNameServerLeavesNothingRegistered)
{
    // The mock pump holds N1 on the pump-interface name server.
    PumpTest::MockPump Other("N1");
    EXPECT_THROW(CFluxanaPump("N1"), CConfigurationException);
    EXPECT_FALSE(CFluxanaPump::NameServer.isNameRegistered("N1"));
    EXPECT_FALSE(IValve::NameServer.isNameRegistered("N1_StateMachine_Valve1"));

    // N2 is held on the pump's own name server only, at the address of a local int, and released
    // again afterwards.
    int StandIn = 0;
    CFluxanaPump::NameServer.registerObject(reinterpret_cast<CFluxanaPump*>(&StandIn), "N2");
    EXPECT_THROW(CFluxanaPump("N2"), CConfigurationException);
    EXPECT_FALSE(IPumpInterface::NameServer.isNameRegistered("N2"));
    CFluxanaPump::NameServer.unregisterObject(reinterpret_cast<CFluxanaPump*>(&StandIn));

    // A taken valve name of the controller.
    PumpTest::RecordingValve Valve("N3_StateMachine_Valve2");
    // Only the second valve name clashes, yet the first valve's name is not left behind.
    EXPECT_THROW(CFluxanaPump("N3"), CConfigurationException);
    EXPECT_FALSE(IPumpInterface::NameServer.isNameRegistered("N3"));
    EXPECT_FALSE(CFluxanaPump::NameServer.isNameRegistered("N3"));
    EXPECT_FALSE(IValve::NameServer.isNameRegistered("N3_StateMachine_Valve1"));

    {
        // A duplicate pump throws without taking the name from the living one.
        CFluxanaPump Pump("N4");
        EXPECT_EQ(static_cast<IPumpInterface*>(&Pump), IPumpInterface::NameServer.getObject("N4"));
        EXPECT_EQ(&Pump, CFluxanaPump::NameServer.getObject("N4"));
        EXPECT_EQ(Pump.fluxanaValve(CFluxanaPump::FirstPump), IValve::NameServer.getObject("N4_StateMachine_Valve1"));
        EXPECT_EQ(Pump.fluxanaValve(CFluxanaPump::SecondPump), IValve::NameServer.getObject("N4_StateMachine_Valve2"));
        EXPECT_THROW(CFluxanaPump("N4"), CConfigurationException);
        EXPECT_EQ(&Pump, CFluxanaPump::NameServer.getObject("N4"));
    }
    // Destruction releases all three names on all three servers.
    for (const char* Name : {"N4", "N4_StateMachine_Valve1", "N4_StateMachine_Valve2"}) {
        EXPECT_FALSE(IPumpInterface::NameServer.isNameRegistered(Name) ||
                     CFluxanaPump::NameServer.isNameRegistered(Name) || IValve::NameServer.isNameRegistered(Name))
            << Name;
    }
}

// Flows read in the pump's flow unit, per minute until it is set to ml/s: 600/22 ml/min is the
// same sustainable 10/22 ml/s. Volume is unlimited for a continuous flow.
TEST_F(FluxanaPumpTest, LimitsFollowTheSyringePumpsAndThePumpsUnits)
{
    EXPECT_EQ(DBL_MAX, Pump->maximumVolume());
    EXPECT_EQ(nullptr, Pump->container());
    EXPECT_EQ(nullptr, Pump->getObjectDictionaryInterface());
    EXPECT_EQ(static_cast<IDeviceInterface*>(Pump.get()), Pump->device());
    EXPECT_EQ(0.0, Pump->targetVolume());
    EXPECT_NEAR(600.0 / 22.0, Pump->maximumFlow(), 1e-9);
    Pump->siUnits()->setFlowUnit(ml_s);
    EXPECT_NEAR(10.0 / 22.0, Pump->maximumFlow(), 1e-12);
    EXPECT_NEAR(0.2, Pump->maximumFlowAcceleration(), 1e-12);

    // A flow within the limits of the moment is posted; the machine does not
    // run yet and drops it.
    Pump->generateFlow(0.4);
    EXPECT_FALSE(Pump->isPumping());
}

TEST_F(FluxanaPumpTest, RefusedArgumentsNameThePumpAndTheRange)
{
    // Raising the first pump's minimum to 6, in the pump's per-minute unit, raises the lower bound
    // the volume commands check against; the continuous-flow commands keep 0 as their lower bound.
    First.MinFlow = 6.0;
    const std::string Maximum = text(Pump->maximumFlow());
    VxlTest::LogCapture Log({"ExceptionLogger"});
    // aspirate reports its volume negated, so 1 ml is refused as -1; a zero or infinite volume is
    // refused for a dose.
    const std::vector<std::pair<std::function<void()>, std::string>> Cases = {
        {[&] { Pump->generateFlow(-1.0); }, "Flow value -1 for syringe pump F out of range [0 - " + Maximum + "]"},
        {[&] { Pump->changeFlow(NaN); }, "Flow value nan for syringe pump F out of range [0 - " + Maximum + "]"},
        {[&] { Pump->pumpVolume(1.0, 3.0); }, "Flow value 3 for syringe pump F out of range [6 - " + Maximum + "]"},
        {[&] { Pump->pumpVolume(0.0, 10.0); }, "Invalid volume value 0 for syringe pump F"},
        {[&] { Pump->aspirate(1.0, 10.0); }, "Invalid volume value -1 for syringe pump F"},
        {[&] { Pump->pumpVolume(Inf, 10.0); }, "Invalid volume value inf for syringe pump F"},
        {[&] { Pump->checkVolumeDosage(1.0, 3.0); }, "Flow value 3 for syringe pump F out of range [6 - " + Maximum + "]"},
    };
    for (const auto& Case : Cases) {
        EXPECT_EQ(Case.second, messageOf<std::out_of_range>(Case.first));
    }
    // Each refusal is also logged at error level on the exception logger.
    EXPECT_TRUE(Log.contains("ExceptionLogger", log4cplus::ERROR_LOG_LEVEL,
                             "Exception std::out_of_range thrown: Invalid volume value 0 for syringe pump F"));
    // A flow profile is refused whatever its figures.
    EXPECT_EQ("Setting flow profile is not supported for continuous flow pump F",
              messageOf<std::runtime_error>([&] { Pump->setFlowProfile(1.0, 1.0); }));
}

TEST_F(FluxanaPumpTest, DevicePropertiesReadAndWriteTheParameters)
{
    // The cross-flow property reads the effective duration: 5 s, derived from 1 ml/s and 0.2
    // ml/s^2, until one is set, and again after it is set to 0.
    EXPECT_DOUBLE_EQ(5.0, Pump->deviceProperty(CFluxanaPump::PropertyCrossFlowDuration_s));
    Pump->setDeviceProperty(CFluxanaPump::PropertyCrossFlowDuration_s, 2.5);
    EXPECT_DOUBLE_EQ(2.5, Pump->deviceProperty(CFluxanaPump::PropertyCrossFlowDuration_s));
    Pump->setDeviceProperty(CFluxanaPump::PropertyCrossFlowDuration_s, 0.0);
    EXPECT_DOUBLE_EQ(5.0, Pump->deviceProperty(CFluxanaPump::PropertyCrossFlowDuration_s));

    Pump->setDeviceProperty(CFluxanaPump::PropertyOverlapDuration_s, 1.5);
    EXPECT_DOUBLE_EQ(1.5, Pump->fluxanaParameters().m_OverlapSeconds);
    // Flow properties use the pump's per-minute unit: 1 ml/s reads 60, the 2 ml/s refill reads
    // 120, and writing 30 stores 0.5 ml/s.
    EXPECT_DOUBLE_EQ(60.0, Pump->deviceProperty(CFluxanaPump::PropertyMaxPumpFlow));
    EXPECT_DOUBLE_EQ(120.0, Pump->deviceProperty(CFluxanaPump::PropertyRefillFlow));
    Pump->setDeviceProperty(CFluxanaPump::PropertyRefillFlow, 30.0);
    EXPECT_DOUBLE_EQ(0.5, Pump->fluxanaParameters().refillFlow().convertTo(ml_s));

    // The switching mode in the property's own numbering.
    EXPECT_EQ(CFluxanaPump::SwitchingCrossFlow, Pump->deviceProperty(CFluxanaPump::PropertySwitchingMode));
    // The write is translated into the parameters' own switching mode, and the read translates it
    // back.
    Pump->setDeviceProperty(CFluxanaPump::PropertySwitchingMode, CFluxanaPump::SwitchingPressureControlled);
    EXPECT_EQ(Fluxana::SwitchingPressureControlled, Pump->fluxanaParameters().switchingMode());
    EXPECT_EQ(CFluxanaPump::SwitchingPressureControlled, Pump->deviceProperty(CFluxanaPump::PropertySwitchingMode));

    // Each case holds the call, its error code and its message: 2 and 3 are read-only, 6 and -1
    // are outside the known properties, and property 5 refuses 2 and NaN.
    const std::vector<std::tuple<std::function<void()>, TErrCode, std::string>> Refused = {
        {[&] { Pump->setDeviceProperty(2, 1.0); }, 522, "Device property 2 is a read-only property of device F"},
        {[&] { Pump->setDeviceProperty(3, 1.0); }, 522, "Device property 3 is a read-only property of device F"},
        {[&] { Pump->deviceProperty(6); }, 95, "Unknown property 6 of device F"},
        {[&] { Pump->deviceProperty(-1); }, 95, "Unknown property -1 of device F"},
        {[&] { Pump->setDeviceProperty(6, 0.0); }, 95, "Unknown property 6 of device F"},
        {[&] { Pump->setDeviceProperty(5, 2.0); }, 22, "Invalid value 2 of property 5 of device F"},
        {[&] { Pump->setDeviceProperty(5, NaN); }, 22, "Invalid value nan of property 5 of device F"},
    };
    // Each call runs twice, once to read the code and once the message. None of the refused writes
    // changes the switching mode set above, as the last check shows.
    for (const auto& Case : Refused) {
        EXPECT_EQ(std::get<1>(Case), deviceErrorOf(std::get<0>(Case))) << std::get<2>(Case);
        EXPECT_EQ(std::get<2>(Case), messageOf<CDeviceAccessException>(std::get<0>(Case)));
    }
    EXPECT_EQ(Fluxana::SwitchingPressureControlled, Pump->fluxanaParameters().switchingMode());
}

// Refilling shows as a negative flow and is left out of the sum; the real actual flow is that sum,
// while the cached one stays 0 because the machine never pumped. The fake flows read per minute:
// 1.5 + 3 = 4.5 ml/min is 0.075 ml/s.
TEST_F(FluxanaPumpTest, SummedFlowCountsOnlyDispensingSyringes)
{
    First.ActualFlow = -2.0;
    Second.ActualFlow = 3.0;
    EXPECT_DOUBLE_EQ(3.0, Pump->summedPumpsFlow());
    EXPECT_DOUBLE_EQ(3.0, Pump->actualFlow(ACTUAL_FLOW_REAL));
    First.ActualFlow = 1.5;
    Pump->siUnits()->setFlowUnit(ml_s);
    EXPECT_DOUBLE_EQ(0.075, Pump->summedPumpsFlow());
    EXPECT_DOUBLE_EQ(0.0, Pump->actualFlow(ACTUAL_FLOW_CACHED));
}

// Initialization names the missing slot counting from 1 and throws before the pump becomes enabled
// or faulty, while the flow sum simply skips that slot.
TEST_F(FluxanaPumpTest, AMissingSyringePumpIsSkippedByQueriesAndRefusedByInitialization)
{
    CFluxanaParam Parameters = Pump->fluxanaParameters();
    Parameters.setPump(1, nullptr);
    Pump->setFluxanaParameters(Parameters);
    First.ActualFlow = 2.0;
    EXPECT_EQ("Syringe pump 2 of continuous flow pump F is not set",
              messageOf<CConfigurationException>([&] { Pump->initialize(); }));
    EXPECT_FALSE(Pump->isEnabled());
    EXPECT_FALSE(Pump->isInFaultState());
    EXPECT_DOUBLE_EQ(2.0, Pump->summedPumpsFlow());

    Parameters.setPump(0, nullptr);
    Parameters.setPump(1, &Second);
    Pump->setFluxanaParameters(Parameters);
    EXPECT_EQ("Syringe pump 1 of continuous flow pump F is not set",
              messageOf<CConfigurationException>([&] { Pump->initialize(); }));
    // The pump has no bus and keeps no device error of its own.
    EXPECT_EQ(nullptr, Pump->getBus());
    EXPECT_EQ("", Pump->getDevErrMsg(3));
    EXPECT_EQ(0u, Pump->readLastDevErr());
    EXPECT_FALSE(Pump->isInitializing());
}

// Edits to the copy, even removing a pump, reach the pump only through setFluxanaParameters.
TEST_F(FluxanaPumpTest, ParametersAreHandedOutAsCopies)
{
    CFluxanaParam Copy = Pump->fluxanaParameters();
    Copy.setOverlapDuration_s(3.0);
    Copy.setPump(0, nullptr);
    EXPECT_EQ(0.0, Pump->fluxanaParameters().m_OverlapSeconds);
    EXPECT_EQ(&First, Pump->syringePump(CFluxanaPump::FirstPump));
    EXPECT_EQ(&Second, Pump->syringePump(CFluxanaPump::SecondPump));
}

// Disconnecting releases the controller: queries answer false, while commands and the parameter
// read throw.
TEST_F(FluxanaPumpTest, ADisconnectedPumpRefusesRequestsAndAnswersNo)
{
    Pump->disconnectFromDevice();
    EXPECT_FALSE(Pump->isPumping());
    EXPECT_FALSE(Pump->isInitializing());
    EXPECT_FALSE(Pump->isInitialized());
    EXPECT_FALSE(Pump->isEnabled());
    EXPECT_THROW(Pump->generateFlow(1.0), CNullPointerException);
    EXPECT_THROW(Pump->stopPumping(), CNullPointerException);
    EXPECT_THROW(Pump->initialize(), CNullPointerException);
    EXPECT_THROW(Pump->fluxanaParameters(), CNullPointerException);
    // Disconnecting again and destroying the pump find nothing left to stop.
    Pump->disconnectFromDevice();
    Pump.reset();
}

// The environment builds the pump from a device XML through the registered factory and takes its
// syringe pumps and valves by name from the name servers.
TEST(FluxanaPumpConfiguration, SyringePumpsAndValvesAreTakenFromTheNameServers)
{
    FakeSyringePump First("C_S1");
    FakeSyringePump Second("C_S2");
    PumpTest::MockPump NoSyringe("C_Peri");
    PumpTest::RecordingValve Valve1("C_V1", 4);
    PumpTest::RecordingValve Valve2("C_V2", 4);
    // The environment is shut down first so the configuration starts from an empty one; the pump
    // factory is then added whenever factories are registered.
    CEnvironment::getInstance()->shutdown();
    CEnvironment::getInstance()->registerFactories().connect(
        [] { CEnvironment::getInstance()->getDeviceFactoryRegistry().put(std::make_shared<CFluxanaPumpFactory>()); });
    VxlTest::TempDir Directory;
    // The non-numeric closed position x stays -1, the second pump's first valve gets only a
    // dispensing position, and its second valve reuses C_V1 with other positions.
    Directory.write("device_properties.xml",
                    "<Properties><Core><PluginList/></Core><vorlixCAN><Environment/><DeviceList>"
                    "<Device Name=\"C\"><Type>Vxl::CFluxanaPump</Type>"
                    "<Pump1 Device=\"C_S1\"><Valve1 Device=\"C_V1\" AspiratingPos=\"3\" DispensingPos=\"1\" "
                    "ClosedPos=\"x\"/></Pump1>"
                    "<Pump2 Device=\"C_S2\"><Valve1 Device=\"C_V2\" DispensingPos=\"7\"/>"
                    "<Valve2 Device=\"C_V1\" AspiratingPos=\"0\" DispensingPos=\"2\" ClosedPos=\"1\"/></Pump2>"
                    "</Device></DeviceList></vorlixCAN></Properties>");
    CTolvexEnvironmentConfigurator().configureEnvironment(Directory.path());

    auto* Pump = dynamic_cast<CFluxanaPump*>(IPumpInterface::NameServer.getObject("C"));
    ASSERT_NE(nullptr, Pump);
    const CFluxanaParam Parameters = Pump->fluxanaParameters();
    EXPECT_EQ(&First, Parameters.m_Config[0].Pump);
    EXPECT_EQ(&Second, Parameters.m_Config[1].Pump);
    const stValveConfig& A = Parameters.m_Config[0].ValveConfig[0];
    EXPECT_EQ(&Valve1, A.Valve);
    EXPECT_EQ((std::vector<int>{3, 1, -1}), std::vector<int>(A.PosIndex, A.PosIndex + 3));
    EXPECT_EQ(nullptr, Parameters.m_Config[0].ValveConfig[1].Valve);
    EXPECT_EQ((std::vector<int>{-1, -1, -1}),
              std::vector<int>(Parameters.m_Config[0].ValveConfig[1].PosIndex,
                               Parameters.m_Config[0].ValveConfig[1].PosIndex + 3));
    // Positions are stored without a range check.
    EXPECT_EQ(7, Parameters.m_Config[1].ValveConfig[0].PosIndex[Fluxana::ValvePosDispensing]);
    EXPECT_EQ(&Valve1, Parameters.m_Config[1].ValveConfig[1].Valve);
    // The controller's valve of the first pump switches the configured valve.
    Pump->fluxanaValve(CFluxanaPump::FirstPump)->switchToPosition(Fluxana::ValvePosAspirating);
    EXPECT_EQ(std::vector<int>{3}, Valve1.switches());

    // Refused configurations leave the parameters as they were.
    const auto Tree = [](const std::string& Pump1, const std::string& Pump2) {
        boost::property_tree::ptree Properties;
        Properties.put("Pump1.<xmlattr>.Device", Pump1);
        if (!Pump2.empty()) {
            Properties.put("Pump2.<xmlattr>.Device", Pump2);
        }
        return Properties;
    };
    // A pump that is no syringe pump and an unknown name are refused with a configuration
    // exception, the latter with a message that begins with the name server's text followed by an
    // address. A missing Pump2 node throws the property tree's bad-path error.
    EXPECT_EQ("C caused exception: Pump C_Peri is not a syringe pump",
              messageOf<CConfigurationException>([&] { Pump->setProperties(Tree("C_Peri", "C_S1")); }));
    EXPECT_EQ(0u, messageOf<CConfigurationException>([&] { Pump->setProperties(Tree("C_S9", "C_S1")); })
                      .find("Object C_S9 is not registered on this name server 0x"));
    EXPECT_THROW(Pump->setProperties(Tree("C_S2", "")), boost::property_tree::ptree_bad_path);
    // None of the refused configurations replaced the syringe pumps.
    EXPECT_EQ(&First, Pump->syringePump(CFluxanaPump::FirstPump));
    EXPECT_EQ(&Second, Pump->syringePump(CFluxanaPump::SecondPump));

    // Shutting the environment down removes the configured pump from the name server.
    CEnvironment::getInstance()->shutdown();
    EXPECT_FALSE(IPumpInterface::NameServer.isNameRegistered("C"));
}

// Commands to the controller travel as Qt events of registered types; each event carries its mode,
// target volume and target flow, and a clone keeps them all.
TEST(FluxanaEvents, CommandsTravelAsEventsWithTheirParameters)
{
    const std::vector<int> Types = {Initialize, InitializingFailed, InitializationRequired, StartPumping,
                                    StopPumping};
    // Registered once, in this order: Qt hands out descending numbers.
    for (size_t Index = 1; Index < Types.size(); ++Index) {
        EXPECT_LT(Types[Index], Types[Index - 1]);
        EXPECT_GE(Types[Index], QEvent::User);
    }

    std::unique_ptr<CFluxanaEvent> Volume(
        CFluxanaEvent::pumpVolumeEvent(CValueWithUnit(2.0, ml), CValueWithUnit(0.5, ml_s)));
    std::unique_ptr<CFluxanaEvent> Copy(Volume->clone());
    EXPECT_EQ(StartPumping, Copy->type());
    EXPECT_EQ(ModePumpVolume, Copy->param().Mode);
    EXPECT_EQ(CValueWithUnit(2.0, ml), Copy->param().TargetVolume);
    EXPECT_EQ(CValueWithUnit(0.5, ml_s), Copy->param().TargetFlow);

    std::unique_ptr<CFluxanaEvent> Flow(CFluxanaEvent::generateFlowEvent(CValueWithUnit(3.0, ml_s)));
    EXPECT_EQ(StartPumping, Flow->type());
    EXPECT_EQ(ModeGenerateFlow, Flow->param().Mode);
    // Events without a volume or flow carry a zero value with the unit given as 0, 1, 1.
    EXPECT_EQ(CValueWithUnit(0.0, 0, 1, 1), Flow->param().TargetVolume);
    std::unique_ptr<CFluxanaEvent> Init(CFluxanaEvent::initializeEvent());
    EXPECT_EQ(Initialize, Init->type());
    EXPECT_EQ(CValueWithUnit(0.0, 0, 1, 1), Init->param().TargetFlow);
}

// The controller is tested on its own, without a pump. Its pumping states keep history states
// whose names end in a space, and findChild must match that space.
TEST(FluxanaControl, PumpingStatesKeepTheirHistoryUnderTheirOwnName)
{
    CFluxanaControlQt Control("H_StateMachine");
    for (const char* Name : {"SyringePumpPumping0History ", "SyringePumpPumping1History "}) {
        EXPECT_NE(nullptr, Control.findChild<QHistoryState*>(QString::fromLatin1(Name))) << Name;
    }
    // Valves are numbered from 0 here, so index 1 is the second valve and 2 is out of range.
    EXPECT_EQ(Control.fluxanaValve(1), IValve::NameServer.getObject("H_StateMachine_Valve2"));
    EXPECT_THROW(Control.fluxanaValve(2), std::out_of_range);
    // Without a running machine commands are dropped and nothing is active.
    Control.generateFlow(CValueWithUnit(1.0, ml_s));
    // Nothing is pumping, initializing or initialized, and the flow reads zero.
    EXPECT_FALSE(Control.isPumping() || Control.isInitializing() || Control.isInitialized());
    EXPECT_EQ(CValueWithUnit(0.0, 0, 1, 1), Control.currentFlow());
}
