// A syringe change of the CiA 434 syringe pumps of both firmware generations
// that the module refuses or whose limits cannot be read: the module ends in
// direct execution, the pump's limits are those of the syringe the module
// holds, and limits that could not be read are read before the next dosage.
#include "DS434PumpFixture.h"

#include <common/Exceptions.h>
#include <device/pump/ISyringePumpInterface.h>
#include <device/pump/PumpExceptions.h>
#include <device/pump/Syringe.h>

#include <kelvo/EventListener.h>
#include <opalio/profiles/ds434/DS434_common.h>

#include <testsupport/Wait.h>

#include <atomic>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

using namespace VxlTest;

namespace {

typedef ScriptedPumpModule::Command Command;

// The module refuses the download: "attempt to write a read-only object".
const uint32_t ABORT_READ_ONLY = 0x06010002;
const char LIMITS_TEXT[] = "The limits of pump P could not be read from the module: ";

struct Firmware {
    const char* Name;
    bool V0;
    int NodeId;
    friend std::ostream& operator<<(std::ostream& Out, const Firmware& F) { return Out << F.Name; }
};

class DS434SyringeChangeTest : public DS434PumpFixture, public ::testing::WithParamInterface<Firmware> {
protected:
    void SetUp() override
    {
        DS434PumpFixture::SetUp();
        Module.reset(new ScriptedPumpModule(static_cast<uint8_t>(GetParam().NodeId), GetParam().V0));
        Requests.reset(new SdoRequestLog(static_cast<uint8_t>(GetParam().NodeId)));
        startModule(*Module);
        Requests->attach(Sniffer.bus());
        startSystem(ds434PumpDevice("P", GetParam().NodeId, GetParam().V0));
        P = dynamic_cast<Vxl::ISyringePumpInterface*>(Vxl::IPumpInterface::NameServer.getObject("P"));
        ASSERT_NE(nullptr, P);
        ASSERT_TRUE(KelvoTest::waitUntil([&] { return P->isEnabled(); }, 30000));
        Module->clearExecuted();
        Requests->clear();
    }
    void TearDown() override
    {
        Requests->detach();
        DS434PumpFixture::TearDown();
    }
    // A syringe the module can take: 0.25 ml/mm, 5 ml.
    static Vxl::CSyringe newSyringe() { return Vxl::CSyringe::fromMaximumVolume(0.25, 5.0); }
    // The error of a syringe change that fails.
    Vxl::CDeviceAccessException failedChange()
    {
        try {
            P->setSyringe(newSyringe());
        } catch (const Vxl::CDeviceAccessException& e) {
            return e;
        }
        ADD_FAILURE() << "the syringe change did not fail";
        return Vxl::CDeviceAccessException(0, "none");
    }
    // The module is in direct execution and the pump says so.
    void expectEnabled(const char* When)
    {
        EXPECT_EQ(static_cast<int>(Kelvo::DS434::FSA_STATUS_DIRECT_EXEC), static_cast<int>(Module->FSAStatus())) << When;
        EXPECT_TRUE(P->isEnabled()) << When;
    }
    // A dosage of 100 µl at 10 µl/s reaches the module, and ends.
    void expectDosageGoesOut(const char* When)
    {
        Module->clearExecuted();
        P->pumpVolume(100, 10);
        EXPECT_EQ((std::vector<Command>{{0x40, -100, 10}}), Module->executed()) << When;
        Module->complete();
        ASSERT_TRUE(KelvoTest::waitUntil([&] { return !P->isPumping(); }, 30000));
    }
    bool maximumFlowWasRead() { return !Requests->filtered({"U:6029"}).empty(); }

