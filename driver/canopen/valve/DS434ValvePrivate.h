#pragma once
// Private data of the CiA 434 valve.
#include <driver/canopen/valve/DS434Valve.h>

#include <cstdint>

namespace Kelvo {
namespace DS434Pump {
class CSyringePumpDevice;
} // namespace DS434Pump
} // namespace Kelvo

namespace Vxl {

class CDS434SyringePump;

class CDS434ValvePrivate : public IValvePrivate {
public:
    explicit CDS434ValvePrivate(IValve* Valve) : IValvePrivate(Valve) {}

    // The proxy of the pump, or null when no current-firmware CiA 434 pump
    // is assigned.
    Kelvo::DS434Pump::CSyringePumpDevice* CANOpenPump() const;
    // Logs and throws std::runtime_error unless CANOpenPump() is set.
    Kelvo::DS434Pump::CSyringePumpDevice* throwOnCANopenPumpNotAssigned() const;
    // The pump as device; the same error without one.
    CDS434SyringePump* assignedPump() const;
    // The module counts positions from 1.
    static uint8_t toDS434ValvePosition(int PhysicalPosition);
    static int fromDS434ValvePosition(uint8_t DeviceValue);

    // The pump that carries the valve; set by connect, not owned.
    CDS434SyringePump* DS434SyringePump = nullptr;
    int32_t InputPositionIndex = 1;
    int32_t OutputPositionIndex = 0;
    int32_t NumberOfValvePositions = 2;
    int32_t PhysicalValvePositionBuffer = IValve::POS_NOT_INITIALIZED;
};

} // namespace Vxl
