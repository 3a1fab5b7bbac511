/*
 * Writes and reads an object dictionary's storable values as one binary image kept by an
 * ISerializedObjDicStorage, and also writes writable values to an INI file. The binary image is
 * the start signature, then one record per storable entry (32-bit key, 32-bit size, data), then
 * the end signature. parameterBufferSize fixes the image length once, and both serializeParameters
 * and deserializeParameters rely on that length. restoreParameters and restoreDefaultParameters
 * build on these two: they load an image into the entries and can write the current or default
 * image back to the storage. The binary serializer owns the storage it is given and deletes it.
 */
#include <opalio/objdic/ObjDicSerializer.h>

#include <kelvo/IniFile.h>
#include <opalio/common/OpaloLog.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

namespace Kelvo {

namespace {
constexpr TErrCode ERR_NO_SERIALIZER = -38;
// ERR_NOT_OFFERED is also what a storage returns for a restore path it does not provide, and
// deserializeParameters tests for exactly this value to pick its fallback.
constexpr TErrCode ERR_NOT_OFFERED = -95;
constexpr TErrCode ERR_NO_MEMORY = -12;
constexpr TErrCode ERR_IO = -5;
constexpr TErrCode ERR_BAD_IMAGE = -31;

// The message is formatted into a 256-byte buffer, so longer text is truncated. It is then passed
// on through "%s", so any % in the formatted text is not read as a format again.
void report(const char* Format, ...) __attribute__((format(printf, 1, 2)));
void report(const char* Format, ...)
{
    char Buf[256];
    va_list Args;
    va_start(Args, Format);
    std::vsnprintf(Buf, sizeof(Buf), Format, Args);
    va_end(Args);
    opaloReport(OPALO_TRACE_OBJDIC, log4cplus::ERROR_LOG_LEVEL, "%s", Buf);
}

// memcpy reads four bytes at any alignment in host byte order, so image records hold keys and
// sizes in host order.
uint32_t readU32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

void writeU32(uint8_t* p, uint32_t v)
{
    std::memcpy(p, &v, sizeof(v));
}
} // namespace

// With neither restore method overridden, deserializeParameters ends with ERR_NOT_OFFERED from the
// buffer path, so nothing can be restored.
TErrCode ISerializedObjDicStorage::restoreParamFromMemory(const void*&, uint32_t&, eParamTypeFlags)
{
    return ERR_NOT_OFFERED;
}

TErrCode ISerializedObjDicStorage::restoreParamFromBuf(void*, uint32_t, eParamTypeFlags)
{
    return ERR_NOT_OFFERED;
}

// ---------------------------------------------------------------------------
// Binary image

CBinaryObjDicSerializer::CBinaryObjDicSerializer(ISerializedObjDicStorage* ParamStorage)
    : m_ParamStorage(ParamStorage), m_ParamBufferSize(0)
{
}

// The storage handed to the constructor is owned here.
CBinaryObjDicSerializer::~CBinaryObjDicSerializer()
{
    delete m_ParamStorage;
}

uint32_t CBinaryObjDicSerializer::parameterBufferSize()
{
    // Zero means not yet computed. Without a dictionary, 0 is returned and nothing is cached, so a
    // later call with a dictionary still computes.
    if (m_ParamBufferSize != 0 || m_ObjectDictionary == nullptr)
        return m_ParamBufferSize;
    // Example: storable entries of 4 and 2 bytes give 8 + 8 + (4 + 8) + (2 + 8) = 38 bytes.
    uint64_t Size = STORAGE_BYTES_SIGNATURE_START + STORAGE_BYTES_SIGNATURE_END;
    for (const auto& Item : m_ObjectDictionary->entries()) {
        if (Item.second->isStorable())
            Size += serializedDataSize(Item.second);
    }
    // The 64-bit sum is clamped, so a huge dictionary yields UINT32_MAX rather than a wrapped
    // small length.
    m_ParamBufferSize = Size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(Size);
    return m_ParamBufferSize;
}

// The flag argument is ignored; only the current-parameter image is written.
TErrCode CBinaryObjDicSerializer::storeParameters(int)
{
    return serializeParameters(PARAM);
}

TErrCode CBinaryObjDicSerializer::serializeParameters(int ParamTypeFlags)
{
    if (m_ParamStorage == nullptr || m_ObjectDictionary == nullptr) {
        report("No param serializer registered");
        return ERR_NO_SERIALIZER;
    }
    const uint32_t L = parameterBufferSize();
    // The image is zero-filled and exactly parameterBufferSize long, which is the length
    // deserializeParameters later insists on.
    std::unique_ptr<uint8_t[]> Image(new uint8_t[L]());
    std::memcpy(Image.get(), SIGNATURE_START, STORAGE_BYTES_SIGNATURE_START);
    uint64_t Pos = STORAGE_BYTES_SIGNATURE_START;
    for (const auto& Item : m_ObjectDictionary->entries()) {
        CLocalObjDicEntry* pEntry = Item.second;
        if (!pEntry->isStorable())
            continue;
        const uint64_t Record = serializedDataSize(pEntry);
        // Entries whose size changed after the length was cached can overrun it; this stops before
        // any byte is written past the buffer.
        if (Pos + Record > L) {
            report("Size of storage %d buffer too small for data of size %lld", static_cast<int>(L),
                   static_cast<long long>(Pos + Record + STORAGE_BYTES_SIGNATURE_END));
            return ERR_NO_MEMORY;
        }
        // Record layout: key at +0, data size at +4, data from +8. A remote object, when present,
        // writes the data in the entry's place.
        writeU32(&Image[Pos], pEntry->objDicIndex().data());
        writeU32(&Image[Pos + 4], pEntry->dataSize());
        if (pEntry->remotelyAccessibleObject() != nullptr)
            pEntry->remotelyAccessibleObject()->storeData(pEntry, &Image[Pos + 8]);
        else
            pEntry->storeData(&Image[Pos + 8]);
        Pos += Record;
    }
    if (Pos + STORAGE_BYTES_SIGNATURE_END > L) {
        report("Size of storage %d buffer too small for data of size %lld", static_cast<int>(L),
               static_cast<long long>(Pos + STORAGE_BYTES_SIGNATURE_END));
        return ERR_NO_MEMORY;
    }
    std::memcpy(&Image[Pos], SIGNATURE_END, STORAGE_BYTES_SIGNATURE_END);
    // The current image is stored before the default one, and a failure storing it stops before
    // the default is written.
    if ((ParamTypeFlags & PARAM) != 0) {
        const TErrCode r = m_ParamStorage->storeParam(Image.get(), L, PARAM);
        if (r != 0)
            return r;
    }
    if ((ParamTypeFlags & DEFAULT_PARAM) != 0)
        return m_ParamStorage->storeParam(Image.get(), L, DEFAULT_PARAM);
    return 0;
}

TErrCode CBinaryObjDicSerializer::deserializeParameters(eParamTypeFlags ParamType, char*& ExternalBuf,
                                                        bool& MemoryAllocated, bool KeepBuffer)
{
    // This is cleared first, so on every error path the caller sees no buffer it must free.
    MemoryAllocated = false;
    if (m_ParamStorage == nullptr || m_ObjectDictionary == nullptr)
        return ERR_NO_SERIALIZER;

    const uint32_t L = parameterBufferSize();
    const uint8_t* pImage = nullptr;
    uint32_t Length = 0;
    std::unique_ptr<char[]> Own;

    const void* pMemory = nullptr;
    // An in-place image is tried first. Only when the storage answers ERR_NOT_OFFERED is a
    // zero-filled buffer of the expected length allocated and filled.
    TErrCode r = m_ParamStorage->restoreParamFromMemory(pMemory, Length, ParamType);
    if (r == ERR_NOT_OFFERED) {
        Own.reset(new char[L]());
        r = m_ParamStorage->restoreParamFromBuf(Own.get(), L, ParamType);
        pImage = reinterpret_cast<const uint8_t*>(Own.get());
        Length = L;
    } else {
        pImage = static_cast<const uint8_t*>(pMemory);
    }
    if (r != 0) {
        OPALO_TRACE(OPALO_TRACE_OBJDIC, "restoreParamFromBuf returned error %x", static_cast<unsigned>(r));
        if (r < 0)
            opaloLog(log4cplus::ERROR_LOG_LEVEL, "%s %d 0x%04x - %s", "restoreParamFromBuf returned error",
                     static_cast<int>(r), static_cast<unsigned>(-static_cast<int64_t>(r)), ErrorToString(r));
        return r;
    }
    // An image whose length differs from the one the current storable entries give is rejected, so
    // an image from another dictionary layout is never parsed.
    if (pImage == nullptr || Length != L) {
        report("BufSize %d != parameterBufferSize() %d", static_cast<int>(Length), static_cast<int>(L));
        return ERR_IO;
    }
    if (std::memcmp(pImage, SIGNATURE_START, STORAGE_BYTES_SIGNATURE_START) != 0) {
        report("Wrong object dictionary start signature");
        return ERR_BAD_IMAGE;
    }
    const uint32_t End = L - STORAGE_BYTES_SIGNATURE_END;
    if (std::memcmp(pImage + End, SIGNATURE_END, STORAGE_BYTES_SIGNATURE_END) != 0) {
        report("Wrong object dictionary end signature");
        return ERR_BAD_IMAGE;
    }

    // Check every record before the first is applied.
    struct Record {
        CLocalObjDicEntry* pEntry;
        const uint8_t* pData;
    };
    std::vector<Record> Records;
    uint64_t Pos = STORAGE_BYTES_SIGNATURE_START;
    // Records are walked between the signatures. Each header and data block must end at or before
    // the end signature, or the whole image is refused.
    while (Pos < End) {
        if (Pos + 8 > End)
            return ERR_IO;
        const CObjDicIndex Key(readU32(pImage + Pos));
        const uint32_t Size = readU32(pImage + Pos + 4);
        CLocalObjDicEntry* pEntry = m_ObjectDictionary->findObjDicEntry(Key);
        if (pEntry == nullptr) {
            report("Object dictionary entry %x %x not found", Key.index(), Key.subIndex());
            return ERR_IO;
        }
        // Only what a save writes is loaded: never a read-only or constant
        // entry, nor one without variable.
        if (!pEntry->isStorable()) {
            report("Object dictionary entry %x %x is not storable", Key.index(), Key.subIndex());
            return ERR_IO;
        }
        if (Size != pEntry->dataSize()) {
            report("Deserialized data size %d of  object dictionary entry %x %x does not match real size %d",
                   static_cast<int>(Size), Key.index(), Key.subIndex(), static_cast<int>(pEntry->dataSize()));
            return ERR_IO;
        }
        if (Pos + 8 + Size > End)
            return ERR_IO;
        Records.push_back({pEntry, pImage + Pos + 8});
        Pos += 8 + static_cast<uint64_t>(Size);
    }
    // Data is applied only after every record passed the checks, so a bad image leaves all entries
    // unchanged.
    for (const Record& Item : Records) {
        if (Item.pEntry->remotelyAccessibleObject() != nullptr)
            Item.pEntry->remotelyAccessibleObject()->restoreData(Item.pEntry, Item.pData);
        else
            Item.pEntry->restoreData(Item.pData);
    }
    // Our own buffer is released to the caller. A storage's in-place image is handed out without
    // ownership, so MemoryAllocated stays false and the caller must not free it.
    if (Own && KeepBuffer) {
        ExternalBuf = Own.release();
        MemoryAllocated = true;
    } else if (!Own && KeepBuffer) {
        ExternalBuf = const_cast<char*>(reinterpret_cast<const char*>(pImage));
    }
    return 0;
}

TErrCode CBinaryObjDicSerializer::restoreDefaultParameters()
{
    if (m_ParamStorage == nullptr) {
        report("No param serializer registered");
        return ERR_NO_SERIALIZER;
    }
    char* pImage = nullptr;
    bool Allocated = false;
    // KeepBuffer is true so that the loaded default image can be reused as is.
    TErrCode r = deserializeParameters(DEFAULT_PARAM, pImage, Allocated, true);
    if (r == 0 && pImage != nullptr)
        r = m_ParamStorage->storeParam(pImage, parameterBufferSize(), PARAM);
    if (Allocated)
        delete[] pImage;
    return r;
}

TErrCode CBinaryObjDicSerializer::restoreParameters(int Type)
{
    if (m_ParamStorage == nullptr) {
        opaloReport(OPALO_TRACE_OBJDIC, log4cplus::WARN_LOG_LEVEL, "No param serializer registered");
        return ERR_NO_SERIALIZER;
    }
    // DEFAULT_PARAM takes precedence: with both bits set, only the defaults are restored.
    if ((Type & DEFAULT_PARAM) != 0) {
        const TErrCode r = restoreDefaultParameters();
        if (r < 0)
            opaloLog(log4cplus::ERROR_LOG_LEVEL, "%s %d 0x%04x - %s", "Return code ", static_cast<int>(r),
                     static_cast<unsigned>(-static_cast<int64_t>(r)), ErrorToString(r));
        return r;
    }
    if ((Type & PARAM) != 0) {
        char* pImage = nullptr;
        bool Allocated = false;
        const TErrCode r = deserializeParameters(PARAM, pImage, Allocated, false);
        if (Allocated)
            delete[] pImage;
        // When the current image cannot be loaded, the entries keep their values, and these are
        // written as both the current and default images. The result of that write is returned.
        if (r != 0)
            return serializeParameters(PARAM | DEFAULT_PARAM);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// INI file

CIniFileObjDicSerializer::CIniFileObjDicSerializer(const std::string& Directory) : m_Directory(Directory)
{
}

TErrCode CIniFileObjDicSerializer::storeParameters(int ParamType)
{
    if (m_ObjectDictionary == nullptr)
        return ERR_NO_SERIALIZER;
    // Only exactly PARAM selects ObjDic.ini; DEFAULT_PARAM, or both flags together, selects
    // DefaultObjDic.ini.
    const std::string Path = m_Directory + (ParamType == PARAM ? "/ObjDic.ini" : "/DefaultObjDic.ini");
    CIniFile Ini(Path);
    for (const auto& Item : m_ObjectDictionary->entries()) {
        const CLocalObjDicEntry* pEntry = Item.second;
        if (!pEntry->isWritable())
            continue;
        char Key[16];
        // Example: index 0x1017, sub-index 0 gives the key "1017sub00".
        std::snprintf(Key, sizeof(Key), "%04Xsub%02X", pEntry->index(), pEntry->subIndex());
        uint32_t Value = 0;
        // The value bytes are copied into the low bytes of a zeroed uint32_t in host order.
        // Entries without data or longer than 4 bytes are written as 0.
        if (pEntry->readData() != nullptr && pEntry->dataSize() <= 4)
            std::memcpy(&Value, pEntry->readData(), pEntry->dataSize());
        const TErrCode r = Ini.writeInteger("ObjectDictionary", Key, static_cast<long long>(Value));
        // A failed write returns at once, so the file is not updated with a partial set.
        if (r != 0)
            return r;
    }
    return Ini.updateFile();
}

} // namespace Kelvo
