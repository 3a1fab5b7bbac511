// Fuzz target: NMT command frames (identifier 0, any length) into a slave
// node 5, with steps of the node and of its timers between them.
// Input: byte 0 the heartbeat time (x 10 ms, 0 = none), then records of a
// head byte and 8 data bytes: bits 0-3 the frame length, bits 4-6 the steps
// of the node after the frame, bit 7 moves the timers by 10 ms first.
// Invariants: the NMT state is always a defined one; a step applies at most
// the last stored command, so the state after it is the one before, the
// command's target or, out of Initialising, Pre-operational (where the
// stored command is then applied in the same step); a frame alone
// changes no state; the node sends nothing but its boot-up frame, heartbeats
// of its current state and EMCY frames, never an SDO answer.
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

// The state a command leads to, or none (0xFF) for a byte that is no command.
uint8_t targetOf(uint8_t Command)
{
    switch (Command) {
    case NmtRequest::START:
        return NMT_OPERATIONAL;
    case NmtRequest::STOP:
        return NMT_STOPPED;
    case NmtRequest::SET_PREOPERATIONAL:
        return NMT_PREOPERATIONAL;
    case NmtRequest::RESET_NODE:
    case NmtRequest::RESET_COMM:
        return NMT_INITIALISATION;
    default:
        return 0xFF;
    }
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

    uint8_t Stored = 0; // the last command addressed to the node since the last step
    for (size_t at = 1; at + 9 <= Size; at += 9) {
        const uint8_t Head = Data[at];
        const size_t SentBefore = Node.Sent.size();
        if ((Head & 0x80) != 0) {
            Timers.advance(10);
            FUZZ_CHECK(defined(Node.getNmtState()), "the state stays defined while timers run");
        }
        CCANMsg Frame(0, static_cast<uint8_t>(Head & 0x0F));
        for (unsigned i = 0; i < 8; ++i)
            Frame[i] = Data[at + 1 + i];
        Frame.setDataLen(Head & 0x0F);
        const uint8_t StateBefore = Node.getNmtState();
        Node.NMTSlave()->processRxMsg(Frame);
        FUZZ_CHECK(Node.getNmtState() == StateBefore, "a frame alone changes no state");
        if (Frame[1] == 0 || Frame[1] == 5)
            Stored = Frame[0];

        for (unsigned s = 0; s < ((Head >> 4) & 7u); ++s) {
            const uint8_t Before = Node.getNmtState();
            Entered.clear();
            (void)Node.process();
            const uint8_t After = Node.getNmtState();
            FUZZ_CHECK(defined(After), "the NMT state is a defined one");
            const uint8_t Target = targetOf(Stored);
            Stored = 0;
            // The step that leaves Initialising enters Pre-operational and
            // then applies the stored command (the node's documented order).
            const bool Boot = Before == NMT_INITIALISATION && !Entered.empty() && Entered.front() == NMT_PREOPERATIONAL;
            const bool Reset = Target == NMT_INITIALISATION && After == NMT_INITIALISATION;
            FUZZ_CHECK(After == Before || After == Target || Reset || (Boot && After == NMT_PREOPERATIONAL),
                       "a step leads only to the stored command's state or out of Initialising");
            unsigned Changes = 0;
            uint8_t Last = Before;
            for (unsigned e : Entered) {
                const uint8_t s8 = static_cast<uint8_t>(e & 0xFF);
                if (s8 != Last) {
                    ++Changes;
                    Last = s8;
                }
            }
            FUZZ_CHECK(Changes <= (Boot ? 2u : 1u), "at most one transition per step, besides leaving Initialising");
            FUZZ_CHECK(Last == After, "the last state reported is the node's state");
        }
        checkSent(Node, SentBefore);
    }
    return 0;
}
