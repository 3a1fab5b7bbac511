// The CiA 434 laboratory-automation slave, its two FSA versions and the
// syringe-pump slave: node 5 on bus 0 runs on its device thread; bus 1 holds
// an SDO client for node 5, writes NMT frames and receives emergencies.
#include "BusTestUtil.h"
#include "SdoTestUtil.h"
#include "SlaveTestUtil.h"

#include <SimNetwork.h>

#include <opalio/common/OpaloLog.h>
#include <opalio/device/RemoteDevice.h>
#include <opalio/master/CANopenMaster.h>
#include <opalio/pdo/RemotePDO.h>
#include <opalio/profiles/ds434/DS434LabAutomationSlave.h>
#include <opalio/profiles/ds434/DS434SyringePumpDevice.h>
#include <opalio/profiles/ds434/DS434SyringePumpSlave.h>
#include <opalio/sdo/SDOClient.h>
#include <opalio/slave/LedIndicator.h>
#include <opalio/slave/NmtSlave.h>

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

using namespace Kelvo;
using namespace KelvoTest;
using Kelvo::DS434::CLabAutomationFSAAdapter;
using Kelvo::DS434::CLabAutomationSlave;
using Kelvo::DS434::CLabAutomationSlavePrivate;
using Kelvo::DS434::COperationCommand;
using Kelvo::DS434::eFSAStatus;

namespace {

typedef std::vector<std::string> Strings;

// What a concrete device sees of the slave.
struct Recorder {
    // Guards Executed, StateChanges and Accepted; the slave's device thread fills them while the
    // test thread reads them. ThrowOnExecute is atomic and needs no lock.
    std::mutex Mutex;
    // The 16-bit data word of each direct command handed to execDirectCommand, in call order. It
    // includes a call whose hook then throws, because the push happens before the throw.
    std::vector<uint16_t> Executed;
    // Pairs of (old, new) FSA status as plain ints, recorded before the base class handles the
    // change.
    std::vector<std::pair<int, int>> StateChanges;
    // Command codes the lab slave's isOperationCommandValid accepts; while it is empty every
    // operation command is refused.
    std::set<uint8_t> Accepted;
    std::atomic<bool> ThrowOnExecute{false};

    // Returns a copy, so a caller can compare it after the lock is released while the device
    // thread keeps appending.
    std::vector<uint16_t> executed()
    {
        std::lock_guard<std::mutex> Guard(Mutex);
        return Executed;
    }
    // Drains the list: the swap leaves it empty, so each call returns only the changes since the
    // previous call. The fixture uses this to drop the transitions of booting.
    std::vector<std::pair<int, int>> takeStateChanges()
    {
        std::lock_guard<std::mutex> Guard(Mutex);
        std::vector<std::pair<int, int>> Out;
        Out.swap(StateChanges);
        return Out;
    }
};

// Lab-automation private part whose device hooks report into a Recorder instead of driving
// hardware.
class TestLabSlavePrivate : public CLabAutomationSlavePrivate {
public:
    TestLabSlavePrivate(CLabAutomationSlave* q, Recorder& R) : CLabAutomationSlavePrivate(q), Rec(R) {}
    // Records first, then forwards, so the base class still reacts to the change (the device-error
    // LED test relies on that).
    void fsaStateChanged(eFSAStatus OldState, eFSAStatus State) override
    {
        {
            std::lock_guard<std::mutex> Guard(Rec.Mutex);
            Rec.StateChanges.emplace_back(OldState, State);
        }
        CLabAutomationSlavePrivate::fsaStateChanged(OldState, State);
    }
    // Validity is plain membership in Rec.Accepted, so a test chooses the accepted codes by
    // filling that set.
    bool isOperationCommandValid(uint8_t Command) override
    {
        std::lock_guard<std::mutex> Guard(Rec.Mutex);
        return Rec.Accepted.count(Command) != 0;
    }
    // The word is stored before the optional throw. ThrowingDeviceHooksDoNotBreakTheTransfer
    // counts one execution although the hook failed.
    void execDirectCommand(const COperationCommand& Command) override
    {
        {
            std::lock_guard<std::mutex> Guard(Rec.Mutex);
            Rec.Executed.push_back(Command.m_Data);
        }
        if (Rec.ThrowOnExecute)
            throw std::runtime_error("device failure");
    }
    Recorder& Rec;
};

class TestLabSlave : public CLabAutomationSlave {
public:
    // The recording private part is created here and handed to the base constructor, which is why
    // priv() may static_cast it back.
    TestLabSlave(uint8_t NodeId, Recorder& R) : CLabAutomationSlave(new TestLabSlavePrivate(this, R), NodeId) {}
    // Stops processing while the derived object is still whole, so the device thread no longer
    // runs into the overridden hooks during destruction.
    ~TestLabSlave() override { stopNode(); }
    TestLabSlavePrivate* priv() const { return static_cast<TestLabSlavePrivate*>(labAutomationPrivate()); }
    // The adapter that holds both FSA versions; tests fire its events directly, bypassing the
    // control word.
    std::shared_ptr<CLabAutomationFSAAdapter> fsa() const { return priv()->stateMachine(); }
};

// Pump private part that records direct commands and keeps a one-byte pump status whose bit 0x02
// means pumping.
class TestPumpPrivate : public DS434Pump::CSyringePumpSlavePrivate {
public:
    TestPumpPrivate(DS434Pump::CSyringePumpSlave* q, Recorder& R) : CSyringePumpSlavePrivate(q), Rec(R) {}
    // Besides recording, it snapshots the dosing volume and flow that were current when the
    // command ran. It also sets bit 0x02 for relative or absolute dosing and clears it for stop
    // dosage; any other command leaves the byte alone.
    void execDirectCommand(const COperationCommand& Command) override
    {
        {
            std::lock_guard<std::mutex> Guard(Rec.Mutex);
            Rec.Executed.push_back(Command.m_Data);
            ExecutedVolume = H6050_TargetVolDosing;
            ExecutedFlow = H6052_FlowRateDosing;
        }
        // Runs with the dictionary lock held, like every reader of 0x2082.
        const uint8_t Cmd = Command.command();
        // Example: after CMD_ABSOLUTE_DOSING PumpStatus is 0x02, which the mapped transmit PDO
        // brings to the proxy as "pumping". A following CMD_STOP_DOSAGE brings it back to 0x00.
        if (Cmd == DS434Pump::CMD_RELATIVE_DOSING || Cmd == DS434Pump::CMD_ABSOLUTE_DOSING)
            PumpStatus |= 0x02;
        else if (Cmd == DS434Pump::CMD_STOP_DOSAGE)
            PumpStatus &= static_cast<uint8_t>(~0x02);
    }
    Recorder& Rec;
    // Storage behind object 0x2082 sub 1; starts at 0 (not pumping) and changes only through
    // execDirectCommand.
    uint8_t PumpStatus = 0;
    int32_t ExecutedVolume = 0;
    uint32_t ExecutedFlow = 0;
};

class TestPump : public DS434Pump::CSyringePumpSlave {
public:
    TestPump(uint8_t NodeId, Recorder& R) : CSyringePumpSlave(new TestPumpPrivate(this, R), NodeId)
    {
        // Registers 0x2082/1 as read-only and mappable to a transmit PDO, pointing at PumpStatus,
        // before init() runs. startWithStatusPdo maps it with the standard mapping entry
        // 0x20820108 (index, sub 1, 8 bits).
        addObjDicEntry(0x2082, 1, &priv()->PumpStatus, 1, CO_UNSIGNED8, CONSIDER_ENDIAN, OD_RO, MAP_TPDO, nullptr);
        // Without this call the pump accepts only the init-class commands 0x30 to 0x33, as
        // PumpAcceptsTheCommandsOfItsFunctionBlocks shows with its bare instance.
        init();
    }
    ~TestPump() override { stopNode(); }
    TestPumpPrivate* priv() const { return static_cast<TestPumpPrivate*>(labAutomationPrivate()); }
    std::shared_ptr<CLabAutomationFSAAdapter> fsa() const { return priv()->stateMachine(); }
};

// The slave is created by each test; bus 1 is the master's side.
class Ds434SlaveTest : public ::testing::Test {
protected:
    // Detaches the node from bus 0 before destroying it, so the simulated bus does not deliver
    // frames to a deleted listener. Then it clears the typed views that pointed into it.
    void TearDown() override
    {
        if (Node != nullptr)
            Net.bus(0).removeListener(*Node);
        Node.reset();
        Pump = nullptr;
        Lab = nullptr;
    }
    // Builds node 5 on bus 0 with the shared Recorder; Node owns it and the returned pointer is a
    // typed view. With Processing false no device thread runs, so a test can inspect the
    // construction state and fire FSA events from its own thread.
    template <class T>
    T* create(bool Processing = true)
    {
        T* p = new T(5, Rec);
        Node.reset(p);
        Net.bus(0).addListener(*Node);
        if (Processing) {
            // Booting passes the application reset, which starts the FSA
            // again: the tests begin once the node is pre-operational.
            Node->startProcessing(PROCESS_IN_DEVICE_THREAD);
            // EXPECT rather than ASSERT, since gtest's ASSERT macros only work in functions
            // returning void and this one returns a pointer.
            EXPECT_TRUE(waitUntil([&] { return Node->getNmtState() == NMT_PREOPERATIONAL; }));
            // Throws away the state changes and log lines of booting, so each test sees only what
            // it causes itself.
            Rec.takeStateChanges();
            Log.clear();
        }
        return p;
    }
    void createLab(bool Processing = true) { Lab = create<TestLabSlave>(Processing); }
    void createPump(bool Processing = true) { Pump = create<TestPump>(Processing); }

