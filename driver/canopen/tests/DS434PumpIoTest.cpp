// The I/O devices of a CiA 434 syringe pump against a recording pump node;
// the node stays pre-operational, so every access is an SDO transfer.
#include <driver/canopen/Pump/DS434PumpIo.h>
#include <driver/canopen/Pump/DS434SyringePump.h>

#include <opalio/tests/BusTestUtil.h>
#include <opalio/tests/Ds434TestPeer.h>

#include <SimNetwork.h>

#include <common/Exceptions.h>

#include <opalio/device/RemoteDevice.h>
#include <opalio/master/CANopenMaster.h>
#include <opalio/profiles/ds434/DS434PumpIoInterface.h>
#include <opalio/profiles/ds434/DS434SyringePumpDevice.h>

#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

using namespace Kelvo;
using namespace KelvoTest;

namespace {

// Pairs of (channel, event id) in the order the listeners got them; the tests compare a whole
// take() against an expected list, so the order matters.
typedef std::vector<std::pair<int, int>> ChannelEvents;

// Records (channel, event) of the channels it listens to.
class ChannelRecorder {
public:
    // The device calls a listener with the event id only, so each listener is bound to one channel
    // number and tags what it forwards with it.
    class Listener : public IEventListener {
    public:
        Listener(ChannelRecorder& Owner, int Channel) : m_Owner(Owner), m_Channel(Channel) {}
        void deviceEvent(int EventId) override
        {
            // Events can arrive on the bus's threads while the test thread calls take(), so both
            // sides hold the recorder's mutex.
            std::lock_guard<std::mutex> Guard(m_Owner.Mutex);
            m_Owner.Events.emplace_back(m_Channel, EventId);
        }

    private:
        ChannelRecorder& m_Owner;
        int m_Channel;
    };

    // Registers a new listener on every channel the device reports; the device keeps raw pointers
    // while Listeners owns the objects, so the recorder must outlive the registrations.
    void listenTo(Vxl::IIoDeviceInterface& Io)
    {
        for (uint16_t Channel = 0; Channel < Io.getNoOfChannels(); ++Channel) {
            Listeners.emplace_back(new Listener(*this, Channel));
            Io.setChannelEventListener(Channel, Listeners.back().get());
        }
    }
    // Swaps the log out under the lock: each call returns only the events since the previous call,
    // which is why a second take() after an unchanged input is empty.
    ChannelEvents take()
    {
        std::lock_guard<std::mutex> Guard(Mutex);
        ChannelEvents Out;
        Out.swap(Events);
        return Out;
    }

