/*
 * Tests for the local object dictionary of an SDO server for node 5. They cover the entries a new
 * dictionary creates by itself (0x1010 and 0x1011, subs 0 and 1), how added entries get their size
 * and flags, what happens on a duplicate key, and how reads and writes are capped at the entry
 * size. They also cover the change and write callbacks run by an SDO download. The second half
 * puts a binary serializer over shared in-memory images and checks store and restore through the
 * 0x1010/1 and 0x1011/1 signatures, the stored image layout and the refusal of damaged images,
 * ending with the INI-file serializer.
 */
#include "SdoTestUtil.h"

#include <opalio/objdic/LocalObjDictionary.h>
#include <opalio/objdic/ObjDicSerializer.h>

#include <testsupport/LogCapture.h>
#include <testsupport/TempDir.h>

#include <gtest/gtest.h>

#include <cstring>

using namespace Kelvo;
using namespace KelvoTest;

namespace {

// Change and write callbacks that record what they see.
struct Observer {
    // Counts calls to changed; a write whose bytes equal the current value must leave it
    // unchanged.
    int Changes = 0;
    // First bytes of the previous value, at most 8, zero-extended.
    uint64_t Old = 0;
    // When false, write refuses and reports Refusal as the abort code.
    bool Accept = true;
    uint32_t Refusal = 0;
    uint32_t LastDataSize = 0;
    // Old is zeroed before the copy so that a 2-byte entry leaves the upper six bytes 0, and the
    // copy is capped at 8 so a larger entry cannot overrun the uint64_t.
    void changed(CLocalObjDicEntry* pEntry, const void* pOld)
    {
        ++Changes;
        Old = 0;
        std::memcpy(&Old, pOld, std::min<uint32_t>(pEntry->dataSize(), 8));
    }
    // On refusal the entry's bytes are left alone and only SdoAbortCode is filled in; on
    // acceptance the callback itself must copy pData into the entry, because returning true alone
    // writes nothing here.
    bool write(CLocalObjDicEntry* pEntry, CObjDicWriteParam& Param)
    {
        LastDataSize = Param.DataSize;
        if (!Accept) {
            Param.SdoAbortCode = Refusal;
            return false;
        }
        pEntry->writeData(Param.pData);
        return true;
    }
};

// A data object that keeps the default read and write.
struct PlainDataObject : IRemotelyAccessible {
    // Registers nothing, so an entry owned by this object goes through the default read and write
    // of IRemotelyAccessible.
    void registerObjDicEntries(CLocalObjDictionary*) override {}
};

// Builds an 8-byte CANopen download request with command 0x23 (expedited, 4 data bytes), the index
// little-endian in bytes 1-2, the sub in byte 3 and the value little-endian in bytes 4-7, and
// sends it on 0x605 (0x600 + node 5). The tests read the result as the abort code, 0 meaning
// accepted.
uint32_t write(RecordingServer& Server, uint16_t Index, uint8_t Sub, uint32_t Value)
{
    const Bytes Req = {0x23,
                       static_cast<uint8_t>(Index),
                       static_cast<uint8_t>(Index >> 8),
                       Sub,
                       static_cast<uint8_t>(Value),
                       static_cast<uint8_t>(Value >> 8),
                       static_cast<uint8_t>(Value >> 16),
                       static_cast<uint8_t>(Value >> 24)};
    CSDOMsg Resp;
    return Server.processRxSdo(sdo(0x605, Req), Resp);
}

} // namespace

// Keys are index << 16 | sub, so 0x10110001 is 0x1010 + 1 = 0x1011 sub 1; the expected vector also
// fixes the iteration order as ascending by key.
TEST(ObjDicTest, NewDictionaryHoldsItsStoreAndRestoreObjects)
{
    RecordingServer Server(5);
    const tObjDicEntryMap& Map = Server.objectDictionary()->entries();
    ASSERT_EQ(4u, Map.size());
    std::vector<uint32_t> Keys;
    for (const auto& Item : Map)
        Keys.push_back(Item.first.data());
    EXPECT_EQ((std::vector<uint32_t>{0x10100000, 0x10100001, 0x10110000, 0x10110001}), Keys);

    // 0x1010/0 gives 1; 0x1010/1 gives 1 whatever its variable holds.
    EXPECT_EQ("4F 10 10 00 01 00 00 00", hexOf(Server.request({0x40, 0x10, 0x10, 0})[0]));
    // Writing 07 07 07 07 behind the SDO server's back must not change the upload answer, which
    // stays 01 00 00 00 with the 4-byte expedited command 0x43.
    Server.objectDictionary()->writeData(Server.findObjDicEntry(0x1010, 1), "\x07\x07\x07\x07", 4);
    EXPECT_EQ("43 10 10 01 01 00 00 00", hexOf(Server.request({0x40, 0x10, 0x10, 1})[0]));
}

