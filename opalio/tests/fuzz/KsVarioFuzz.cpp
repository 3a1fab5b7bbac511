// Fuzz target: the node's answers to a channel-multiplexed PDO's mapping
// read, then frames into that transmit PDO.
// Input: byte 0 the channel count (mod 31); byte 1 the mapping count; then
// that many mapping words (4 bytes each, sub-index 2 on), a 16-bit value the
// node answers for every channel's object; then frames of a head byte (bits
// 0-3 the length, mod 9) and 8 data bytes.
// Invariants: at most four places and 8 bytes are mapped, every object lies
// inside the 8 data bytes and has one image entry per channel; a frame
// naming no channel of the PDO, or shorter than the mapping, changes
// nothing; an accepted frame puts exactly its bytes into the named channel's
// entries and leaves every other entry alone.
#include <opalio/device/RemoteDevice.h>
#include <opalio/driver/ds301/KsVarioCmRemoteTxPDO.h>
#include <opalio/driver/ds301/KsVarioCtrl.h>
#include <opalio/pdo/ProcessDataImage.h>

#include <testsupport/fuzz/FuzzCheck.h>
#include <testsupport/fuzz/QuietLog.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

using namespace Kelvo;

namespace {

class Reader {
public:
    Reader(const uint8_t* Data, size_t Size) : m_Data(Data), m_Size(Size) {}
    bool has(size_t n) const { return m_At + n <= m_Size; }
    uint8_t u8() { return has(1) ? m_Data[m_At++] : 0; }
    uint32_t u32()
    {
        uint32_t v = 0;
        for (unsigned i = 0; i < 4; ++i)
            v |= static_cast<uint32_t>(u8()) << (8 * i);
        return v;
    }

private:
    const uint8_t* m_Data;
    size_t m_Size;
    size_t m_At = 0;
};

// The node's answers: the mapping record from the input, every other object
// the one value.
class FuzzKsVario : public CKsVarioCtrl {
public:
    FuzzKsVario(CRemoteDevice* pNode, uint8_t Channels) : CKsVarioCtrl(pNode, Channels) {}
    TErrCode readObjDicEntry(void* pBuf, uint16_t wSize, uint16_t Index, uint8_t Sub, eEndianHandling) override
    {
        uint32_t Value = ChannelValue;
        if (Index == 0x1A00) {
            auto It = Mapping.find(Sub);
            if (It == Mapping.end())
                return -1036;
            Value = It->second;
        }
        uint8_t Bytes[4];
        for (unsigned i = 0; i < 4; ++i)
            Bytes[i] = static_cast<uint8_t>(Value >> (8 * i));
        std::memcpy(pBuf, Bytes, std::min<uint16_t>(wSize, 4));
        return 0;
    }
    std::map<uint8_t, uint32_t> Mapping;
    uint16_t ChannelValue = 0;
};

typedef std::map<uint32_t, std::vector<uint8_t>> tSnapshot;

tSnapshot snapshot(const CProcessDataImage& Image)
{
    tSnapshot s;
    for (const auto& Item : Image.entries())
        s[Item.first] = std::vector<uint8_t>(Item.second->data(), Item.second->data() + Item.second->getDataSize());
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    VxlFuzz::quietLog();
    Reader In(Data, Size);
    CRemoteDevice Node(5);
    const uint8_t Channels = static_cast<uint8_t>(In.u8() % 31);
    FuzzKsVario Ctl(&Node, Channels);
    auto* Tx = new CKsVarioCmRemoteTxPDO(&Ctl, 0, 0x185u, Channels);
    Ctl.m_RemoteTxPDOList->addItem(Tx);

    const uint8_t Count = In.u8();
    Ctl.Mapping[0] = Count;
    for (unsigned Sub = 2; Sub <= Count && In.has(4); ++Sub)
        Ctl.Mapping[static_cast<uint8_t>(Sub)] = In.u32();
    Ctl.ChannelValue = static_cast<uint16_t>(In.u8() | (In.u8() << 8));
    const TErrCode Result = Tx->readMappingFromDev();
    FUZZ_CHECK(Result <= 0, "a mapping read succeeds or fails");

    FUZZ_CHECK(Tx->mappedObjCnt() >= 1 && Tx->mappedObjCnt() <= CKsVarioChannelMultiplexedPDO::MAPPING_PLACES,
               "the channel entry and at most three objects");
    FUZZ_CHECK(Tx->mappingEntryStart() <= 8, "at most 8 bytes are mapped");
    unsigned End = 2;
    for (uint8_t i = 1; i < Tx->mappedObjCnt(); ++i) {
        const CKsVarioMappingEntry* e = Tx->mappingEntry(i);
        FUZZ_CHECK(e != nullptr, "every counted place holds an entry");
        FUZZ_CHECK(e->mappingStartByte() == End, "objects follow each other");
        FUZZ_CHECK(e->dataSize() > 0, "no object of 0 bytes");
        End += e->dataSize();
        FUZZ_CHECK(End <= 8, "no object reaches past the 8 data bytes");
        FUZZ_CHECK(e->channelCount() == Channels, "one image entry per channel");
    }
    FUZZ_CHECK(End == Tx->mappingEntryStart(), "the mapped bytes are the sum of the objects");

    const CProcessDataImage& Image = *Node.processDataImage();
    while (In.has(9)) {
        const uint8_t Head = In.u8();
        CCANMsg Msg(0x185, static_cast<uint8_t>((Head & 0x0F) % 9));
        for (unsigned i = 0; i < 8; ++i)
            Msg[i] = In.u8();
        const tSnapshot Before = snapshot(Image);
        Tx->processRxMsg(Msg);
        const tSnapshot After = snapshot(Image);
        const uint8_t Channel = static_cast<uint8_t>(Msg[0] - 1);
        if (Channel >= Channels || Msg.getDataLen() < Tx->mappingEntryStart()) {
            FUZZ_CHECK(After == Before, "a refused frame changes nothing");
            continue;
        }
        // The named channel's entries take the frame's bytes in mapping
        // order; nothing else changes.
        tSnapshot Expected = Before;
        for (uint8_t i = 1; i < Tx->mappedObjCnt(); ++i) {
            const CKsVarioMappingEntry* e = Tx->mappingEntry(i);
            const CProcessDataEntry* p = e->channelProcessData(Channel);
            const unsigned n = std::min<unsigned>(p->getDataSize(), e->dataSize());
            std::memcpy(Expected.at(p->getObjDicKey()).data(), Msg.m_Data.bytes + e->mappingStartByte(), n);
        }
        FUZZ_CHECK(After == Expected, "an accepted frame puts exactly its bytes into the channel's entries");
    }
    return 0;
}
