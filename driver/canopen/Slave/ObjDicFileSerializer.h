#pragma once
// Storage of a slave node's object-dictionary images in files: the stored
// parameters in ObjDic.dat, the defaults in DefaultObjDic.dat, both in one
// directory. The stack's binary serializer produces and checks the images;
// this storage only keeps their bytes.
#include <opalio/objdic/ObjDicSerializer.h>

#include <cstdint>
#include <string>

namespace Vxl {

class CObjDicFileSerializer : public Kelvo::ISerializedObjDicStorage {
public:
    explicit CObjDicFileSerializer(const std::string& Directory);

    // Replaces the file of the kind atomically (a temporary file beside it,
    // renamed over it). 0, or the failing call's negated errno with the
    // earlier file left as it was.
    TErrCode storeParam(const void* Buf, uint32_t Bufsize, Kelvo::eParamTypeFlags ParamType) override;
    // Reads at most Bufsize bytes of the file of the kind into Buf; a shorter
    // file fills only the front. -2 when the file does not exist; another
    // negated errno, Buf untouched, when it cannot be read.
    TErrCode restoreParamFromBuf(void* Buf, uint32_t Bufsize, Kelvo::eParamTypeFlags ParamType) override;

    const std::string& directory() const { return m_Directory; }
    // The file of the kind: ObjDic.dat for PARAM, DefaultObjDic.dat else.
    std::string filePath(Kelvo::eParamTypeFlags ParamType) const;

protected:
    std::string m_Directory;
};

} // namespace Vxl
