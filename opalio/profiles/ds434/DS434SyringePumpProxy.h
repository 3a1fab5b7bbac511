#pragma once
// The operations the master-side syringe-pump proxies of both firmware
// generations offer alike: FSA commands and waits, the pump status, dosing
// parameters, valve and syringe settings and the pump's error texts.
#include <opalio/device/LogicalDevice.h>
#include <opalio/profiles/ds434/DS434_pump_common.h>

#include <cstdint>

namespace Kelvo {
namespace DS434Pump {

class CSyringePumpProxyCore;

class CSyringePumpProxy : public CLogicalDevice {
public:
    static constexpr uint32_t DefaultTimeoutMsec = 1000;

    const char* getEmcyErrMsg(int32_t EmcyCode) override;

    TErrCode readFSAStatus(DS434::CStatusWord& StatusWord);
    // Sends the command with a flipped toggle bit; no wait.
    TErrCode executeFSACommand(uint8_t FSACommand);
    // 0 once bits 0-3 of the status word equal FSAStatus, -1633 after the
    // time-out; reads at least once. Made in a device-event listener (on the
    // bus's event thread), this wait and the pumping waits read the pump's
    // status by SDO, as the image cannot change there meanwhile.
    TErrCode waitForFSAStatus(uint8_t FSAStatus, uint32_t TimeoutMs);
    // The pump status of 0x2082: sub-index 1 on the current firmware, one
    // pumping bit per channel in sub-index 0 on the older.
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
    TErrCode initValve(uint8_t InitialPosition, uint8_t Method);
    TErrCode switchValveToPosition(uint8_t Position);
    TErrCode readActualValvePosition(uint8_t& Position);
    // Both conversion factors (ml/mm in units of 1e-9) and the maximum
    // volume; -513 and nothing written when the factor does not fit.
    TErrCode writeSyringeParameters(double MilliLitresPerMillimeters, uint32_t MaximumVolume);
    // 0 when the factor fits the module's conversion factors, else -513 as
    // writeSyringeParameters gives it; nothing is sent.
    TErrCode checkSyringeFactor(double MilliLitresPerMillimeters) const;

protected:
    // Logical device 0 of the node.
    explicit CSyringePumpProxy(CRemoteDevice* CANopenNode);

    // The dosing steps up to the wait, under the device-access lock, then
    // the wait until all bits of PumpingMask are set (doseAndWait,
    // changeFlowAndWait) or clear (stopAndWait) in the pump status. The
    // device reads the flow (0x6052) as unsigned: a negative one is refused
    // with -513 and nothing is written.
    TErrCode doseAndWait(int32_t Volume, int32_t Flow, uint8_t Command, uint16_t PumpingMask);
    TErrCode changeFlowAndWait(int32_t Flow, uint16_t PumpingMask);
    TErrCode stopAndWait(uint16_t PumpingMask);

    // The shared steps; set by the concrete proxy to its private part, which
    // it owns.
    CSyringePumpProxyCore* m_Core = nullptr;
};

} // namespace DS434Pump
} // namespace Kelvo
