/*
 * Tests that check how the process data image, the PDO classes and the logical device's transmit
 * path fit together. A `CProcessDataImage` holds one entry per object index, subindex and
 * direction. Each `CRemoteRxPDO` or `CRemoteTxPDO` maps objects into the image of its
 * `CRemoteDevice`, so PDOs of one node share entries and their "changed" marks. `transmitPDOs`
 * sends changed Rx PDOs by priority through a scripted controller. The controller must be set and
 * connected in `SetUp` before any frame is sent.
 */
#include "BusTestUtil.h"

#include <ScriptedCanController.h>

#include <opalio/device/LogicalDevice.h>
#include <opalio/device/RemoteDevice.h>
#include <opalio/pdo/PDOConfig.h>
#include <opalio/pdo/PdoList.h>
#include <opalio/pdo/ProcessDataImage.h>
#include <opalio/pdo/RemotePDO.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

using namespace Kelvo;
using namespace KelvoTest;

namespace {

// Counts write notifications and keeps the last entry reported, so a test can see that one
// application write notifies exactly once.
class CountingWriteListener : public CProcessDataEntry::IWriteListener {
public:
    void processDataWritten(const CProcessDataEntry* pEntry) override
    {
        ++Calls;
        Last = pEntry;
    }
    int Calls = 0;
    const CProcessDataEntry* Last = nullptr;
};

// Writes an output value into the image as the application would.
void writeOutput(CProcessDataImage& Image, uint16_t Index, uint8_t Sub, uint32_t Value, uint32_t Size)
{
    // Wraps `Size` bytes of `Value` as an object-dictionary entry. On failure, the `ASSERT_EQ`
    // below ends only this helper, not the calling test.
    CRemoteObjDicEntry Entry(&Value, Size, Index, Sub);
    ASSERT_EQ(0, Image.writeProcData(Entry, CONSIDER_ENDIAN));
}

} // namespace

TEST(ProcessDataImageTest, KeysAndEntries)
{
    // The expected keys show the layout: index shifted left by 8, subindex in the low byte, and
    // bit 31 set for output entries.
    EXPECT_EQ(0x00604100u, CProcessDataEntry::buildKey(0x6041, 0, false));
    EXPECT_EQ(0x80604000u, CProcessDataEntry::buildKey(0x6040, 0, true));

    CProcessDataImage Image(nullptr);
    CProcessDataEntry* p = Image.addInputProcessData(2, 0x6041, 0);
    // Adding an object that already exists returns the existing entry and keeps its first size, so
    // asking for 4 bytes still leaves 2.
    EXPECT_EQ(p, Image.addInputProcessData(2, 0x6041, 0));
    EXPECT_EQ(p, Image.addInputProcessData(4, 0x6041, 0));
    EXPECT_EQ(2, p->getDataSize());
    EXPECT_EQ(0x6041, p->getObjDicIndex());
    EXPECT_FALSE(p->isOutputData());

    // Input and output of one object coexist.
    CProcessDataEntry* o = Image.addOutputProcessData(2, 0x6041, 0);
    EXPECT_NE(p, o);
    EXPECT_TRUE(o->isOutputData());

    // A separately built entry for an object the image already holds is refused with -22, and the
    // original stays in place. Because it was refused, the test frees `Dup` itself.
    CProcessDataEntry* Dup = CProcessDataEntry::createInputProcessData(4, 0x6041, 0);
    EXPECT_EQ(-22, Image.addProcDataEntry(Dup));
    EXPECT_EQ(p, Image.getProcDataEntry(0x6041, 0, CProcessDataImage::LocalInputProcessData));
    delete Dup;

    // An object that is only an output is not an input.
    Image.addOutputProcessData(2, 0x6040, 0);
    uint16_t v = 0;
    CRemoteObjDicEntry Entry(&v, 2, 0x6040, 0);
    // The lookup is by direction as well as by object, so reading the input side of an output-only
    // object returns -2.
    EXPECT_EQ(-2, Image.readProcData(Entry, CONSIDER_ENDIAN, CProcessDataImage::LocalInputProcessData));
    EXPECT_EQ(0, Image.readProcData(Entry, CONSIDER_ENDIAN, CProcessDataImage::LocalOutputProcessData));
    EXPECT_FALSE(Image.containsProcDataEntry(0x6040, 0, CProcessDataImage::LocalInputProcessData));
}

