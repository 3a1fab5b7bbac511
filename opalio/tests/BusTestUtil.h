#pragma once
// Small helpers of the bus tests.
#include <opalio/bus/CANopenBus.h>
#include <testsupport/Wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

namespace KelvoTest {

using VxlTest::waitUntil;

// Runs Step again and again on a thread of its own until stopped; the
// destructor stops and joins it, also when a test ends early.
class RepeatingThread {
public:
    explicit RepeatingThread(std::function<void()> Step)
        : m_Step(std::move(Step)), m_Thread([this] {
              while (!m_Stop) {
                  m_Step();
                  ++m_Rounds;
              }
          })
    {
    }
    ~RepeatingThread() { stop(); }
    RepeatingThread(const RepeatingThread&) = delete;
    RepeatingThread& operator=(const RepeatingThread&) = delete;

    void stop()
    {
        m_Stop = true;
        if (m_Thread.joinable())
            m_Thread.join();
    }
    // Steps completed so far.
    int rounds() const { return m_Rounds.load(); }

private:
    std::function<void()> m_Step;
    std::atomic<bool> m_Stop{false};
    std::atomic<int> m_Rounds{0};
    std::thread m_Thread;
};

inline std::string currentThreadName()
{
    char Name[32] = {};
    pthread_getname_np(pthread_self(), Name, sizeof(Name));
    return Name;
}

inline Kelvo::CCANMsg frame(uint32_t Id, std::vector<uint8_t> Bytes,
                            Kelvo::eIdentifierType Type = Kelvo::STANDARD_ID)
{
    Kelvo::CCANMsg Msg(Id, static_cast<uint8_t>(Bytes.size()), Kelvo::DATA_FRAME, Type);
    for (size_t i = 0; i < Bytes.size() && i < 8; ++i)
        Msg[static_cast<unsigned>(i)] = Bytes[i];
    return Msg;
}

// A frame that no CANopen listener takes (it has an extended identifier).
// The simulated bus delivers frames in the order they were written, so once
// a bus has seen the marker it has seen every frame written before it.
constexpr uint32_t WireMarkerId = 0x1F5A5A5A;

inline Kelvo::CCANMsg wireMarker()
{
    return frame(WireMarkerId, {'m', 'a', 'r', 'k'}, Kelvo::EXTENDED_ID);
}

inline bool isWireMarker(const Kelvo::CCANMsg& rMsg)
{
    return rMsg.isExtended() && rMsg.getID() == WireMarkerId && rMsg.getDataLen() == 4 && rMsg[0] == 'm'
        && rMsg[1] == 'a' && rMsg[2] == 'r' && rMsg[3] == 'k';
}

// Listener that records its frames and the thread they came on.
class RecordingListener : public Kelvo::CCANListener {
public:
    explicit RecordingListener(uint32_t CanId, std::vector<std::string>* pOrder = nullptr,
                               std::mutex* pOrderMutex = nullptr)
        : CCANListener(CanId, Kelvo::LISTENER_PDO), m_pOrder(pOrder), m_pOrderMutex(pOrderMutex)
    {
    }
    ~RecordingListener() override { leaveBus(); }

    void processRxMsg(const Kelvo::CCANMsg& rMsg) override
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        m_Frames.push_back(rMsg);
        m_Thread = currentThreadName();
        if (m_pOrder != nullptr) {
            std::lock_guard<std::mutex> OrderGuard(*m_pOrderMutex);
            m_pOrder->push_back("listener");
        }
    }
    std::vector<Kelvo::CCANMsg> frames()
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        return m_Frames;
    }
    size_t count()
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        return m_Frames.size();
    }
    std::string thread()
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        return m_Thread;
    }

private:
    std::mutex m_Mutex;
    std::vector<Kelvo::CCANMsg> m_Frames;
    std::string m_Thread;
    std::vector<std::string>* m_pOrder;
    std::mutex* m_pOrderMutex;
};

// Receiver of the bus hooks.
class HookRecorder {
public:
    explicit HookRecorder(std::vector<std::string>* pOrder = nullptr, std::mutex* pOrderMutex = nullptr)
        : m_pOrder(pOrder), m_pOrderMutex(pOrderMutex)
    {
    }
    // Wire markers are counted, not recorded.
    void onRx(const Kelvo::CCANMsg& rMsg)
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        if (isWireMarker(rMsg)) {
            ++m_Markers;
            return;
        }
        Rx.push_back(rMsg);
        if (m_pOrder != nullptr) {
            std::lock_guard<std::mutex> OrderGuard(*m_pOrderMutex);
            m_pOrder->push_back("hook");
        }
    }
    void onTx(const Kelvo::CCANMsg& rMsg)
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        Tx.push_back(rMsg);
    }
    // Writes a wire marker through the controller and waits until the
    // receive hook has it: then every frame written to the wire before is
    // recorded. Returns the number of frames received; fails the test when
    // the marker does not come.
    size_t syncRx(Kelvo::ICANController& Writer, int Timeout_ms = 30000)
    {
        size_t Seen;
        {
            std::lock_guard<std::mutex> Guard(m_Mutex);
            Seen = m_Markers;
        }
        const bool Written = Writer.writeMsg(wireMarker()) == 0;
        const bool Arrived = Written && waitUntil([&] {
            std::lock_guard<std::mutex> Guard(m_Mutex);
            return m_Markers > Seen;
        }, Timeout_ms);
        EXPECT_TRUE(Arrived) << (Written ? "the wire marker did not arrive" : "the wire marker was not written");
        return rxCount();
    }
    size_t rxCount()
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        return Rx.size();
    }
    size_t txCount()
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        return Tx.size();
    }
    std::vector<Kelvo::CCANMsg> rx()
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        return Rx;
    }
    std::vector<Kelvo::CCANMsg> tx()
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        return Tx;
    }

