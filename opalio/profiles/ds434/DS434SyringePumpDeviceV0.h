#pragma once
// Master-side proxy of a CiA 434 syringe pump of the older firmware: the pump
// status carries one pumping bit per channel (0x2082 sub 0), there is no I/O
// interface, and the proxy tracks the pump's calibration state itself.
#include <opalio/device/LogicalDevice.h>
#include <opalio/profiles/ds434/DS434_pump_common.h>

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

class CSyringePumpDeviceV0 : public CLogicalDevice {
public:
    static constexpr uint32_t DefaultTimeoutMsec = 1000;
    static constexpr int16_t PumpChannelsNotSupported = -1;

    explicit CSyringePumpDeviceV0(CRemoteDevice* CANopenNode);

    void handleProcDataChange(uint16_t wObjDicIndex, uint8_t ObjDicSub) override;
    ~CSyringePumpDeviceV0() override;
    const char* getEmcyErrMsg(int32_t EmcyCode) override;

    TErrCode readFSAStatus(DS434::CStatusWord& StatusWord);
    TErrCode executeFSACommand(uint8_t FSACommand);
    TErrCode waitForFSAStatus(uint8_t FSAStatus, uint32_t TimeoutMs);
    // One pumping bit per channel (sub-index 0).
    TErrCode readPumpStatus(CStatusWord& StatusWord);
    // Whether the watched channel is pumping; false when the read fails.
    TErrCode readPumpingState(bool& Pumping);
    TErrCode readAccumulatedVolume(int32_t& Volume);
    TErrCode readCurrentFlow(int32_t& Flow);
    TErrCode readActuatorPositionCounter(int32_t& CounterValue);
    TErrCode writeActuatorPositionCounter(int32_t CounterValue);
    TErrCode readMaximumFlowAcceleration(uint32_t& Acceleration);
    TErrCode readMinimumFlowAcceleration(uint32_t& Acceleration);
    TErrCode readMaximumFlow(uint32_t& Flow);
    TErrCode readMinimumFlow(uint32_t& Flow);
    TErrCode readMaximumVolume(uint32_t& Volume);
    TErrCode readMaximumActuatorPosition(uint32_t& MicroMeters);
    TErrCode writeFlowAcceleration(uint32_t Acceleration);
    TErrCode writeFlowDeceleration(uint32_t Deceleration);
    // Waits until the channel's pumping bit is set; -22 for a channel
    // outside 0-7, nothing written.
    TErrCode doseRelative(int32_t Volume, int32_t Flow, int16_t Channel);
    TErrCode doseAbsolute(int32_t Volume, int32_t Flow, int16_t Channel);
    TErrCode continueDosingChangeFlow(int32_t Flow);
    TErrCode stopDosage();
    // Starts the calibration; it ends at the next falling pumping bit.
    TErrCode initPump();
    bool isPumpInitialized() const;
    TErrCode initValve(uint8_t InitialPosition, uint8_t Method);
    TErrCode switchValveToPosition(uint8_t Position);
    TErrCode readActualValvePosition(uint8_t& Position);
    TErrCode writeSyringeParameters(double MilliLitresPerMillimeters, uint32_t MaximumVolume);

private:
    TErrCode dose(int32_t Volume, int32_t Flow, int16_t Channel, uint8_t Command);

    std::unique_ptr<CSyringePumpDeviceV0Private> d_ptr;
    friend class CSyringePumpDeviceV0Private;
};

} // namespace DS434Pump
} // namespace Kelvo
