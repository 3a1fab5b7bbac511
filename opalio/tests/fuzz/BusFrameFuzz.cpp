// Fuzz target: frames of any identifier, kind (data or remote, 11 or 29 bit)
// and length through the bus's receive dispatch into a slave node and the
// master's view of a remote node on one bus, and answers of any kind to the
// services of an LSS master.
// The slave is node 5, operational, its receive PDO 1 mapping 0x6040 (U16)
// and 0x607A (I32). The master holds remote device 3 with its EMCY consumer
// (0x83) and a transmit PDO on 0x183 mapping 0x6041 (2 bytes) and 0x6064
// (4 bytes). Frames go to the bus's notifyRecvMsg, as the dispatch thread
// hands them on; the node steps after each frame.
// Input: records of a head byte and their data.
//  - Head bit 7 clear: a frame; bits 0-3 its length, bit 4 remote, bit 5 a
//    29-bit identifier; then the identifier (2 bytes, little-endian; its low
//    11 bits for an 11-bit frame) and 8 data bytes.
//  - Head bit 7 set: an LSS service, by bits 0-1 configure node id 5,
//    configure bit rate 250 kbit/s, inquire node id or inquire product code,
//    answered while its request is written by (bits 2-4) frames on 0x7E4:
//    each a kind byte (bits 0-3 the length, bit 4 remote, bit 5 29-bit) and 8
//    data bytes.
// Invariants: a remote frame changes no mapped object, no process data and
// no NMT state, raises no emergency and is not answered; a frame on an
// identifier that none of the node's listeners holds changes nothing of the
// node, and one that none of the remote device's listeners holds changes
// nothing of the master's view; a data frame on a receive or transmit PDO
// puts its bytes into the mapped objects, or nothing when it is too short; an
// EMCY data frame is reported with its code. An LSS request carries zeros in
// the bytes its service does not use, and the service takes only an 8-byte
// data frame with the awaited command as its answer (the last one given), or
// reports no answer.
#include <opalio/bus/CANopenBus.h>
#include <opalio/device/LogicalDevice.h>
#include <opalio/device/RemoteDevice.h>
#include <opalio/emcy/EmcyMsg.h>
#include <opalio/lss/LSSMaster.h>
#include <opalio/pdo/ProcessDataImage.h>
#include <opalio/pdo/RemotePDO.h>
#include <opalio/slave/NmtSlave.h>
#include <opalio/slave/SlavePDO.h>

#include "StackFuzz.h"

#include <ScriptedCanController.h>

#include <testsupport/fuzz/FuzzCheck.h>
#include <testsupport/fuzz/QuietLog.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

using namespace Kelvo;