    // Sends the first Size bytes of Value by SDO; on a little-endian host those are the low-order
    // bytes. The return is 0 on success or the client's negative error code, e.g. -1054.
    TErrCode write(uint16_t Index, uint8_t Sub, uint32_t Value, uint16_t Size)
    {
        return Client.writeObjDicEntry(&Value, Size, Index, Sub, true);
    }
    uint32_t read(uint16_t Index, uint8_t Sub, uint16_t Size)
    {
        // Zeroed first so a read of 1 or 2 bytes leaves the upper bytes 0 and the result compares
        // directly with small constants.
        uint32_t Value = 0;
        EXPECT_EQ(0, Client.readObjDicEntry(&Value, Size, Index, Sub, true)) << std::hex << Index << "/" << int(Sub);
        return Value;
    }
    uint8_t status() { return static_cast<uint8_t>(read(0x6002, 0, 1)); }
    // Writes the FSA command with bit 7 flipped against the node's word.
    TErrCode fsaCommand(uint8_t Command)
    {
        // Example: the node holds 0x81, so (0x80 ^ 0x80) | 0x06 gives 0x06. With 0x06 held,
        // command 1 gives 0x81. Each call therefore flips bit 7 against the stored word, which the
        // slave requires before it dispatches.
        const uint8_t Word = static_cast<uint8_t>(((read(0x6001, 0, 1) & 0x80) ^ 0x80) | Command);
        return write(0x6001, 0, Word, 1);
    }
    TErrCode directCommand(uint8_t Command)
    {
        // The same flip for the 16-bit direct command, with bit 14 as toggle. Example: stored
        // 0x4041 and command 0x41 give 0x0041.
        const uint16_t Word = static_cast<uint16_t>(((read(0x6010, 0, 2) & 0x4000) ^ 0x4000) | Command);
        return write(0x6010, 0, Word, 2);
    }
    // NMT frame on COB-ID 0 carrying the command and node 5; it goes out on bus 1 so the node on
    // bus 0 receives it like a master's request. ASSERT works here because the function returns
    // void.
    void nmt(uint8_t Command) { ASSERT_EQ(0, Net.bus(1).writeMsg(frame(0, {Command, 5}))); }
    void operational()
    {
        // NMT command 0x01 is the standard "start remote node".
        nmt(0x01);
        ASSERT_TRUE(waitUntil([&] { return Node->getNmtState() == NMT_OPERATIONAL; }));
    }
    // Only trace-level DiagLogger records starting with "DS434", i.e. the profile's state-machine
    // traces, in log order.
    std::vector<std::string> traces()
    {
        std::vector<std::string> Out;
        for (const auto& r : Log.records("DiagLogger"))
            if (r.level == log4cplus::TRACE_LOG_LEVEL && r.text.compare(0, 5, "DS434") == 0)
                Out.push_back(r.text);
        return Out;
    }

    TraceBits Trace{OPALO_TRACE_PROFILE};
    VxlTest::LogCapture Log{{"DiagLogger"}};
    SimNetwork Net{2};
    CSDOClient Client{5, 5000}; // every request is answered, however late a loaded machine brings it
    // Records frames with COB-ID 0x85, the standard emergency identifier 0x80 plus node 5.
    RecordingListener Emcy{0x85};
    Recorder Rec;
    // Owns the slave under its base type so TearDown can detach it from the bus; Lab and Pump are
    // non-owning views of the same object.
    std::unique_ptr<CSlaveDevice> Node;
    TestLabSlave* Lab = nullptr;
    TestPump* Pump = nullptr;

    void SetUp() override
    {
        // The SDO client and the emergency recorder sit on bus 1, so everything they see has
        // crossed the simulated network from node 5.
        Net.bus(1).addListener(Client);
        Net.bus(1).addListener(Emcy);
    }
};

} // namespace

// ---------------------------------------------------------------------------
// Laboratory-automation slave

TEST_F(Ds434SlaveTest, ConstructionStartsBothMachinesInInitial)
{
    createLab(false);
    // Without processing the status reflects only construction: 0x0F, with the control word still
    // 0.
    EXPECT_EQ(0x0F, status());
    EXPECT_EQ(1u, read(0x601A, 0, 1));
    EXPECT_EQ(0x80u, read(0x601A, 1, 1));
    EXPECT_EQ(0u, read(0x5FFF, 0, 4));
    EXPECT_EQ(0u, read(0x6001, 0, 1));
    EXPECT_EQ(0x0F, Lab->FSAStatus());
    // Construction runs the machine twice: first from status 0 to 15, then from 15 to 15. The
    // expected trace below repeats the entry/init sequence once per run.
    EXPECT_EQ((std::vector<std::pair<int, int>>{{0, 15}, {15, 15}}), Rec.takeStateChanges());
    const Strings Machine = {"DS434::LabAutomationFSA::entry()", "DS434::LabAutomationFSA::init()",
                             "DS434::NoError::entry()", "DS434::Initial::entry()"};
    // The expected traces are built as: the machine's entry, the transition line, the remaining
    // entry calls, then the same again with the second transition.
    Strings Expected = {Machine[0], "DS434::FSA state transition [Reserved] ----> [Invalid]"};
    Expected.insert(Expected.end(), Machine.begin() + 1, Machine.end());
    Expected.push_back(Machine[0]);
    Expected.push_back("DS434::FSA state transition [Invalid] ----> [Invalid]");
    Expected.insert(Expected.end(), Machine.begin() + 1, Machine.end());
    EXPECT_EQ(Expected, traces());

    // Booting resets the application, and with it the selected machine.
    Node->startProcessing(PROCESS_IN_DEVICE_THREAD);
    ASSERT_TRUE(waitUntil([&] { return Node->getNmtState() == NMT_PREOPERATIONAL; }));
    // Booting adds exactly one more 15 to 15 run through the application reset; the status stays
    // 0x0F.
    EXPECT_EQ((std::vector<std::pair<int, int>>{{15, 15}}), Rec.takeStateChanges());
    EXPECT_EQ(0x0F, status());
}