TEST(ObjDicTest, ConstantsAndSizes)
{
    RecordingServer Server(5);
    // The size comes from the type: UNSIGNED16 gives 2, so the upload answers with 0x4B (2 data
    // bytes) and 34 12 in little-endian order.
    CLocalObjDicEntry* c = Server.addConstObjDicEntry(0x2001, 0, 0x1234, CO_UNSIGNED16, IGNORE_ENDIAN, OD_RO);
    EXPECT_EQ(2u, c->dataSize());
    EXPECT_EQ("4B 01 20 00 34 12 00 00", hexOf(Server.request({0x40, 0x01, 0x20, 0})[0]));

    uint32_t v = 0;
    testing::internal::CaptureStderr();
    CLocalObjDicEntry* e = Server.addObjDicEntry(0x2002, 0, &v, 2, CO_UNSIGNED32, CONSIDER_ENDIAN, OD_RW, MAP_NO,
                                                 nullptr);
    // A given size that differs from the type size is reported on stderr, and the type size of 4
    // wins over the 2 passed in.
    EXPECT_EQ("Data size 2 does not match type size 4\n", testing::internal::GetCapturedStderr());
    EXPECT_EQ(4u, e->dataSize());
    EXPECT_TRUE(e->careAboutEndianess());

    char Text[129] = {};
    // A visible string has no fixed type size, so the 129 bytes passed in are kept.
    EXPECT_EQ(129u, Server.addObjDicEntry(0x2003, 0, Text, 129, CO_VISIBLE_STRING, IGNORE_ENDIAN, OD_RW, MAP_NO,
                                          nullptr)
                        ->dataSize());
}

TEST(ObjDicTest, DuplicateKeyKeepsTheFirstEntry)
{
    RecordingServer Server(5);
    uint32_t a = 1, b = 2;
    CLocalObjDicEntry* First = Server.addObjDicEntry(0x2000, 0, &a, 4, CO_UNSIGNED32, IGNORE_ENDIAN, OD_RW, MAP_NO,
                                                     nullptr);
    CLocalObjDicEntry* Second = Server.addObjDicEntry(0x2000, 0, &b, 4, CO_UNSIGNED32, IGNORE_ENDIAN, OD_RW, MAP_NO,
                                                      nullptr);
    // The second call still returns a new entry object, but lookup finds the first one, and the
    // map grows only from 4 to 5.
    EXPECT_NE(First, Second);
    EXPECT_EQ(First, Server.findObjDicEntry(0x2000, 0));
    EXPECT_EQ(5u, Server.objectDictionary()->entries().size());
}

