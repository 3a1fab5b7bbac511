// vorlix_capi_dynctl_check: builds a PID control channel at run time from a
// Pt100 temperature input and a PWM output, sets its parameters, switches on
// the heater and runs the loop until the temperature rises close to the set
// point; then, with the loop switched off, until it has dropped again.
//
//   vorlix_capi_dynctl_check [framework options] [-- <configuration directory>]
//
// Without a directory it opens config/testconfig_tolvexsdk below the working
// directory. Each reading phase ends after 1800 s at the latest. Whatever
// happens, the loop is switched off and the heater output too before the
// configuration is closed.
#define BOOST_TEST_DYN_LINK
#define BOOST_TEST_NO_MAIN
#define BOOST_TEST_MODULE vorlix_capi_dynctl_check
#include <boost/test/unit_test.hpp>

#include <c_api/checks/CheckSupport.h>
#include <c_api/vorlixCAN_AnalogIO_API.h>
#include <c_api/vorlixCAN_Bus_API.h>
#include <c_api/vorlixCAN_Controller_API.h>
#include <c_api/vorlixCAN_DigIO_API.h>

#include <kelvo/TestClock.h>

#include <string>

namespace {
const char* const DefaultConfigPath = "config/testconfig_tolvexsdk";
const char* const HeaterOutputName = "TolvexKappo_1_DO0_INA";
const double Setpoint = 50;
const double UpperBound = 49;
const double LowerBound = 40;
} // namespace

// Status of the C function called last, and the built control channel.
long Result = 0;
dev_hdl ControlChannel = 0;

namespace {

bool ControlChannelBuilt = false;

void softCheck(long Status)
{
    Result = Status;
    BOOST_CHECK_MESSAGE(Result >= 0, VxlCheck::statusMessage(Result));
}

long switchHeaterOff()
{
    dev_hdl Heater = 0;
    const long Status = VXDIO_LookupOutChanByName(HeaterOutputName, &Heater);
    if (Status < 0) {
        return Status;
    }
    return VXDIO_WriteOn(Heater, 0);
}

VxlCheck::CSafeState SafeState({[] { return ControlChannelBuilt; },
                                [] { return VXC_EnableControlLoop(ControlChannel, 0); },
                                &switchHeaterOff,
                                &softCheck,
                                [](const std::string& Text) { BOOST_TEST_MESSAGE(Text); }});

VxlCheck::PhaseCalls phaseCalls()
{
    return {[](double* Value) { return VXC_ReadActualValue(ControlChannel, Value); },
            [] { return Kelvo::Clock::monotonicMs(); },
            [](unsigned Seconds) { VxlCheck::sleepResumingAfterSignal(Seconds); },
            [](const std::string& Text) { BOOST_TEST_MESSAGE(Text); }};
}

} // namespace

// The command line that the framework leaves to the program.
struct ArgsFixture {
    ArgsFixture()
        : argc(boost::unit_test::framework::master_test_suite().argc)
        , argv(boost::unit_test::framework::master_test_suite().argv)
    {
    }
    int argc;
    char** argv;
};

BOOST_GLOBAL_FIXTURE(ArgsFixture);

BOOST_FIXTURE_TEST_CASE(testCapiOpen, ArgsFixture)
{
    const char* ConfigPath = argc > 1 ? argv[1] : DefaultConfigPath;
    Result = VXB_Open(ConfigPath, nullptr);
    BOOST_REQUIRE_MESSAGE(Result >= 0, VxlCheck::statusMessage(Result));
}

BOOST_AUTO_TEST_CASE(testCapiBuildController)
{
    dev_hdl ControlLoopIn = 0;
    dev_hdl ControlLoopOut = 0;

    Result = VXAIO_LookupInChanByName("TolvexKappo_1_AI0_PT100", &ControlLoopIn);
    BOOST_REQUIRE_MESSAGE(Result >= 0, VxlCheck::statusMessage(Result));
    Result = VXAIO_LookupOutChanByName("TolvexKappo_1_AO0_PWM", &ControlLoopOut);
    BOOST_REQUIRE_MESSAGE(Result >= 0, VxlCheck::statusMessage(Result));
    Result = VXC_CreatePIDControlChannel(ControlLoopIn, ControlLoopOut, ANALOG, &ControlChannel);
    BOOST_REQUIRE_MESSAGE(Result >= 0, VxlCheck::statusMessage(Result));
    ControlChannelBuilt = true;
}