TEST(ProcessDataImageTest, ReceivedAndWrittenValues)
{
    CProcessDataEntry In(2, 0x6041, 0, CProcessDataEntry::PROC_DATA_DIR_INPUT);
    const uint8_t Zero[2] = {0, 0};
    const uint8_t New[2] = {0x37, 0x02};
    // A fresh entry holds zeros, so receiving zeros reports no change, while new bytes report one.
    EXPECT_FALSE(In.writeReceivedProcessData(Zero));
    EXPECT_TRUE(In.writeReceivedProcessData(New));
    EXPECT_EQ(0, std::memcmp(In.data(), New, 2));
    EXPECT_FALSE(In.changed()) << "reception does not mark a value for transmission";

    CProcessDataImage Image(nullptr);
    CProcessDataEntry* Out = Image.addOutputProcessData(4, 0x607A, 0);
    const uint8_t Before[4] = {0x11, 0x22, 0x33, 0x44};
    // The reception path preloads the bytes without setting `changed()`, so only the application
    // write below can mark the entry.
    Out->writeReceivedProcessData(Before);
    CountingWriteListener Listener;
    Out->setWriteListener(&Listener);
    uint16_t Short = 0xBBAA;
    CRemoteObjDicEntry Entry(&Short, 2, 0x607A, 0);
    // A 2-byte write into a 4-byte entry replaces only the first two bytes: 0xBBAA lands as AA BB,
    // and 33 44 stay in place.
    ASSERT_EQ(0, Image.writeProcData(Entry, CONSIDER_ENDIAN));
    const uint8_t After[4] = {0xAA, 0xBB, 0x33, 0x44};
    EXPECT_EQ(0, std::memcmp(Out->data(), After, 4));
    EXPECT_TRUE(Out->changed());
    EXPECT_EQ(1, Listener.Calls);
    EXPECT_EQ(Out, Listener.Last);
    // `setTransmitted` clears the changed mark that the write set.
    Out->setTransmitted();
    EXPECT_FALSE(Out->changed());
}

// PDOs of other logical devices map their objects while the application
// reads and writes the objects mapped already: every access finds its
// entry, and two threads adding one object get the same entry.
TEST(ProcessDataImageTest, EntriesAreAddedWhileOthersAreAccessed)
{
    CProcessDataImage Image(nullptr);
    Image.addInputProcessData(4, 0x6000, 1);
    Image.addOutputProcessData(4, 0x6200, 1);
    std::atomic<int> Misses{0};
    uint32_t Value = 0;
    // Runs repeatedly on its own thread, writing an incrementing output value and reading it back,
    // plus reading one input. Any failed access or mismatch counts as a miss.
    RepeatingThread Application([&] {
        ++Value;
        CRemoteObjDicEntry Out(&Value, 4, 0x6200, 1);
        uint32_t Read = 0;
        CRemoteObjDicEntry In(&Read, 4, 0x6200, 1);
        if (Image.writeProcData(Out, CONSIDER_ENDIAN) != 0
            || Image.readProcData(In, CONSIDER_ENDIAN, CProcessDataImage::LocalOutputProcessData) != 0
            || Read != Value)
            ++Misses;
        CRemoteObjDicEntry Input(&Read, 4, 0x6000, 1);
        if (Image.readProcData(Input, CONSIDER_ENDIAN, CProcessDataImage::LocalInputProcessData) != 0)
            ++Misses;
    });
    // The application must have run at least once before mapping starts, so that adds and accesses
    // really overlap.
    ASSERT_TRUE(waitUntil([&] { return Application.rounds() > 0; }));
    std::vector<CProcessDataEntry*> Added;
    // Adds the same 254 inputs (subindices 1 to 254) as the main thread, which also adds outputs
    // for 0x6411. Each racing pair must end with a single shared entry.
    std::thread Mapper([&] {
        for (uint8_t Sub = 1; Sub < 255; ++Sub)
            Added.push_back(Image.addInputProcessData(2, 0x6401, Sub));
    });
    std::vector<CProcessDataEntry*> Mine;
    for (uint8_t Sub = 1; Sub < 255; ++Sub) {
        Mine.push_back(Image.addInputProcessData(2, 0x6401, Sub));
        Image.addOutputProcessData(2, 0x6411, Sub);
    }
    Mapper.join();
    Application.stop();
    EXPECT_EQ(0, Misses.load());
    ASSERT_EQ(254u, Added.size());
    for (uint8_t Sub = 1; Sub < 255; ++Sub) {
        CProcessDataEntry* pEntry = Image.getProcDataEntry(0x6401, Sub, CProcessDataImage::LocalInputProcessData);
        ASSERT_NE(nullptr, pEntry);
        EXPECT_EQ(pEntry, Added[Sub - 1u]) << int(Sub);
        EXPECT_EQ(pEntry, Mine[Sub - 1u]) << int(Sub);
    }
    // 2 initial entries, 254 deduplicated inputs and 254 outputs give 510 entries.
    EXPECT_EQ(2u + 2u * 254u, Image.entries().size());
}

