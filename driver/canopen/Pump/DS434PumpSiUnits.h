#pragma once
// Unit converter of CiA 434 syringe pumps: the application's pump units and
// the units in which the pump module itself counts.
#include <device/pump/PumpSiUnits.h>

namespace Vxl {

class CDS434PumpSiUnitsPrivate;

// The device units hold the placeholder (0, 1, 1) until the driver sets them
// from the module at connect. A conversion applies the prefix and time
// factors of both units; the unit codes are not compared.
class CDS434PumpSiUnits : public CPumpSiUnits {
public:
    CDS434PumpSiUnits();
    ~CDS434PumpSiUnits() override;

    double deviceToVolumeUnit(double Value) override;
    double deviceToFlowUnit(double Value) override;
    double deviceToFlowAccelerationUnit(double Value) override;
    double deviceToFlowDecelerationUnit(double Value) override;
    double volumeToDeviceUnit(double Value) override;
    double flowToDeviceUnit(double Value) override;
    double flowAccelerationToDeviceUnit(double Value) override;
    double flowDecelerationToDeviceUnit(double Value) override;

    virtual void setDeviceVolumeUnit(const CUnit& Unit);
    virtual void setDeviceFlowUnit(const CUnit& Unit);
    virtual void setDeviceFlowAccelerationUnit(const CUnit& Unit);
    virtual void setDeviceFlowDecelerationUnit(const CUnit& Unit);
    // Sets both ramp units.
    virtual void setDeviceFlowChangeRateUnit(const CUnit& Unit);
    // Copies: the units may change while another thread converts.
    virtual CUnit deviceVolumeUnit() const;
    virtual CUnit deviceFlowUnit() const;
    virtual CUnit deviceFlowAccelerationUnit() const;
    virtual CUnit deviceFlowDecelerationUnit() const;

private:
    CDS434PumpSiUnitsPrivate* d_func();
    const CDS434PumpSiUnitsPrivate* d_func() const;
};

} // namespace Vxl
