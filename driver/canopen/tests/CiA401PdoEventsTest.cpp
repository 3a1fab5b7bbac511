// Change events of the CiA 401 input drivers over a CiA 401 slave node that
// sends its inputs in transmit PDOs once it is operational.
#include "CiA401TestSupport.h"

#include <core/CommunicationStateRequest.h>
#include <device/io/AnalogInInterface.h>
#include <device/io/DigitalInInterface.h>
#include <device/io/MultiIoInterface.h>
#include <driver/canopen/AnalogIn/AnalogInCANopenDS401.h>
#include <driver/canopen/DigitalIn/DigitalInCANopenDS401.h>

#include <opalio/objdic/LocalObjDictionary.h>
#include <opalio/profiles/ds401/DS401GenericIoDevice.h>
#include <opalio/profiles/ds401/DS401GenericIoSlave.h>

#include <atomic>
#include <map>
#include <thread>

using namespace VxlTest;

namespace {

class CiA401PdoEventsTest : public CiA401Fixture {
protected:
    void SetUp() override
    {
        CiA401Fixture::SetUp();
        // Gives the slave 4 analog inputs of 16 bits and 3 digital input ports of 8 bits. A return
        // of 0 is success.
        ASSERT_EQ(0, Slave.createAnalogInputs(4, Kelvo::CO_INTEGER16));
        ASSERT_EQ(0, Slave.createDigitalInputs(3, Kelvo::CO_UNSIGNED8));
        Peer.bus().addListener(Slave);
        // The slave works its process image on its own device thread, with a cycle time of 2.
        Slave.setProcessCycleTime(2);
        Slave.startProcessing(Kelvo::PROCESS_IN_DEVICE_THREAD);
        // 127 is the CANopen NMT pre-operational state. Waiting for it makes sure the slave
        // answers before configure and connect talk to node 10.
        ASSERT_TRUE(KelvoTest::waitUntil([this] { return Slave.getNmtState() == 127; }, 10000));
        // Analog input 3 in TPDO 1, the first two input ports in TPDO 2.
        configure(ds401Device("IO10", "Vxl::CMultiIoCANopenDS401", 10,
                              "<AnalogInName>AI1</AnalogInName><DigitalInName>DI1</DigitalInName>"
                              "<PDOConfig><TPDO No=\"0\" Mapped=\"0x64010310\"/>"
                              "<TPDO No=\"1\" Mapped=\"0x60000108\" Mapped=\"0x60000208\"/></PDOConfig>"));
        env()->connect();
        // START takes the network operational. Only after the slave reports state 5, operational,
        // do the tests fetch the parts.
        env()->requestCommunicationStateChange(Vxl::CCommunicationStateRequest::START);
        ASSERT_TRUE(KelvoTest::waitUntil([this] { return Slave.getNmtState() == 5; }, 10000));
        // The analog and digital parts of IO10 are fetched by their configured names. A null here
        // stops the test before any event is awaited.
        AI = dynamic_cast<Vxl::CAnalogInCANopenDS401*>(Vxl::IAnalogInInterface::NameServer.getObject("AI1"));
        DI = dynamic_cast<Vxl::CDigitalInCANopenDS401*>(Vxl::IDigitalInInterface::NameServer.getObject("DI1"));
        ASSERT_NE(nullptr, AI);
        ASSERT_NE(nullptr, DI);
    }
    // The environment shuts down before the slave leaves the bus, so no driver is still addressing
    // node 10. The base TearDown then shuts down again, which changes nothing, and removes the
    // fixture's nodes.
    void TearDown() override
    {
        env()->shutdown();
        Peer.bus().removeListener(Slave);
        CiA401Fixture::TearDown();
    }
    // Writes an element of the slave's process image while holding the object dictionary guard, so
    // the slave's own thread never sees it half written.
    template <typename T>
    void setSlave(T& rElement, T Value)
    {
        Kelvo::CObjDicAccessGuard Guard(Slave.objectDictionary());
        rElement = Value;
    }