TEST(PdoIndexTest, RecordsAndDefaultCobIds)
{
    // Tx PDOs use records 0x18xx for communication and 0x1Axx for mapping; Rx PDOs use 0x14xx and
    // 0x16xx.
    EXPECT_EQ(0x1842, IPDO::pdoObjDicIndexCommParam(IPDO::PDO_TYPE_REMOTE_TX, 2, 1));
    EXPECT_EQ(0x1A42, IPDO::pdoObjDicIndexMapping(IPDO::PDO_TYPE_REMOTE_TX, 2, 1));
    EXPECT_EQ(0x1442, IPDO::pdoObjDicIndexCommParam(IPDO::PDO_TYPE_REMOTE_RX, 2, 1));
    EXPECT_EQ(0x1642, IPDO::pdoObjDicIndexMapping(IPDO::PDO_TYPE_REMOTE_RX, 2, 1));
    // The expected values follow the CANopen defaults: 0x300 plus node 0x10 for Rx PDO 1, and
    // 0x180 plus node 0x10 for Tx PDO 0.
    EXPECT_EQ(0x310, IPDO::defaultCOBID(0x10, IPDO::PDO_TYPE_REMOTE_RX, 1, 0));
    EXPECT_EQ(0x190, IPDO::defaultCOBID(0x10, IPDO::PDO_TYPE_REMOTE_TX, 0, 0));

    CRemoteDevice Node(5);
    CLogicalDevice Ld1(&Node, 1);
    CRemoteTxPDO Tx(&Ld1, 0);
    // For node 5 and logical device 1, the identifier is 0x180 + 5 + 1 = 0x186.
    EXPECT_EQ(0x186u, Tx.getCanId()) << "the logical device is added once";
    // The full COB-ID value keeps bit 30 set on top of the CAN identifier.
    EXPECT_EQ(0x40000186u, Tx.COBID().getValue());
    EXPECT_EQ(0x1840, Tx.objDicIndexCommParam());
    EXPECT_EQ(3, Tx.txConfigFlags().m_Data);
}

class PdoMappingTest : public ::testing::Test {
protected:
    CRemoteDevice Node{3};
    CLogicalDevice Ld{&Node, 0};
};

