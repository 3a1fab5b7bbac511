#pragma once
// Master-side proxy of a CiA 434 syringe pump: FSA commands through the
// control word, direct commands through 0x6010 (both with the toggle-bit
// handshake), dosing, valve and syringe parameters, status waits and the
// device events of received process data.
#include <opalio/device/LogicalDevice.h>
#include <opalio/profiles/ds434/DS434_pump_common.h>

#include <cstdint>
#include <memory>

namespace Kelvo {
namespace DS434Pump {

class CIoInterface;
class CSyringePumpDevicePrivate;

class CSyringePumpDevice : public CLogicalDevice {
public:
    static constexpr uint32_t DefaultTimeoutMsec = 1000;

    // Logical device 0 of the node, with its I/O interface.
    explicit CSyringePumpDevice(CRemoteDevice* CANopenNode);

    void handleProcDataChange(uint16_t wObjDicIndex, uint8_t ObjDicSub) override;
    ~CSyringePumpDevice() override;
    const char* getEmcyErrMsg(int32_t EmcyCode) override;

    TErrCode readFSAStatus(DS434::CStatusWord& StatusWord);
    // Sends the command with a flipped toggle bit; no wait.
    TErrCode executeFSACommand(uint8_t FSACommand);
    // 0 once bits 0-3 of the status word equal FSAStatus, -1633 after the
    // time-out; reads at least once.
    TErrCode waitForFSAStatus(uint8_t FSAStatus, uint32_t TimeoutMs);
    TErrCode readPumpStatus(CStatusWord& StatusWord);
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
    // Volume and flow, then the command; waits until the pump is pumping.
    TErrCode doseRelative(int32_t Volume, int32_t Flow);
    TErrCode doseAbsolute(int32_t Volume, int32_t Flow);
    TErrCode continueDosingChangeFlow(int32_t Flow);
    // Waits until the pump has stopped.
    TErrCode stopDosage();
    TErrCode initPump();
    TErrCode initValve(uint8_t InitialPosition, uint8_t Method);
    TErrCode switchValveToPosition(uint8_t Position);
    TErrCode readActualValvePosition(uint8_t& Position);
    // Both conversion factors (ml/mm in units of 1e-9) and the maximum
    // volume; -513 and nothing written when the factor does not fit.
    TErrCode writeSyringeParameters(double MilliLitresPerMillimeters, uint32_t MaximumVolume);
    CIoInterface* ioInterface() const;

private:
    std::unique_ptr<CSyringePumpDevicePrivate> d_ptr;
    friend class CSyringePumpDevicePrivate;
};

} // namespace DS434Pump
} // namespace Kelvo