TEST_F(Ds434SlaveTest, FsaCommandsNeedAToggledBit)
{
    createLab();
    // The control word starts at 0, so 0x81 flips bit 7 and dispatches command 1, giving status 1.
    EXPECT_EQ(0, write(0x6001, 0, 0x81, 1));
    EXPECT_EQ(1, status());
    // 0x06 clears bit 7 again and dispatches command 6, giving status 8. The toggle must change on
    // every write.
    EXPECT_EQ(0, write(0x6001, 0, 0x06, 1));
    EXPECT_EQ(8, status());
    EXPECT_EQ(0, write(0x6001, 0, 0x81, 1));
    EXPECT_EQ(1, status());
    // Version 1 knows neither configuration, non-operating nor interrupted.
    for (uint8_t Command : {0x02, 0x03, 0x04}) {
        EXPECT_EQ(0, fsaCommand(Command));
        EXPECT_EQ(1, status()) << int(Command);
    }
    // The command changes, the toggle bit does not.
    Log.clear();
    const uint8_t Word = static_cast<uint8_t>(read(0x6001, 0, 1));
    // Keeps bit 7 equal to the stored word, so command 6 is dropped and only the trace line
    // records why.
    EXPECT_EQ(0, write(0x6001, 0, (Word & 0x80) | 0x06, 1));
    EXPECT_EQ(1, status());
    EXPECT_TRUE(Log.contains("DiagLogger", log4cplus::TRACE_LOG_LEVEL, "!ControlWord.hasToggleBitChanged"));

    // The same value again changes nothing, also when toggle bits are ignored.
    EXPECT_EQ(0, write(0x5FFF, 0, 1, 4));
    // A value identical to the stored word is still not dispatched, even with toggle bits ignored.
    EXPECT_EQ(0, write(0x6001, 0, (Word & 0x80) | 0x06, 1));
    EXPECT_EQ(1, status());
    EXPECT_EQ(0, write(0x6001, 0, 0x81, 1));
    // 0x81 and 0x86 both keep bit 7 set; the second one reaching the machine (status 8) only works
    // because toggle bits are now ignored.
    EXPECT_EQ(0, write(0x6001, 0, 0x86, 1));
    EXPECT_EQ(8, status()) << "any change dispatches while toggle bits are ignored";
}

TEST_F(Ds434SlaveTest, DirectCommandsOnlyInDirectExecution)
{
    createLab();
    Rec.Accepted = {0x41, 0x33};
    EXPECT_EQ(0, write(0x6001, 0, 0x81, 1));
    // In Idle a direct-command write aborts with -1054 and the object keeps its previous value 0.
    EXPECT_EQ(-1054, write(0x6010, 0, 0x4033, 2));
    EXPECT_EQ(0u, read(0x6010, 0, 2)) << "nothing stored outside direct execution";

    // Operational state is entered before the refused command below, whose emergency the test
    // waits for.
    operational();
    EXPECT_EQ(0, write(0x6001, 0, 0x06, 1));
    ASSERT_EQ(8, status());
    const size_t Before = Emcy.count();
    // Code 0x43 is not in Accepted: the SDO write succeeds and the word is stored, but the hook is
    // not called and an emergency goes out instead.
    EXPECT_EQ(0, write(0x6010, 0, 0x4043, 2)) << "a refused code ends without abort";
    EXPECT_EQ(0x4043u, read(0x6010, 0, 2));
    ASSERT_TRUE(waitUntil([&] { return Emcy.count() > Before; }));
    // These bytes carry the same error code that ProcessDataAndEmergenciesReachTheProxy reads back
    // as 0xF011.
    EXPECT_EQ("11 F0 00 00 00 00 00 00", hexOf(Emcy.frames().back()));
    EXPECT_TRUE(Rec.executed().empty());

    // Stored 0x4043 has bit 14 set, so 0x0041 flips it and the accepted code 0x41 runs.
    EXPECT_EQ(0, write(0x6010, 0, 0x0041, 2));
    EXPECT_EQ((std::vector<uint16_t>{0x0041}), Rec.executed());
    // 0x0033 keeps bit 14 clear like the stored 0x0041, so the accepted code 0x33 is not executed.
    EXPECT_EQ(0, write(0x6010, 0, 0x0033, 2));
    EXPECT_EQ((std::vector<uint16_t>{0x0041}), Rec.executed()) << "toggle bit unchanged";
    EXPECT_EQ(0, write(0x5FFF, 0, 1, 4));
    // With toggle bits ignored, 0x0041 runs again without a flipped bit 14.
    EXPECT_EQ(0, write(0x6010, 0, 0x0041, 2));
    EXPECT_EQ((std::vector<uint16_t>{0x0041, 0x0041}), Rec.executed());
    // Exactly one emergency overall: refusing an unflipped toggle sends none.
    EXPECT_EQ(Before + 1, Emcy.count());
}

TEST_F(Ds434SlaveTest, ThrowingDeviceHooksDoNotBreakTheTransfer)
{
    createLab();
    Rec.Accepted = {0x41};
    Rec.ThrowOnExecute = true;
    EXPECT_EQ(0, write(0x6001, 0, 0x81, 1));
    EXPECT_EQ(0, write(0x6001, 0, 0x06, 1));
    // The hook throws inside the SDO-triggered dispatch, yet the write still reports 0.
    EXPECT_EQ(0, write(0x6010, 0, 0x4041, 2));
    EXPECT_EQ(1u, Rec.executed().size());
    EXPECT_TRUE(Log.contains("DiagLogger", log4cplus::ERROR_LOG_LEVEL, "execDirectCommand threw: device failure"));
    EXPECT_EQ(0x4041u, read(0x6010, 0, 2)) << "the slave keeps serving";
    // The FSA still takes commands after the failure: 0x81 flips the stored 0x06 and reaches Idle.
    EXPECT_EQ(0, write(0x6001, 0, 0x81, 1));
    EXPECT_EQ(1, status());
}

TEST_F(Ds434SlaveTest, ApplicationResetReturnsTheFsaToInitial)
{
    createLab();
    Rec.Accepted = {0x41};
    EXPECT_EQ(0, write(0x6001, 0, 0x81, 1));
    EXPECT_EQ(0, write(0x6001, 0, 0x06, 1));
    EXPECT_EQ(0, write(0x6010, 0, 0x4041, 2));
    ASSERT_EQ(8, status());
    Log.clear();
    // NMT command 0x81 is the standard "reset node"; the wait is on the FSA status because the
    // reset completes on the device thread.
    nmt(0x81);
    ASSERT_TRUE(waitUntil([&] { return Lab->FSAStatus() == 0x0F; }));
    // The reset returns the machine to Initial but keeps the last control word 0x06 and direct
    // command 0x0041.
    EXPECT_EQ(0x06u, read(0x6001, 0, 1));
    EXPECT_EQ(0x0041u, read(0x6010, 0, 2));
    EXPECT_EQ(0x0F, status());
    EXPECT_TRUE(Log.contains("DiagLogger", log4cplus::INFO_LOG_LEVEL, "CLabAutomationSlave::resetApplication()"));
    EXPECT_TRUE(Log.containsFragment("DiagLogger", "No object dictionary serializer registered"))
        << "the node's own reset ran and tried to restore the stored parameters";
    // Because 0x06 survives the reset, 0x81 is a valid flip and reaches Idle straight away.
    EXPECT_EQ(0, write(0x6001, 0, 0x81, 1));
    EXPECT_EQ(1, status());
}

