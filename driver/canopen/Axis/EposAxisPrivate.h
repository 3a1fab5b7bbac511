#pragma once
// Private part of the EPOS axis: its I/O devices, position marker, the axis
// configuration read from the drive, the input functions and the brake.
#include <driver/canopen/Axis/EposAxisBasePrivate.h>

#include <cstdint>
#include <memory>

namespace Vxl {

class CEposDigitalIn;
class CEposDigitalOut;
class CEposAnalogIn;
class CEposAxisPositionMarker;

class CEposAxisPrivate : public CEposAxisBasePrivate {
public:
    // Entries of the drive's custom persistent memory (0x200C sub id + 1).
    enum eCustMemId {
        CUST_MEM_UNIQUE_ID = 0,
        CUST_MEM_AXIS_LEN = 1,
        CUST_MEM_GEAR_NUMERATOR = 2,
        CUST_MEM_GEAR_DENOMINATOR = 3,
        CUST_MEM_END = 4
    };

    // The axis configuration read from the drive, in device units.
    typedef struct stAxisConf {
        uint32_t dwAxisLen;
        uint32_t dwPosOffsetMax;
        uint32_t dwPosOffsetMin;
        uint16_t wRevDivider;
        uint32_t EncoderRes;
        uint32_t dwGearNumerator;
        uint32_t dwGearDenominator;
    } tAxisConf;

    CEposAxisPrivate();
    // The marker goes first, then the analog input, digital output and
    // digital input devices.
    ~CEposAxisPrivate() override;

    std::shared_ptr<CEposDigitalIn> DigIn;
    std::shared_ptr<CEposDigitalOut> DigOut;
    std::shared_ptr<CEposAnalogIn> AnalogIn;
    // Owned.
    CEposAxisPositionMarker* PositionMarker = nullptr;
    // Zero until the first configuration read.
    tAxisConf AxisConf{0, 0, 0, 0, 0, 0, 0};
    // Functions of the drive's digital inputs (0x2071 sub-index 2).
    uint16_t DigitalInputMask = 0;
    // Output channel of the brake; negative: no brake.
    int8_t BrakeOutputChannel = -1;
    bool BrakeInverted = false;
};

} // namespace Vxl
