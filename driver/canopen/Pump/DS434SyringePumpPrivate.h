#pragma once
// Private data of the CiA 434 syringe pump of the current firmware.
#include <driver/canopen/Pump/DS434PumpIo.h>
#include <driver/canopen/Pump/DS434SyringePump.h>
#include <driver/canopen/Pump/DS434SyringePumpCommonPrivate.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace Vxl {

class CDS434SyringePumpPrivate : public CDS434SyringePumpCommonPrivate {
public:
    explicit CDS434SyringePumpPrivate(Kelvo::DS434Pump::CSyringePumpDevice* Proxy) : CANopenPump(Proxy) {}

    TErrCode proxyDoseRelative(int32_t Volume, int32_t Flow) override;
    TErrCode proxyDoseAbsolute(int32_t Volume, int32_t Flow) override;
    TErrCode proxyChangeFlow(int32_t Flow) override;
    TErrCode proxyStopDosage() override;
    bool proxyIsPumping() override;
    double deviceMaximumFlowAcceleration() override;
    // Direct execution from idle.
    void reenterDirectExecution() override;

    // 0x6033, 0x6035, 0x6041 and 0x6043 by SDO.
    void readSiUnitsFromDevice();
    // 0x2041 and 0x2042, then the flow and volume limits.
    void readLimitsFromDevice() override;
    // Lets go of the proxy's input listeners, then of the I/O devices.
    void releaseIo();

    // Not owned: the node owns it.
    Kelvo::DS434Pump::CSyringePumpDevice* CANopenPump;
    // Read again at a syringe change, as the flow limits.
    std::atomic<uint32_t> DeviceMaximumFlowAcceleration{0};
    std::atomic<uint32_t> DeviceMinimumFlowAcceleration{0};
    std::shared_ptr<CDS434PumpDigitalIn> DigIn;
    std::shared_ptr<CDS434PumpDigitalOut> DigOut;
    std::shared_ptr<CDS434PumpAnalogIn> AnalogIn;
};

} // namespace Vxl