TEST_F(Ds434SlaveTest, StateMachineSequences)
{
    // No device thread runs here, so the adapter events below execute synchronously on the test
    // thread.
    createLab(false);
    auto Fsa = Lab->fsa();
    // Fires each adapter event through a member-function pointer in order and records the status
    // after each, so a sequence compares against one vector.
    auto statuses = [&](std::vector<void (CLabAutomationFSAAdapter::*)()> Events) {
        std::vector<int> Out;
        for (auto Event : Events) {
            ((*Fsa).*Event)();
            Out.push_back(Lab->FSAStatus());
        }
        return Out;
    };
    typedef CLabAutomationFSAAdapter A;
    EXPECT_STREQ("Initial", Fsa->mVersion1FSA->current()._state_name());
    // Version 1: Initial to Idle (1), Direct execution (8), and back to Idle (1).
    EXPECT_EQ((std::vector<int>{1, 8, 1}), statuses({&A::enterIdle, &A::enterDirectExecution, &A::enterIdle}));
    EXPECT_STREQ("Idle", Fsa->mVersion1FSA->current()._state_name());
    Fsa->reset();
    // From Initial, neither Direct execution nor Non-operating is reachable; the status stays 15.
    EXPECT_EQ((std::vector<int>{15, 15}), statuses({&A::enterDirectExecution, &A::enterNonOperating}));

    Fsa->setLabAutomationFSAVersion(0);
    EXPECT_TRUE(Fsa->isFSAVersionUsed(0));
    EXPECT_FALSE(Fsa->isFSAVersionUsed(1));
    // Under version 0, Non-operating (3) is reachable from Idle.
    EXPECT_EQ((std::vector<int>{1, 3}), statuses({&A::enterIdle, &A::enterNonOperating}));
    Log.clear();
    EXPECT_EQ((std::vector<int>{8}), statuses({&A::enterDirectExecution}));
    EXPECT_STREQ("DirectExecution", Fsa->mVersion0FSA->current()._state_name());
    // Order of the traces: the old state's exit, the new state's entry, then the transition line.
    EXPECT_EQ((Strings{"DS434::NonOperating::exit()", "DS434::DirectExecution::entry()",
                       "DS434::FSA state transition [Non-operating] ----> [Direct execution]"}),
              traces());
    Log.clear();
    // Under version 0, enterIdle leaves Direct execution unchanged (8); Non-operating (3) then
    // leads to Interrupted (6).
    EXPECT_EQ((std::vector<int>{8, 3, 6}), statuses({&A::enterIdle, &A::enterNonOperating, &A::enterInteruppted}));
    Strings Exits;
    for (const std::string& t : traces())
        if (t == "DS434::NonOperating::exit()")
            Exits.push_back(t);
    // Non-operating is entered once and left once, so exactly one exit trace must appear.
    EXPECT_EQ(1u, Exits.size()) << "left once, when going to Interrupted";
    EXPECT_EQ((std::vector<int>{1, 2, 1}), statuses({&A::enterIdle, &A::enterConfiguration, &A::enterIdle}));
    // From Idle, enterNextState leaves the status at 1.
    EXPECT_EQ((std::vector<int>{1}), statuses({&A::enterNextState}));

    // Version-0 events do nothing under version 1.
    Fsa->setLabAutomationFSAVersion(1);
    Fsa->reset();
    // After switching back to version 1 and resetting, Idle is reached, but configuration and
    // non-operating events change nothing.
    EXPECT_EQ((std::vector<int>{1, 1, 1}), statuses({&A::enterIdle, &A::enterConfiguration, &A::enterNonOperating}));
}

TEST_F(Ds434SlaveTest, ErrorStateAndTheDeviceProfileError)
{
    createLab(false);
    auto Fsa = Lab->fsa();
    // Runs one LED processing step first, so the device-error LED shows the latest FSA state
    // before it is checked.
    auto profileError = [&] {
        Lab->LEDIndicator()->process();
        return Lab->LEDIndicator()->deviceErrrorLed().state() == CLedIndicator::LED_ON;
    };
    Rec.takeStateChanges();
    EXPECT_FALSE(profileError());
    Fsa->error();
    // Error is status 7 from Initial, and it lights the device-error LED.
    EXPECT_EQ(7, Lab->FSAStatus());
    EXPECT_TRUE(profileError());
    EXPECT_EQ((std::vector<std::pair<int, int>>{{15, 7}}), Rec.takeStateChanges());
    Fsa->error();
    EXPECT_TRUE(Rec.takeStateChanges().empty()) << "error in Error does nothing";
    // A direct enterIdle leaves Error for Idle (1) and turns the LED off. Compare with the
    // control-word path in the next test, which only sets a flag.
    Fsa->enterIdle();
    EXPECT_EQ(1, Lab->FSAStatus());
    EXPECT_FALSE(profileError());

    Fsa->error();
    Rec.takeStateChanges();
    // Reset also leaves Error: 7 to 15, LED off. A second reset still reports a 15 to 15 change.
    Fsa->reset();
    EXPECT_EQ(15, Lab->FSAStatus());
    EXPECT_FALSE(profileError());
    EXPECT_EQ((std::vector<std::pair<int, int>>{{7, 15}}), Rec.takeStateChanges());
    Fsa->reset();
    EXPECT_EQ((std::vector<std::pair<int, int>>{{15, 15}}), Rec.takeStateChanges());
}

TEST_F(Ds434SlaveTest, EnterIdleInErrorOnlyMarksTheWishToLeave)
{
    createLab();
    EXPECT_EQ(0, write(0x6001, 0, 0x81, 1));
    Lab->fsa()->error();
    EXPECT_FALSE(Lab->priv()->LeaveErrorState);
    // 0x01 flips bit 7 against the stored 0x81 and carries command 1. In Error it leaves status 7
    // and only sets LeaveErrorState.
    EXPECT_EQ(0, write(0x6001, 0, 0x01, 1));
    EXPECT_EQ(7, status());
    EXPECT_TRUE(Lab->priv()->LeaveErrorState);
}

TEST_F(Ds434SlaveTest, ConfigurationGateFollowsTheVersion)
{
    createLab(false);
    auto Fsa = Lab->fsa();
    Fsa->enterIdle();
    // Version 1 allows configuration in Idle but not in Direct execution.
    EXPECT_TRUE(Lab->priv()->isConfigurationAllowed());
    Fsa->enterDirectExecution();
    EXPECT_FALSE(Lab->priv()->isConfigurationAllowed());
    Fsa->setLabAutomationFSAVersion(0);
    Fsa->reset();
    Fsa->enterIdle();
    // Version 0 refuses it in Idle and allows it only in the Configuration state.
    EXPECT_FALSE(Lab->priv()->isConfigurationAllowed());
    Fsa->enterConfiguration();
    EXPECT_TRUE(Lab->priv()->isConfigurationAllowed());
}

