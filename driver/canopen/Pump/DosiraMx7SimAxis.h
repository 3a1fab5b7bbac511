#pragma once
// The Mx7 pump axis without a drive: the simulated axis with the Mx7 axis
// interface. Service mode, the named channels and the set-up tasks work as
// on the real axis; the object dictionary accepts every access and does
// nothing, so force-limit and limit writes have no effect.
#include <core/IDeviceFactory.h>
#include <core/IObjectDictionaryInterface.h>
#include <driver/canopen/Pump/DosiraMx7AxisInterface.h>
#include <driver/sim/Axis/SimAxis.h>

#include <string>

namespace Vxl {

class CDosiraMx7SimAxis : public CSimAxis, public CDosiraMx7AxisBase<CSimAxis>, public IObjectDictionaryInterface {
public:
    explicit CDosiraMx7SimAxis(const std::string& Name);
    // Stops the set-up machine (joining its thread) before any part goes.
    ~CDosiraMx7SimAxis() override;

    // The simulated stop, then the running task is stopped.
    void stopMove() override;
    // The axis model's quick stop (which ends in stopMove), then stopTask.
    void stopQuickly() override;
    double maxPosition() override;
    double maxVelocity() override;
    // The simulated axis's keys, then the four service keys.
    void setProperties(const boost::property_tree::ptree& Properties) override;
    // The simulated connect, then channels, override off, machine started.
    void connectToDevice() override;
    std::string getDevErrMsg(uint32_t DevErr) override;
    // Position 0, stopped.
    void resetAbsoluteEncoderPosition() override;
    void resetAbsoluteEncoderError() override;
    // Stops the machine, then the device's default disconnect.
    void disconnectFromDevice() override;
    // Accept everything, touch nothing, return 0.
    uint32_t readObjDicEntry(void* pReadBuf, uint32_t rBufSize, uint16_t ObjDicIndex, uint8_t ObjDicSub,
                             bool AdjustEndian) override;
    uint32_t writeObjDicEntry(const void* pWriteBuf, uint32_t rBufSize, uint16_t ObjDicIndex, uint8_t ObjDicSub,
                              bool AdjustEndian) override;
    void setCommState(const CCommunicationStateRequest& Request) override;
};

// Creates the axis by name and puts it on the bus "SimulatedBus"; the
// configuration's Bus key is not read.
class CDosiraMx7SimAxisFactory : public IDeviceFactory {
public:
    static constexpr const char* TYPE_NAME = "Vxl::CDosiraMx7SimAxis";

    std::string getTypeName() const override;
    IDeviceInterface* createObjectImpl(const boost::property_tree::ptree& Properties) override;
};

} // namespace Vxl
