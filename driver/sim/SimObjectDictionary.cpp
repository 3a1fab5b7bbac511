/*
 * Keeps a simulated device's object dictionary in memory as a map from an index and sub-index key
 * to a byte vector. The map sits in a private holder that the constructor allocates and the
 * destructor frees. A write replaces the whole value, and a read copies at most the caller's
 * buffer size.
 */
#include <driver/sim/SimObjectDictionary.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

namespace Vxl {

class SimObjectDictionaryPrivate {
public:
    std::map<Kelvo::CObjDicIndex, std::vector<uint8_t>> ObjectDictionaryMap;
};

CSimObjectDictionary::CSimObjectDictionary() : d(new SimObjectDictionaryPrivate)
{
}

CSimObjectDictionary::~CSimObjectDictionary()
{
    delete d;
}

void CSimObjectDictionary::readObjDicEntry(void* pReadBuf, uint32_t rBufSize, uint16_t ObjDicIndex,
                                           uint8_t ObjDicSub) const
{
    const auto Entry = d->ObjectDictionaryMap.find(Kelvo::CObjDicIndex(ObjDicIndex, ObjDicSub));
    if (Entry == d->ObjectDictionaryMap.end()) {
        return;
    }
    // For example, a 4-byte entry read into a 2-byte buffer copies 2 bytes. A zero count skips
    // memcpy, so the data pointer of an empty vector is never passed to it.
    const std::size_t Count = std::min<std::size_t>(rBufSize, Entry->second.size());
    if (Count != 0) {
        std::memcpy(pReadBuf, Entry->second.data(), Count);
    }
}

void CSimObjectDictionary::writeObjDicEntry(const void* pWriteBuf, uint32_t rBufSize, uint16_t ObjDicIndex,
                                            uint8_t ObjDicSub)
{
    writeObjDicEntry(pWriteBuf, rBufSize, Kelvo::CObjDicIndex(ObjDicIndex, ObjDicSub));
}

void CSimObjectDictionary::writeObjDicEntry(const void* pWriteBuf, uint32_t rBufSize, Kelvo::CObjDicIndex Key)
{
    const auto* Bytes = static_cast<const uint8_t*>(pWriteBuf);
    std::vector<uint8_t> Value;
    // A size of 0 leaves the value empty without reading pWriteBuf, so the key still exists
    // afterwards, with length 0.
    if (rBufSize != 0) {
        Value.assign(Bytes, Bytes + rBufSize);
    }
    d->ObjectDictionaryMap[Key] = std::move(Value);
}

} // namespace Vxl
