#pragma once
// Simulated multi-I/O device: analog and digital inputs and outputs in one
// device, each part created from its configured name. The device itself
// never consults the simulated bus and its object dictionary keeps nothing;
// its parts make their own connection checks.
#include <core/IDeviceFactory.h>
#include <core/IObjectDictionaryInterface.h>
#include <device/io/MultiIoInterface.h>

#include <kelvo/Mutex.h>

#include <memory>
#include <string>

namespace Vxl {

class CSimIoDevice : public IMultiIoInterface, public IObjectDictionaryInterface {
public:
    // Registers under Name on the multi-I/O name server; no part yet.
    explicit CSimIoDevice(const std::string& Name);
    ~CSimIoDevice() override;

    void lockDeviceAccess() const override;
    void unlockDeviceAccess() const override;
    // Keeps the subtree, then creates the parts (createIoInterfaces). The
    // key ProductType is not read.
    void setProperties(const boost::property_tree::ptree& Properties) override;
    // Trace line only.
    void connectToDevice() override;
    uint32_t readLastDevErr() override;
    // "unknown" for every code.
    std::string getDevErrMsg(uint32_t ErrorCode) override;
    IObjectDictionaryInterface* getObjectDictionaryInterface() override;

    IAnalogInInterface* AnalogIn() override;
    IAnalogOutInterface* AnalogOut() override;
    IDigitalInInterface* DigIn() override;
    IDigitalOutInterface* DigOut() override;

    // Creates every part that is named and not there yet: analog input,
    // analog output, digital output, digital input. A part is kept only
    // when it was built and initialised; the first failure propagates.
    virtual void createIoInterfaces();

    // Trace lines only: nothing is read or stored.
    uint32_t readObjDicEntry(void* pReadBuf, uint32_t rBufSize, uint16_t ObjDicIndex, uint8_t ObjDicSub,
                             bool AdjustEndian) override;
    uint32_t writeObjDicEntry(const void* pWriteBuf, uint32_t rBufSize, uint16_t ObjDicIndex, uint8_t ObjDicSub,
                              bool AdjustEndian) override;
    void setCommState(const CCommunicationStateRequest& Request) override;

protected:
    // Destroys the parts: analog input, analog output, digital input,
    // digital output.
    void destroyParts();

    std::unique_ptr<IAnalogInInterface> m_pAnalogIn;
    std::unique_ptr<IAnalogOutInterface> m_pAnalogOut;
    std::unique_ptr<IDigitalInInterface> m_pDigIn;
    std::unique_ptr<IDigitalOutInterface> m_pDigOut;
    std::unique_ptr<Kelvo::CMutex> m_CriticalSection;
};

class CSimIoDeviceFactory : public IDeviceFactory {
public:
    std::string getTypeName() const override;
    // Builds the device and attaches it to "SimulatedBus"; the parts come
    // with its setProperties.
    IDeviceInterface* createObjectImpl(const boost::property_tree::ptree& Properties) override;
};

} // namespace Vxl