    std::mutex Mutex;
    ChannelEvents Events;
    std::vector<std::unique_ptr<Listener>> Listeners;
};

// The pump node 5 on bus 0; the master on its own controller of the
// simulated bus with remote device 5.
class DS434PumpIoTest : public ::testing::Test {
protected:
    // The order is needed: the peer listens before the master connects, and the master is
    // pre-operational before device 5 is added and its time-outs are raised.
    void SetUp() override
    {
        Net.bus(0).addListener(Peer);
        ASSERT_EQ(0, Master.connect(BAUD_KBIT_500, false));
        ASSERT_TRUE(waitUntil([&] { return Master.getNmtState() == NMT_PREOPERATIONAL; }, 30000));
        ASSERT_EQ(0, Master.addDevice(Dev, false));
        // SDO answers may take long on a loaded machine: no test here waits
        // for a time-out (the refusals are abort codes).
        Dev.setSdoTransferTimeout(10000);
        Master.Bus()->setSdoTransferTimeout(SDO_TRANSFER_TIMEOUT_PREOPERATIONAL, 10000);
        Master.Bus()->setSdoTransferTimeout(SDO_TRANSFER_TIMEOUT_OPERATIONAL, 10000);
        // The pump is named P1, and its I/O devices are registered as P1DigitalIn, P1DigitalOut
        // and P1AnalogIn, which is how the lookups below find them.
        Proxy.reset(new DS434Pump::CSyringePumpDevice(&Dev));
        boost::property_tree::ptree Config;
        Config.put("<xmlattr>.Name", "P1");
        // The pump makes its I/O devices.
        Pump.reset(new Vxl::CDS434SyringePump(Proxy.get(), Config));
        // dynamic_cast gives null for an object of another type, so the asserts catch a wrong
        // registration as well as a missing one.
        DigitalIn = dynamic_cast<Vxl::CDS434PumpDigitalIn*>(Vxl::IDigitalInInterface::NameServer.getObject("P1DigitalIn"));
        DigitalOut =
            dynamic_cast<Vxl::CDS434PumpDigitalOut*>(Vxl::IDigitalOutInterface::NameServer.getObject("P1DigitalOut"));
        AnalogIn = dynamic_cast<Vxl::CDS434PumpAnalogIn*>(Vxl::IAnalogInInterface::NameServer.getObject("P1AnalogIn"));
        ASSERT_NE(nullptr, DigitalIn);
        ASSERT_NE(nullptr, DigitalOut);
        ASSERT_NE(nullptr, AnalogIn);
    }
    // Reverse order of SetUp: the pump goes before the proxy it was built on, and the device
    // thread is joined before the peer leaves the bus.
    void TearDown() override
    {
        // The pump lets go of the proxy's input listeners itself.
        Pump.reset();
        Proxy.reset();
        Master.removeDevice(Dev);
        if (Master.deviceThread() != nullptr)
            Master.deviceThread()->join();
        Net.bus(0).removeListener(Peer);
    }
    // Keeps (subindex, value) of each download to 0x2045, the object the digital output writes go
    // to, in the order they were sent.
    std::vector<std::pair<int, int64_t>> outputWrites()
    {
        std::vector<std::pair<int, int64_t>> Out;
        for (const auto& A : Peer.downloads()) {
            if (A.Index == 0x2045)
                Out.emplace_back(A.Sub, A.Value);
        }
        return Out;
    }