TEST(ObjDicTest, FlagsAndStorability)
{
    RecordingServer Server(5);
    uint32_t v = 0;
    uint8_t d = 0;
    CLocalObjDicEntry* Ro = Server.addObjDicEntry(0x2000, 0, &v, 4, CO_UNSIGNED32, IGNORE_ENDIAN, OD_RO, MAP_TPDO,
                                                  nullptr);
    CLocalObjDicEntry* NoPtr = Server.addObjDicEntry(0x2000, 1, nullptr, 4, CO_UNSIGNED32, IGNORE_ENDIAN, OD_RW,
                                                     MAP_NO, nullptr);
    CLocalObjDicEntry* Empty = Server.addObjDicEntry(0x2000, 2, &d, 0, CO_DOMAIN, IGNORE_ENDIAN, OD_RW, MAP_NO,
                                                     nullptr);
    CLocalObjDicEntry* Rw = Server.addObjDicEntry(0x2000, 3, &v, 4, CO_UNSIGNED32, IGNORE_ENDIAN, OD_RW, MAP_YES,
                                                  nullptr);
    // Only Rw is storable: Ro is read-only, NoPtr has no data and Empty has size 0.
    EXPECT_FALSE(Ro->isStorable());
    EXPECT_FALSE(NoPtr->isStorable());
    EXPECT_FALSE(Empty->isStorable());
    EXPECT_TRUE(Rw->isStorable());
    EXPECT_TRUE(Ro->isMappableIntoTPDO());
    EXPECT_FALSE(Ro->isMappableIntoRPDO());
    EXPECT_EQ(static_cast<uint32_t>(ODS_DATA_PTR), Rw->storageType());

    const uint32_t Flags = Rw->flags();
    // setFlag leaves the flags unchanged for OD_USER_FLAG, but it does set OD_EMIT_CHANGE_SIGNAL.
    Rw->setFlag(static_cast<uint16_t>(OD_USER_FLAG), true);
    EXPECT_EQ(Flags, Rw->flags());
    Rw->setFlag(static_cast<uint16_t>(OD_EMIT_CHANGE_SIGNAL), true);
    EXPECT_EQ(Flags | OD_EMIT_CHANGE_SIGNAL, Rw->flags());
}

TEST(ObjDicTest, ReadAndWriteCountIn32Bits)
{
    RecordingServer Server(5);
    CLocalObjDictionary* Dic = Server.objectDictionary();
    uint32_t Small = 0x11223344;
    std::vector<uint8_t> Big(300, 0);
    CLocalObjDicEntry* s = Server.addObjDicEntry(0x2000, 0, &Small, 4, CO_UNSIGNED32, IGNORE_ENDIAN, OD_RW, MAP_NO,
                                                 nullptr);
    CLocalObjDicEntry* b = Server.addObjDicEntry(0x2001, 0, Big.data(), 300, CO_DOMAIN, IGNORE_ENDIAN, OD_RW, MAP_NO,
                                                 nullptr);
    std::vector<uint8_t> Buf(300, 0xAA);
    // The read copies only the entry's 4 bytes into the 300-byte buffer, so Buf[4] keeps its 0xAA.
    EXPECT_EQ(4u, Dic->readData(s, Buf.data(), 300));
    EXPECT_EQ(0xAA, Buf[4]);
    std::vector<uint8_t> Src(300, 0x5A);
    // 300 is beyond the range of a uint8_t, so both the write count and the read count must be
    // wider than 8 bits.
    EXPECT_EQ(300u, Dic->writeData(b, Src.data(), 300));
    EXPECT_EQ(300u, Dic->readData(b, Buf.data(), 300));
    EXPECT_EQ(0x5A, Buf[299]);
}

TEST(ObjDicTest, ChangeAndWriteCallbacks)
{
    RecordingServer Server(5);
    Observer Obs;
    uint32_t v = 0x01020304;
    CLocalObjDicEntry* e = Server.addObjDicEntry(0x2000, 0, &v, 4, CO_UNSIGNED32, IGNORE_ENDIAN, OD_RW, MAP_NO,
                                                 nullptr);
    e->setEntryChangeCallback(CLocalObjDicEntry::tChangeCallback(&Obs, &Observer::changed));
    int Signals = 0;
    // Without this flag dataChanged would not be emitted; the change callback is independent of
    // it.
    e->setFlag(static_cast<uint16_t>(OD_EMIT_CHANGE_SIGNAL), true);
    e->dataChanged.connect([&](const CObjDicIndex& Key, const void*) {
        EXPECT_EQ(0x20000000u, Key.data());
        ++Signals;
    });

    // Downloading the value already held is no change: the callback and the signal both stay
    // silent.
    EXPECT_EQ(0u, write(Server, 0x2000, 0, 0x01020304));
    EXPECT_EQ(0, Obs.Changes);
    // A different value runs the change callback once, with the old bytes 0x01020304, emits the
    // signal once, and stores 0xCAFE.
    EXPECT_EQ(0u, write(Server, 0x2000, 0, 0xCAFE));
    EXPECT_EQ(1, Obs.Changes);
    EXPECT_EQ(1, Signals);
    EXPECT_EQ(0x01020304u, Obs.Old);
    EXPECT_EQ(0xCAFEu, v);

    // A refusing write callback leaves the bytes.
    e->setEntryWriteCallback(CLocalObjDicEntry::tWriteCallback(&Obs, &Observer::write));
    Obs.Accept = false;
    CObjDicWriteParam P;
    const uint32_t New = 7;
    P.pData = &New;
    // A direct write through the refusing callback returns false and leaves DataWritten and
    // DataChanged false and v at 0xCAFE.
    EXPECT_FALSE(e->writeData(P));
    EXPECT_FALSE(P.DataWritten);
    EXPECT_FALSE(P.DataChanged);
    EXPECT_EQ(0xCAFEu, v);
}