// ---------------------------------------------------------------------------
// Syringe-pump slave

TEST(Ds434PumpCmdValidatorTest, FunctionBlocksRegisterTheirCommands)
{
    DS434Pump::CPumpCmdValidator V;
    // The function-block mask 0x0C yields exactly the six codes checked below.
    V.setup(DS434Pump::CSupportedFuncBlocks(0x0C));
    std::vector<int> Registered;
    for (int c = 0; c < 256; ++c)
        if (V.isCmdRegistered(static_cast<uint8_t>(c)))
            Registered.push_back(c);
    EXPECT_EQ((std::vector<int>{0x61, 0x62, 0x63, 0x71, 0x72, 0x73}), Registered);
    // The class flags of 0x65 are 0x000E although 0x65 is not registered; 0x90 gives 0.
    EXPECT_EQ(0x000E, V.cmdClassFlags(0x65));
    EXPECT_EQ(0, V.cmdClassFlags(0x90));
    // Registering 0xF1 has no effect.
    V.registerCmd(0xF1);
    EXPECT_FALSE(V.isCmdRegistered(0xF1));
    // clear() removes what setup() registered.
    V.clear();
    EXPECT_FALSE(V.isCmdRegistered(0x61));
}

TEST_F(Ds434SlaveTest, PumpAcceptsTheCommandsOfItsFunctionBlocks)
{
    Recorder R;
    TestPumpPrivate* d = nullptr;
    {
        // Before init() only the init class.
        struct Uninitialised : DS434Pump::CSyringePumpSlave {
            // Node 6, constructed but never through init(). Its scope ends before createPump, so
            // the two slaves never exist together.
            Uninitialised(Recorder& R) : CSyringePumpSlave(new TestPumpPrivate(this, R), 6) {}
            TestPumpPrivate* priv() const { return static_cast<TestPumpPrivate*>(labAutomationPrivate()); }
        } Bare(R);
        d = Bare.priv();
        std::vector<int> Accepted;
        for (int c = 0; c < 256; ++c)
            if (d->isOperationCommandValid(static_cast<uint8_t>(c)))
                Accepted.push_back(c);
        // Only the init class 0x30 to 0x33 is accepted before init().
        EXPECT_EQ((std::vector<int>{0x30, 0x31, 0x32, 0x33}), Accepted);
    }
    createPump(false);
    d = Pump->priv();
    std::vector<int> Accepted;
    for (int c = 0; c < 256; ++c)
        if (d->isOperationCommandValid(static_cast<uint8_t>(c)))
            Accepted.push_back(c);
    // After init() the function-block commands 0x40, 0x41, 0x42, 0x4F and 0x50 are accepted as
    // well.
    EXPECT_EQ((std::vector<int>{0x30, 0x31, 0x32, 0x33, 0x40, 0x41, 0x42, 0x4F, 0x50}), Accepted);
}

TEST_F(Ds434SlaveTest, PumpObjectsAfterConstruction)
{
    createPump();
    EXPECT_EQ(0x010201B2u, read(0x1000, 0, 4));
    EXPECT_EQ(3u, read(0x6021, 0, 2));
    EXPECT_EQ(2u, read(0x6022, 0, 1));
    EXPECT_EQ(2u, read(0x6023, 0, 1));
    for (uint16_t Index : {0x6040, 0x6042, 0x6045, 0x6054, 0x6060, 0x6061, 0x6062, 0x6063})
        EXPECT_EQ(1u, read(Index, 0, 1)) << std::hex << Index;
    EXPECT_EQ(1u, read(0x6060, 1, 1));
    EXPECT_EQ(2u, read(0x6061, 1, 1));
    EXPECT_EQ(1u, read(0x6064, 0, 1));
    // Both objects start with 1 in sub 1 and sub 2.
    for (uint16_t Index : {0x6022, 0x6023}) {
        EXPECT_EQ(1u, read(Index, 1, 4));
        EXPECT_EQ(1u, read(Index, 2, 4));
    }
    uint32_t Value = 0;
    // 0x2044 does not exist on this pump, so the upload aborts with -1036.
    EXPECT_EQ(-1036, Client.readObjDicEntry(&Value, 4, 0x2044, 0, true)) << "pump I/O is not created";
}

TEST_F(Ds434SlaveTest, PumpObjectWritesAreChecked)
{
    createPump();
    EXPECT_EQ(0, write(0x6001, 0, 0x81, 1));
    ASSERT_EQ(1, status());
    // Zero is refused in 0x6022 sub 2 (-1046) but accepted in sub 1.
    EXPECT_EQ(-1046, write(0x6022, 2, 0, 4));
    EXPECT_EQ(0, write(0x6022, 1, 0, 4));
    EXPECT_EQ(0u, read(0x6022, 1, 4));
    for (uint16_t Index : {0x6027, 0x6028, 0x602E})
        EXPECT_EQ(-1046, write(Index, 0, 0, 4)) << std::hex << Index;
    // 10000 is stored in 0x6028 while in Idle; the later check shows it survives the refused write
    // in Direct execution.
    EXPECT_EQ(0, write(0x6028, 0, 10000, 4));
    EXPECT_EQ(0, write(0x6001, 0, 0x06, 1));
    ASSERT_EQ(8, status());
    // In Direct execution these parameter writes abort with -1054 and the earlier values stay.
    EXPECT_EQ(-1054, write(0x6023, 2, 5, 4));
    EXPECT_EQ(-1054, write(0x6028, 0, 5, 4));
    EXPECT_EQ(1u, read(0x6022, 2, 4));
    EXPECT_EQ(1u, read(0x6023, 2, 4));
    EXPECT_EQ(10000u, read(0x6028, 0, 4));

    // Each row gives a valve object, a value and the expected result. On 0 the object must hold
    // the value, otherwise its previous value. Example: 0x6060/1 accepts 1 and 2, refuses 0 with
    // -1048 and 3 with -1047.
    const struct {
        uint16_t Index;
        uint8_t Sub;
        uint8_t Value;
        TErrCode Result;
    } Valve[] = {{0x6060, 1, 1, 0},      {0x6060, 1, 2, 0},      {0x6060, 1, 0, -1048}, {0x6060, 1, 3, -1047},
                 {0x6064, 0, 0, 0},      {0x6064, 0, 1, 0},      {0x6064, 0, 2, 0},     {0x6064, 0, 3, -1047}};
    for (const auto& V : Valve) {
        const uint32_t Before = read(V.Index, V.Sub, 1);
        EXPECT_EQ(V.Result, write(V.Index, V.Sub, V.Value, 1)) << std::hex << V.Index << " " << int(V.Value);
        EXPECT_EQ(V.Result == 0 ? V.Value : Before, read(V.Index, V.Sub, 1));
    }
    // Gives a possible emergency time to arrive before the count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(0u, Emcy.count()) << "refused object writes send no emergency";
}

TEST_F(Ds434SlaveTest, TargetValvePositionFromAPdoIsStoredAsItIs)
{
    createPump();
    // Setting bit 31 of the COB-ID disables receive PDO 1, the standard precondition for changing
    // its mapping.
    ASSERT_EQ(0, write(0x1400, 1, 0x80000205, 4));
    ASSERT_EQ(0, write(0x1600, 0, 0, 1));
    // Maps 0x6064 sub 0 with 8 bits; the count is 0 during the change and 1 after it.
    ASSERT_EQ(0, write(0x1600, 1, 0x60640008, 4));
    ASSERT_EQ(0, write(0x1600, 0, 1, 1));
    // Re-enables the PDO with COB-ID 0x205 and bit 31 clear.
    ASSERT_EQ(0, write(0x1400, 1, 0x205, 4));
    operational();
    // Sends value 3, which an SDO write of 0x6064 refuses with -1047; through the PDO it is stored
    // unchecked.
    ASSERT_EQ(0, Net.bus(1).writeMsg(frame(0x205, {0x03})));
    EXPECT_TRUE(waitUntil([&] { return read(0x6064, 0, 1) == 3; }));
}

