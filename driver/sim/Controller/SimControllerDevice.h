#pragma once
// Simulated closed-loop controller of 32 channels: ideal, so the moment a
// set point is written the actual and control values equal it.
#include <device/controller/ControllerInterface.h>
#include <driver/sim/SimDeviceFactory.h>
#include <driver/sim/SimDeviceInterface.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Vxl {

struct CSimControllerChannel {
    double m_SetPoint = 0.0;
    double m_ActualValue = 0.0;
    double m_ControlValue = 0.0;
    uint32_t m_Status = 0;
    bool m_Enabled = true;
    bool m_ManualMode = false;
};

class CSimControllerDevice : public CSimDeviceInterface, public IControllerInterface {
public:
    explicit CSimControllerDevice(const std::string& Name);
    ~CSimControllerDevice() override;

    // Every channel operation first makes the connection check, then
    // refuses a channel of 32 or more with std::out_of_range.
    uint16_t getNoOfChannels() const override;
    IDeviceInterface* device() override;
    void writeSetPoint(uint8_t Channel, double SetPointValue) override;
    double readSetpoint(uint8_t Channel) override;
    double readActualValue(uint8_t Channel) override;
    uint32_t readStatus(uint8_t Channel) override;
    void startCalibration(uint8_t Channel) override;
    void enableControlLoop(uint8_t Channel, bool Enable) override;
    bool isControlLoopEnabled(uint8_t Channel) override;
    void writeManualControlValue(uint8_t Channel, double ControlValue) override;
    double readControlValue(uint8_t Channel) override;
    void setManualMode(uint8_t Channel, bool Manual) override;

private:
    CSimControllerChannel& channel(uint8_t Channel);

    std::vector<CSimControllerChannel> m_SimControllerChannels;
};

class CSimControllerDeviceFactory : public CSimDeviceFactory {
public:
    std::string getTypeName() const override;
    IDeviceInterface* createSimDevice(const std::string& Name) override;
};

} // namespace Vxl