TEST(ObjDicTest, WriteParamCopyKeepsItsOwnOldData)
{
    CObjDicWriteParam a;
    a.OldData = 5;
    CObjDicWriteParam b(a);
    // The copy must point pOldData at its own OldData, not at the source's, or it would dangle
    // once a goes away.
    EXPECT_EQ(&b.OldData, b.pOldData);
    const uint16_t x = 0x1234;
    b.pData = &x;
    EXPECT_EQ(0x1234, b.data<uint16_t>());
}

TEST(ObjDicTest, DefaultDataObjectPassesARefusalToTheClient)
{
    RecordingServer Server(5);
    PlainDataObject Obj;
    Observer Obs;
    Obs.Accept = false;
    Obs.Refusal = SDO_ABORT_VALUE_INVALID;
    uint32_t v = 0;
    // With a data object set, the write callback's SdoAbortCode reaches the client unchanged as
    // the download's result.
    CLocalObjDicEntry* e = Server.addObjDicEntry(0x2000, 0, &v, 4, CO_UNSIGNED32, IGNORE_ENDIAN, OD_RW, MAP_NO, &Obj);
    e->setEntryWriteCallback(CLocalObjDicEntry::tWriteCallback(&Obs, &Observer::write));
    EXPECT_EQ(static_cast<uint32_t>(SDO_ABORT_VALUE_INVALID), write(Server, 0x2000, 0, 9));
    EXPECT_EQ(0u, v);
    Obs.Accept = true;
    EXPECT_EQ(0u, write(Server, 0x2000, 0, 9));
    EXPECT_EQ(9u, v);
}

// ---------------------------------------------------------------------------
// Store and restore

namespace {
// Each test gets a server whose binary serializer writes into Images. The fixture keeps its own
// shared pointer to the images so that it can read Kept, Stores and StoreResult.
class StorageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Images = std::make_shared<MemoryStorage::Images>();
        Serializer = new CBinaryObjDicSerializer(new MemoryStorage(Images));
        Server.setObjDicSerializer(Serializer);
    }
    // Expected image of a new dictionary: the 8-byte start mark, one 12-byte record per storable
    // entry (4-byte key little-endian, so 0x10100001 becomes 01 00 10 10, then a 4-byte size and
    // the data), and the 8-byte end mark; 8 + 12 + 12 + 8 = 40.
    Bytes ownImage(uint32_t Store = 0, uint32_t Restore = 0)
    {
        Bytes b = {'O', 'D', '_', 'S', 'T', 'A', 'R', 'T', 0x01, 0x00, 0x10, 0x10, 4, 0, 0, 0};
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<uint8_t>(Store >> (8 * i)));
        Bytes r = {0x01, 0x00, 0x11, 0x10, 4, 0, 0, 0};
        b.insert(b.end(), r.begin(), r.end());
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<uint8_t>(Restore >> (8 * i)));
        const char* End = "_OD_END_";
        b.insert(b.end(), End, End + 8);
        return b;
    }

    RecordingServer Server{5};
    std::shared_ptr<MemoryStorage::Images> Images;
    CBinaryObjDicSerializer* Serializer = nullptr;
};
} // namespace