namespace {

constexpr size_t FrameRecord = 11; // head, identifier, data
constexpr size_t AnswerRecord = 9; // kind, data

typedef StackFuzz::RecordingPdoNode FuzzNode;

// Hands the answer frames set for the next LSS request to the bus while the
// request is written, as slaves that answer at once would.
class AnsweringController : public KelvoTest::ScriptedCanController {
public:
    TErrCode writeMsg(const CCANMsg& rMsg) override
    {
        std::vector<CCANMsg> Frames;
        if (rMsg.getID() == CLSSMaster::LSS_COBID_TX) {
            Requests.push_back(rMsg);
            Frames.swap(Answers);
        }
        for (const CCANMsg& Frame : Frames)
            pBus->notifyRecvMsg(Frame);
        return ScriptedCanController::writeMsg(rMsg);
    }
    CCANopenBus* pBus = nullptr;
    std::vector<CCANMsg> Answers;
    std::vector<CCANMsg> Requests;
};

// Returns once the "CAN Event" thread has handled every event queued before.
class EventFence : public IAsyncEventHandler {
public:
    void handleAsyncEvent(const CStackEventData&) override
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        ++m_Passed;
        m_Cond.notify_all();
    }
    void pass(CCANopenBus& Bus)
    {
        std::unique_lock<std::mutex> Lock(m_Mutex);
        const uint64_t Target = ++m_Posted;
        Lock.unlock();
        Bus.processRxCANMsgAsynchronously(this, CCANMsg());
        Lock.lock();
        FUZZ_CHECK(m_Cond.wait_for(Lock, std::chrono::seconds(60), [&] { return m_Passed >= Target; }),
                   "the event thread handles every queued event");
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Cond;
    uint64_t m_Posted = 0;
    uint64_t m_Passed = 0;
};

CCANMsg frameOf(uint8_t Kind, uint32_t Id, const uint8_t* Bytes)
{
    const bool Extended = (Kind & 0x20) != 0;
    CCANMsg Frame(Extended ? Id : (Id & 0x7FF), 0, (Kind & 0x10) != 0 ? REMOTE_FRAME : DATA_FRAME,
                  Extended ? EXTENDED_ID : STANDARD_ID);
    Frame.setData(reinterpret_cast<const char*>(Bytes), 0, 8);
    Frame.setDataLen(Kind & 0x0F);
    return Frame;
}

uint32_t le(const uint8_t* p, unsigned n)
{
    uint32_t v = 0;
    for (unsigned i = 0; i < n; ++i)
        v |= static_cast<uint32_t>(p[i]) << (8 * i);
    return v;
}

// What a frame can change, on the slave and on the master's side.
struct NodeState {
    uint16_t ControlWord;
    int32_t Target;
    int ControlChanges;
    int TargetChanges;
    CNmtSlave::eNodeState NmtState;
    bool operator==(const NodeState& o) const
    {
        return ControlWord == o.ControlWord && Target == o.Target && ControlChanges == o.ControlChanges
            && TargetChanges == o.TargetChanges && NmtState == o.NmtState;
    }
};

struct MasterState {
    uint8_t Image[6];
    int Changes;
    size_t Emergencies;
    bool operator==(const MasterState& o) const
    {
        return std::memcmp(Image, o.Image, sizeof(Image)) == 0 && Changes == o.Changes
            && Emergencies == o.Emergencies;
    }
};

NodeState nodeState(FuzzNode& Node)
{
    return {Node.controlWord(), Node.targetPosition(), Node.changes(0x6040), Node.changes(0x607A),
            Node.NMTSlave()->nodeState()};
}

// Steps the node until a command it took has been carried out and its state
// stays.
void settle(FuzzNode& Node)
{
    (void)Node.process();
    for (int i = 0; i < 8; ++i) {
        const CNmtSlave::eNodeState Before = Node.NMTSlave()->nodeState();
        (void)Node.process();
        if (Node.NMTSlave()->nodeState() == Before)
            return;
    }
}

bool receivesOurMapping(const CSlaveRxPDO& Pdo)
{
    return Pdo.isValid() && Pdo.activeObjCnt() == 2 && Pdo.mappingWord(0).m_Data == 0x60400010u
        && Pdo.mappingWord(1).m_Data == 0x607A0020u;
}

void lssService(CLSSMaster& Lss, AnsweringController& Ctrl, uint8_t Head, const uint8_t* Data, size_t Count)
{
    static const uint8_t Commands[4] = {0x11, 0x13, 0x5E, 0x5B};
    const unsigned Service = Head & 0x03;
    const uint8_t Command = Commands[Service];
    std::vector<CCANMsg> Given;
    const CCANMsg* pLast = nullptr; // the last awaited answer among them
    Given.reserve(Count);
    for (size_t i = 0; i < Count; ++i) {
        const uint8_t* Record = Data + i * AnswerRecord;
        Given.push_back(frameOf(Record[0], CLSSMaster::LSS_COBID_RX, Record + 1));
        const CCANMsg& Frame = Given.back();
        if (!Frame.isRTR() && !Frame.isExtended() && Frame.getDataLen() == 8 && Frame[0] == Command)
            pLast = &Frame;
    }
    Ctrl.Answers = Given;

    const size_t Before = Ctrl.Requests.size();
    TErrCode Result = 0;
    uint8_t NodeId = 0xEE;
    uint32_t ProductCode = 0xEEEEEEEE;
    switch (Service) {
    case 0:
        Result = Lss.configureNodeId(5);
        break;
    case 1:
        Result = Lss.configureBaudRate(BAUD_KBIT_250);
        break;
    case 2:
        Result = Lss.inquireNodeId(NodeId);
        break;
    default:
        Result = Lss.inquireLSSAddressPart(CIdentityObject::PRODUCT_CODE, ProductCode);
        break;
    }
    FUZZ_CHECK(Ctrl.Requests.size() == Before + 1, "a service writes one request");
    const CCANMsg& Request = Ctrl.Requests.back();
    FUZZ_CHECK(!Request.isRTR() && Request.getDataLen() == 8 && Request[0] == Command,
               "the request is an 8-byte data frame with its command");
    const unsigned Used = Service == 0 ? 2 : (Service == 1 ? 3 : 1);
    for (unsigned i = Used; i < 8; ++i)
        FUZZ_CHECK(Request[i] == 0, "a request carries zeros in the bytes its service does not use");
    FUZZ_CHECK(Ctrl.Answers.empty(), "the answers were given to the bus");

    if (pLast == nullptr) {
        FUZZ_CHECK(Result == -1281, "without the awaited answer a service reports no answer");
        return;
    }
    const CCANMsg& Answer = *pLast;
    if (Service >= 2) {
        FUZZ_CHECK(Result == 0, "an inquiry answer is a success");
        if (Service == 2)
            FUZZ_CHECK(NodeId == Answer[1], "the node id is byte 1 of the last awaited answer");
        else
            FUZZ_CHECK(ProductCode == (Answer[1] | (Answer[2] << 8) | (Answer[3] << 16) | (uint32_t(Answer[4]) << 24)),
                       "the product code is bytes 1-4 of the last awaited answer");
        return;
    }
    const TErrCode Expected = Answer[1] == 0 ? 0 : Answer[1] == 1 ? (Service == 0 ? -1282 : -792) : -1284;
    FUZZ_CHECK(Result == Expected, "a configuration takes the error code of the last awaited answer");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    VxlFuzz::quietLog();
    StackFuzz::ManualTime Time;

    EventFence Fence;
    AnsweringController Ctrl;
    Ctrl.IdleWait_ms = 1;
    CCANopenBus Bus;
    Ctrl.pBus = &Bus;
    Bus.setController(&Ctrl);
    FUZZ_CHECK(Bus.connectToNetwork(BAUD_KBIT_500) == 0, "the bus connects");

    // The slave, operational, with its first receive PDO mapped.
    FuzzNode Node;
    Bus.addListener(Node);
    CSlaveRxPDO* Rx = Node.RxPDO(0);
    FUZZ_CHECK(Rx != nullptr && Rx->mapProcessData(CObjDicIndex(0x6040, 0)) == 0
                   && Rx->mapProcessData(CObjDicIndex(0x607A, 0)) == 0 && Rx->init() == 0,
               "the receive PDO maps its two objects");
    settle(Node);
    const uint8_t Start[8] = {NmtRequest::START, 5};
    Bus.notifyRecvMsg(frameOf(2, 0, Start));
    settle(Node);
    FUZZ_CHECK(Node.getNmtState() == NMT_OPERATIONAL, "the node starts");
    const CCANListener* NodeListeners[] = {&Node, Node.NMTSlave(), Node.RxPDO(0), Node.RxPDO(1), Node.RxPDO(2),
                                           Node.RxPDO(3)};

    // The master's view of node 3.
    CRemoteDevice Remote(3);
    CLogicalDevice Ld(&Remote, 0);
    CRemoteTxPDO Tx(&Ld, 0);
    FUZZ_CHECK(Tx.mapProcessData(2, 0x6041, 0) == 0 && Tx.mapProcessData(4, 0x6064, 0) == 0,
               "the transmit PDO maps its two objects");
    Bus.addListener(Remote);
    Remote.registerListenersToBus();
    Bus.addListener(Tx);
    std::atomic<int> Changes{0};
    Remote.setProcDataChangeCallback([&Changes](const CObjDicIndex&) { ++Changes; });
    std::vector<uint16_t> Emergencies; // written on the event thread, read after the fence
    std::mutex EmergencyMutex;
    boost::signals2::scoped_connection Emcy = Remote.signalEmergency.connect([&](const CEmcyMsg& Msg) {
        std::lock_guard<std::mutex> Guard(EmergencyMutex);
        Emergencies.push_back(Msg.emergencyErrorCode());
    });
    const auto masterState = [&] {
        MasterState s{};
        for (uint8_t i = 0; i < 2; ++i) {
            const CProcessDataEntry* p = Tx.mappingEntry(i)->processDataEntry();
            std::memcpy(s.Image + Tx.mappingEntry(i)->mappingStartByte(), p->data(), p->getDataSize());
        }
        s.Changes = Changes.load();
        std::lock_guard<std::mutex> Guard(EmergencyMutex);
        s.Emergencies = Emergencies.size();
        return s;
    };
    CLSSMaster Lss(&Bus);
    Bus.addListener(Lss);
    Lss.setTransferTimeout(0); // the answers are in before the wait

    size_t At = 0;
    while (At < Size) {
        const uint8_t Head = Data[At];
        if ((Head & 0x80) != 0) {
            const size_t Count = std::min<size_t>((Head >> 2) & 0x07, (Size - At - 1) / AnswerRecord);
            lssService(Lss, Ctrl, Head, Data + At + 1, Count);
            At += 1 + Count * AnswerRecord;
            continue;
        }
        if (Size - At < FrameRecord)
            break;
        const CCANMsg Frame = frameOf(Head, le(Data + At + 1, 2), Data + At + 3);
        const uint8_t* Bytes = Data + At + 3;
        At += FrameRecord;

        const CCANListener* Listener = Frame.isExtended() ? nullptr : Bus.listener(Frame.getID());
        bool ToNode = false;
        for (const CCANListener* p : NodeListeners)
            ToNode = ToNode || (Listener != nullptr && Listener == p);
        const bool ToMaster = Listener != nullptr && !ToNode && (Listener == &Tx || Frame.getID() == 0x83);
        const bool IsData = !Frame.isRTR();
        const bool NodeTakesPdo = IsData && Listener == Rx && Node.getNmtState() == NMT_OPERATIONAL
            && receivesOurMapping(*Rx);

        const NodeState NodeBefore = nodeState(Node);
        const MasterState MasterBefore = masterState();
        const size_t SentBefore = Node.Sent.size();
        Bus.notifyRecvMsg(Frame);
        Fence.pass(Bus);
        FUZZ_CHECK(Node.Sent.size() == SentBefore || (IsData && Listener == &Node),
                   "only the node's SDO server answers a frame, and never a remote one");
        settle(Node);
        const NodeState NodeAfter = nodeState(Node);
        const MasterState MasterAfter = masterState();

        if (!IsData || !ToNode)
            FUZZ_CHECK(NodeAfter == NodeBefore, "a remote frame, or one the node does not hold, changes nothing");
        if (!IsData || !ToMaster)
            FUZZ_CHECK(MasterAfter == MasterBefore,
                       "a remote frame, or one the remote device does not hold, changes nothing");
        if (NodeTakesPdo) {
            const bool Long = Frame.getDataLen() >= 6;
            FUZZ_CHECK(NodeAfter.ControlWord == (Long ? le(Bytes, 2) : NodeBefore.ControlWord)
                           && static_cast<uint32_t>(NodeAfter.Target)
                               == (Long ? le(Bytes + 2, 4) : static_cast<uint32_t>(NodeBefore.Target)),
                       "a receive PDO takes its mapped bytes, or nothing from a short frame");
        }
        if (ToMaster && IsData && Listener == &Tx) {
            const bool Long = Frame.getDataLen() >= 6;
            FUZZ_CHECK(std::memcmp(MasterAfter.Image, Long ? Bytes : MasterBefore.Image, 6) == 0,
                       "a transmit PDO takes its mapped bytes, or nothing from a short frame");
        }
        if (ToMaster && IsData && Listener != &Tx) {
            std::lock_guard<std::mutex> Guard(EmergencyMutex);
            const uint8_t Dlc = Frame.getDataLen();
            const uint16_t Code = static_cast<uint16_t>((Dlc > 0 ? Bytes[0] : 0) | ((Dlc > 1 ? Bytes[1] : 0) << 8));
            FUZZ_CHECK(Emergencies.size() == MasterBefore.Emergencies + 1 && Emergencies.back() == Code,
                       "an EMCY data frame is reported once with its code");
        }
    }
    Bus.close();
    return 0;
}
