// Fuzz target: NMT command frames (identifier 0, any length) into a slave
// node 5, with steps of the node and of its timers between them.
// Input: byte 0 the heartbeat time (x 10 ms, 0 = none), then records of a
// head byte and 8 data bytes: bits 0-3 the frame length, bits 4-6 the steps
// of the node after the frame, bit 7 moves the timers by 10 ms first.
// Invariants: every NMT command addressed to the node is carried out, in the
// order received, and a byte that is no command changes nothing: the states
// a step reports are those of a reference model of the CANopen state
// diagram (automatic step, then the queued commands in order; commands that
// arrive while the node initialises after power-on reach the initialisation
// sub-states, which ignore them; the commands behind a reset wait until the
// node is back in Pre-operational); a frame alone changes no state; the node
// sends nothing but its boot-up frame, heartbeats of its current state and
// EMCY frames, and a frame carrying state 0 only as the boot-up of a
// communication reset.
#include <kelvo/AlarmTimer.h>
#include <kelvo/TestClock.h>
#include <opalio/common/NmtTypes.h>
#include <opalio/slave/NmtSlave.h>
#include <opalio/slave/SlaveDevice.h>

#include <testsupport/fuzz/FuzzCheck.h>
#include <testsupport/fuzz/QuietLog.h>

#include <cstdint>
#include <deque>
#include <vector>

using namespace Kelvo;

namespace {

class FuzzNode : public CSlaveDevice {
public:
    FuzzNode() : CSlaveDevice(5) {}
    TErrCode writeCANMsg(const CCANMsg& rMsg) override
    {
        Sent.push_back(rMsg);
        return 0;
    }
    std::vector<CCANMsg> Sent;
};

bool defined(uint8_t State)
{
    return State == NMT_INITIALISATION || State == NMT_STOPPED || State == NMT_OPERATIONAL
        || State == NMT_PREOPERATIONAL;
}

// The node as the CANopen state diagram has it, in full node states
// (initialisation sub-states 0, 256 and 512).
class ReferenceNode {
public:
    // As many commands as the node holds between two steps.
    static constexpr size_t QueueLimit = 32;

    void receive(uint8_t Command)
    {
        if (!isCommand(Command))
            return;
        if (Queue.size() >= QueueLimit)
            Queue.pop_front();
        Queue.push_back(Command);
    }

    // One step; the states entered, in order.
    std::vector<unsigned> step()
    {
        std::vector<unsigned> Entered;
        enter(automatic(State), Entered);
        if (!initialising(State))
            AfterReset = false;
        while (!(AfterReset && initialising(State)) && !Queue.empty()) {
            const bool WasActive = !initialising(State);
            enter(commanded(State, Queue.front()), Entered);
            Queue.pop_front();
            if (WasActive && initialising(State))
                AfterReset = true;
        }
        return Entered;
    }

    bool idle() const { return Queue.empty() && !initialising(State); }
    unsigned State = CNmtSlave::NODE_STATE_INITIALISING;

private:
    static bool isCommand(uint8_t c)
    {
        return c == NmtRequest::START || c == NmtRequest::STOP || c == NmtRequest::SET_PREOPERATIONAL
            || c == NmtRequest::RESET_NODE || c == NmtRequest::RESET_COMM;
    }
    static bool initialising(unsigned s) { return (s & 0xFF) == NMT_INITIALISATION; }
    static unsigned automatic(unsigned s)
    {
        switch (s) {
        case CNmtSlave::NODE_STATE_INITIALISING:
            return CNmtSlave::NODE_STATE_APP_RESET;
        case CNmtSlave::NODE_STATE_APP_RESET:
            return CNmtSlave::NODE_STATE_COMM_RESET;
        case CNmtSlave::NODE_STATE_COMM_RESET:
            return CNmtSlave::NODE_STATE_PREOPERATIONAL;
        default:
            return s;
        }
    }
    static unsigned commanded(unsigned s, uint8_t c)
    {
        if (initialising(s))
            return s;
        switch (c) {
        case NmtRequest::START:
            return CNmtSlave::NODE_STATE_OPERATIONAL;
        case NmtRequest::STOP:
            return CNmtSlave::NODE_STATE_STOPPED;
        case NmtRequest::SET_PREOPERATIONAL:
            return CNmtSlave::NODE_STATE_PREOPERATIONAL;
        case NmtRequest::RESET_NODE:
            return CNmtSlave::NODE_STATE_APP_RESET;
        default:
            return CNmtSlave::NODE_STATE_COMM_RESET;
        }
    }
    // A state that ignores an event is not entered again.
    void enter(unsigned Next, std::vector<unsigned>& Entered)
    {
        if (Next != State)
            Entered.push_back(Next);
        State = Next;
    }

