#pragma once
// Object-dictionary access of a device: read and write entries, request a
// communication state and store the device's parameters.
#include <core/CommunicationStateRequest.h>

#include <cstdint>

namespace Vxl {

class IObjectDictionaryInterface {
public:
    virtual uint32_t readObjDicEntry(void* pReadBuf, uint32_t rBufSize, uint16_t ObjDicIndex,
                                     uint8_t ObjDicSub, bool AdjustEndian) = 0;
    virtual uint32_t writeObjDicEntry(const void* pWriteBuf, uint32_t rBufSize, uint16_t ObjDicIndex,
                                      uint8_t ObjDicSub, bool AdjustEndian) = 0;
    virtual void setCommState(const CCommunicationStateRequest& Request) = 0;

    // Writes the signature "save" to 0x1010 sub-index 1 (store all
    // parameters); exceptions of the write reach the caller.
    void storeParameters();

protected:
    // Never deleted through this interface.
    ~IObjectDictionaryInterface() = default;
};

} // namespace Vxl
