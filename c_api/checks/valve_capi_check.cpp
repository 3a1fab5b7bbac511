// valve_capi_check: opens the laboratory configuration three times, closing it
// in between, then stops and closes the system without ever starting the bus.
// Runs from the project root, which holds the configuration directory.
#define BOOST_TEST_DYN_LINK
#define BOOST_TEST_NO_MAIN
#define BOOST_TEST_MODULE valve_capi_check
#include <boost/test/unit_test.hpp>

#include <c_api/checks/CheckSupport.h>
#include <c_api/vorlixCAN_Bus_API.h>

namespace {
const char* const ConfigPath = "config/testconfig_tolvexsdk";
}

// Status of the C function called last.
long Result = 0;

BOOST_AUTO_TEST_CASE(testCapiOpen)
{
    Result = VXB_Open(ConfigPath, nullptr);
    BOOST_CHECK_MESSAGE(Result >= 0, VxlCheck::statusMessage(Result));
    Result = VXB_Close();
    BOOST_CHECK_MESSAGE(Result >= 0, VxlCheck::statusMessage(Result));
    Result = VXB_Open(ConfigPath, nullptr);
    BOOST_CHECK_MESSAGE(Result >= 0, VxlCheck::statusMessage(Result));
    Result = VXB_Close();
    BOOST_CHECK_MESSAGE(Result >= 0, VxlCheck::statusMessage(Result));
    Result = VXB_Open(ConfigPath, nullptr);
    BOOST_REQUIRE_MESSAGE(Result >= 0, VxlCheck::statusMessage(Result));
}

BOOST_AUTO_TEST_CASE(testCapiClose)
{
    Result = VXB_Stop();
    BOOST_CHECK_MESSAGE(Result >= 0, VxlCheck::statusMessage(Result));
    Result = VXB_Close();
    BOOST_CHECK_MESSAGE(Result >= 0, VxlCheck::statusMessage(Result));
}

int main(int argc, char* argv[])
{
    return boost::unit_test::unit_test_main(&init_unit_test, argc, argv);
}
