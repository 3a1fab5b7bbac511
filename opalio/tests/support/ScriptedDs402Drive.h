#pragma once
// A CiA 402 drive as one of our slave nodes: the drive's objects as mappable
// entries, the power state machine run by writes of 0x6040, the mode display,
// the set-point and homing handshakes, and a record of every object write.
#include <opalio/slave/SlaveDevice.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace KelvoTest {

class ScriptedDs402Drive : public Kelvo::CSlaveDevice {
public:
    struct Write {
        uint16_t Index;
        uint8_t Sub;
        int64_t Value;
        bool Pdo;
    };

    // Without SupportedModesObject the drive has no 0x6502.
    explicit ScriptedDs402Drive(uint8_t NodeId, bool SupportedModesObject = true);
    // Starts in pre-operational; the node runs every 5 ms on a thread of its
    // own (the NMT state machine, transmit PDOs, the timed script).
    // Stops the processing cycle.
    ~ScriptedDs402Drive() override;

    // --- Script, all under the dictionary lock.
    void setStatusWord(uint16_t Value);
    uint16_t statusWord();
    // State commands leave the power state as it is.
    void setIgnoreCommands(bool bIgnore);
    // The k-th rising edge of bit 7 in fault clears it (0: never).
    void setFaultResetEdge(int Edge);
    // Fault reaction active for Ms, then fault.
    void startFaultReaction(unsigned Ms);
    // 0x6060 shows in 0x6061 after DelayMs, or never.
    void setModeDisplayDelay(unsigned DelayMs, bool bNever = false);
    void setModeDisplay(int8_t Mode);
    // Bit 12 never follows a rising bit 4 in profile position.
    void setNeverAcknowledge(bool bNever);
    // Bit 12 follows a rising bit 4 in profile position DelayMs later (0: at
    // once), unless bit 4 has fallen meanwhile.
    void setAcknowledgeDelay(unsigned DelayMs);
    // The next write of the object is refused with the abort code.
    void refuseNextWrite(uint16_t Index, uint8_t Sub, uint32_t AbortCode);
    // A silent drive sends no transmit PDOs (its cycle stops running the
    // node); once silenced, no cycle is still running the node.
    void setSilent(bool bSilent);
    // Actual position = target, bit 10 set.
    void completeMove();
    void setSupportedModes(uint32_t Modes);
    void setHomingMethod(int8_t Method);
    void setHomeOffset(int32_t Offset);
    void setActualPosition(int32_t Position);
    void setDigitalInputs(uint32_t Inputs);
    // Physical outputs 0x60FE sub 1.
    void setDigitalOutputs(uint32_t Outputs);
    uint32_t digitalOutputs();
    // Actual velocity 0x606C.
    void setActualVelocity(int32_t Velocity);
    void setVlActualVelocity(int16_t Velocity);
    // Objects of drives that may run without an encoder: 0x608F:1, 0x6062
    // and 0x6043.
    void setEncoderIncrements(uint32_t Increments);
    void setDemandPosition(int32_t Position);
    void setVlVelocityDemand(int16_t Velocity);
    void setSoftwareLimits(int32_t Min, int32_t Max);
    // Velocity-mode ramps 0x6048 (acceleration) and 0x6049 (deceleration):
    // delta speed in sub-index 1, delta time in seconds in sub-index 2.
    void setVlAccelerationRamp(uint32_t DeltaSpeed, uint16_t DeltaTime);
    void setVlDecelerationRamp(uint32_t DeltaSpeed, uint16_t DeltaTime);
    // Homing on the current position (method 35) zeroes the actual and the
    // demand position DelayMs after the start, or never.
    void setHomingZeroDelay(unsigned DelayMs, bool bNever = false);
    // Reads of the object are refused with the abort code (0: served again).
    void refuseReads(uint16_t Index, uint8_t Sub, uint32_t AbortCode);
    // The next read of the object is answered only DelayMs later.
    void delayNextRead(uint16_t Index, uint8_t Sub, unsigned DelayMs);
    bool notifyObjDicRead(uint16_t Index, uint8_t Sub, uint32_t& AbortCode) override;
    int32_t actualPosition();
    int32_t demandPosition();
    int8_t homingMethod();
    int32_t homeOffset();

