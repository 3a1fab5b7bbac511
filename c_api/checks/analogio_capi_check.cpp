// analogio_capi_check: looks up an analog input and an analog output channel
// by name and prints the name of the I/O device behind each. The bus is never
// started.
//
//   analogio_capi_check [framework options] [-- <configuration directory>]
//
// Without a directory it opens config/testconfig_tolvexsdk below the working
// directory.
#define BOOST_TEST_DYN_LINK
#define BOOST_TEST_NO_MAIN
#define BOOST_TEST_MODULE analogio_capi_check
#include <boost/test/unit_test.hpp>

#include <c_api/checks/CheckSupport.h>
#include <c_api/vorlixCAN_AnalogIO_API.h>
#include <c_api/vorlixCAN_Bus_API.h>

namespace {
const char* const DefaultConfigPath = "config/testconfig_tolvexsdk";
}

// Status of the C function called last, and the two channels.
long Result = 0;
dev_hdl AnalogIn = 0;
dev_hdl AnalogOut = 0;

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

BOOST_AUTO_TEST_CASE(testChannelLookup)
{
    Result = VXAIO_LookupInChanByName("TolvexIO_1_AI0", &AnalogIn);
    BOOST_REQUIRE_MESSAGE(Result >= 0, VxlCheck::statusMessage(Result));
    Result = VXAIO_LookupOutChanByName("TolvexIO_1_AO0_PWM", &AnalogOut);
    BOOST_REQUIRE_MESSAGE(Result >= 0, VxlCheck::statusMessage(Result));
}

BOOST_AUTO_TEST_CASE(testIoDevice)
{
    dev_hdl IoDevice = 0;
    char DeviceName[256] = {};

    Result = VXAIO_GetAnalogIoDevice(AnalogIn, &IoDevice);
    BOOST_CHECK_MESSAGE(Result >= 0, VxlCheck::statusMessage(Result));
    Result = VXB_GetDevName(IoDevice, DeviceName, sizeof(DeviceName));
    BOOST_CHECK_MESSAGE(Result >= 0, VxlCheck::statusMessage(Result));
    BOOST_TEST_MESSAGE("Analog In device name: " << VxlCheck::bufferText(DeviceName));

    Result = VXAIO_GetAnalogIoDevice(AnalogOut, &IoDevice);
    BOOST_CHECK_MESSAGE(Result >= 0, VxlCheck::statusMessage(Result));
    Result = VXB_GetDevName(IoDevice, DeviceName, sizeof(DeviceName));
    BOOST_CHECK_MESSAGE(Result >= 0, VxlCheck::statusMessage(Result));
    BOOST_TEST_MESSAGE("Analog Out device name: " << VxlCheck::bufferText(DeviceName));
}

BOOST_AUTO_TEST_CASE(testCapiClose)
{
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
