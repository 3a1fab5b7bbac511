// The digital input and output drivers over CiA 401 nodes of the test hub,
// whose ports are SDO entries of the peer (the nodes stay pre-operational).
#include "CiA401TestSupport.h"

#include <common/Exceptions.h>
#include <device/io/DigitalInInterface.h>
#include <device/io/DigitalOutInterface.h>
#include <driver/canopen/DigitalIn/DigitalInCANopenDS401.h>
#include <driver/canopen/DigitalOut/DigitalOutCANopenDS401.h>

#include <opalio/emcy/EmcyMsg.h>
#include <opalio/profiles/ds401/DS401GenericIoDevice.h>

#include <testsupport/LogCapture.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

using namespace VxlTest;
using Vxl::CDigitalInCANopenDS401;
using Vxl::CDigitalOutCANopenDS401;

namespace {

CDigitalInCANopenDS401* digitalIn(const std::string& Name)
{
    // Null when nothing is registered under Name or the object is of another type.
    return dynamic_cast<CDigitalInCANopenDS401*>(
        Vxl::IDigitalInInterface::NameServer.getObjectOrDefault(Name, nullptr));
}

CDigitalOutCANopenDS401* digitalOut(const std::string& Name)
{
    return dynamic_cast<CDigitalOutCANopenDS401*>(
        Vxl::IDigitalOutInterface::NameServer.getObjectOrDefault(Name, nullptr));
}

// ---------------------------------------------------------------------------
// Digital inputs

class CiA401DigitalInTest : public CiA401Fixture {
protected:
    // Connects node 10 through the whole environment and listens on every channel. It then clears
    // the SDO log, so each test sees only its own traffic.
    void connectNode(const Ds401Layout& Layout)
    {
        Node = &addNode(10, Layout);
        configure(ds401Device("DI1", "Vxl::CDigitalInCANopenDS401", 10));
        connectEnvironment();
        DI = digitalIn("DI1");
        ASSERT_NE(nullptr, DI);
        Log.listenTo(*DI, DI->getNoOfChannels());
        Node->clearLog();
    }
    // Port p is entry 0x6000 subindex p+1, one byte with one bit per line; port 2, for example, is
    // 0x6000/3.
    void setPort(uint8_t Port, uint8_t Lines) { Node->addEntry(0x6000, static_cast<uint8_t>(Port + 1), 1, Lines); }
    // Returns the SDO log texts so far and clears the log, so consecutive calls show separate
    // steps.
    std::vector<std::string> uploads()
    {
        std::vector<std::string> Out;
        for (const std::string& Text : Node->logTexts())
            Out.push_back(Text);
        Node->clearLog();
        return Out;
    }