TEST_F(StorageTest, SaveSignatureStoresTheImage)
{
    testing::internal::CaptureStdout();
    // Any value other than the signature is refused with SDO_ABORT_DATA_TRANSF, a message is
    // printed and nothing is stored.
    EXPECT_EQ(static_cast<uint32_t>(SDO_ABORT_DATA_TRANSF), write(Server, 0x1010, 1, 0x12345678));
    EXPECT_EQ("value 12345678 != password 65766173\n", testing::internal::GetCapturedStdout());
    EXPECT_EQ(0, Images->Stores);

    EXPECT_EQ(0u, write(Server, 0x1010, 1, OD_STORE_SIGNATURE));
    // 40 bytes, the sum traced in ownImage.
    EXPECT_EQ(40u, Serializer->parameterBufferSize());
    EXPECT_EQ(hex(ownImage()), hex(Images->Kept[PARAM]));
    EXPECT_EQ(0u, Images->Kept.count(DEFAULT_PARAM));

    // A storage failure (-5) turns the signature download into SDO_ABORT_DATA_TRANSF.
    Images->StoreResult = -5;
    EXPECT_EQ(static_cast<uint32_t>(SDO_ABORT_DATA_TRANSF), write(Server, 0x1010, 1, OD_STORE_SIGNATURE));
}

