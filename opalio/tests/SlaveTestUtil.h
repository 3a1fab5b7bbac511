#pragma once
// A slave node 5 on a simulated network: bus 0 carries the node, bus 1 an
// SDO client for node 5, bus 2 records the wire. Timers run on a manually
// stepped manager with a test clock.
#include "BusTestUtil.h"

#include <SimNetwork.h>

#include <kelvo/AlarmTimer.h>
#include <kelvo/TestClock.h>
#include <opalio/common/OpaloLog.h>
#include <opalio/emcy/SlaveErrorHandler.h>
#include <opalio/guard/HeartbeatProducer.h>
#include <opalio/sdo/SDOClient.h>
#include <opalio/sdo/SdoAbortCodes.h>
#include <opalio/slave/LedIndicator.h>
#include <opalio/slave/NmtSlave.h>
#include <opalio/slave/SlaveDevice.h>
#include <testsupport/LogCapture.h>

#include <boost/signals2/connection.hpp>

#include <memory>
#include <mutex>
#include <vector>

namespace KelvoTest {

// Makes a manager the default for its lifetime.
class DefaultTimerManager {
public:
    explicit DefaultTimerManager(Kelvo::CAlarmTimerManager& Manager)
    {
        Kelvo::CAlarmTimerManager::setDefaultManager(&Manager);
    }
    ~DefaultTimerManager() { Kelvo::CAlarmTimerManager::setDefaultManager(nullptr); }
};

// Sets trace bits for its lifetime.
class TraceBits {
public:
    explicit TraceBits(uint32_t Bits) : m_Saved(Kelvo::g_OpaloTraceLevel) { Kelvo::g_OpaloTraceLevel |= Bits; }
    ~TraceBits() { Kelvo::g_OpaloTraceLevel = m_Saved; }

private:
    uint32_t m_Saved;
};

// Records the outputs an LED is switched to.
class RecordingLed : public Kelvo::ILedControl {
public:
    explicit RecordingLed(std::shared_ptr<std::vector<bool>> Out) : m_Out(std::move(Out)) {}
    void setOn(bool On) override { m_Out->push_back(On); }

private:
    std::shared_ptr<std::vector<bool>> m_Out;
};

class SlaveNodeFixture {
public:
    static constexpr uint32_t MARKER_ID = 0x7FE;

    SlaveNodeFixture()
    {
        Net.bus(0).setCANRxCallback(Kelvo::tCANMsgCallback(&NodeSide, &HookRecorder::onRx));
        Net.bus(1).setCANRxCallback(Kelvo::tCANMsgCallback(&ClientSide, &HookRecorder::onRx));
        Net.bus(2).setCANRxCallback(Kelvo::tCANMsgCallback(&Wire, &HookRecorder::onRx));
        Node.reset(new Kelvo::CSlaveDevice(5));
        Net.bus(0).addListener(*Node);
        Net.bus(1).addListener(Client);
        States = Node->NMTSlave()->nodeStateChanged.connect([this](unsigned short s) {
            std::lock_guard<std::mutex> Guard(m_Mutex);
            Reported.push_back(s);
        });
    }
    ~SlaveNodeFixture()
    {
        States.disconnect();
        Node.reset();
        Net.bus(0).setCANRxCallback(Kelvo::tCANMsgCallback());
        Net.bus(1).setCANRxCallback(Kelvo::tCANMsgCallback());
        Net.bus(2).setCANRxCallback(Kelvo::tCANMsgCallback());
    }

    void step(int n = 1)
    {
        for (int i = 0; i < n; ++i)
            Node->process();
    }
    void boot()
    {
        step(3);
        takeStates();
        newFrames();
    }
    // States reported since the last call.
    std::vector<unsigned> takeStates()
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        std::vector<unsigned> s(Reported.begin(), Reported.end());
        Reported.clear();
        return s;
    }
    // Frames the wire saw since the last call, without the master's NMT
    // commands and SDO requests (a marker written on the node's bus makes
    // sure that everything before it has arrived, on the wire and at the
    // SDO client's bus: the node's answers to the other bus's transfers
    // reach the client too, and must be in before it starts a transfer).
    std::vector<Kelvo::CCANMsg> newFrames()
    {
        const size_t Markers = ++m_Markers;
        (void)Net.bus(0).writeMsg(frame(MARKER_ID, {}));
        const auto MarkersIn = [](HookRecorder& Hook) {
            size_t n = 0;
            for (const auto& m : Hook.rx())
                n += m.getID() == MARKER_ID ? 1 : 0;
            return n;
        };
        waitUntil([&] { return MarkersIn(Wire) >= Markers && MarkersIn(ClientSide) >= Markers; });
        std::vector<Kelvo::CCANMsg> All = Wire.rx(), Out;
        for (size_t i = m_Seen; i < All.size(); ++i)
            if (All[i].getID() != MARKER_ID && All[i].getID() != 0 && (All[i].getID() & 0x780) != 0x600)
                Out.push_back(All[i]);
        m_Seen = All.size();
        return Out;
    }
    // An NMT command from the master's bus, delivered to the node.
    void sendNmt(uint8_t Command, uint8_t NodeId)
    {
        // The node's bus runs its hook after the listener: once the hook
        // has seen this command, the NMT slave has stored it.
        const size_t Expected = ++m_NmtSent;
        (void)Net.bus(1).writeMsg(frame(0, {Command, NodeId}));
        waitUntil([&] {
            size_t n = 0;
            for (const auto& m : NodeSide.rx())
                n += m.getID() == 0 ? 1 : 0;
            return n >= Expected;
        });
    }
    void advance(uint64_t Ms) { Timers.advance(Ms); }

    Kelvo::CTestClock Clock;
    Kelvo::CManualAlarmTimerManager Timers;
    DefaultTimerManager DefaultTimers{Timers};
    HookRecorder Wire;
    HookRecorder NodeSide;
    HookRecorder ClientSide;
    SimNetwork Net{3};
    VxlTest::LogCapture Log{{"DiagLogger"}};
    // A generous time-out: the node answers at once, but a loaded machine
    // may take long to deliver the frames.
    Kelvo::CSDOClient Client{5, 10000};
    std::unique_ptr<Kelvo::CSlaveDevice> Node;
    boost::signals2::scoped_connection States;

private:
    std::mutex m_Mutex;
    std::vector<unsigned> Reported;
    size_t m_Seen = 0;
    size_t m_Markers = 0;
    size_t m_NmtSent = 0;
};

inline std::vector<uint8_t> dataOf(const Kelvo::CCANMsg& m)
{
    std::vector<uint8_t> b;
    for (unsigned i = 0; i < m.getDataLen(); ++i)
        b.push_back(m[i]);
    return b;
}

} // namespace KelvoTest