    Kelvo::DS401::CGenericIoSlave Slave{10};
    Vxl::CAnalogInCANopenDS401* AI = nullptr;
    Vxl::CDigitalInCANopenDS401* DI = nullptr;
};

TEST_F(CiA401PdoEventsTest, AChangedAnalogInputReachesItsChannelsListener)
{
    ChannelRecorder Channel0;
    ChannelRecorder Channel2;
    AI->setChannelEventListener(0, &Channel0);
    AI->setChannelEventListener(2, &Channel2);
    // Index 2 is the third analog input, 0x6401/3, the object mapped to TPDO 1. Only channel 2's
    // listener hears of it, with id 1 on the "CAN Event" thread, and a later read gives the raw
    // 1234.
    setSlave<int16_t>(Slave.m_AnalogIn16bit[2], 1234);
    ASSERT_TRUE(KelvoTest::waitUntil([&] { return !Channel2.ids().empty(); }, 10000));
    EXPECT_EQ(1, Channel2.ids().front());
    EXPECT_EQ("CAN Event", Channel2.threads().front());
    EXPECT_EQ(1234.0, AI->readInput(2));
    EXPECT_TRUE(Channel0.ids().empty());
    AI->setChannelEventListener(0, nullptr);
    AI->setChannelEventListener(2, nullptr);
}

TEST_F(CiA401PdoEventsTest, ChangedInputPortsReportTheirLinesOnTheEventThread)
{
    ChannelLog Log;
    std::map<uint16_t, std::string> Threads;
    // One listener for each of the 16 lines of the two mapped ports.
    Log.listenTo(*DI, 16);
    setSlave<uint8_t>(Slave.m_DigIn8bit[0], 0x5A);
    setSlave<uint8_t>(Slave.m_DigIn8bit[1], 0xF6);
    // Whatever the slave sent before, every line has been reported an odd
    // number of times exactly when it differs from the all-on start.
    auto Toggled = [&Log] {
        // XORs one bit per report, so a line reported twice cancels out.
        uint32_t Parity = 0;
        for (uint16_t Channel : Log.channels())
            Parity ^= 1u << Channel;
        return Parity;
    };
    const uint32_t Expected = 0xFFFFu ^ 0xF65Au;
    ASSERT_TRUE(KelvoTest::waitUntil([&] { return Toggled() == Expected; }, 10000)) << std::hex << Toggled();
    for (const auto& Entry : Log.entries())
        EXPECT_EQ(1, Entry.Id);
    // The third port is in no PDO, so only the low 16 lines are compared.
    EXPECT_EQ(0xF65Au, DI->getInputs() & 0xFFFFu);
}

TEST_F(CiA401PdoEventsTest, DriversGoingAwayWhileEventsFlowAreNotCalledAgain)
{
    // Drivers of their own on the node's CiA 401 device take the listener
    // slots and are destroyed while the slave keeps sending.
    auto* pIo = dynamic_cast<Kelvo::CDS401GenericIoDevice*>(AI->getCANopenDevice());
    // The node's CiA 401 device object is the one AI and DI sit on, so the extra drivers below
    // reach the same blocks.
    ASSERT_NE(nullptr, pIo);
    std::atomic<bool> Stop(false);
    // Keeps changing analog input 3 and port 0 every millisecond, so PDOs flow while drivers come
    // and go.
    std::thread Toggler([&] {
        int16_t Value = 0;
        while (!Stop) {
            setSlave<int16_t>(Slave.m_AnalogIn16bit[2], ++Value);
            setSlave<uint8_t>(Slave.m_DigIn8bit[0], static_cast<uint8_t>(Value));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    ChannelRecorder Seen;
    // Runs at least 20 rounds, and up to 2000 until Seen has heard something. This shows both that
    // events arrive and that destruction stops them.
    for (int Round = 0; Round < 20 || (Seen.ids().empty() && Round < 2000); ++Round) {
        Vxl::CAnalogInCANopenDS401 Extra("AIx", pIo);
        Vxl::CDigitalInCANopenDS401 ExtraIn("DIx", pIo);
        // Each round's drivers take the blocks' listener slots and give them up when they are
        // destroyed at the end of the round.
        Extra.connectToDevice();
        ExtraIn.connectToDevice();
        Extra.setChannelEventListener(2, &Seen);
        ExtraIn.setChannelEventListener(0, &Seen);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(Seen.ids().empty());
    // The slots were cleared by the last drivers that held them.
    EXPECT_EQ(nullptr, pIo->AnalogIn()->eventListener());
    EXPECT_EQ(nullptr, pIo->DigIn()->eventListener());
    // 20 ms after the last drivers are gone, Seen has heard nothing more, although the toggler
    // still changes the inputs.
    const size_t Count = Seen.ids().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(Count, Seen.ids().size());
    Stop = true;
    Toggler.join();
}

} // namespace