TEST_F(StorageTest, RecordsOfStorableEntriesOnly)
{
    char Text[129] = "abc";
    uint8_t Ro = 1;
    Server.addObjDicEntry(0x2000, 0, Text, 129, CO_VISIBLE_STRING, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
    Server.addObjDicEntry(0x2001, 0, &Ro, 1, CO_UNSIGNED8, IGNORE_ENDIAN, OD_RO, MAP_NO, nullptr);
    EXPECT_EQ(0, Serializer->storeParameters(DEFAULT_PARAM));
    // A record is 8 bytes of header plus the data, so the 129-byte text adds 137; the read-only
    // entry adds no record.
    EXPECT_EQ(40u + 137u, Images->Kept[PARAM].size());
    EXPECT_EQ(0u, Images->Kept.count(DEFAULT_PARAM));
    // 8 start-mark bytes + 2 × 12 + the 8-byte header of the text record = 40, the first text
    // byte.
    EXPECT_EQ('a', Images->Kept[PARAM][40]); // after the records of 0x1010/1 and 0x1011/1
}

TEST_F(StorageTest, EntryAddedAfterTheFirstStoreMakesStoresFail)
{
    VxlTest::LogCapture Log({"DiagLogger"});
    EXPECT_EQ(0, Serializer->storeParameters(PARAM));
    uint32_t Late = 0;
    Server.addObjDicEntry(0x2000, 0, &Late, 4, CO_UNSIGNED32, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
    // The first store sized the buffer at 40 bytes, so a fifth entry's 12-byte record no longer
    // fits, and the store returns -12 and logs it.
    EXPECT_EQ(-12, Serializer->storeParameters(PARAM));
    EXPECT_TRUE(Log.containsFragment("DiagLogger", "Size of storage 40 buffer too small"));
}

TEST_F(StorageTest, RestoreCurrentWithoutImageWritesBoth)
{
    // With no image kept yet, restore writes both the current and the default image from the
    // present values.
    EXPECT_EQ(0, Serializer->restoreParameters(PARAM));
    EXPECT_EQ(40u, Images->Kept[PARAM].size());
    EXPECT_EQ(40u, Images->Kept[DEFAULT_PARAM].size());
}

TEST_F(StorageTest, DamagedImagesAreRefusedWhole)
{
    VxlTest::LogCapture Log({"DiagLogger"});
    uint32_t Value = 0x11;
    Server.addObjDicEntry(0x2000, 0, &Value, 4, CO_UNSIGNED32, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);

    // One record short: the end mark is not where the dictionary expects it.
    Bytes Short = ownImage(0, 0);
    // The dictionary now expects 40 + 12 = 52 bytes, so the end mark of this 40-byte image sits
    // where a record should be.
    Images->Kept[PARAM] = Short;
    char* p = nullptr;
    bool Allocated = false;
    EXPECT_EQ(-31, Serializer->deserializeParameters(PARAM, p, Allocated, false));
    EXPECT_TRUE(Log.contains("DiagLogger", log4cplus::ERROR_LOG_LEVEL, "Wrong object dictionary end signature"));
    // Restore then rewrites both images at 52 bytes and leaves Value at 0x11.
    EXPECT_EQ(0, Serializer->restoreParameters(PARAM));
    EXPECT_EQ(52u, Images->Kept[PARAM].size());
    EXPECT_EQ(52u, Images->Kept[DEFAULT_PARAM].size());
    EXPECT_EQ(0x11u, Value);

    // End mark zeroed.
    Bytes Image = Images->Kept[PARAM];
    std::fill(Image.end() - 8, Image.end(), 0);
    Images->Kept[PARAM] = Image;
    EXPECT_EQ(-31, Serializer->deserializeParameters(PARAM, p, Allocated, false));

    // Unknown key in the second record: the first is not applied either.
    Image = Images->Kept[DEFAULT_PARAM];
    // Offset 16 = the 8-byte start mark + the 8-byte header of the first record, so this is the
    // first data byte.
    Image[8 + 8] = 0x55;               // 0x1010/1 holds 0x55 in the image
    // Offset 22 is the third key byte of the second record, the low byte of the index: 01 00 11 10
    // becomes 01 00 99 10.
    Image[8 + 12 + 2] = 0x99;          // 0x1011/1 becomes 0x1099/1
    Images->Kept[PARAM] = Image;
    EXPECT_EQ(-5, Serializer->deserializeParameters(PARAM, p, Allocated, false));
    uint32_t Store = 0;
    Server.objectDictionary()->readData(Server.findObjDicEntry(0x1010, 1), &Store, 4);
    // The whole image is refused with -5, so the 0x55 of the first record was never applied
    // either.
    EXPECT_EQ(0u, Store);
    EXPECT_TRUE(Log.containsFragment("DiagLogger", "Object dictionary entry 1099 1 not found"));
}

TEST_F(StorageTest, ImageNamingAnEntryThatIsNotStorableIsRefusedWhole)
{
    VxlTest::LogCapture Log({"DiagLogger"});
    uint8_t Ro = 0x66;
    uint8_t Wo = 0x11;
    Server.addObjDicEntry(0x2000, 0, &Wo, 1, CO_UNSIGNED8, IGNORE_ENDIAN, OD_WO, MAP_NO, nullptr);
    Server.addObjDicEntry(0x2001, 0, &Ro, 1, CO_UNSIGNED8, IGNORE_ENDIAN, OD_RO, MAP_NO, nullptr);
    Server.addConstObjDicEntry(0x2002, 0, 0x77, CO_UNSIGNED8, IGNORE_ENDIAN, OD_CONST);
    ASSERT_EQ(0, Serializer->storeParameters(PARAM));
    const Bytes Own = Images->Kept[PARAM];
    // Only the write-only entry is storable, so 8 + 12 + 12 + (8 + 1) + 8 = 49.
    ASSERT_EQ(49u, Own.size());
    // The record of the write-only entry (the last one) renamed to the
    // read-only entry, then to the constant, each holding 0x99.
    for (uint8_t Index : {0x01, 0x02}) {
        Bytes Image = Own;
        // 8 + 12 + 12 is the start of the third record; +2 is its index low byte, turning 0x2000
        // into 0x2001 and then 0x2002, and +8 is its single data byte.
        Image[8 + 12 + 12 + 2] = Index;
        Image[8 + 12 + 12 + 8] = 0x99;
        Images->Kept[PARAM] = Image;
        char* p = nullptr;
        bool Allocated = false;
        EXPECT_EQ(-5, Serializer->deserializeParameters(PARAM, p, Allocated, false));
    }
    // Neither renamed image may change any value, not even the write-only entry's own.
    EXPECT_EQ(0x66, Ro);
    EXPECT_EQ(0x11, Wo);
    EXPECT_EQ(0x77, *Server.findObjDicEntry(0x2002, 0)->readData());
    EXPECT_TRUE(Log.containsFragment("DiagLogger", "Object dictionary entry 2001 0 is not storable"));
}

TEST_F(StorageTest, LoadSignatureRestoresAndStoresTheDefaults)
{
    uint32_t Value = 0x11;
    Server.addObjDicEntry(0x2000, 0, &Value, 4, CO_UNSIGNED32, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
    // With no image yet, restore writes both images, each holding Value 0x11.
    ASSERT_EQ(0, Serializer->restoreParameters(PARAM)); // first start: both images
    Value = 0x22;
    EXPECT_EQ(0u, write(Server, 0x1010, 1, OD_STORE_SIGNATURE));
    // The store signature updates only the current image, which now holds 0x22.
    EXPECT_NE(Images->Kept[PARAM], Images->Kept[DEFAULT_PARAM]);

    EXPECT_EQ(static_cast<uint32_t>(SDO_ABORT_DATA_TRANSF), write(Server, 0x1011, 1, 0x1234));
    EXPECT_EQ(0x22u, Value);
    // The restore signature loads the default image, bringing Value back to 0x11, and stores it,
    // so the two images match again.
    EXPECT_EQ(0u, write(Server, 0x1011, 1, OD_RESTORE_SIGNATURE));
    EXPECT_EQ(0x11u, Value);
    EXPECT_EQ(Images->Kept[PARAM], Images->Kept[DEFAULT_PARAM]);
}

TEST(ObjDicStorageTest, NoSerializer)
{
    RecordingServer Server(5);
    VxlTest::LogCapture Log({"DiagLogger"});
    testing::internal::CaptureStdout();
    EXPECT_EQ(static_cast<uint32_t>(SDO_ABORT_DATA_TRANSF), write(Server, 0x1010, 1, OD_STORE_SIGNATURE));
    EXPECT_EQ("value 65766173 != password 65766173\n", testing::internal::GetCapturedStdout());
    // Without a serializer, both calls return -38 and log a warning.
    EXPECT_EQ(-38, Server.objectDictionary()->storeParameters());
    EXPECT_EQ(-38, Server.objectDictionary()->restoreDefaultParameters());
    EXPECT_TRUE(Log.contains("DiagLogger", log4cplus::WARN_LOG_LEVEL, "No object dictionary serializer registered"));
}

// Keys are the hex index, "sub", the two-digit hex sub and a decimal value: 0xBEEF gives 48879.
// The zero-size write-only domain gets a key, while the constant 0x2003 and 0x1010/0 get none.
TEST(ObjDicStorageTest, IniFileHoldsOneKeyPerWritableEntry)
{
    VxlTest::TempDir Dir;
    RecordingServer Server(5);
    uint8_t Domain = 0;
    uint16_t Word = 0xBEEF;
    char Text[10] = "x";
    Server.addObjDicEntry(0x2000, 0, &Domain, 0, CO_DOMAIN, IGNORE_ENDIAN, OD_WO, MAP_NO, nullptr);
    Server.addObjDicEntry(0x2001, 0x0A, &Word, 2, CO_UNSIGNED16, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
    Server.addObjDicEntry(0x2002, 0, Text, 10, CO_VISIBLE_STRING, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
    Server.addConstObjDicEntry(0x2003, 0, 5, CO_UNSIGNED8, IGNORE_ENDIAN, OD_RO);
    Server.setObjDicSerializer(new CIniFileObjDicSerializer(Dir.path()));
    EXPECT_EQ(0, Server.objectDictionary()->storeParameters());
    const std::string Ini = VxlTest::readFile(Dir.file("ObjDic.ini"));
    EXPECT_NE(std::string::npos, Ini.find("[ObjectDictionary]"));
    EXPECT_NE(std::string::npos, Ini.find("1010sub01=0"));
    EXPECT_NE(std::string::npos, Ini.find("2000sub00=0"));
    EXPECT_NE(std::string::npos, Ini.find("2001sub0A=48879"));
    EXPECT_NE(std::string::npos, Ini.find("2002sub00=0"));
    EXPECT_EQ(std::string::npos, Ini.find("2003sub00"));
    EXPECT_EQ(std::string::npos, Ini.find("1010sub00"));

    IObjDicSerializer* Defaults = new CIniFileObjDicSerializer(Dir.path());
    Server.setObjDicSerializer(Defaults);
    // Defaults go to a separate DefaultObjDic.ini, which includes the 0x1011/1 record.
    EXPECT_EQ(0, Defaults->storeParameters(DEFAULT_PARAM));
    EXPECT_NE(std::string::npos, VxlTest::readFile(Dir.file("DefaultObjDic.ini")).find("1011sub01=0"));
}