TEST_F(Ds434SlaveTest, EventsOfSeveralThreadsReachTheMachineOneAfterAnother)
{
    createLab();
    auto Fsa = Lab->fsa();
    std::atomic<bool> Done{false};
    // Fires 500 error/enterIdle pairs from a second thread while the test thread writes control
    // words and resets the node, so FSA events arrive concurrently.
    std::thread Device([&] {
        for (int i = 0; i < 500; ++i) {
            Fsa->error();
            Fsa->enterIdle();
        }
        Done = true;
    });
    uint8_t Word = 0;
    for (int i = 0; !Done; ++i) {
        // Keeps only the flipped bit 7 of the test's previous word and adds command 1 or 6 in
        // turn. Example: 0, then 0x81, then 0x06, then 0x81.
        Word = static_cast<uint8_t>((Word ^ 0x80) & 0x80);
        Word |= (i % 2 == 0) ? 0x01 : 0x06;
        (void)write(0x6001, 0, Word, 1);
        (void)Lab->statusWord();
        // Every tenth pass an NMT reset node is sent; write results are ignored because writes may
        // be refused while the node resets.
        if (i % 10 == 9)
            nmt(0x81);
    }
    Device.join();
    const int Final = Lab->FSAStatus();
    // Whatever interleaving happened, the machine must end in one of the known states: Idle,
    // Error, Direct execution or Initial.
    EXPECT_TRUE(Final == 1 || Final == 7 || Final == 8 || Final == 15) << Final;
}

// ---------------------------------------------------------------------------
// The master's pump proxy against the pump slave

namespace {

// Collects the bus's stack events under a lock; events() returns a copy for the test thread.
class StackEvents : public IStackEventListener {
public:
    void handleStackEvent(const CStackEventData& Event) override
    {
        std::lock_guard<std::mutex> Guard(Mutex);
        Events.push_back(Event);
    }
    std::vector<CStackEventData> events()
    {
        std::lock_guard<std::mutex> Guard(Mutex);
        return Events;
    }
    std::mutex Mutex;
    std::vector<CStackEventData> Events;
};

// Records each device event id together with the name of the thread that delivered it, so tests
// can check delivery on "CAN Event".
class ThreadedEvents : public IEventListener {
public:
    void deviceEvent(int EventId) override
    {
        std::lock_guard<std::mutex> Guard(Mutex);
        Ids.push_back(EventId);
        Threads.push_back(currentThreadName());
    }
    std::vector<int> ids()
    {
        std::lock_guard<std::mutex> Guard(Mutex);
        return Ids;
    }
    std::vector<std::string> threads()
    {
        std::lock_guard<std::mutex> Guard(Mutex);
        return Threads;
    }
    std::mutex Mutex;
    std::vector<int> Ids;
    std::vector<std::string> Threads;
};

class Ds434PumpEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The pump is pre-operational before the master connects, so the master meets a node that
        // already answers SDOs.
        Net.bus(0).addListener(Slave);
        Slave.startProcessing(PROCESS_IN_DEVICE_THREAD);
        ASSERT_TRUE(waitUntil([&] { return Slave.getNmtState() == NMT_PREOPERATIONAL; }));
        ASSERT_EQ(0, Master.connect(BAUD_KBIT_500, false));
        // Generous SDO time-outs: a loaded machine can hold a round trip for
        // a while, and a lost read of the control word breaks the toggle.
        Master.Bus()->setSdoTransferTimeout(SDO_TRANSFER_TIMEOUT_PREOPERATIONAL, 2000);
        Master.Bus()->setSdoTransferTimeout(SDO_TRANSFER_TIMEOUT_OPERATIONAL, 2000);
        Dev.setSdoTransferTimeout(2000);
        // Time-outs are raised before the device is added; the proxy is then built over it, and
        // listeners come last.
        ASSERT_EQ(0, Master.addDevice(Dev, false));
        Proxy.reset(new DS434Pump::CSyringePumpDevice(&Dev));
        Proxy->setEventListener(&Events);
        Master.Bus()->setStackEventListener(&Stack);
    }
    // The proxy, built over &Dev, is released before the device is removed from the master.
    void TearDown() override
    {
        Master.Bus()->setStackEventListener(nullptr);
        Proxy.reset();
        Master.removeDevice(Dev);
        // The master's processing ends before its destructor runs.
        if (Master.deviceThread() != nullptr)
            Master.deviceThread()->join();
        Net.bus(0).removeListener(Slave);
    }
    uint32_t slaveValue(uint16_t Index, uint8_t Sub)
    {
        uint32_t Value = 0;
        // Always reads 4 bytes, so smaller objects come back zero-extended as long as the upload
        // reports only their size.
        EXPECT_EQ(0, Proxy->readObjDicEntry(&Value, 4, Index, Sub, CONSIDER_ENDIAN));
        return Value;
    }
    TErrCode configure(uint16_t Index, uint8_t Sub, uint32_t Value, uint16_t Size)
    {
        return Proxy->writeObjDicEntry(&Value, Size, Index, Sub, CONSIDER_ENDIAN);
    }
    // Transmit PDO 1 of the slave (event-driven by default) carries the
    // status word and the pump status; the node is started and the image
    // shows the slave's first status.
    void startWithStatusPdo()
    {
        // Disables transmit PDO 1 via bit 31 and clears its mapping count.
        ASSERT_EQ(0, configure(0x1800, 1, 0x80000185, 4));
        ASSERT_EQ(0, configure(0x1A00, 0, 0, 1));
        // Maps 0x6002 sub 0 and 0x2082 sub 1, 8 bits each, then sets the count to 2.
        ASSERT_EQ(0, configure(0x1A00, 1, 0x60020008, 4));
        ASSERT_EQ(0, configure(0x1A00, 2, 0x20820108, 4));
        ASSERT_EQ(0, configure(0x1A00, 0, 2, 1));
        // Re-enables the PDO with COB-ID 0x185.
        ASSERT_EQ(0, configure(0x1800, 1, 0x185, 4));
        // Reads the mapping back from the node so the master's image decodes the PDO.
        ASSERT_EQ(0, Dev.initCommParam()) << "the master reads the mapping from the node";
        ASSERT_EQ(0, Master.broadcastNMTRequest(NmtRequest::START));
        ASSERT_TRUE(waitUntil([&] { return Slave.getNmtState() == NMT_OPERATIONAL; }));
        DS434::CStatusWord Status;
        // Waits until the image shows status 0x0F from the first PDO, so later waits start from a
        // known image.
        ASSERT_TRUE(waitUntil([&] { return Proxy->readFSAStatus(Status) == 0 && Status.m_Data == 0x0F; }));
    }
    // Waits until the master's "CAN Event" thread has worked off what was
    // queued so far.
    bool eventThreadCaughtUp()
    {
        // A local marker queued behind pending async events: Done becomes true once the event
        // thread reaches it.
        struct Sentinel : IAsyncEventHandler {
            std::atomic<bool> Done{false};
            void handleAsyncEvent(const CStackEventData&) override { Done = true; }
        } Marker;
        Master.Bus()->processRxCANMsgAsynchronously(&Marker, CCANMsg(0x7FD));
        const bool Done = waitUntil([&] { return Marker.Done.load(); });
        // Cancels the marker in case the wait timed out, so the queue no longer refers to the
        // local object when the function returns.
        Master.Bus()->cancelAsyncEvents(&Marker);
        return Done;
    }

    SimNetwork Net{1};
    Recorder Rec;
    TestPump Slave{5, Rec};
    CSimCANopenMaster Master{&Net.simBus()};
    CRemoteDevice Dev{5};
    std::unique_ptr<DS434Pump::CSyringePumpDevice> Proxy;
    ThreadedEvents Events;
    StackEvents Stack;
};

} // namespace