private:
    std::mutex m_Mutex;
    std::vector<Kelvo::CCANMsg> Rx;
    std::vector<Kelvo::CCANMsg> Tx;
    size_t m_Markers = 0;
    std::vector<std::string>* m_pOrder;
    std::mutex* m_pOrderMutex;
};

// Steps a test clock across the deadline of a wait that polls a device: the
// wait, started by the caller, has made ReadsBeforeDeadline reads (its
// deadline is set) when the clock moves by Timeout_ms - 1, and the wait must
// still poll; one more millisecond and it must end. Polls counts the reads,
// Done says whether the wait has ended, and EndWait ends a wait that does not
// end at its deadline, so the test fails instead of hanging.
template <class TestClock>
void expectPolledWaitEndsAtItsDeadline(TestClock& Clock, uint64_t Timeout_ms, size_t ReadsBeforeDeadline,
                                       const std::function<size_t()>& Polls, const std::function<bool()>& Done,
                                       const std::function<void()>& EndWait)
{
    // Two more reads, or the end of the wait: the first of the two may have
    // started before the clock moved, the second comes after a deadline
    // check that saw it moved.
    const auto twoMorePollsOrDone = [&] {
        const size_t From = Polls();
        waitUntil([&] { return Polls() >= From + 2 || Done(); });
    };
    waitUntil([&] { return Polls() >= ReadsBeforeDeadline || Done(); });
    Clock.advance(Timeout_ms - 1);
    twoMorePollsOrDone();
    EXPECT_FALSE(Done()) << "the wait ended before its time-out";
    Clock.advance(1);
    twoMorePollsOrDone();
    if (!Done()) {
        ADD_FAILURE() << "the device is still polled after the time-out";
        EndWait();
    }
}

// The error line of a wait refused on the dispatch thread.
inline std::string refusedOnDispatchLine(const char* What)
{
    char Buf[200];
    std::snprintf(Buf, sizeof(Buf), "%s on the CAN Dispatch thread returned error  %d 0x%04x - %s", What, -16, 16,
                  ErrorToString(-16));
    return Buf;
}

// Runs an action from within its processRxMsg, that is on the "CAN Dispatch"
// thread of the bus it listens on, and records each result with the time the
// action took.
class DispatchThreadCaller : public Kelvo::CCANListener {
public:
    struct Call {
        TErrCode Result;
        std::chrono::steady_clock::duration Took;
    };

    explicit DispatchThreadCaller(uint32_t CanId) : CCANListener(CanId, Kelvo::LISTENER_PDO) {}
    ~DispatchThreadCaller() override { leaveBus(); }

    void setAction(std::function<TErrCode()> Action)
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        m_Action = std::move(Action);
    }
    void processRxMsg(const Kelvo::CCANMsg&) override
    {
        std::function<TErrCode()> Action;
        {
            std::lock_guard<std::mutex> Guard(m_Mutex);
            Action = m_Action;
        }
        if (!Action)
            return;
        const auto Start = std::chrono::steady_clock::now();
        const TErrCode Result = Action();
        const auto Took = std::chrono::steady_clock::now() - Start;
        std::lock_guard<std::mutex> Guard(m_Mutex);
        m_Calls.push_back({Result, Took});
    }
    std::vector<Call> calls()
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        return m_Calls;
    }

private:
    std::mutex m_Mutex;
    std::function<TErrCode()> m_Action;
    std::vector<Call> m_Calls;
};

// Sends the caller's frame and, right behind it, one for Other, both from
// Sender to the caller's bus, so that the caller's action runs on that bus's
// dispatch thread. The action waits for a frame that only this thread could
// deliver, with a time-out of 10 s or more: it must return -16 at once, and
// Other must get its frame without waiting for that time-out. A loaded
// machine only slows a try down, while the wait makes every try slow: of up
// to two tries, the fastest must take under 3 s from sending to Other's
// frame. Returns the number of tries.
inline size_t expectRefusedAtOnceOnTheDispatchThread(Kelvo::CCANopenBus& Sender, DispatchThreadCaller& Caller,
                                                     RecordingListener& Other)
{
    const auto Bound = std::chrono::seconds(3);
    auto Fastest = std::chrono::steady_clock::duration::max();
    size_t Tries = 0;
    while (Tries < 2 && Fastest >= Bound) {
        ++Tries;
        const size_t Calls = Caller.calls().size();
        const size_t Frames = Other.count();
        const auto Start = std::chrono::steady_clock::now();
        EXPECT_EQ(0, Sender.writeMsg(frame(Caller.getCanId(), {1})));
        EXPECT_EQ(0, Sender.writeMsg(frame(Other.getCanId(), {2})));
        // Ends a hang only: the wait refused or not, the action returns.
        if (!waitUntil([&] { return Caller.calls().size() > Calls && Other.count() > Frames; }, 60000)) {
            ADD_FAILURE() << "the action on the dispatch thread did not return";
            return Tries;
        }
        Fastest = std::min(Fastest, std::chrono::steady_clock::now() - Start);
        EXPECT_EQ(-16, Caller.calls().back().Result);
    }
    EXPECT_LT(Fastest, Bound) << "the dispatch thread waited for the frame it would have to deliver";
    return Tries;
}

} // namespace KelvoTest
