// Fuzz target: NMT command frames (identifier 0, any length) into a slave
// node 5, with steps of the node and of its timers between them.
// Input: byte 0 the heartbeat time (x 10 ms, 0 = none), then records of a
// head byte and 8 data bytes: bits 0-3 the frame length, bits 4-6 the steps
// of the node after the frame, bit 7 moves the timers by 10 ms first.
// Invariants:
// - Every command is carried out, in order: while no more commands wait
//   than the node holds (32), the states a step reports are those that the
//   CANopen state diagram gives for the automatic step followed by every
//   command received and not yet carried out, in the order received. Only
//   Pre-operational, Operational and Stopped carry commands out: the
//   initialisation after power-on ignores the commands that reach it, and
//   the commands behind a reset wait until the node is back in
//   Pre-operational. A byte that is no command changes nothing.
// - A flood (more commands waiting than the node holds) loses the oldest:
//   the node still moves only along the state diagram, and once it has
//   worked off what it holds it is in the state the last command received
//   leads to.
// - A frame alone changes no state and sends nothing; timers change no
//   state. The node sends nothing but its boot-up frame, heartbeats of its
//   current state and EMCY frames, and a frame carrying state 0 only as the
//   boot-up of a communication reset. Left alone, a node that has worked
//   off its commands stays in its state.
#include <kelvo/AlarmTimer.h>
#include <kelvo/TestClock.h>
#include <opalio/common/NmtTypes.h>
#include <opalio/slave/NmtSlave.h>
#include <opalio/slave/SlaveDevice.h>

#include <testsupport/fuzz/FuzzCheck.h>
#include <testsupport/fuzz/QuietLog.h>

#include <cstdint>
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

// The CANopen NMT state diagram, in full node states (initialisation
// sub-states 0, 256 and 512).
bool isCommand(uint8_t c)
{
    return c == NmtRequest::START || c == NmtRequest::STOP || c == NmtRequest::SET_PREOPERATIONAL
        || c == NmtRequest::RESET_NODE || c == NmtRequest::RESET_COMM;
}

bool initialising(unsigned s)
{
    return (s & 0xFF) == NMT_INITIALISATION;
}

// Where the node goes by itself.
unsigned automatic(unsigned s)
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

// Where a command takes the node; the initialisation ignores commands.
unsigned commanded(unsigned s, uint8_t c)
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

// The state a node settles in once a command has been carried out and the
// node has gone on by itself.
unsigned settledBy(uint8_t c)
{
    switch (c) {
    case NmtRequest::START:
        return CNmtSlave::NODE_STATE_OPERATIONAL;
    case NmtRequest::STOP:
        return CNmtSlave::NODE_STATE_STOPPED;
    default:
        return CNmtSlave::NODE_STATE_PREOPERATIONAL;
    }
}

// A move of the diagram: by itself or by some command, never to the state
// the node is in.
bool isMove(unsigned From, unsigned To)
{
    if (To == From)
        return false;
    if (To == automatic(From))
        return true;
    for (uint8_t c : {NmtRequest::START, NmtRequest::STOP, NmtRequest::SET_PREOPERATIONAL, NmtRequest::RESET_NODE,
                      NmtRequest::RESET_COMM})
        if (To == commanded(From, c))
            return true;
    return false;
}

// A node that loses no command: every command received is carried out, in
// the order received, as soon as the node is in a state that carries
// commands out.
class InOrderNode {
public:
    // The commands the node holds that wait to be carried out, at most.
    static constexpr size_t Held = 32;

    void receive(uint8_t Command)
    {
        if (!isCommand(Command))
            return;
        Received.push_back(Command);
        if (Received.size() - Next > Held)
            Flooded = true;
    }

    // One step; the states entered, in order.
    std::vector<unsigned> step()
    {
        std::vector<unsigned> Entered;
        enter(automatic(State), Entered);
        if (!initialising(State))
            PoweredUp = true;
        if (!PoweredUp)
            Next = Received.size(); // reached the initialisation, which ignored them
        while (!initialising(State) && Next < Received.size())
            enter(commanded(State, Received[Next++]), Entered);
        return Entered;
    }

    bool idle() const { return Next == Received.size() && !initialising(State); }
    unsigned State = CNmtSlave::NODE_STATE_INITIALISING;
    // More commands waited than the node holds: from then on the node may
    // have lost some, and only the invariants of a flood hold.
    bool Flooded = false;

private:
    void enter(unsigned To, std::vector<unsigned>& Entered)
    {
        if (To != State)
            Entered.push_back(To);
        State = To;
    }

    std::vector<uint8_t> Received;
    size_t Next = 0;
    bool PoweredUp = false;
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

    InOrderNode Model;
    size_t Steps = 0;
    // The last command received, and whether it came after the node's second
    // step (before that, the initialisation after power-on ignores it).
    uint8_t LastCommand = 0;
    bool LastAfterPowerOn = false;
    auto stepBoth = [&] {
        const size_t SentBefore = Node.Sent.size();
        const unsigned StateBefore = Node.NMTSlave()->nodeState();
        Entered.clear();
        (void)Node.process();
        ++Steps;
        unsigned From = StateBefore;
        for (unsigned s : Entered) {
            FUZZ_CHECK(isMove(From, s), "the node moves only along the state diagram");
            From = s;
        }
        FUZZ_CHECK(Node.NMTSlave()->nodeState() == From, "the node is in the state it entered last");
        if (!Model.Flooded) {
            const std::vector<unsigned> Expected = Model.step();
            FUZZ_CHECK(Entered == Expected, "every command is carried out in order, as the state diagram says");
            FUZZ_CHECK(Node.NMTSlave()->nodeState() == Model.State, "the node is in the state of the model");
        }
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
        if ((Frame[1] == 0 || Frame[1] == 5) && isCommand(Frame[0])) {
            Model.receive(Frame[0]);
            LastCommand = Frame[0];
            LastAfterPowerOn = Steps >= 2;
        }

        for (unsigned s = 0; s < ((Head >> 4) & 7u); ++s)
            stepBoth();
    }
    // Nothing is lost: the node works off every command it holds, each
    // within three steps.
    for (size_t s = 0; s < 3 * InOrderNode::Held + 3 && (Model.Flooded || !Model.idle()); ++s)
        stepBoth();
    const unsigned Settled = LastAfterPowerOn ? settledBy(LastCommand)
                                                : static_cast<unsigned>(CNmtSlave::NODE_STATE_PREOPERATIONAL);
    FUZZ_CHECK(Node.NMTSlave()->nodeState() == Settled, "the node ends in the state the last command leads to");
    stepBoth();
    FUZZ_CHECK(Entered.empty(), "a node that has worked off its commands stays in its state");
    return 0;
}
