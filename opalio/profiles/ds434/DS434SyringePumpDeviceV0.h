#pragma once
// Master-side proxy of a CiA 434 syringe pump of the older firmware: the pump
// status carries one pumping bit per channel (0x2082 sub 0), there is no I/O
// interface, and the proxy tracks the pump's calibration state itself.
#include <opalio/profiles/ds434/DS434SyringePumpProxy.h>

#include <cstdint>
#include <memory>

namespace Kelvo {
namespace DS434Pump {

class CSyringePumpDeviceV0Private;

enum eCalibrationState {
    CalibrationInvalid = 0,
    CalibrationRunning = 1,
    CalibrationFinished = 2
};

class CSyringePumpDeviceV0 : public CSyringePumpProxy {
public:
    static constexpr int16_t PumpChannelsNotSupported = -1;

    explicit CSyringePumpDeviceV0(CRemoteDevice* CANopenNode);

    void handleProcDataChange(uint16_t wObjDicIndex, uint8_t ObjDicSub) override;
    ~CSyringePumpDeviceV0() override;

    // Whether the watched channel is pumping; false when the read fails.
    TErrCode readPumpingState(bool& Pumping);
    // Waits until the channel's pumping bit is set; -22 for a channel
    // outside 0-7, -513 for a negative flow, nothing written.
    TErrCode doseRelative(int32_t Volume, int32_t Flow, int16_t Channel);
    TErrCode doseAbsolute(int32_t Volume, int32_t Flow, int16_t Channel);
    TErrCode continueDosingChangeFlow(int32_t Flow);
    TErrCode stopDosage();
    // Starts the calibration; it ends at the next falling pumping bit.
    TErrCode initPump();
    bool isPumpInitialized() const;

private:
    TErrCode dose(int32_t Volume, int32_t Flow, int16_t Channel, uint8_t Command);

    std::unique_ptr<CSyringePumpDeviceV0Private> d_ptr;
    friend class CSyringePumpDeviceV0Private;
};

} // namespace DS434Pump
} // namespace Kelvo
