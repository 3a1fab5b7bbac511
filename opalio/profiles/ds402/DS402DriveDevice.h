#pragma once
// Master-side proxy of a CiA 402 drive: its power state machine, its
// operation modes, drive events, digital I/O and position limits.
#include <opalio/device/LogicalDevice.h>
#include <opalio/profiles/ds402/DS402ControlWord.h>
#include <opalio/profiles/ds402/DS402OperationMode.h>
#include <opalio/profiles/ds402/DS402StatusWord.h>
#include <opalio/profiles/ds402/DS402Types.h>
#include <opalio/profiles/ds402/events.h>

#include <cstdint>
#include <map>
#include <mutex>

namespace Kelvo {
namespace DS402 {

class CProfilePositionMode;
class CVelocityMode;
class CProfileVelocityMode;
class CHomingMode;

class CDriveDevice : public CLogicalDevice {
public:
    explicit CDriveDevice(CRemoteDevice* pCANopenNode);
    // Deletes the mode objects, then the no-mode object.
    ~CDriveDevice() override;

    // Hooks of the logical device.
    TErrCode setupPDOs() override;
    void handleProcDataChange(uint16_t wObjDicIndex, uint8_t ObjDicSub) override;
    TErrCode initCommParam() override;
    const char* getEmcyErrMsg(int32_t EmcyCode) override;

    // Reads 0x6502 and creates, then initialises, a mode object per mode.
    virtual TErrCode setupOperationModes();
    // A new mode object for ids 1, 2, 3 and 6; none for others.
    virtual COperationMode* createOperationMode(int8_t ModeId);
    virtual TErrCode writeOperationMode(int8_t ModeId, eTimeOfTransmission TimeOfTransmission);
    virtual TErrCode readActualPosition(int32_t& Position);
    virtual TErrCode readActualVelocity(int32_t& Velocity);
    virtual TErrCode readActualCurrent(int16_t& Current);
    virtual TErrCode readActualFollowingError(int32_t& FollowingError);
    virtual TErrCode writeFaultReset();
    virtual TErrCode writeEnableState();
    virtual TErrCode writeEnableStep(CStatusWord& StatusWord, uint32_t ProcessingTimeMs);
    virtual TErrCode writeDisableState();
    virtual TErrCode readFaultState(bool& bFault);
    virtual TErrCode readEnabledState(bool& bEnabled);

    TErrCode writeCtrlWord(const CControlWord& ControlWord, eTimeOfTransmission TimeOfTransmission);
    TErrCode readStatusWord(CStatusWord& StatusWord, eTransferMode TransferMode);
    TErrCode readOperationMode(int8_t& ModeId);
    TErrCode writeDisableVoltage();
    TErrCode readSupportedDriveModes(uint32_t& SupportedModes);

    bool isOperationModeSupported(int8_t ModeId) const;
    // The mode object of the id, else the no-mode object (never null).
    COperationMode* operationMode(int8_t ModeId) const;
    // The mode that 0x6061 shows (profile position when the read fails).
    COperationMode* actualOperationMode();
    CProfilePositionMode* profilePositionMode() const;
    CVelocityMode* velocityMode() const;
    CProfileVelocityMode* profileVelocityMode() const;
    CHomingMode* homingMode() const;
    // -302 when the id is present, -22 when no object can be created for it.
    TErrCode addOperationMode(int8_t ModeId);
    // -302 when its id is present (the caller keeps the object), -22 for
    // none; else the drive owns it.
    TErrCode addOperationMode(COperationMode* pMode);

    TErrCode readInputs(uint32_t& Inputs);
    // -22 for channel 32 or above.
    TErrCode readInput(uint8_t Channel, bool& bOn);
    TErrCode writeOutputs(uint32_t Outputs, uint32_t Mask);
    // -22 for channel 32 or above.
    TErrCode writeOutput(uint8_t Channel, bool bOn);
    TErrCode readSoftwarePositionLimit(eSoftwarePositionLimit Limit, int32_t& Position);
    TErrCode writeSoftwarePositionLimit(eSoftwarePositionLimit Limit, int32_t Position);

    uint32_t cmdProcessingTimeMs() const { return m_CmdProcessingTimeMs; }

protected:
    // Traces that the quantity ("Actual velocity") was asked of a drive
    // without the register.
    void traceUnsupportedRegister(const char* Quantity) const;

    uint32_t m_CmdProcessingTimeMs;
    std::map<int8_t, COperationMode*> m_OperationModes;
    CStatusWord m_LastStatusWord;
    COperationMode* m_UnknownOperationMode;

private:
    TErrCode execDrvStateCmd(const CControlWord& ControlWord, CStatusWord& StatusWord, uint16_t ProcessingTimeMs);
    TErrCode waitFaultReactionFinished(uint32_t TimeoutMs, CStatusWord& StatusWord, bool& bFinished);
    TErrCode clearDeviceFaultState();
    void handleStatuswordChange();
    // Up to three fault-reset commands, bit 7 cleared before each retry so
    // that every command is a rising edge; 1 when cleared, 0 when not.
    TErrCode faultResetCommands(bool bUntilSwitchOnDisabled);

    // Guards the mode map against the event thread's look-ups during set-up.
    mutable std::mutex m_ModesMutex;
};

} // namespace DS402
} // namespace Kelvo
