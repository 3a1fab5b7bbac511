#pragma once
// Device base of the simulated devices: device-access lock, an in-memory
// object dictionary and the device operations a simulation has no real work
// for. Every access that stands for talking to the device first makes the
// connection check of the simulated bus.
#include <core/IDeviceInterface.h>
#include <core/IObjectDictionaryInterface.h>
#include <driver/sim/SimObjectDictionary.h>

#include <kelvo/Mutex.h>

#include <string>

namespace Vxl {

class CSimBus;

class CSimDeviceInterface : public IDeviceInterface, public IObjectDictionaryInterface {
public:
    explicit CSimDeviceInterface(const std::string& Name);
    ~CSimDeviceInterface() override;

    void lockDeviceAccess() const override;
    void unlockDeviceAccess() const override;
    // The connection check only.
    void connectToDevice() override;
    // The connection check, then 0.
    uint32_t readLastDevErr() override;
    // "unknown error" for every code.
    std::string getDevErrMsg(uint32_t ErrorCode) override;
    IObjectDictionaryInterface* getObjectDictionaryInterface() override;

    // AdjustEndian is only logged: bytes come back in the order written.
    uint32_t readObjDicEntry(void* pReadBuf, uint32_t rBufSize, uint16_t ObjDicIndex, uint8_t ObjDicSub,
                             bool AdjustEndian) override;
    uint32_t writeObjDicEntry(const void* pWriteBuf, uint32_t rBufSize, uint16_t ObjDicIndex, uint8_t ObjDicSub,
                              bool AdjustEndian) override;
    void setCommState(const CCommunicationStateRequest& Request) override;

    // The device's bus as the simulated bus; null without one.
    CSimBus* simBus() const;
    // Stores an entry without connection check and without log line.
    void addObjDicEntry(const void* WriteBuf, uint32_t BufSize, Kelvo::CObjDicIndex ObjDicIndex);

protected:
    // Throws CDeviceAccessException unless the device sits on a connected
    // simulated bus.
    void checkConnection() const;

private:
    mutable Kelvo::CMutex m_CriticalSection;
    CSimObjectDictionary m_ObjectDictionary;
};

} // namespace Vxl