    // Members are built in declaration order, so the network exists before the master takes its
    // simulated bus.
    SimNetwork Net{1};
    Ds434TestPeer Peer{5};
    CSimCANopenMaster Master{&Net.simBus()};
    CRemoteDevice Dev{5};
    std::unique_ptr<DS434Pump::CSyringePumpDevice> Proxy;
    std::unique_ptr<Vxl::CDS434SyringePump> Pump;
    Vxl::CDS434PumpDigitalIn* DigitalIn = nullptr;
    Vxl::CDS434PumpDigitalOut* DigitalOut = nullptr;
    Vxl::CDS434PumpAnalogIn* AnalogIn = nullptr;
};

TEST_F(DS434PumpIoTest, DevicesAreRegisteredUnderThePumpName)
{
    Vxl::IDeviceInterface* PumpDevice = Pump.get();
    EXPECT_EQ(PumpDevice, DigitalIn->device());
    EXPECT_EQ(PumpDevice, DigitalOut->device());
    EXPECT_EQ(PumpDevice, AnalogIn->device());
    EXPECT_EQ(3, DigitalIn->getNoOfChannels());
    EXPECT_EQ(3, DigitalOut->getNoOfChannels());
    EXPECT_EQ(2, AnalogIn->getNoOfChannels());
    // A second I/O device of the same kind for the same pump is refused as a configuration error.
    EXPECT_THROW(Vxl::CDS434PumpDigitalIn Twice(Pump.get()), Vxl::CConfigurationException);
    EXPECT_THROW(Vxl::CDS434PumpDigitalOut Twice(Pump.get()), Vxl::CConfigurationException);
    EXPECT_THROW(Vxl::CDS434PumpAnalogIn Twice(Pump.get()), Vxl::CConfigurationException);

    // They go with the pump.
    Pump.reset();
    // Once the pump is gone the lookups throw instead of returning null: the I/O devices were
    // unregistered with it.
    EXPECT_THROW(Vxl::IDigitalInInterface::NameServer.getObject("P1DigitalIn"), Vxl::CConfigurationException);
    EXPECT_THROW(Vxl::IDigitalOutInterface::NameServer.getObject("P1DigitalOut"), Vxl::CConfigurationException);
    EXPECT_THROW(Vxl::IAnalogInInterface::NameServer.getObject("P1AnalogIn"), Vxl::CConfigurationException);
}

TEST_F(DS434PumpIoTest, InputChangesEmitOneEventPerChangedChannel)
{
    ChannelRecorder Recorder;
    Recorder.listenTo(*DigitalIn);
    DigitalIn->connectToDevice();

    // 0x5 sets bits 0 and 2, so channels 0 and 2 each emit event 1 and channel 1 stays quiet.
    Peer.set(0x2044, 0, 0x5);
    Proxy->handleProcDataChange(0x2044, 0);
    EXPECT_EQ((ChannelEvents{{0, 1}, {2, 1}}), Recorder.take());
    Proxy->handleProcDataChange(0x2044, 0);
    EXPECT_TRUE(Recorder.take().empty()) << "unchanged inputs";

    // Bits without a channel change the cache but emit nothing.
    Peer.set(0x2044, 0, 0x10005);
    Proxy->handleProcDataChange(0x2044, 0);
    // Bits 16 and 5 belong to no channel of the three, so both words only update the cache and
    // emit nothing.
    Peer.set(0x2044, 0, 0x10025);
    Proxy->handleProcDataChange(0x2044, 0);
    EXPECT_TRUE(Recorder.take().empty());
    // Against the cached 0x10025 this clears bit 0 only, so channel 0 alone emits, again with
    // event 1.
    Peer.set(0x2044, 0, 0x10024);
    Proxy->handleProcDataChange(0x2044, 0);
    EXPECT_EQ((ChannelEvents{{0, 1}}), Recorder.take());

    // A failed read loses the change and leaves the handler quietly.
    Peer.refuseRead(0x2044, 0, 0x06020000);
    Proxy->handleProcDataChange(0x2044, 0);
    EXPECT_TRUE(Recorder.take().empty());
}

TEST_F(DS434PumpIoTest, InputReadsAnswerAnyBitOfTheWord)
{
    // getInputs returns the whole 32-bit word and isOn answers bits 0 to 31, not only the three
    // channels; bits 32 and above read as off instead of throwing.
    Peer.set(0x2044, 0, 0x80000008);
    EXPECT_EQ(0x80000008u, DigitalIn->getInputs());
    EXPECT_TRUE(DigitalIn->isOn(3));
    EXPECT_FALSE(DigitalIn->isOn(0));
    EXPECT_TRUE(DigitalIn->isOn(31));
    EXPECT_FALSE(DigitalIn->isOn(32));
    EXPECT_FALSE(DigitalIn->isOn(255));
    Peer.refuseRead(0x2044, 0, 0x06020000);
    // Unlike the change handler, a refused read here reaches the caller as a device access
    // exception.
    EXPECT_THROW(DigitalIn->getInputs(), Vxl::CDeviceAccessException);
}

TEST_F(DS434PumpIoTest, OutputWritesKeepTheOutputsOutsideTheMask)
{
    // The first write reads the module's outputs once and writes them back with bit 1 set: 0x5 |
    // 0x2 = 0x7.
    Peer.set(0x2045, 0, 0x5);
    DigitalOut->writeOutput(1, true);
    EXPECT_EQ(1u, Peer.uploadsOf(0x2045, 0));
    EXPECT_EQ((std::vector<std::pair<int, int64_t>>{{0, 0x7}}), outputWrites());
    EXPECT_TRUE(DigitalOut->isOn(1));

    Peer.clear();
    // States outside the mask are not written.
    DigitalOut->writeOutputs(0x1, 0x6);
    // The first argument is the mask, so the previous write gives (0x7 & ~0x1) | (0x6 & 0x1) =
    // 0x6; this all-ones write goes out as 0xFFFF, only 16 bits, and clearing bit 2 gives 0xFFFB,
    // all without reading the module again.
    DigitalOut->writeOutputs(0xFFFFFFFF, 0xFFFFFFFF);
    DigitalOut->writeOutput(2, false);
    EXPECT_EQ((std::vector<std::pair<int, int64_t>>{{0, 0x6}, {0, 0xFFFF}, {0, 0xFFFB}}), outputWrites());
    EXPECT_EQ(0u, Peer.uploadsOf(0x2045, 0));
    EXPECT_EQ(0xFFFBu, DigitalOut->readOutputs());
}

TEST_F(DS434PumpIoTest, OutputWriteFailuresKeepTheShadow)
{
    Peer.refuseRead(0x2045, 0, 0x06020000);
    EXPECT_THROW(DigitalOut->writeOutput(0, true), Vxl::CDeviceAccessException);
    EXPECT_TRUE(outputWrites().empty()) << "nothing is written without the module's outputs";

    // Code 0 lifts the refusal; readOutputs then reads 0x4 from the module, and the refused
    // download leaves 0x4, not 0x5, as the outputs.
    Peer.refuseRead(0x2045, 0, 0);
    Peer.set(0x2045, 0, 0x4);
    EXPECT_EQ(0x4u, DigitalOut->readOutputs());
    Peer.refuseWrite(0x2045, 0, 0x08000022);
    EXPECT_THROW(DigitalOut->writeOutput(0, true), Vxl::CDeviceAccessException);
    EXPECT_EQ(0x4u, DigitalOut->readOutputs());
}

TEST_F(DS434PumpIoTest, ChannelsOutsideTheGroupsAreRangeErrors)
{
    Peer.set(0x2045, 0, 0x5);
    // Channels 3 and 255 lie past the three outputs; both writeOutput and isOn throw
    // std::range_error here, unlike isOn of the inputs.
    for (uint8_t Channel : {uint8_t(3), uint8_t(255)}) {
        try {
            DigitalOut->writeOutput(Channel, true);
            ADD_FAILURE() << "no range error for output " << int(Channel);
        } catch (const std::range_error& E) {
            EXPECT_STREQ("DS434 pump digital output channel index out of range", E.what());
        }
        EXPECT_THROW(DigitalOut->isOn(Channel), std::range_error);
    }
    EXPECT_TRUE(outputWrites().empty());
    try {
        AnalogIn->readInput(2);
        ADD_FAILURE() << "no range error for analog input 2";
    } catch (const std::range_error& E) {
        EXPECT_STREQ("DS434 pump analog input channel index out of range", E.what());
    }
    // Analog channel n is subindex n + 1 of 0x2046, so channel 2 would have read subindex 3, which
    // stays untouched.
    EXPECT_EQ(0u, Peer.uploadsOf(0x2046, 3));
}

TEST_F(DS434PumpIoTest, AnalogInputsReadRawValuesAndForwardChanges)
{
    Peer.set(0x2046, 1, -100);
    Peer.set(0x2046, 2, 32767);
    // Values come back unscaled as doubles, from the negative -100 to the 16-bit maximum 32767.
    EXPECT_EQ(-100.0, AnalogIn->readInput(0));
    EXPECT_EQ(32767.0, AnalogIn->readInput(1));
    EXPECT_EQ(0u, AnalogIn->readStatus(0));
    EXPECT_EQ(Kelvo::CObjDicIndex(0x2046, 1), AnalogIn->channelObjDicIndex(0));
    EXPECT_EQ(Kelvo::CObjDicIndex(0x2046, 2), AnalogIn->channelObjDicIndex(1));

    ChannelRecorder Recorder;
    Recorder.listenTo(*AnalogIn);
    AnalogIn->connectToDevice();
    // The notifications are handled in the order given: subindex 2 first, so channel 1's event
    // comes before channel 0's.
    Proxy->handleProcDataChange(0x2046, 2);
    Proxy->handleProcDataChange(0x2046, 1);
    EXPECT_EQ((ChannelEvents{{1, 1}, {0, 1}}), Recorder.take());
}

} // namespace
