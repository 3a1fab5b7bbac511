#include <kelvo/DeliverySlot.h>

#include <testsupport/Wait.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using Kelvo::CDeliverySlot;
using VxlTest::waitUntil;

namespace {

// What a slot is called with: counts its calls and runs OnCall in each.
struct Receiver {
    std::atomic<int> Calls{0};
    std::function<void()> OnCall;
};

// Owns a slot, as a device owns its listener slot.
struct Owner {
    CDeliverySlot<Receiver*> Slot;
    void emit()
    {
        Slot.deliver([](Receiver* pReceiver) {
            ++pReceiver->Calls;
            if (pReceiver->OnCall)
                pReceiver->OnCall();
        });
    }
};

// The ways an owner or a receiver ends a receiver's slot: clears it, clears
// it only while it holds the receiver, replaces it, or destroys its owner.
struct EndCase {
    const char* Name;
    std::function<void(std::unique_ptr<Owner>&, Receiver& Current, Receiver& Other)> End;
    // Calls that reach the other receiver from one emit afterwards.
    int OtherCallsAfter;
};

std::vector<EndCase> endCases()
{
    return {
        {"set to null", [](std::unique_ptr<Owner>& O, Receiver&, Receiver&) { O->Slot.set(nullptr); }, 0},
        {"cleared if it holds the receiver",
         [](std::unique_ptr<Owner>& O, Receiver& Current, Receiver&) { O->Slot.clearIf(&Current); }, 0},
        {"replaced", [](std::unique_ptr<Owner>& O, Receiver&, Receiver& Other) { O->Slot.set(&Other); }, 1},
        {"owner destroyed", [](std::unique_ptr<Owner>& O, Receiver&, Receiver&) { O.reset(); }, 0},
    };
}

} // namespace

// The called code ends its own slot, or destroys the slot's owner, from
// inside its call: no deadlock, no use of the freed owner (the sanitizers
// see one), and the slot calls the receiver no more.
TEST(DeliverySlotTest, CallMayEndItsSlotOrDestroyItsOwner)
{
    for (const EndCase& C : endCases()) {
        SCOPED_TRACE(C.Name);
        std::unique_ptr<Owner> O(new Owner);
        Receiver Current;
        Receiver Other;
        Current.OnCall = [&] { C.End(O, Current, Other); };
        O->Slot.set(&Current);

        O->emit();
        EXPECT_EQ(1, Current.Calls.load());
        if (O != nullptr)
            O->emit();
        EXPECT_EQ(1, Current.Calls.load());
        EXPECT_EQ(C.OtherCallsAfter, Other.Calls.load());
    }
}

// Code that calls out before it delivers holds the slot first: the hold
// delivers while the slot lives, and once the called-out code has destroyed
// the slot's owner it tells so and calls nothing.
TEST(DeliverySlotTest, HoldCallsNothingOnceTheSlotIsGone)
{
    std::unique_ptr<Owner> O(new Owner);
    Receiver R;
    O->Slot.set(&R);
    const CDeliverySlot<Receiver*>::CHold Hold = O->Slot.hold();
    auto count = [](Receiver* pReceiver) { ++pReceiver->Calls; };

    Hold.deliver(count);
    EXPECT_FALSE(Hold.slotGone());
    EXPECT_EQ(1, R.Calls.load());

    O.reset();
    EXPECT_TRUE(Hold.slotGone());
    Hold.deliver(count);
    EXPECT_EQ(1, R.Calls.load());
}

// A call runs on one thread while another thread ends its slot: ending it
// returns only after the call has ended, for the destruction of the owner
// too, and the receiver is not called afterwards.
TEST(DeliverySlotTest, EndingTheSlotWaitsForACallOnAnotherThread)
{
    for (const EndCase& C : endCases()) {
        SCOPED_TRACE(C.Name);
        std::unique_ptr<Owner> O(new Owner);
        Receiver Current;
        Receiver Other;
        std::atomic<bool> Entered{false};
        std::atomic<bool> EndStarted{false};
        std::atomic<bool> EndReturned{false};
        std::atomic<bool> ReturnedDuringCall{false};
        Current.OnCall = [&] {
            Entered = true;
            (void)waitUntil([&] { return EndStarted.load(); });
            // Ending the slot must not return meanwhile; a slot that did not
            // wait would have returned long before this wait ends.
            ReturnedDuringCall = waitUntil([&] { return EndReturned.load(); }, 200);
        };
        O->Slot.set(&Current);
        Owner* pOwner = O.get();
        std::thread Caller([pOwner] { pOwner->emit(); });

        ASSERT_TRUE(waitUntil([&] { return Entered.load(); }));
        EndStarted = true;
        C.End(O, Current, Other);
        EndReturned = true;
        Caller.join();

        EXPECT_FALSE(ReturnedDuringCall.load());
        if (O != nullptr)
            O->emit();
        EXPECT_EQ(1, Current.Calls.load());
        EXPECT_EQ(C.OtherCallsAfter, Other.Calls.load());
    }
}

// A call waits for a thread that reads the slot: the read does not wait for
// the call, and a change made meanwhile waits for it.
TEST(DeliverySlotTest, ReadingTheSlotDoesNotWaitForACallInProgress)
{
    CDeliverySlot<std::shared_ptr<int>> Slot;
    Slot.set(std::make_shared<int>(1));
    std::atomic<bool> Read{false};
    std::atomic<bool> Changed{false};
    std::atomic<bool> ChangedDuringCall{true};
    std::thread Reader;
    std::thread Changer;
    Slot.deliver([&](const std::shared_ptr<int>&) {
        Changer = std::thread([&] {
            Slot.set(std::make_shared<int>(2));
            Changed = true;
        });
        Reader = std::thread([&] {
            const std::shared_ptr<int> Value = Slot.get();
            Read = Value != nullptr;
        });
        EXPECT_TRUE(waitUntil([&] { return Read.load(); }, 5000)) << "the read waited for the call";
        ChangedDuringCall = Changed.load();
    });
    Reader.join();
    Changer.join();
    EXPECT_FALSE(ChangedDuringCall);
    EXPECT_EQ(2, *Slot.get());
}