TEST_F(Ds434PumpEndToEndTest, ProxyDrivesTheSlaveBySdo)
{
    // Command 1 and a wait for Idle; only Idle allows the syringe parameters below.
    EXPECT_EQ(0, Proxy->executeFSACommand(1));
    EXPECT_EQ(0, Proxy->waitForFSAStatus(1, 30000));
    EXPECT_EQ(0, Proxy->writeSyringeParameters(0.5, 10000));
    for (uint16_t Index : {0x6023, 0x6022}) {
        // Both objects get the same values: 0.5 becomes 500000000 in sub 1, while sub 2 holds
        // 1000000000.
        EXPECT_EQ(500000000u, slaveValue(Index, 1));
        EXPECT_EQ(1000000000u, slaveValue(Index, 2));
    }
    EXPECT_EQ(10000u, slaveValue(0x6028, 0));
    EXPECT_EQ(0, Proxy->executeFSACommand(6));
    EXPECT_EQ(0, Proxy->waitForFSAStatus(8, 30000));
    // In Direct execution the parameter write aborts with -1054, the same refusal the object-level
    // test shows.
    EXPECT_EQ(-1054, Proxy->writeSyringeParameters(0.25, 10000)) << "configuration only in Idle";
    EXPECT_EQ(0, Proxy->doseAbsolute(1000, 50));
    ASSERT_EQ(1u, Rec.executed().size());
    // One direct command with low byte 0x41; the pump latched volume 1000 and flow 50 when it ran.
    EXPECT_EQ(0x41, Rec.executed()[0] & 0xFF);
    EXPECT_EQ(1000, Slave.priv()->ExecutedVolume);
    EXPECT_EQ(50u, Slave.priv()->ExecutedFlow);
    EXPECT_EQ(0, Proxy->stopDosage());
    EXPECT_EQ(2u, Rec.executed().size());
}

TEST_F(Ds434PumpEndToEndTest, ProcessDataAndEmergenciesReachTheProxy)
{
    startWithStatusPdo();
    if (HasFatalFailure())
        return;

    EXPECT_EQ(0, Proxy->executeFSACommand(1));
    EXPECT_EQ(0, Proxy->waitForFSAStatus(1, 30000));
    // Each status change carried by the PDO produces a device event; the test waits until the
    // first has arrived.
    ASSERT_TRUE(waitUntil([&] { return Events.ids().size() >= 1; }));
    EXPECT_EQ(0, Proxy->executeFSACommand(6));
    EXPECT_EQ(0, Proxy->waitForFSAStatus(8, 30000));
    ASSERT_TRUE(waitUntil([&] { return Events.ids().size() >= 2; }));
    // Exactly two events, in this order, both delivered on the master's "CAN Event" thread.
    EXPECT_EQ((std::vector<int>{8, 7}), Events.ids());
    for (const std::string& Thread : Events.threads())
        EXPECT_EQ("CAN Event", Thread);

    const uint16_t Refused = 0x4043;
    // 0x4043 flips bit 14 against the stored 0 and carries the unaccepted code 0x43, so the pump
    // answers with an emergency.
    ASSERT_EQ(0, Proxy->writeObjDicEntry(&Refused, 2, 0x6010, 0, CONSIDER_ENDIAN));
    ASSERT_TRUE(waitUntil([&] {
        for (const CStackEventData& E : Stack.events())
            if (E.isEventType(CCANopenBus::STACK_EVENT_EMCY))
                return true;
        return false;
    }));
    for (const CStackEventData& E : Stack.events()) {
        if (!E.isEventType(CCANopenBus::STACK_EVENT_EMCY))
            continue;
        // Node 5's emergency with code 0xF011, which the proxy describes as an unknown operation
        // command.
        EXPECT_EQ(5u, E.dwData1());
        EXPECT_EQ(0xF011u, E.dwData2());
        EXPECT_STREQ("Invalid operation command; command unknown", Proxy->getEmcyErrMsg(E.dwData2()));
    }
}