    std::unique_ptr<ScriptedPumpModule> Module;
    HubPeerBus Sniffer{Kelvo::BAUD_KBIT_250};
    std::unique_ptr<SdoRequestLog> Requests;
    Vxl::ISyringePumpInterface* P = nullptr;
    // A listener of the pump, kept until the pump is gone in TearDown: the
    // event thread may still be in a call of it when the test ends.
    std::unique_ptr<Kelvo::IEventListener> KeptListener;
};

// The module refuses the first factor write and keeps its syringe: the pump
// keeps its limits and its syringe, the module is back in direct execution,
// it can be disabled and enabled again, and a dosage goes out.
TEST_P(DS434SyringeChangeTest, ARefusedWriteLeavesTheOldLimitsAndTheModuleEnabled)
{
    Module->onWrite(0x6023, 1, [](ScriptedPumpModulePrivate&, uint32_t) { return ABORT_READ_ONLY; });
    EXPECT_EQ(1035, failedChange().getErrorCode()) << "the code of the refused transfer";
    EXPECT_TRUE(Requests->filtered({"D:6023/2", "D:6022", "D:6028"}).empty()) << "nothing after the refused write";
    expectEnabled("after the refused write");
    EXPECT_DOUBLE_EQ(0.5, P->syringe().milliLitersPerPositionUnit());
    EXPECT_EQ(5000.0, P->maximumFlow());
    expectDosageGoesOut("after the refused write");

    P->disable();
    EXPECT_FALSE(P->isEnabled());
    P->enable();
    expectEnabled("enabled again");
    expectDosageGoesOut("enabled again");
}

// The module takes the first factor, with which its maximum flow changes,
// and refuses the next write: the pump does not keep the maximum it had
// before the change, it reads the module's.
TEST_P(DS434SyringeChangeTest, AWriteThatFailsAfterTheModuleTookPartOfItReadsTheLimitsAgain)
{
    Module->onWrite(0x6023, 1, [](ScriptedPumpModulePrivate& d, uint32_t) {
        d.H6029_MaxFlow = 5;
        return 0u;
    });
    Module->onWrite(0x6022, 1, [](ScriptedPumpModulePrivate&, uint32_t) { return ABORT_READ_ONLY; });
    failedChange();
    expectEnabled("after the failed write");
    EXPECT_EQ(5.0, P->maximumFlow());
    Module->clearExecuted();
    try {
        P->pumpVolume(100, 10);
        ADD_FAILURE() << "a flow above the module's new maximum went out";
    } catch (const Vxl::CFlowOutOfRangeException& e) {
        EXPECT_EQ(5.0, e.maximum());
    }
    EXPECT_TRUE(Module->executed().empty());
}

// One read of the limits fails after the module took the new syringe: the
// pump holds that syringe, and the next enable or dosing call reads the
// limits, so the dosage goes out.
TEST_P(DS434SyringeChangeTest, LimitsThatFailedOnceAreReadByTheNextEnableOrDosage)
{
    const struct {
        const char* Then;
        bool Enable;
    } Cases[] = {{"enable", true}, {"dosage", false}};
    for (const auto& C : Cases) {
        Module->refuseReads(0x6029, 0);
        failedChange();
        expectEnabled(C.Then);
        EXPECT_DOUBLE_EQ(0.25, P->syringe().milliLitersPerPositionUnit()) << "the module holds the new syringe";
        Module->allowReads(0x6029, 0);
        Requests->clear();
        if (C.Enable) {
            P->enable();
            EXPECT_TRUE(maximumFlowWasRead()) << C.Then;
            Requests->clear();
        }
        expectDosageGoesOut(C.Then);
        EXPECT_EQ(!C.Enable, maximumFlowWasRead()) << C.Then;
        EXPECT_EQ(5000.0, P->maximumFlow());
        // Back to the module's own syringe for the next case.
        P->setSyringe(Vxl::CSyringe::fromMaximumVolume(0.5, 10.0));
    }
}

// While the module does not answer for its limits, a dosing call and the
// maximum's getter say so and nothing is sent; enabling still works. Once
// it answers again the dosage goes out.
TEST_P(DS434SyringeChangeTest, LimitsThatCannotBeReadRefuseTheDosageWithTheirOwnText)
{
    Module->refuseReads(0x6029, 0);
    failedChange();
    Module->clearExecuted();
    Requests->clear();
    const std::vector<std::pair<const char*, std::function<void()>>> Calls = {
        {"pumpVolume", [&] { P->pumpVolume(100, 10); }},
        {"checkVolumeDosage", [&] { P->checkVolumeDosage(100, 10); }},
        {"setSyringeFillLevel", [&] { P->setSyringeFillLevel(1000, 10); }},
        {"generateFlow", [&] { P->generateFlow(10); }},
        {"maximumFlow", [&] { (void)P->maximumFlow(); }},
        {"maximumVolume", [&] { (void)P->maximumVolume(); }}};
    for (const auto& Call : Calls) {
        try {
            Call.second();
            ADD_FAILURE() << Call.first << " went through";
        } catch (const Vxl::CDeviceAccessException& e) {
            EXPECT_EQ(0u, std::string(e.what()).rfind(LIMITS_TEXT, 0)) << Call.first << ": " << e.what();
            EXPECT_NE(0, e.getErrorCode()) << Call.first;
        }
    }
    EXPECT_TRUE(Module->executed().empty());
    EXPECT_TRUE(Requests->filtered({"D:6050", "D:6052", "D:6010"}).empty());

    P->disable();
    EXPECT_NO_THROW(P->enable()) << "the module enables; the limits stay unknown";
    expectEnabled("enabled with unknown limits");
    Module->allowReads(0x6029, 0);
    expectDosageGoesOut("once the module answers");
}

// Reads the pump's maximum flow from its first event after it was armed,
// once the module took the first write of a syringe change.
struct LimitsReader : Kelvo::IEventListener {
    Vxl::ISyringePumpInterface* Pump = nullptr;
    std::atomic<bool> Armed{false};
    std::atomic<bool> Written{false};
    std::atomic<int> Outcome{0}; // 0 not yet, 1 a maximum, 2 an error
    std::atomic<double> Maximum{-1.0};
    std::string Error; // written before Outcome
    void deviceEvent(int) override
    {
        if (!Armed.exchange(false))
            return;
        // Once the module took the first write of the change.
        if (!KelvoTest::waitUntil([&] { return Written.load(); }, 30000))
            return;
        try {
            Maximum = Pump->maximumFlow();
            Outcome = 1;
        } catch (const Vxl::CDeviceAccessException& e) {
            Error = e.what();
            Outcome = 2;
        }
    }
};

// A listener of the pump reads its maximum flow on the bus's event thread
// while a syringe change, which waits on that thread for the module's
// status, has the limits unknown: the change is not held up by it and
// succeeds, and the listener gets the module's maximum or an error, never
// a maximum of 0.
TEST_P(DS434SyringeChangeTest, AListenerThatReadsTheLimitsDuringASyringeChangeDoesNotHoldItUp)
{
    auto* Reader = new LimitsReader;
    KeptListener.reset(Reader);
    LimitsReader& Listener = *Reader;
    Listener.Pump = P;
    Module->onWrite(0x6023, 1, [&Listener](ScriptedPumpModulePrivate&, uint32_t) {
        Listener.Written = true;
        return 0u;
    });
    P->device()->setEventListener(&Listener);
    Listener.Armed = true;
    std::string Failed;
    try {
        P->setSyringe(newSyringe());
    } catch (const std::exception& e) {
        Failed = e.what();
    }
    ASSERT_TRUE(KelvoTest::waitUntil([&] { return Listener.Outcome.load() != 0; }, 30000));
    P->device()->setEventListener(nullptr);
    EXPECT_EQ("", Failed);
    EXPECT_DOUBLE_EQ(0.25, P->syringe().milliLitersPerPositionUnit());
    if (Listener.Outcome == 1) {
        EXPECT_EQ(5000.0, Listener.Maximum.load());
    } else {
        EXPECT_EQ(0u, Listener.Error.rfind(LIMITS_TEXT, 0)) << Listener.Error;
    }
    expectEnabled("after the change");
    EXPECT_EQ(5000.0, P->maximumFlow());
}

// A thread that holds the pump's device lock (the node's) reads the pump's
// limits while they are unknown and a syringe change waits for that lock:
// the read does not wait for the change (it gets the module's maximum or a
// refusal that says a change is under way), and the change goes through
// once the lock is let go.
TEST_P(DS434SyringeChangeTest, AReadOfTheLimitsUnderThePumpsLockDoesNotWaitForASyringeChange)
{
    // The new syringe is written and one read of its limits fails: unknown.
    Module->refuseReads(0x6029, 0);
    failedChange();
    Module->allowReads(0x6029, 0);

    std::atomic<pid_t> ChangerId{0};
    std::string Failed;
    P->device()->lockDeviceAccess();
    std::thread Changer([&] {
        ChangerId = VxlTest::currentThreadId();
        try {
            P->setSyringe(Vxl::CSyringe::fromMaximumVolume(0.5, 10.0));
        } catch (const std::exception& e) {
            Failed = e.what();
        }
    });
    // The change waits for the lock this thread holds.
    EXPECT_TRUE(KelvoTest::waitUntil(
        [&] { return ChangerId.load() != 0 && VxlTest::threadSleeps(ChangerId.load()); }, 30000));
    std::string Read;
    try {
        Read = std::to_string(P->maximumFlow());
    } catch (const Vxl::CDeviceAccessException& e) {
        Read = e.what();
    }
    P->device()->unlockDeviceAccess();
    Changer.join();
    EXPECT_TRUE(Read == std::to_string(5000.0) ||
                Read == std::string(LIMITS_TEXT) + "a syringe change is under way.")
        << Read;
    EXPECT_EQ("", Failed);
    EXPECT_DOUBLE_EQ(0.5, P->syringe().milliLitersPerPositionUnit());
    expectEnabled("after the change");
    EXPECT_EQ(5000.0, P->maximumFlow());
}

INSTANTIATE_TEST_SUITE_P(Firmwares, DS434SyringeChangeTest,
                         ::testing::Values(Firmware{"Current", false, 10}, Firmware{"Older", true, 11}),
                         [](const ::testing::TestParamInfo<Firmware>& Info) { return std::string(Info.param.Name); });

} // namespace