TEST_F(PdoMappingTest, ObjectsArePackedInMappingOrder)
{
    CRemoteRxPDO Rx(&Ld, 0);
    // Rx PDO 0 of node 3 defaults to 0x200 + 3, with bit 30 set in the stored value.
    EXPECT_EQ(0x40000203u, Rx.COBID().getValue());
    EXPECT_EQ(0x203u, Rx.getID());
    ASSERT_EQ(0, Rx.mapProcessData(2, 0x6040, 0));
    ASSERT_EQ(0, Rx.mapProcessData(4, 0x607A, 0));
    EXPECT_EQ(0, Rx.mappingEntry(0)->mappingStartByte());
    EXPECT_EQ(2, Rx.mappingEntry(1)->mappingStartByte());
    // Each mapping word packs index << 16, subindex << 8 and the length in bits: 2 bytes give 0x10
    // and 4 bytes give 0x20.
    EXPECT_EQ(0x60400010u, Rx.mappingEntry(0)->mappingData());
    EXPECT_EQ(0x607A0020u, Rx.mappingEntry(1)->mappingData());
    // The next free byte equals the frame length: 2 + 4 = 6.
    EXPECT_EQ(6, Rx.mappingEntryStart());
    EXPECT_EQ(6, Rx.getDataLen());
    EXPECT_EQ(nullptr, Rx.mappingEntry(2));
    EXPECT_TRUE(Rx.isMapped(CObjDicIndex(0x607A, 0)));
    EXPECT_FALSE(Rx.isMapped(CObjDicIndex(0x607A, 1)));
    // Mapping into an Rx PDO creates an output entry in the node's image, because the application
    // writes what the device receives.
    EXPECT_TRUE(Node.processDataImage()->containsProcDataEntry(0x6040, 0, CProcessDataImage::LocalOutputProcessData));

    CRemoteTxPDO Tx(&Ld, 0);
    ASSERT_EQ(0, Tx.addMappingEntry(0x60410010));
    // A length of 12 bits is rounded up to 2 bytes, and the stored word is rewritten to 16 bits.
    ASSERT_EQ(0, Tx.addMappingEntry(0x6042000C));
    EXPECT_EQ(2, Tx.mappingEntry(0)->dataSize_bytes());
    EXPECT_EQ(0x60420010u, Tx.mappingEntry(1)->mappingData()) << "12 bits take 2 bytes";
    EXPECT_EQ(4, Tx.mappingEntryStart());
}

TEST_F(PdoMappingTest, CapacityIsEightObjectsAndEightBytes)
{
    CRemoteRxPDO Rx(&Ld, 0);
    // Eight one-byte objects fill both limits at once. The ninth is refused with -105, and no
    // image entry is created for it.
    for (uint8_t i = 0; i < 8; ++i)
        ASSERT_EQ(0, Rx.mapProcessData(1, 0x2000, i));
    EXPECT_EQ(-105, Rx.mapProcessData(1, 0x2000, 8));
    EXPECT_EQ(8, Rx.mappedObjCnt());
    EXPECT_FALSE(Node.processDataImage()->containsProcDataEntry(0x2000, 8, CProcessDataImage::LocalOutputProcessData));

    CRemoteRxPDO Rx2(&Ld, 1);
    ASSERT_EQ(0, Rx2.mapProcessData(4, 0x2100, 0));
    // 4 + 5 = 9 bytes exceeds the 8-byte frame, giving -105; a zero size is refused with -22
    // instead.
    EXPECT_EQ(-105, Rx2.mapProcessData(5, 0x2100, 1));
    EXPECT_EQ(-22, Rx2.mapProcessData(0, 0x2100, 2));
    EXPECT_EQ(1, Rx2.mappedObjCnt());
    EXPECT_EQ(4, Rx2.getDataLen()) << "a refused object leaves the frame length";

    // An object already in the image brings its own size.
    Node.processDataImage()->addOutputProcessData(4, 0x2200, 0);
    CRemoteRxPDO Rx3(&Ld, 2);
    ASSERT_EQ(0, Rx3.mapProcessData(2, 0x2201, 0));
    ASSERT_EQ(0, Rx3.mapProcessData(4, 0x2202, 0));
    EXPECT_EQ(-105, Rx3.mapProcessData(2, 0x2200, 0)) << "the present entry holds 4 bytes";
}