BOOST_AUTO_TEST_CASE(testSetControlParam)
{
    static const struct {
        int Id;
        double Value;
    } Parameters[] = {
        {PID_PARAM_K, 3},
        {PID_PARAM_T_D, 0},
        {PID_PARAM_T_I, 260},
        {PID_PARAM_DERIVATIVE_GAIN_LIMIT, 20},
        {PID_PARAM_T_T, 250},
        {PID_PARAM_MIN_U, 0},
        {PID_PARAM_MAX_U, 100},
        {PID_PARAM_DISABLED_U, 0},
        {PID_PARAM_INITIAL_SETPOINT, 0},
        {PID_PARAM_SAMPLE_TIME, 500},
    };
    for (const auto& Parameter : Parameters) {
        Result = VXC_SetPIDParameter(ControlChannel, Parameter.Id, Parameter.Value);
        BOOST_REQUIRE_MESSAGE(Result >= 0, VxlCheck::statusMessage(Result));
    }
}

BOOST_AUTO_TEST_CASE(testBusStart)
{
    Result = VXB_Start();
    BOOST_CHECK_EQUAL(Result, 0x0000);
    Result = VXB_Log("C-API Log Test Message");
    BOOST_CHECK_EQUAL(Result, 0x0000);
}

BOOST_AUTO_TEST_CASE(testControlLoop)
{
    // Leaves the loop off and the heater off however this case ends.
    VxlCheck::CSafeStateGuard Guard(SafeState);
    dev_hdl DigOutHeatingEnable = 0;

    Result = VXDIO_LookupOutChanByName(HeaterOutputName, &DigOutHeatingEnable);
    BOOST_REQUIRE_MESSAGE(Result >= 0, VxlCheck::statusMessage(Result));
    Result = VXDIO_WriteOn(DigOutHeatingEnable, 1);
    BOOST_REQUIRE_MESSAGE(Result >= 0, VxlCheck::statusMessage(Result));
    Result = VXC_WriteSetPoint(ControlChannel, Setpoint);
    BOOST_REQUIRE_MESSAGE(Result >= 0, VxlCheck::statusMessage(Result));
    Result = VXC_EnableControlLoop(ControlChannel, 1);
    BOOST_REQUIRE_MESSAGE(Result >= 0, VxlCheck::statusMessage(Result));
    BOOST_TEST_MESSAGE("Control loop enabled. This test runs until the actual value raises above " << UpperBound);

    const VxlCheck::PhaseResult Heating =
        VxlCheck::runPhase(phaseCalls(), UpperBound, VxlCheck::PhaseDirection::Rising);
    Result = Heating.Status;
    BOOST_REQUIRE_MESSAGE(Result >= 0, VxlCheck::statusMessage(Result));
    BOOST_REQUIRE_MESSAGE(Heating.End != VxlCheck::PhaseEnd::TimedOut,
                          VxlCheck::phaseTimeoutMessage("Heating", VxlCheck::DefaultPhaseLimit_s));

    BOOST_TEST_MESSAGE("Control loop disabled. This test runs until the actual value drops below " << LowerBound);
    Result = VXC_EnableControlLoop(ControlChannel, 0);
    BOOST_REQUIRE_MESSAGE(Result >= 0, VxlCheck::statusMessage(Result));

    const VxlCheck::PhaseResult Cooling =
        VxlCheck::runPhase(phaseCalls(), LowerBound, VxlCheck::PhaseDirection::Falling);
    Result = Cooling.Status;
    BOOST_REQUIRE_MESSAGE(Result >= 0, VxlCheck::statusMessage(Result));
    BOOST_REQUIRE_MESSAGE(Cooling.End != VxlCheck::PhaseEnd::TimedOut,
                          VxlCheck::phaseTimeoutMessage("Cooling", VxlCheck::DefaultPhaseLimit_s));
}

BOOST_AUTO_TEST_CASE(testCapiClose)
{
    // Also after a case that ended early; nothing when done already.
    SafeState.enter();
    Result = VXB_Stop();
    BOOST_CHECK_EQUAL(Result, 0x0000);
    VxlCheck::sleepResumingAfterSignal(2);
    Result = VXB_Close();
    BOOST_CHECK_EQUAL(Result, 0x0000);
}

int main(int argc, char* argv[])
{
    return boost::unit_test::unit_test_main(&init_unit_test, argc, argv);
}