// Enabling, dosing or stopping from a pump event: the FSA-status or pumping
// wait inside the listener, on the master bus's "CAN Event" thread that also
// brings the pump's status PDO into the image, sees the pump's answer as it
// comes and returns well before its 1000 ms time-out (it used to run out
// with -1633 against an image that could not change meanwhile). Each case
// sets the pump up from the test's thread, then triggers the event. Of
// three tries, the fastest that succeeds is bounded: a pump starved on a
// loaded machine may let one run out.
TEST_F(Ds434PumpEndToEndTest, StatusWaitInAnEventListenerSeesThePumpAnswerAsItComes)
{
    startWithStatusPdo();
    if (HasFatalFailure())
        return;
    // The pump's state before a try is set from the test's thread; the
    // generous time-outs there only end a hang.
    const auto settle = [&](uint8_t Command, uint8_t Status) {
        const TErrCode Result = Proxy->executeFSACommand(Command);
        return Result != 0 ? Result : Proxy->waitForFSAStatus(Status, 30000);
    };
    // Polls the pump status through the proxy until bit 0x02 equals On, within waitUntil's own
    // limit.
    const auto pumping = [&](bool On) {
        return waitUntil([&] {
            DS434Pump::CStatusWord Status;
            return Proxy->readPumpStatus(Status) == 0 && ((Status.m_Data & 0x02) != 0) == On;
        });
    };
    // A stop from the test's thread: its own 1000 ms wait may run out on a
    // loaded machine before the image shows the pump's answer.
    const auto offListener = [&](TErrCode Result, bool Pumping) {
        // Any error other than a status-wait time-out is returned as it is; a time-out is
        // re-checked against the pump status.
        if (Result != 0 && Result != DS434::ERR_STATUS_WAIT_TIMEOUT)
            return Result;
        return pumping(Pumping) ? 0 : DS434::ERR_STATUS_WAIT_TIMEOUT;
    };
    // What the listener does: the wait inside has its own 1000 ms time-out.
    const auto fsaChange = [&](uint8_t Command, uint8_t Status) {
        const TErrCode Result = Proxy->executeFSACommand(Command);
        return Result != 0 ? Result : Proxy->waitForFSAStatus(Status, 1000);
    };
    struct Case {
        const char* Name;
        std::function<TErrCode()> SetUp;
        std::function<TErrCode()> Trigger;
        int Event;
        std::function<TErrCode()> Action;
    };
    // Each case has a setup, a trigger, the event to react to, and the action run inside the
    // listener. Case 3 relies on the Direct execution state left by case 2's trigger.
    const Case Cases[] = {
        {"enable when disabled: FSA status wait",
         [&] {
             const TErrCode Result = settle(1, 1);
             return Result != 0 ? Result : settle(6, 8);
         },
         [&] { return Proxy->executeFSACommand(1); }, DS434::EVENT_DISABLED, [&] { return fsaChange(6, 8); }},
        {"dose when enabled: pumping wait",
         [&] {
             const TErrCode Result = offListener(Proxy->stopDosage(), false);
             return Result != 0 ? Result : settle(1, 1);
         },
         [&] { return Proxy->executeFSACommand(6); }, DS434::EVENT_ENABLED,
         [&] { return Proxy->doseAbsolute(1000, 50); }},
        {"stop when pumping started: not-pumping wait", [&] { return offListener(Proxy->stopDosage(), false); },
         [&] {
             // The event tells that the pump started, whatever the dose's
             // own wait answered.
             const TErrCode Result = Proxy->doseAbsolute(1000, 50);
             return Result == DS434::ERR_STATUS_WAIT_TIMEOUT ? 0 : Result;
         },
         DS434::EVENT_PUMPING_STARTED,
         [&] { return Proxy->stopDosage(); }},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        long Fastest = LONG_MAX;
        std::string Tries;
        for (int Try = 0; Try < 3; ++Try) {
            // Each try sets the pump up again, then waits until the event thread has drained the
            // events of that setup. Otherwise an old event could fire the new listener.
            ASSERT_EQ(0, C.SetUp());
            ASSERT_TRUE(eventThreadCaughtUp());
            struct Outcome {
                TErrCode Result;
                long Ms;
                std::string Thread;
            };
            std::promise<Outcome> Acted;
            std::atomic<bool> Once{false};
            struct Acting : IEventListener {
                std::function<void(int)> OnEvent;
                void deviceEvent(int EventId) override { OnEvent(EventId); }
            } Listener;
            Listener.OnEvent = [&](int Id) {
                // Once makes the listener act a single time; a second set_value on the promise
                // would throw std::future_error.
                if (Id != C.Event || Once.exchange(true))
                    return;
                const auto Start = std::chrono::steady_clock::now();
                const TErrCode Result = C.Action();
                // Times only the action, so the figure is the wait inside the listener and not the
                // trigger's round trip.
                const long Ms = static_cast<long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Start)
                        .count());
                Acted.set_value({Result, Ms, currentThreadName()});
            };
            Proxy->setEventListener(&Listener);
            EXPECT_EQ(0, C.Trigger());
            std::future<Outcome> Done = Acted.get_future();
            const bool Came = Done.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
            // Returns once the listener's call has ended.
            Proxy->setEventListener(&Events);
            ASSERT_TRUE(Came) << "the listener was not called";
            const Outcome Got = Done.get();
            EXPECT_EQ("CAN Event", Got.Thread);
            Tries += " " + std::to_string(Got.Result) + " in " + std::to_string(Got.Ms) + " ms;";
            // Only successful tries count. If all three fail, Fastest stays LONG_MAX and the bound
            // below fails with the collected tries.
            if (Got.Result == 0)
                Fastest = std::min(Fastest, Got.Ms);
        }
        EXPECT_LT(Fastest, 500) << "tries:" << Tries;
    }
}

// Waits in a listener that run out their time-out: the pump never shows
// what they wait for. Each look at the pump goes by SDO, at most one every
// 10 ms (they used to ask about every 1.5 ms, the pause meant for looks at
// the image); the first look goes at once. Load only lowers the count; the
// lower bound shows that the wait still asks the pump. The master's own
// writes are recorded, so every request is counted once the wait returns.
TEST_F(Ds434PumpEndToEndTest, StatusWaitInAnEventListenerAsksThePumpAtMostEvery10Ms)
{
    startWithStatusPdo();
    if (HasFatalFailure())
        return;
    // Records every frame the master sends, so the SDO requests made during the wait can be
    // counted.
    HookRecorder Sent;
    Master.Bus()->setCANTxCallback(tCANMsgCallback(&Sent, &HookRecorder::onTx));
    // Counts SDO upload requests from index From on: COB-ID 0x605 (0x600 plus node 5), command
    // byte 0x40 and the little-endian index in bytes 1 and 2.
    const auto uploadsSince = [&](size_t From, uint16_t Index) {
        const std::vector<CCANMsg> Frames = Sent.tx();
        size_t Count = 0;
        for (size_t i = From; i < Frames.size(); ++i) {
            const CCANMsg& M = Frames[i];
            Count += M.getID() == 0x605 && M.getDataLen() == 8 && M[0] == 0x40 &&
                     static_cast<uint16_t>(M[1] | (M[2] << 8)) == Index;
        }
        return Count;
    };
    struct Case {
        const char* Name;
        uint16_t Index;
        uint32_t WaitMs;
        std::function<TErrCode()> Action;
    };
    // The FSA case waits for Idle while the pump is in Direct execution; the pumping case waits
    // for a pump that never starts. Both must run out their time-out.
    const Case Cases[] = {
        {"FSA status wait", 0x6002, 500, [&] { return Proxy->waitForFSAStatus(1, 500); }},
        // A change of flow that does not start the pump: the pumping wait
        // runs out its own 1000 ms.
        {"pumping wait", 0x2082, 1000, [&] { return Proxy->continueDosingChangeFlow(50); }},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        // Each case starts from Idle so that command 6 below raises EVENT_ENABLED.
        ASSERT_EQ(0, Proxy->executeFSACommand(1));
        ASSERT_EQ(0, Proxy->waitForFSAStatus(1, 30000));
        ASSERT_TRUE(eventThreadCaughtUp());
        struct Outcome {
            TErrCode Result;
            long Ms;
            size_t Uploads;
        };
        std::promise<Outcome> Acted;
        std::atomic<bool> Once{false};
        struct Acting : IEventListener {
            std::function<void(int)> OnEvent;
            void deviceEvent(int EventId) override { OnEvent(EventId); }
        } Listener;
        Listener.OnEvent = [&](int Id) {
            if (Id != DS434::EVENT_ENABLED || Once.exchange(true))
                return;
            // The frame count at the start of the action, so only the wait's own requests are
            // counted.
            const size_t From = Sent.txCount();
            const auto Start = std::chrono::steady_clock::now();
            const TErrCode Result = C.Action();
            const long Ms = static_cast<long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Start)
                    .count());
            Acted.set_value({Result, Ms, uploadsSince(From, C.Index)});
        };
        Proxy->setEventListener(&Listener);
        EXPECT_EQ(0, Proxy->executeFSACommand(6));
        std::future<Outcome> Done = Acted.get_future();
        const bool Came = Done.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        // Returns once the listener's call has ended.
        Proxy->setEventListener(&Events);
        ASSERT_TRUE(Came) << "the listener was not called";
        const Outcome Got = Done.get();
        EXPECT_EQ(DS434::ERR_STATUS_WAIT_TIMEOUT, Got.Result);
        // The wait must have lasted its time-out, minus 2 ms of timer slack.
        EXPECT_GE(Got.Ms, static_cast<long>(C.WaitMs) - 2) << "the wait ran out its time-out";
        EXPECT_GE(Got.Uploads, 3u) << "the wait asks the pump";
        // Example: 500 ms allows at most 52 uploads and 1000 ms at most 102, one every 10 ms plus
        // the immediate first look and one spare.
        EXPECT_LE(Got.Uploads, C.WaitMs / 10 + 2) << "in " << Got.Ms << " ms";
    }
    // Removes the callback so the master does not call the local HookRecorder after the test
    // returns.
    Master.Bus()->setCANTxCallback(tCANMsgCallback());
}
