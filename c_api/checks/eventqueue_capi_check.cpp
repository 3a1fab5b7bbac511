// eventqueue_capi_check: opens and starts the configured system, looks up the
// first pump and reads the bus event queue for one minute without blocking.
// Every event is printed on standard output; device emergencies, data-link
// layer errors and device guard events are decoded into a line of their own.
//
//   eventqueue_capi_check [framework options] [-- <configuration directory>]
//
// Without a directory it opens config/testconfig_tolvexsdk below the working
// directory.
#define BOOST_TEST_DYN_LINK
#define BOOST_TEST_NO_MAIN
#define BOOST_TEST_MODULE capi_device_retrival_test
#include <boost/test/unit_test.hpp>

#include <c_api/checks/CheckSupport.h>
#include <c_api/vorlixCAN_Bus_API.h>
#include <c_api/vorlixCAN_Pump_API.h>

#include <kelvo/PollingTimer.h>

#include <iostream>

namespace {
const char* const DefaultConfigPath = "config/testconfig_tolvexsdk";
const uint32_t ReadingTimeMsecs = 60000;
const long EventQueueEmpty = -11;
} // namespace

// An event as the program reads it from the queue.
struct tEvent {
    long Id;                  // VXB_EventId
    dev_hdl Device;           // sender, 0 for none
    long Data[2];             // Data[0]: emergency code, data-link code or guard kind
    char EventString[256];    // the event as text; not terminated when it fills the buffer
};

// Status of the C function called last, and the first pump.
long Result = 0;
dev_hdl Pump = 0;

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

void handleDeviceEmergencyEvent(const tEvent& Event)
{
    char DeviceName[64] = {};
    char ErrorMessage[128] = {};
    Result = VXB_GetDevName(Event.Device, DeviceName, sizeof(DeviceName));
    BOOST_CHECK_MESSAGE(Result >= 0, VxlCheck::statusMessage(Result));
    Result = VXB_GetDevErrMsg(Event.Device, static_cast<unsigned long>(Event.Data[0]), ErrorMessage,
                              sizeof(ErrorMessage));
    BOOST_CHECK_MESSAGE(Result >= 0, VxlCheck::statusMessage(Result));
    VxlCheck::writeEmergencyLine(std::cout, VxlCheck::bufferText(DeviceName), Event.Data[0],
                                 VxlCheck::bufferText(ErrorMessage));
    std::cout << std::endl;
}

void handleDataLinkLayerEvent(const tEvent& Event)
{
    char ErrorMessage[128] = {};
    Result = VXB_GetErrMsg(Event.Data[0], ErrorMessage, sizeof(ErrorMessage));
    BOOST_CHECK_MESSAGE(Result >= 0, VxlCheck::statusMessage(Result));
    VxlCheck::writeDataLinkLine(std::cout, Event.Data[0], VxlCheck::bufferText(ErrorMessage));
    std::cout << std::endl;
}

void handleDeviceGuardEvent(const tEvent& Event)
{
    char DeviceName[64] = {};
    Result = VXB_GetDevName(Event.Device, DeviceName, sizeof(DeviceName));
    BOOST_CHECK_MESSAGE(Result >= 0, VxlCheck::statusMessage(Result));
    VxlCheck::writeGuardLine(std::cout, VxlCheck::bufferText(DeviceName), Event.Data[0]);
    std::cout << std::endl;
}

BOOST_FIXTURE_TEST_CASE(testCapiOpen, ArgsFixture)
{
    const char* ConfigPath = argc > 1 ? argv[1] : DefaultConfigPath;
    Result = VXB_Open(ConfigPath, nullptr);
    BOOST_REQUIRE_MESSAGE(Result >= 0, VxlCheck::statusMessage(Result));
    Result = VXB_Start();
    BOOST_REQUIRE_MESSAGE(Result >= 0, VxlCheck::statusMessage(Result));
    Result = VXP_GetPumpHandle(0, &Pump);
    BOOST_REQUIRE_MESSAGE(Result >= 0, VxlCheck::statusMessage(Result));
}

BOOST_AUTO_TEST_CASE(testEventQueue)
{
    tEvent Event = {};
    Kelvo::CPollingTimer TimeoutTimer(ReadingTimeMsecs);
    while (!TimeoutTimer.isExpired()) {
        Result = VXB_ReadEventEx(&Event.Id, &Event.Device, &Event.Data[0], &Event.Data[1], Event.EventString,
                                 sizeof(Event.EventString));
        // Every read answers an event or an empty queue; anything else ends
        // the case as failed.
        BOOST_REQUIRE_MESSAGE(Result == 0 || Result == EventQueueEmpty, "Error reading event queue");
        if (Result == EventQueueEmpty) {
            BOOST_TEST_MESSAGE("Event queue is empty");
            std::cout << "Event queue is empty" << std::endl;
            VxlCheck::sleepResumingAfterSignal(1);
            continue;
        }
        BOOST_TEST_MESSAGE("Received event");
        std::cout << VxlCheck::bufferText(Event.EventString) << std::endl;
        switch (Event.Id) {
        case VXB_EVENT_DEVICE_EMERGENCY:
            handleDeviceEmergencyEvent(Event);
            break;
        case VXB_EVENT_DEVICE_GUARD:
            handleDeviceGuardEvent(Event);
            break;
        case VXB_EVENT_DATA_LINK_LAYER:
            handleDataLinkLayerEvent(Event);
            break;
        default:
            break;
        }
    }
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
