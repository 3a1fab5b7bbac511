#pragma once
// Unit converters of pumps: the units callers speak in, and the conversion to
// and from the units of the device that does the work.
#include <common/SiUnits.h>

namespace Vxl {

class CAxisSiUnits;
class CPumpSiUnitsPrivate;
class IPumpWithDrive;

// Identity conversions; derived converters replace the direction to device
// units, and the direction back follows by proportion.
class CPumpSiUnits {
public:
    typedef SiUnits::CUnit CUnit;

    // Millilitres, millilitres per minute, millilitres per second squared.
    CPumpSiUnits();
    virtual ~CPumpSiUnits();
    CPumpSiUnits(const CPumpSiUnits&) = delete;
    CPumpSiUnits& operator=(const CPumpSiUnits&) = delete;

    void setVolumeUnit(const CUnit& Unit);
    void setFlowUnit(const CUnit& Unit);
    void setFlowAccelerationUnit(const CUnit& Unit);
    void setFlowDecelerationUnit(const CUnit& Unit);
    // Sets both ramp units.
    void setFlowChangeRateUnit(const CUnit& Unit);
    CUnit volumeUnit() const;
    CUnit flowUnit() const;
    CUnit flowAccelerationUnit() const;
    CUnit flowDecelerationUnit() const;
    // The flow unit's prefix and numerator per second squared.
    CUnit adequateFlowChangeRateUnit() const;

    virtual double deviceToVolumeUnit(double Value);
    virtual double deviceToFlowUnit(double Value);
    virtual double deviceToFlowAccelerationUnit(double Value);
    virtual double deviceToFlowDecelerationUnit(double Value);
    virtual double volumeToDeviceUnit(double Value);
    virtual double flowToDeviceUnit(double Value);
    virtual double flowAccelerationToDeviceUnit(double Value);
    virtual double flowDecelerationToDeviceUnit(double Value);

protected:
    // Takes ownership of Private.
    explicit CPumpSiUnits(CPumpSiUnitsPrivate* Private);

    CPumpSiUnitsPrivate* d_func() { return d_ptr; }
    const CPumpSiUnitsPrivate* d_func() const { return d_ptr; }

    CPumpSiUnitsPrivate* const d_ptr;
};

// Converts for a pump that moves liquid by moving a drive axis: device units
// are the axis's position, velocity and acceleration units, and the liquid
// per unit of travel is read from the pump's container at every conversion.
// A conversion throws CConfigurationException when the pump has no container
// or its volume per position unit is not a positive finite number.
class CPumpDriveSiUnits : public CPumpSiUnits {
public:
    explicit CPumpDriveSiUnits(IPumpWithDrive* Pump);

    double deviceToVolumeUnit(double Value) override;
    double deviceToFlowUnit(double Value) override;
    double deviceToFlowAccelerationUnit(double Value) override;
    double deviceToFlowDecelerationUnit(double Value) override;
    double volumeToDeviceUnit(double Value) override;
    double flowToDeviceUnit(double Value) override;
    double flowAccelerationToDeviceUnit(double Value) override;
    double flowDecelerationToDeviceUnit(double Value) override;

private:
    double milliLitersPerPositionUnit();
};

} // namespace Vxl