    RecordingSdoPeer* Node = nullptr;
    CDigitalInCANopenDS401* DI = nullptr;
    ChannelLog Log;
};

// The high byte of the event word selects the port. Line b of port p is channel 8p+b, so bit 3 of
// port 1 is channel 11.
TEST_F(CiA401DigitalInTest, PortEventsReportEveryChangedLineInOrder)
{
    connectNode(standardLayout());
    EXPECT_EQ(24, DI->getNoOfChannels());

    // The first event of a port reports every line that is off.
    setPort(0, 0x00);
    DI->deviceEvent(0x0001);
    EXPECT_EQ((std::vector<uint16_t>{0, 1, 2, 3, 4, 5, 6, 7}), Log.channels());
    for (const auto& Entry : Log.entries())
        EXPECT_EQ(1, Entry.Id);
    EXPECT_EQ((std::vector<std::string>{"U:6000/1"}), uploads());

    // Port 1: the cache starts with all lines on.
    Log.clear();
    // 0xF6 has bits 0 and 3 clear, so against the all-on cache only channels 8 and 11 change.
    setPort(1, 0xF6);
    DI->deviceEvent(0x0101);
    EXPECT_EQ((std::vector<uint16_t>{8, 11}), Log.channels());
    Log.clear();
    // The same value again matches the cache, so nothing is reported.
    DI->deviceEvent(0x0101);
    EXPECT_TRUE(Log.entries().empty());
    // Only bit 0 flips, so only channel 8 is reported.
    setPort(1, 0xF7);
    DI->deviceEvent(0x0102);
    EXPECT_EQ((std::vector<ChannelLog::Entry>{{8, 2}}), Log.entries());
}

TEST_F(CiA401DigitalInTest, EventsOfPortsOutsideTheWordAndRefusedReadsEmitNothing)
{
    connectNode(standardLayout());
    LogCapture Capture({"ExceptionLogger"});
    // Ports 4 and 255 are refused with std::out_of_range before any upload.
    EXPECT_EQ("Device event channel number 4 out of range.", errorOf<std::out_of_range>([this] { DI->deviceEvent(0x0401); }));
    EXPECT_TRUE(Capture.contains("ExceptionLogger", log4cplus::ERROR_LOG_LEVEL,
                                 "Exception std::out_of_range thrown: Device event channel number 4 out of range."));
    EXPECT_THROW(DI->deviceEvent(0xFF01), std::out_of_range);
    EXPECT_TRUE(uploads().empty());

    // A refused read reports nothing and keeps the cache: the next event
    // still compares with the all-on start.
    Node->refuse(0x6000, 3, 0x08000020);
    // Port 2 is subindex 3, so the refusal makes its upload fail.
    const std::string Refused = errorOf<Vxl::CDeviceAccessException>([this] { DI->deviceEvent(0x0201); });
    EXPECT_EQ(0u, Refused.find("m_pDigInHw->readInput(2, HwInputs) returned error: -")) << Refused;
    EXPECT_TRUE(Log.entries().empty());
    // With 0 the upload succeeds again, as the next event shows.
    Node->refuse(0x6000, 3, 0);
    setPort(2, 0xFE);
    // 0xFE clears only bit 0 of port 2, which is channel 16.
    DI->deviceEvent(0x0201);
    EXPECT_EQ((std::vector<uint16_t>{16}), Log.channels());
}

// The application deletes a driver from a channel listener while an event of
// its port reports two changed lines: the driver touches nothing of itself
// afterwards (the sanitizers see any use) and reports no line after that.
TEST_F(CiA401DigitalInTest, DriverDeletedFromItsChannelListenerReportsNoMoreLines)
{
    connectNode(standardLayout());
    auto* pIoDevice = dynamic_cast<Kelvo::CDS401GenericIoDevice*>(DI->getCANopenDevice());
    ASSERT_NE(nullptr, pIoDevice);
    // A driver of the application's own, beside the configured one.
    CDigitalInCANopenDS401* pOwn = new CDigitalInCANopenDS401("DI1own", pIoDevice);
    pOwn->connectToDevice();
    class DeletingListener : public Kelvo::IEventListener {
    public:
        // Both listeners hold a reference to the same pointer, so the one that deletes the driver
        // nulls it for the other.
        DeletingListener(CDigitalInCANopenDS401*& Driver, std::vector<int>& Heard, int Channel)
            : m_Driver(Driver), m_Heard(Heard), m_Channel(Channel)
        {
        }
        void deviceEvent(int) override
        {
            m_Heard.push_back(m_Channel);
            delete m_Driver;
            m_Driver = nullptr;
        }

    private:
        CDigitalInCANopenDS401*& m_Driver;
        std::vector<int>& m_Heard;
        int m_Channel;
    };
    std::vector<int> Heard;
    DeletingListener First(pOwn, Heard, 1), Second(pOwn, Heard, 3);
    pOwn->setChannelEventListener(1, &First);
    pOwn->setChannelEventListener(3, &Second);
    setPort(0, 0xF5); // lines 1 and 3 off
    pOwn->deviceEvent(0x0001);
    EXPECT_EQ(nullptr, pOwn);
    EXPECT_EQ((std::vector<int>{1}), Heard);
    // The event went only to the test's own driver.
    EXPECT_TRUE(Log.entries().empty()) << "the configured driver heard of nothing";
}

// Six ports give 48 lines. Each isOn uploads its port again, while getInputs uploads only ports 0
// to 3 to fill a 32-bit word: 0x20 in port 1 and 0x81 in port 3 give 0x81002000, and port 4 is
// never read.
TEST_F(CiA401DigitalInTest, ReadsGoToTheNodeEveryTime)
{
    Ds401Layout Six;
    Six.DigInPorts = 6;
    connectNode(Six);
    setPort(1, 0x20);
    setPort(3, 0x81);
    setPort(4, 0xFF);
    // Channel 13 is port 1 bit 5, set by 0x20; channel 12 is bit 4, which is clear.
    EXPECT_TRUE(DI->isOn(13));
    EXPECT_FALSE(DI->isOn(12));
    EXPECT_EQ((std::vector<std::string>{"U:6000/2", "U:6000/2"}), uploads());
    EXPECT_EQ(0x81002000u, DI->getInputs());
    EXPECT_EQ((std::vector<std::string>{"U:6000/1", "U:6000/2", "U:6000/3", "U:6000/4"}), uploads());
    // Beyond the node's ports.
    EXPECT_THROW(DI->isOn(48), Vxl::CDeviceAccessException);

    // Port 2's upload is refused, so getInputs fails at its third port.
    Node->refuse(0x6000, 3, 0x08000020);
    const std::string Refused = errorOf<Vxl::CDeviceAccessException>([this] { DI->getInputs(); });
    EXPECT_EQ(0u, Refused.find("m_pDigInHw->readInput(2, HwInputs) returned error: -")) << Refused;
}

// With 16-bit ports every call is refused before any upload, and no event is emitted.
TEST_F(CiA401DigitalInTest, OnlyEightBitPortsAreServed)
{
    Ds401Layout Wide;
    Wide.DigInPorts = 2;
    Wide.DigIn16 = true;
    connectNode(Wide);
    using E = Vxl::CDeviceAccessException;
    EXPECT_EQ("GRANULARITY_16 not supported yet", errorOf<E>([this] { DI->isOn(0); }));
    EXPECT_EQ("GRANULARITY_16 not supported yet", errorOf<E>([this] { DI->getInputs(); }));
    EXPECT_EQ("granularity not supported yet", errorOf<E>([this] { DI->deviceEvent(0x0001); }));
    EXPECT_TRUE(uploads().empty());
    EXPECT_TRUE(Log.entries().empty());
}

TEST_F(CiA401DigitalInTest, WithoutFunctionalityNothingIsRead)
{
    Ds401Layout NoInputs;
    NoInputs.AnalogIns = 1;
    // The layout has one analog input and no digital input ports, so the driver never gets the
    // functionality, not even on connect.
    Node = &addNode(10, NoInputs);
    configure(ds401Device("DI1", "Vxl::CDigitalInCANopenDS401", 10));
    DI = digitalIn("DI1");
    const std::string Missing =
        "Device DI1 has no digital input functionality. m_pCANopenDevice->DigIn()  returned 0 reference";
    using E = Vxl::CDeviceAccessException;
    // Before connecting.
    EXPECT_EQ(Missing, errorOf<E>([this] { DI->isOn(0); }));
    EXPECT_EQ(Missing, errorOf<E>([this] { DI->getInputs(); }));
    EXPECT_EQ(Missing, errorOf<E>([this] { DI->getNoOfChannels(); }));
    EXPECT_EQ(Missing, errorOf<E>([this] { DI->deviceEvent(0x0001); }));
    // Only the bus is connected, and connectToDevice then fails with the same message.
    connectBus();
    EXPECT_EQ(Missing, errorOf<E>([this] { DI->connectToDevice(); }));
}

// ---------------------------------------------------------------------------
// Digital outputs

class CiA401DigitalOutTest : public CiA401Fixture {
protected:
    void connectNode(const Ds401Layout& Layout)
    {
        // Same steps as the input fixture: connect node 10, listen on every channel, then clear
        // the SDO log.
        Node = &addNode(10, Layout);
        configure(ds401Device("DO1", "Vxl::CDigitalOutCANopenDS401", 10));
        connectEnvironment();
        DO = digitalOut("DO1");
        ASSERT_NE(nullptr, DO);
        Log.listenTo(*DO, DO->getNoOfChannels());
        Node->clearLog();
    }
    std::vector<std::string> accesses()
    {
        const auto Out = Node->logTexts();
        Node->clearLog();
        return Out;
    }