TEST_F(PdoMappingTest, CobIdsAndFrames)
{
    CRemoteRxPDO Rx(&Ld, 0);
    // Bit 29 marks an extended frame. `getID` keeps the 29-bit identifier 0x12345, while `COBID()`
    // keeps the whole value.
    Rx.setCOBID(CCobId(0xA0012345));
    EXPECT_EQ(0xA0012345u, Rx.COBID().getValue());
    EXPECT_EQ(0x12345u, Rx.getID());
    EXPECT_TRUE(Rx.isExtended());
    Rx.setCOBID(CCobId(0x185));
    EXPECT_EQ(0x185u, Rx.getID());
    EXPECT_FALSE(Rx.isExtended());

    CRemoteTxPDO Tx(&Ld, 0, 0x80000181);
    EXPECT_EQ(0x80000181u, Tx.COBID().getValue());
    EXPECT_EQ(0x181u, Tx.getCanId());
    EXPECT_EQ(0, Tx.getInhibitTime());
    EXPECT_EQ(-201, Tx.transmit());

    uint8_t Buf[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    Tx.getData(Buf, 0, 200);
    for (uint8_t b : Buf)
        EXPECT_EQ(0, b);
    EXPECT_EQ(-22, Rx.getData(Buf, 4, 5));
}

TEST_F(PdoMappingTest, PriorityCountsChangedBytesAgainstUnchangedOnes)
{
    CProcessDataImage& Image = *Node.processDataImage();
    // Priority is changed bytes minus unchanged bytes. A has 2 changed and 2 unchanged, giving 0;
    // B has 1 changed and none unchanged, giving 1.
    CRemoteRxPDO A(&Ld, 0);
    ASSERT_EQ(0, A.mapProcessData(2, 0x2000, 1));
    ASSERT_EQ(0, A.mapProcessData(2, 0x2000, 2));
    CRemoteRxPDO B(&Ld, 1);
    ASSERT_EQ(0, B.mapProcessData(1, 0x2000, 3));
    EXPECT_FALSE(A.needsTransmission());
    writeOutput(Image, 0x2000, 1, 7, 2);
    writeOutput(Image, 0x2000, 3, 7, 1);
    A.updatePriority();
    B.updatePriority();
    EXPECT_EQ(0, A.priority());
    EXPECT_EQ(1, B.priority());
    // A still needs transmission because one of its objects changed, even at priority 0.
    EXPECT_TRUE(A.needsTransmission());
    EXPECT_TRUE(CPdoTransmitList::lessPriority(&A, &B));
}

TEST(PointerListTest, OwnsItemsAndChecksPositions)
{
    // Each destroyed item increments the shared counter, which shows whether the list deletes what
    // it holds.
    struct Item {
        explicit Item(int* p) : pCount(p) {}
        ~Item() { ++*pCount; }
        int* pCount;
    };
    int Deleted = 0;
    {
        CPointerList<Item> List;
        EXPECT_TRUE(List.isEmpty());
        List.addItem(new Item(&Deleted));
        // A null item is accepted and counted in `size()`.
        List.addItem(nullptr);
        EXPECT_EQ(2, List.size());
        EXPECT_THROW(List.at(2), std::out_of_range);
        EXPECT_EQ(nullptr, List.at(1));
    }
    // Only the one real item was destroyed.
    EXPECT_EQ(1, Deleted);
}

TEST_F(PdoMappingTest, FindPdosWithObjectMappedOwnsNothing)
{
    // The logical device owns this list, and the list owns the PDOs added to it.
    CPdoList& List = *Ld.m_RemoteRxPDOList;
    for (uint8_t i = 0; i < 4; ++i) {
        auto* p = new CRemoteRxPDO(&Ld, i);
        p->mapProcessData(2, 0x2000, static_cast<uint8_t>(i + 1));
        if (i == 1 || i == 3)
            p->mapProcessData(2, 0x6040, 0);
        List.addItem(p);
    }
    EXPECT_TRUE(List.findPdosWithObjectMapped(CObjDicIndex(0x6041, 0)).empty());
    {
        // The scoped block destroys `Found` before the checks below. Its references come in list
        // order: PDO 1, then PDO 3.
        tPdoRefList Found = List.findPdosWithObjectMapped(CObjDicIndex(0x6040, 0));
        ASSERT_EQ(2u, Found.size());
        EXPECT_EQ(List[1], Found[0]);
        EXPECT_EQ(List[3], Found[1]);
    }
    // Dropping the result leaves all four PDOs alive and mapped, so the reference list owns
    // nothing.
    EXPECT_EQ(4, List.size());
    EXPECT_EQ(2, List.at(3)->mappedObjCnt());
}

// Remote Rx PDOs of node 5 sent over a scripted controller.
class PdoTransmitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The controller must be set before connecting, and the node must be registered as a
        // listener for frames to flow.
        Bus.setController(&Ctrl);
        ASSERT_EQ(0, Bus.connectToNetwork(BAUD_KBIT_500));
        Bus.addListener(Node);
    }
    void TearDown() override { Bus.close(); }
    CRemoteRxPDO* addRx(uint8_t Num)
    {
        // The returned PDO is owned by the logical device's Rx list, which frees it.
        auto* p = new CRemoteRxPDO(&Ld, Num);
        Ld.m_RemoteRxPDOList->addItem(p);
        return p;
    }
    std::vector<uint32_t> sentIds()
    {
        std::vector<uint32_t> Ids;
        for (const CCANMsg& m : Ctrl.written())
            Ids.push_back(m.getID());
        return Ids;
    }
    CProcessDataImage& image() { return *Node.processDataImage(); }

    ScriptedCanController Ctrl;
    CCANopenBus Bus;
    CRemoteDevice Node{5};
    CLogicalDevice Ld{&Node, 0};
};

