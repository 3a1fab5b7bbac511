// dosira_valve_capi_check: finds the valve of syringe pump 1 by name, a valve
// by index and the pump's own valve, prints their names, starts the bus and
// switches the valve through every position, reading each position back.
// Always opens config/testconfig_tolvexsdk below the working directory.
#define BOOST_TEST_DYN_LINK
#define BOOST_TEST_NO_MAIN
#define BOOST_TEST_MODULE dosira_valve_capi_check
#include <boost/test/unit_test.hpp>

#include <c_api/checks/CheckSupport.h>
#include <c_api/vorlixCAN_Bus_API.h>
#include <c_api/vorlixCAN_Pump_API.h>
#include <c_api/vorlixCAN_Valve_API.h>

#include <kelvo/Thread.h>

namespace {
const char* const ConfigPath = "config/testconfig_tolvexsdk";
const unsigned WaitMsecs = 2000;
} // namespace

// Status of the C function called last, and the valve found by name.
long Result = 0;
// Set by testDeviceNameLookup and used by testValveControl, so the cases must keep this order; a
// failed lookup leaves it 0.
dev_hdl hValve1 = 0;

BOOST_AUTO_TEST_CASE(testCapiOpen)
{
    Result = VXB_Open(ConfigPath, nullptr);
    // Opening must answer exactly 0 here; a positive status also fails, unlike the other checks
    // that accept any non-negative status.
    BOOST_REQUIRE_EQUAL(Result, 0x0000);
}

BOOST_AUTO_TEST_CASE(testDeviceNameLookup)
{
    char ValveName[64] = {};
    dev_hdl hValve = 0;
    dev_hdl hPump1 = 0;
    long HasValve = 0;
    dev_hdl hValve2 = 0;

    // The same valve is reached three ways: by name, by index 1 and through its pump.
    Result = VXV_LookupValveByName("doSIRA_Low_Pressure_1_Valve", &hValve1);
    BOOST_CHECK_NE(hValve1, 0);
    BOOST_CHECK_EQUAL(Result, 0x0000);
    // ValveName is reused for each name; bufferText stops at the first zero, so a shorter name
    // shows nothing of an earlier, longer one.
    Result = VXB_GetDevName(hValve1, ValveName, sizeof(ValveName));
    BOOST_CHECK_EQUAL(Result, 0x0000);
    BOOST_TEST_MESSAGE("Valve name: " << VxlCheck::bufferText(ValveName));

    Result = VXV_GetValveHandle(1, &hValve);
    BOOST_CHECK_EQUAL(Result, 0x0000);
    Result = VXB_GetDevName(hValve, ValveName, sizeof(ValveName));
    BOOST_CHECK_EQUAL(Result, 0x0000);
    BOOST_TEST_MESSAGE("Valve name: " << VxlCheck::bufferText(ValveName));

    Result = VXP_LookupPumpByName("doSIRA_Low_Pressure_1_Pump", &hPump1);
    BOOST_CHECK_NE(hPump1, 0);
    BOOST_CHECK_EQUAL(Result, 0x0000);

    // VXP_HasValve answers the answer itself, not a status, so 1 is expected rather than 0.
    HasValve = VXP_HasValve(hPump1);
    BOOST_CHECK_EQUAL(HasValve, 1);

    Result = VXP_GetValveHandle(hPump1, &hValve2);
    BOOST_CHECK_EQUAL(Result, 0x0000);
    Result = VXB_GetDevName(hValve2, ValveName, sizeof(ValveName));
    BOOST_CHECK_EQUAL(Result, 0x0000);
    BOOST_TEST_MESSAGE("Valve name: " << VxlCheck::bufferText(ValveName));
}

BOOST_AUTO_TEST_CASE(testBusStart)
{
    // The valve is switched only in the case after this one, so it always runs on a started bus.
    Result = VXB_Start();
    BOOST_CHECK_EQUAL(Result, 0x0000);
    Result = VXB_Log("C-API Log Test Message");
    BOOST_CHECK_EQUAL(Result, 0x0000);
    Kelvo::CThread::sleep(WaitMsecs);
}

BOOST_AUTO_TEST_CASE(testValveControl)
{
    // A count of 0 or a negative status runs no loop pass, and only the check above fails.
    const long NumberOfValvePositions = VXV_NumberOfValvePositions(hValve1);
    BOOST_CHECK_GT(NumberOfValvePositions, 0);
    BOOST_TEST_MESSAGE("Valve positions: " << NumberOfValvePositions);

    for (long i = 0; i < NumberOfValvePositions; ++i) {
        // Positions count from 0; with 3 positions the valve is switched to 0, 1 and 2, and each
        // is read back after the pause.
        Result = VXV_SwitchValveToPosition(hValve1, static_cast<int>(i));
        BOOST_CHECK_EQUAL(Result, 0x0000);
        Kelvo::CThread::sleep(WaitMsecs);
        // VXV_ActualValvePosition answers the position, not a status, so it is compared with the
        // index.
        Result = VXV_ActualValvePosition(hValve1);
        BOOST_CHECK_EQUAL(Result, i);
    }
    Kelvo::CThread::sleep(WaitMsecs);
}

BOOST_AUTO_TEST_CASE(testCapiClose)
{
    // Stop, pause, then close; the pause uses the same WaitMsecs as the other steps.
    Result = VXB_Stop();
    BOOST_CHECK_EQUAL(Result, 0x0000);
    Kelvo::CThread::sleep(WaitMsecs);
    Result = VXB_Close();
    BOOST_CHECK_EQUAL(Result, 0x0000);
}

int main(int argc, char* argv[])
{
    return boost::unit_test::unit_test_main(&init_unit_test, argc, argv);
}
