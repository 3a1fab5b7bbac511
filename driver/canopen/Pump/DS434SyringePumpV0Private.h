#pragma once
// Private data of the CiA 434 syringe pump of the older firmware.
#include <driver/canopen/Pump/DS434SyringePumpCommonPrivate.h>
#include <driver/canopen/Pump/DS434SyringePumpV0.h>

#include <cstdint>

namespace Vxl {

class CDS434SyringePumpV0Private : public CDS434SyringePumpCommonPrivate {
public:
    explicit CDS434SyringePumpV0Private(Kelvo::DS434Pump::CSyringePumpDeviceV0* Proxy) : CANopenPump(Proxy) {}

    TErrCode proxyDoseRelative(int32_t Volume, int32_t Flow) override;
    TErrCode proxyDoseAbsolute(int32_t Volume, int32_t Flow) override;
    TErrCode proxyChangeFlow(int32_t Flow) override;
    TErrCode proxyStopDosage() override;
    bool proxyIsPumping() override;
    double deviceMaximumFlowAcceleration() override;
    double deviceMinimumFlowAcceleration();
    // An axis acceleration in mm/(min s) as a flow acceleration in ml/s²
    // through the syringe's millilitres per millimetre.
    double deviceToFlowAccelerationUnits(double AxisAcceleration_mmPerMinS);

    // Ramp units fixed at ml/s²; flow and volume units from the module.
    void readSiUnitsFromDevice();
    void readLimitsFromDevice() override;
    // Non-operating, then direct execution.
    void enterDirectExecution();
    // Idle first (from configuration, interrupted, error, non-operating or
    // idle), then direct execution.
    void reenterDirectExecution() override;

    // Not owned: the node owns it.
    Kelvo::DS434Pump::CSyringePumpDeviceV0* CANopenPump;
    double MinAxisAcceleration_mmPerMinS = 228.624;
    double MaxAxisAcceleration_mmPerMinS = 228.624;
};

} // namespace Vxl