    std::vector<Write> writes();
    // Control words written, in order.
    std::vector<uint16_t> controlWords();
    void clearWrites();

protected:
    // Without bStartCycle a derived double adds its objects first, then
    // calls startCycle.
    ScriptedDs402Drive(uint8_t NodeId, bool SupportedModesObject, bool bStartCycle);
    void startCycle();
    // An object whose writes are recorded and can be refused.
    template <typename T>
    void add(uint16_t Index, uint8_t Sub, T* pValue, Kelvo::eStdDataType Type, Kelvo::eObjDicPdoMapping Map);
    // An entry the node has already: its writes are recorded and stored as
    // they come, in place of the node's own handling.
    void recordWrites(uint16_t Index, uint8_t Sub);
    // Whether a 4-byte object's writes are recorded as signed values.
    virtual bool isSigned32(uint16_t Index) const;
    // Ends the processing cycle (a derived double stops it before its own
    // objects go).
    void stopCycle();

private:
    bool onWrite(Kelvo::CLocalObjDicEntry* pEntry, Kelvo::CObjDicWriteParam& Param);
    void applyControlWord(uint16_t Old, uint16_t New);
    void zeroPosition();
    void cycle();

    uint16_t m_ControlWord = 0;
    uint16_t m_StatusWord = 0x0040;
    int16_t m_VlTarget = 0;
    int16_t m_VlActual = 0;
    int8_t m_Mode = 0;
    int8_t m_ModeDisplay = 0;
    int32_t m_ActualPosition = 0;
    int32_t m_ActualVelocity = 0;
    int16_t m_ActualCurrent = 0;
    int32_t m_TargetPosition = 0;
    int32_t m_HomeOffset = 0;
    int32_t m_SwLimits[2] = {0, 0};
    uint32_t m_ProfileVelocity = 0;
    uint32_t m_ProfileAcceleration = 0;
    uint32_t m_ProfileDeceleration = 0;
    int16_t m_MotionProfileType = 0;
    int8_t m_HomingMethod = 0;
    uint32_t m_HomingSpeeds[2] = {0, 0};
    int32_t m_FollowingError = 0;
    uint32_t m_DigitalInputs = 0;
    uint32_t m_DigitalOutputs[2] = {0, 0};
    int32_t m_TargetVelocity = 0;
    uint32_t m_SupportedModes = 0x25;
    uint32_t m_EncoderIncrements = 2;
    int32_t m_DemandPosition = 0;
    int16_t m_VlDemand = 0;
    uint32_t m_VlRampSpeeds[2] = {0, 0};
    uint16_t m_VlRampTimes[2] = {1, 1};
    unsigned m_HomingZeroDelayMs = 0;
    bool m_HomingZeroNever = false;
    bool m_HomingZeroPending = false;
    std::chrono::steady_clock::time_point m_HomingZeroDue;
    std::mutex m_ReadRefusalsMutex;
    std::map<uint32_t, uint32_t> m_ReadRefusals;
    std::map<uint32_t, unsigned> m_ReadDelays;

    bool m_IgnoreCommands = false;
    int m_FaultResetEdge = 1;
    int m_FaultResetEdges = 0;
    bool m_NeverAcknowledge = false;
    unsigned m_AcknowledgeDelayMs = 0;
    bool m_AcknowledgePending = false;
    std::chrono::steady_clock::time_point m_AcknowledgeDue;
    bool m_ModeNever = false;
    unsigned m_ModeDelayMs = 0;
    bool m_ModePending = false;
    std::chrono::steady_clock::time_point m_ModeDue;
    bool m_FaultReaction = false;
    std::chrono::steady_clock::time_point m_FaultReactionEnd;
    std::map<uint32_t, uint32_t> m_Refusals;

    std::mutex m_WritesMutex;
    std::vector<Write> m_Writes;

    std::mutex m_CycleMutex; // held while the cycle runs the node
    std::atomic<bool> m_Silent{false};
    std::atomic<bool> m_Stop{false};
    std::thread m_Cycle;
};

template <typename T>
void ScriptedDs402Drive::add(uint16_t Index, uint8_t Sub, T* pValue, Kelvo::eStdDataType Type,
                             Kelvo::eObjDicPdoMapping Map)
{
    Kelvo::CLocalObjDicEntry* pEntry =
        addObjDicEntry(Index, Sub, pValue, sizeof(T), Type, Kelvo::CONSIDER_ENDIAN, Kelvo::OD_RW, Map, nullptr);
    pEntry->setEntryWriteCallback(Kelvo::CLocalObjDicEntry::tWriteCallback(this, &ScriptedDs402Drive::onWrite));
}

} // namespace KelvoTest