TEST_F(PdoTransmitTest, HighestPriorityFirst)
{
    // A's priority is 4 changed minus 1 unchanged = 3; B's is 1 - 3 = -2; C's is 5 - 0 = 5.
    CRemoteRxPDO* A = addRx(0); // 4 changed, 1 unchanged: 3
    A->mapProcessData(4, 0x2000, 1);
    A->mapProcessData(1, 0x2000, 2);
    CRemoteRxPDO* B = addRx(1); // 1 changed, 3 unchanged: -2
    B->mapProcessData(1, 0x2001, 1);
    B->mapProcessData(3, 0x2001, 2);
    CRemoteRxPDO* C = addRx(2); // 4 + 1 changed: 5
    C->mapProcessData(4, 0x2002, 1);
    C->mapProcessData(1, 0x2002, 2);
    EXPECT_EQ(0, Ld.transmitPDOs());
    EXPECT_TRUE(Ctrl.written().empty()) << "nothing changed, nothing sent";

    writeOutput(image(), 0x2000, 1, 1, 4);
    writeOutput(image(), 0x2001, 1, 1, 1);
    writeOutput(image(), 0x2002, 1, 1, 4);
    writeOutput(image(), 0x2002, 2, 1, 1);
    EXPECT_EQ(0, Ld.transmitPDOs());
    // Frames go out by priority: C (0x400 + 5), then A (0x200 + 5), then B (0x300 + 5). B is still
    // sent despite its negative priority, because it has a changed byte.
    EXPECT_EQ((std::vector<uint32_t>{0x405, 0x205, 0x305}), sentIds());
    EXPECT_FALSE(A->needsTransmission());
    EXPECT_FALSE(B->needsTransmission());
    EXPECT_FALSE(C->needsTransmission());
}

TEST_F(PdoTransmitTest, ExtendedCobIds)
{
    CRemoteRxPDO* Rx = addRx(0);
    // With bit 29 set, the frame goes out in extended format carrying the 29-bit identifier.
    Rx->setCOBID(CCobId(0x20012345));
    Rx->mapProcessData(1, 0x2000, 1);
    writeOutput(image(), 0x2000, 1, 1, 1);
    EXPECT_EQ(0, Ld.transmitPDOs());
    ASSERT_EQ(1u, Ctrl.written().size());
    EXPECT_TRUE(Ctrl.written()[0].isExtended());
    EXPECT_EQ(0x12345u, Ctrl.written()[0].getID());

    // The bus has no slot for a 29-bit identifier: such a Tx PDO hears nothing.
    CRemoteTxPDO Tx(&Ld, 1, 0x20012346);
    EXPECT_EQ(0x12346u, Tx.getCanId());
    Ld.registerListenerOnBus(&Tx);
    EXPECT_FALSE(Bus.isListenerRegistered(&Tx));
}

