#pragma once
// Storage formats of a dictionary's values: a binary image kept by a
// storage, and an INI file.
#include <opalio/objdic/LocalObjDictionary.h>

#include <string>

namespace Kelvo {

// Keeps two images: the current parameters and the defaults.
class ISerializedObjDicStorage {
public:
    virtual TErrCode storeParam(const void* Buf, uint32_t Bufsize, eParamTypeFlags ParamType) = 0;
    // Hands out a kept image to be read in place; -95 when not offered.
    virtual TErrCode restoreParamFromMemory(const void*& Buf, uint32_t& Bufsize, eParamTypeFlags ParamType);
    // Fills Buf with Bufsize bytes of the kept image; -95 when not offered.
    virtual TErrCode restoreParamFromBuf(void* Buf, uint32_t Bufsize, eParamTypeFlags ParamType);
    virtual ~ISerializedObjDicStorage() = default;
};

class CBinaryObjDicSerializer : public IObjDicSerializer {
public:
    static constexpr const char* SIGNATURE_START = "OD_START";
    static constexpr const char* SIGNATURE_END = "_OD_END_";
    static constexpr uint32_t STORAGE_BYTES_SIGNATURE_START = 8;
    static constexpr uint32_t STORAGE_BYTES_SIGNATURE_END = 8;

    // Takes ownership of the storage.
    explicit CBinaryObjDicSerializer(ISerializedObjDicStorage* ParamStorage);
    ~CBinaryObjDicSerializer() override;

    TErrCode storeParameters(int ParamTypeFlags) override;
    TErrCode restoreParameters(int Type) override;
    TErrCode restoreDefaultParameters();

    static uint32_t serializedDataSize(const CLocalObjDicEntry* Entry) { return Entry->dataSize() + 8; }
    // The image length, computed over the storable entries at the first
    // call and kept from then on.
    uint32_t parameterBufferSize();
    TErrCode serializeParameters(int ParamTypeFlags);
    // Reads the image of the kind and restores the entries. The image is
    // checked whole before any entry is touched. With KeepBuffer, a buffer
    // of its own is handed out on success (MemoryAllocated true; the caller
    // frees it with delete[]).
    TErrCode deserializeParameters(eParamTypeFlags ParamType, char*& ExternalBuf, bool& MemoryAllocated,
                                   bool KeepBuffer);

    ISerializedObjDicStorage* storage() const { return m_ParamStorage; }

private:
    ISerializedObjDicStorage* m_ParamStorage;
    uint32_t m_ParamBufferSize;
};

class CIniFileObjDicSerializer : public IObjDicSerializer {
public:
    explicit CIniFileObjDicSerializer(const std::string& Directory);

    // Writes one key per writable entry; its value is the entry's value when
    // it has a variable of at most 4 bytes, else 0.
    TErrCode storeParameters(int ParamType) override;
    TErrCode restoreParameters(int) override { return 0; }

    std::string m_Directory;
};

} // namespace Kelvo