    std::deque<uint8_t> Queue;
    bool AfterReset = false;
};

size_t bootupsIn(const FuzzNode& Node, size_t From)
{
    size_t n = 0;
    for (size_t i = From; i < Node.Sent.size(); ++i)
        if (Node.Sent[i].getID() == 0x705 && Node.Sent[i][0] == 0)
            ++n;
    return n;
}

void checkSent(const FuzzNode& Node, size_t From)
{
    for (size_t i = From; i < Node.Sent.size(); ++i) {
        const CCANMsg& m = Node.Sent[i];
        if (m.getID() == 0x85)
            continue; // EMCY
        FUZZ_CHECK(m.getID() == 0x705, "the node sends only boot-up, heartbeat and EMCY frames");
        FUZZ_CHECK(m.getDataLen() == 1, "a boot-up or heartbeat frame holds one byte");
        FUZZ_CHECK(defined(m[0] & 0x7F), "a heartbeat carries a defined state");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    VxlFuzz::quietLog();
    if (Size == 0)
        return 0;
    CTestClock Clock;
    CManualAlarmTimerManager Timers;
    CAlarmTimerManager::setDefaultManager(&Timers);
    struct ResetDefault {
        ~ResetDefault() { CAlarmTimerManager::setDefaultManager(nullptr); }
    } Reset;

    FuzzNode Node;
    std::vector<unsigned> Entered;
    boost::signals2::scoped_connection Connection =
        Node.NMTSlave()->nodeStateChanged.connect([&Entered](unsigned short s) { Entered.push_back(s); });
    Node.setHeartbeatTimeMsecs(static_cast<uint16_t>(Data[0] * 10u));
    FUZZ_CHECK(defined(Node.getNmtState()), "the node starts in a defined state");

    ReferenceNode Model;
    auto stepBoth = [&] {
        const size_t SentBefore = Node.Sent.size();
        Entered.clear();
        (void)Node.process();
        const std::vector<unsigned> Expected = Model.step();
        FUZZ_CHECK(Entered == Expected, "every command is carried out in order, as the state diagram says");
        FUZZ_CHECK(Node.NMTSlave()->nodeState() == Model.State, "the node is in the state of the model");
        size_t CommResets = 0;
        for (unsigned s : Entered)
            CommResets += s == CNmtSlave::NODE_STATE_COMM_RESET ? 1 : 0;
        FUZZ_CHECK(bootupsIn(Node, SentBefore) == CommResets, "one boot-up frame per communication reset");
        checkSent(Node, SentBefore);
    };

    for (size_t at = 1; at + 9 <= Size; at += 9) {
        const uint8_t Head = Data[at];
        if ((Head & 0x80) != 0) {
            const size_t SentBefore = Node.Sent.size();
            const unsigned StateBefore = Node.NMTSlave()->nodeState();
            Timers.advance(10);
            FUZZ_CHECK(Node.NMTSlave()->nodeState() == StateBefore, "timers change no state");
            FUZZ_CHECK(bootupsIn(Node, SentBefore) == 0, "no heartbeat carries state 0");
            checkSent(Node, SentBefore);
        }
        CCANMsg Frame(0, static_cast<uint8_t>(Head & 0x0F));
        for (unsigned i = 0; i < 8; ++i)
            Frame[i] = Data[at + 1 + i];
        Frame.setDataLen(Head & 0x0F);
        const unsigned StateBefore = Node.NMTSlave()->nodeState();
        const size_t SentBefore = Node.Sent.size();
        Node.NMTSlave()->processRxMsg(Frame);
        FUZZ_CHECK(Node.NMTSlave()->nodeState() == StateBefore, "a frame alone changes no state");
        FUZZ_CHECK(Node.Sent.size() == SentBefore, "a frame alone sends nothing");
        if (Frame[1] == 0 || Frame[1] == 5)
            Model.receive(Frame[0]);

        for (unsigned s = 0; s < ((Head >> 4) & 7u); ++s)
            stepBoth();
    }
    // Nothing is lost: the node works off every command still queued, each
    // within three steps.
    for (size_t s = 0; s < 3 * ReferenceNode::QueueLimit + 3 && !Model.idle(); ++s)
        stepBoth();
    return 0;
}