// Both PDOs map the same output entry. Sending the first clears its changed mark, so the second
// has nothing pending and only one frame is written.
TEST_F(PdoTransmitTest, SharedObjectGoesOutOnce)
{
    CRemoteRxPDO* A = addRx(0);
    A->mapProcessData(2, 0x6040, 0);
    CRemoteRxPDO* B = addRx(1);
    B->mapProcessData(2, 0x6040, 0);
    writeOutput(image(), 0x6040, 0, 0x0F, 2);
    EXPECT_EQ(0, Ld.transmitPDOs());
    ASSERT_EQ(1u, Ctrl.written().size());
    const CCANMsg Sent = Ctrl.written()[0];
    EXPECT_EQ(2, Sent.getDataLen());
    // The first data byte carries the low byte 0x0F of the written value.
    EXPECT_EQ(0x0F, Sent[0]);
}

TEST_F(PdoTransmitTest, FailedSendStopsAndKeepsTheRestPending)
{
    CRemoteRxPDO* A = addRx(0); // priority 2
    A->mapProcessData(2, 0x2000, 1);
    CRemoteRxPDO* B = addRx(1); // priority 1
    B->mapProcessData(1, 0x2001, 1);
    // C's priority is 1 changed minus 2 unchanged = -1, so it comes last after A (2) and B (1).
    CRemoteRxPDO* C = addRx(2); // priority -1
    C->mapProcessData(1, 0x2002, 1);
    C->mapProcessData(2, 0x2002, 2);
    writeOutput(image(), 0x2000, 1, 1, 2);
    writeOutput(image(), 0x2001, 1, 1, 1);
    writeOutput(image(), 0x2002, 1, 1, 1);
    // The first send succeeds and the second returns -5. `transmitPDOs` passes that code on and
    // tries no further PDO.
    Ctrl.scriptWrites({0, -5});
    EXPECT_EQ(-5, Ld.transmitPDOs());
    EXPECT_EQ((std::vector<uint32_t>{0x205, 0x305}), sentIds()) << "the third is not tried";
    EXPECT_FALSE(A->needsTransmission());
    EXPECT_TRUE(B->needsTransmission()) << "a failed send keeps the data pending";
    EXPECT_TRUE(C->needsTransmission());
    // A second round sends what stayed pending, B and C.
    EXPECT_EQ(0, Ld.transmitPDOs());
    EXPECT_FALSE(B->needsTransmission());
    EXPECT_FALSE(C->needsTransmission());
}

TEST(PdoMappingEntriesTest, WordsAndPositions)
{
    CPdoMappingEntries Entries;
    // An index outside the stored entries, negative or past the end, yields a zero word rather
    // than an error.
    EXPECT_EQ(0u, Entries.mappingEntry(-1).data());
    EXPECT_EQ(0u, Entries.mappingEntry(0).data());
    Entries.append(CPdoMappingEntryDword(0x60400010));
    // Built from an index and a byte size, the entry forms the same word as a raw one: 4 bytes
    // become 0x20 bits.
    Entries.append(CPdoMappingEntryDword(CObjDicIndex(0x607A, 0), 4));
    EXPECT_EQ(0x607A0020u, Entries.mappingEntry(1).data());
    EXPECT_EQ(0u, Entries.mappingEntry(2).data());
    EXPECT_EQ(1, Entries.indexOf(CObjDicIndex(0x607A, 0)));
    EXPECT_FALSE(Entries.contains(CObjDicIndex(0x6041, 0)));

    CPDOConfig Cfg(nullptr, IPDO::PDO_TYPE_REMOTE_RX, 0);
    // The subindex is taken from bits 15 to 8 of the mapping word, and the index from the upper 16
    // bits.
    EXPECT_EQ(1, Cfg.objDicSubIndexFromMappingEntry(0x60400110));
    EXPECT_EQ(0x6040, Cfg.objDicIndexFromMappingEntry(0x60400110));
    CCobId Id;
    // With a null bus, reading the COB-ID fails with -22.
    EXPECT_EQ(-22, Cfg.readCOBID(Id)) << "no bus";
}
