#pragma once
// Receives a file over SDO: data downloaded into a DOMAIN entry of a slave
// node's object dictionary are written to a file instead of being kept in
// the dictionary. With a public path a peer may also set the target file:
// any path but the application's own default lies inside the environment's
// data directory.
#include <opalio/objdic/LocalObjDictionary.h>

#include <cstdint>
#include <mutex>
#include <string>

namespace Vxl {

class CObjectDictionaryFileSink {
public:
    static constexpr uint32_t MAX_FILE_PATH_LENGTH = 128;

    enum eFilePathVisibility { PRIVATE = 0, PUBLIC = 1 };

    CObjectDictionaryFileSink();
    CObjectDictionaryFileSink(const CObjectDictionaryFileSink&) = delete;
    CObjectDictionaryFileSink& operator=(const CObjectDictionaryFileSink&) = delete;

    // The application's own target, used as given. -37 (path unchanged) for
    // more than 128 characters, else 0.
    TErrCode setDefaultFilePath(const std::string& DefaultFilePath);
    // PUBLIC: sub 0 the count 2, sub 1 the path, sub 2 the data; any other
    // visibility: only sub 0, the data. The sink must outlive the entries.
    TErrCode registerObjectDictionaryEntries(Kelvo::CLocalObjDictionary* ObjectDictionary, uint16_t Index,
                                             eFilePathVisibility FilePathVisibility);

    // Write handler of the path entry. A peer's path is relative, without a
    // ".." component, at most 128 bytes.
    bool on_FilePathWrite(Kelvo::CLocalObjDicEntry* Sender, Kelvo::CObjDicWriteParam& Param);
    // Write handler of the data entry: replaces the whole target file.
    bool on_FileWrite(Kelvo::CLocalObjDicEntry* Sender, Kelvo::CObjDicWriteParam& Param);

    // The current path (up to its first NUL).
    std::string filePath() const;

private:
    bool writeFile(const void* pData, uint32_t Size) const;

    char m_FilePath[MAX_FILE_PATH_LENGTH + 1];
    // The path the application set; any other one came from outside (a
    // peer, or a restored dictionary image).
    std::string m_DefaultFilePath;
    mutable std::mutex m_DefaultFilePathMutex;
};

} // namespace Vxl