    RecordingSdoPeer* Node = nullptr;
    CDigitalOutCANopenDS401* DO = nullptr;
    ChannelLog Log;
};

// The first access uploads all three output ports into a shadow. Later reads and isOn use the
// shadow without SDO traffic, and each write downloads only the port it changes.
TEST_F(CiA401DigitalOutTest, TheShadowIsReadOnceAndFollowsTheWrites)
{
    connectNode(standardLayout());
    Node->addEntry(0x6200, 1, 1, 0x01);
    EXPECT_TRUE(DO->isOn(0));
    EXPECT_EQ((std::vector<std::string>{"U:6200/1", "U:6200/2", "U:6200/3"}), accesses());
    EXPECT_FALSE(DO->isOn(9));
    EXPECT_EQ(0x01u, DO->readOutputs());
    EXPECT_TRUE(accesses().empty());

    // Channel 10 is port 1 bit 2, so the byte 0x04 goes to 0x6200/2 and the shadow becomes 0x0401.
    DO->writeOutput(10, true);
    EXPECT_EQ((std::vector<std::string>{"D:6200/2=04"}), accesses());
    EXPECT_EQ((std::vector<ChannelLog::Entry>{{10, 2}}), Log.entries());
    EXPECT_EQ(0x0401u, DO->readOutputs());
    Log.clear();
    // The off write is reported on channel 10 just like the on write.
    DO->writeOutput(10, false);
    EXPECT_EQ((std::vector<std::string>{"D:6200/2=00"}), accesses());
    EXPECT_EQ((std::vector<ChannelLog::Entry>{{10, 2}}), Log.entries());
    EXPECT_EQ(24, DO->getNoOfChannels());
}

// Only ports with a non-zero mask byte that the node has are written, and state bits outside the
// mask are ignored. A selected port is written even when its value does not change, but events
// come only for lines that change.
TEST_F(CiA401DigitalOutTest, MaskedWritesTouchOnlyTheSelectedPorts)
{
    connectNode(standardLayout());
    struct Case {
        uint32_t Mask;
        uint32_t States;
        std::vector<std::string> Writes;
        std::vector<uint16_t> Events;
    };
    // Row 1 selects ports 0 and 2 and turns on channels 0 and 16. Rows 2 and 3 write zero to port
    // 0 because the set state bits lie outside the mask. Row 5 selects port 3, which this
    // three-port node lacks, so nothing is written.
    const std::vector<Case> Cases = {
        {0x00FF00FF, 0x00010001, {"D:6200/1=01", "D:6200/3=01"}, {0, 16}},
        {0x000000FF, 0x00000100, {"D:6200/1=00"}, {}},
        {0x0000000F, 0x000000F0, {"D:6200/1=00"}, {}},
        {0, 0xFFFFFFFF, {}, {}},
        {0xFF000000, 0xFF000000, {}, {}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "mask 0x" << C.Mask << " states 0x" << C.States);
        // Turns all 24 lines off; the following calls drop the resulting traffic and events.
        DO->writeOutputs(0x00FFFFFF, 0); // all off again
        accesses();
        Log.clear();
        DO->writeOutputs(C.Mask, C.States);
        EXPECT_EQ(C.Writes, accesses());
        EXPECT_EQ(C.Events, Log.channels());
    }
}

TEST_F(CiA401DigitalOutTest, AZeroMaskStillReadsTheShadow)
{
    connectNode(standardLayout());
    // Even a write that selects nothing first fills the shadow by uploading all three ports, then
    // writes nothing.
    DO->writeOutputs(0, 0xFFFFFFFF);
    EXPECT_EQ((std::vector<std::string>{"U:6200/1", "U:6200/2", "U:6200/3"}), accesses());
    EXPECT_TRUE(Log.entries().empty());
}

// Ports are written in order and the first failure stops the call. Port 0 is already written and
// reported, and the shadow keeps it; port 1 is never stored.
TEST_F(CiA401DigitalOutTest, AFailedPortWriteKeepsTheEarlierPort)
{
    connectNode(standardLayout());
    DO->readOutputs();
    accesses();
    // 0x6200/2 is port 1.
    Node->refuse(0x6200, 2, 0x08000020);
    LogCapture Capture({"ExceptionLogger"});
    const std::string Error = errorOf<Vxl::CDeviceAccessException>([this] { DO->writeOutputs(0x0404, 0x0404); });
    EXPECT_EQ(0u, Error.find("digOutHw()->writeOutput(1,4 returned error: -")) << Error;
    EXPECT_TRUE(Capture.contains("ExceptionLogger", log4cplus::ERROR_LOG_LEVEL,
                                 "Exception CDeviceAccessException thrown: " + Error));
    EXPECT_EQ((std::vector<std::string>{"D:6200/1=04"}), accesses());
    EXPECT_EQ((std::vector<uint16_t>{2}), Log.channels());
    EXPECT_EQ(0x0004u, DO->readOutputs());
}

TEST_F(CiA401DigitalOutTest, LinesOutsideTheWordAreRefused)
{
    connectNode(standardLayout());
    // Channels 32 and 200 lie beyond the 32-bit word and are refused before even the shadow
    // upload.
    for (uint8_t Channel : {uint8_t(32), uint8_t(200)}) {
        EXPECT_THROW(DO->writeOutput(Channel, true), Vxl::COutOfRangeException);
        EXPECT_THROW(DO->isOn(Channel), Vxl::COutOfRangeException);
    }
    EXPECT_TRUE(accesses().empty());
}

// The shadow is uploaded from 0x6300, the 16-bit output entries, before the width is refused.
TEST_F(CiA401DigitalOutTest, SixteenBitOutputsAreRefusedAfterTheShadowRead)
{
    Ds401Layout Wide;
    Wide.DigOutPorts = 2;
    Wide.DigOut16 = true;
    connectNode(Wide);
    EXPECT_EQ("GRANULARITY_16 not supported yet",
              errorOf<Vxl::CDeviceAccessException>([this] { DO->writeOutputs(0x1, 0x1); }));
    EXPECT_EQ((std::vector<std::string>{"U:6300/1", "U:6300/2"}), accesses());
}

TEST_F(CiA401DigitalOutTest, BeforeConnectTheFunctionalityIsMissing)
{
    Node = &addNode(10, standardLayout());
    configure(ds401Device("DO1", "Vxl::CDigitalOutCANopenDS401", 10));
    DO = digitalOut("DO1");
    const std::string Missing = "Device DO1 has no digital output functionality or functionality is not "
                                "initialized.\nm_pCANopenDevice->DigOut() returned 0 reference.";
    using E = Vxl::CDeviceAccessException;
    // Before connect, every call throws and nothing reaches the node.
    EXPECT_EQ(Missing, errorOf<E>([this] { DO->writeOutput(0, true); }));
    EXPECT_EQ(Missing, errorOf<E>([this] { DO->readOutputs(); }));
    EXPECT_EQ(Missing, errorOf<E>([this] { DO->isOn(0); }));
    EXPECT_EQ(Missing, errorOf<E>([this] { DO->getNoOfChannels(); }));
    EXPECT_TRUE(Node->log().empty());
}

TEST_F(CiA401DigitalOutTest, LastDeviceErrorComesFromTheNodesEmergencies)
{
    connectNode(standardLayout());
    EXPECT_EQ(0u, DO->readLastDevErr());
    Kelvo::CEmcyMsg Emcy(0x2320, 0x02, 0);
    // The emergency goes out with COB-ID 0x80 plus node id 10. Its error code 0x2320 becomes the
    // driver's last device error, which the driver maps to a text.
    Emcy.setID(0x80 + 10);
    ASSERT_EQ(0, Peer.bus().CANController()->writeMsg(Emcy));
    // Polled until the driver reports the error code, within the bound given to waitUntil.
    ASSERT_TRUE(KelvoTest::waitUntil([this] { return DO->readLastDevErr() == 0x2320; }, 10000));
    EXPECT_EQ("Short circuit at outputs", DO->getDevErrMsg(0x2320));
    EXPECT_EQ(DO, DO->device());
    EXPECT_NE(nullptr, DO->getObjectDictionaryInterface());
}

// The lock counts acquisitions: the holder takes it three times, and the writer's writeOutput
// waits for the third unlock, not the first or second.
TEST_F(CiA401DigitalOutTest, TheDeviceLockHoldsOffWritesOfOtherThreads)
{
    connectNode(standardLayout());
    // Reading first fills the shadow, so the later write appears as a single download.
    DO->readOutputs();
    accesses();
    std::atomic<bool> Locked(false);
    std::atomic<bool> Release(false);
    std::atomic<bool> Written(false);
    std::thread Holder([&] {
        DO->lockDeviceAccess();
        DO->lockDeviceAccess();
        DO->lockDeviceAccess();
        Locked = true;
        while (!Release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        DO->unlockDeviceAccess();
        DO->unlockDeviceAccess();
        // The pause gives any writer let through by the second unlock time to set Written.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(Written) << "written before the last unlock";
        DO->unlockDeviceAccess();
    });
    ASSERT_TRUE(KelvoTest::waitUntil([&] { return Locked.load(); }, 10000));
    std::thread Writer([&] {
        DO->writeOutput(3, true);
        Written = true;
    });
    // Gives the writer time to run while the lock is still held.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(Written);
    Release = true;
    Holder.join();
    Writer.join();
    EXPECT_TRUE(Written);
    // Channel 3 is port 0 bit 3, the byte 0x08.
    EXPECT_EQ((std::vector<std::string>{"D:6200/1=08"}), accesses());
}

} // namespace
