#pragma once
// Object dictionary of a simulated device, held in memory: entries keyed by
// index and sub-index, each a byte string of the length last written.
#include <opalio/common/CANopenTypes.h>

#include <cstdint>

namespace Vxl {

class SimObjectDictionaryPrivate;

class CSimObjectDictionary {
public:
    CSimObjectDictionary();
    virtual ~CSimObjectDictionary();
    CSimObjectDictionary(const CSimObjectDictionary&) = delete;
    CSimObjectDictionary& operator=(const CSimObjectDictionary&) = delete;

    // Copies min(rBufSize, stored length) bytes to the start of the buffer;
    // the rest of the buffer, or all of it for a missing entry, is untouched.
    void readObjDicEntry(void* pReadBuf, uint32_t rBufSize, uint16_t ObjDicIndex, uint8_t ObjDicSub) const;
    // Makes the rBufSize bytes the entry's value, whatever it held before.
    void writeObjDicEntry(const void* pWriteBuf, uint32_t rBufSize, uint16_t ObjDicIndex, uint8_t ObjDicSub);
    void writeObjDicEntry(const void* pWriteBuf, uint32_t rBufSize, Kelvo::CObjDicIndex Key);

private:
    SimObjectDictionaryPrivate* d;
};

} // namespace Vxl
