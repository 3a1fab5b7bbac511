/*
 * Simulates a DS402 drive as a slave node: the constructor maps each drive value to a dictionary
 * entry, a background thread runs cycle every 5 ms to finish delayed effects and run the node, and
 * writes to objects passed to recordWrites go through onWrite, which logs them and moves the
 * status word from the control word. Test setters and getters take the dictionary lock, the same
 * lock held in onWrite and in the timed part of cycle, so they don't race the simulation. The
 * write log has its own mutex, and read refusals and delays share another.
 */
#include "ScriptedDs402Drive.h"

#include <cstring>

using namespace Kelvo;

namespace KelvoTest {

namespace {

// Masking with 0x006F keeps bits 0-3, 5 and 6 of the status word, the bits the state constants
// below are compared against.
constexpr uint16_t StateMask = 0x006F;
constexpr uint16_t SwitchOnDisabled = 0x0040;
constexpr uint16_t ReadyToSwitchOn = 0x0021;
constexpr uint16_t SwitchedOn = 0x0023;
constexpr uint16_t OperationEnabled = 0x0027;
constexpr uint16_t QuickStopActive = 0x0007;
constexpr uint16_t Fault = 0x0008;
constexpr uint16_t FaultReaction = 0x000F;

// Packs index and sub-index into one map key, e.g. 0x6040:1 gives 0x604001.
uint32_t key(uint16_t Index, uint8_t Sub)
{
    return static_cast<uint32_t>(Index) << 8 | Sub;
}

} // namespace

// Starts the cycle by default.
ScriptedDs402Drive::ScriptedDs402Drive(uint8_t NodeId, bool SupportedModesObject)
    : ScriptedDs402Drive(NodeId, SupportedModesObject, true)
{
}

// With bStartCycle false the node is neither booted nor cycled until startCycle is called.
ScriptedDs402Drive::ScriptedDs402Drive(uint8_t NodeId, bool SupportedModesObject, bool bStartCycle)
    : CSlaveDevice(NodeId)
{
    add(0x6040, 0, &m_ControlWord, CO_UNSIGNED16, MAP_RPDO);
    add(0x6041, 0, &m_StatusWord, CO_UNSIGNED16, MAP_TPDO);
    add(0x6042, 0, &m_VlTarget, CO_INTEGER16, MAP_RPDO);
    add(0x6043, 0, &m_VlDemand, CO_INTEGER16, MAP_TPDO);
    add(0x6044, 0, &m_VlActual, CO_INTEGER16, MAP_TPDO);
    add(0x6048, 1, &m_VlRampSpeeds[0], CO_UNSIGNED32, MAP_NO);
    add(0x6048, 2, &m_VlRampTimes[0], CO_UNSIGNED16, MAP_NO);
    add(0x6049, 1, &m_VlRampSpeeds[1], CO_UNSIGNED32, MAP_NO);
    add(0x6049, 2, &m_VlRampTimes[1], CO_UNSIGNED16, MAP_NO);
    add(0x6060, 0, &m_Mode, CO_INTEGER8, MAP_RPDO);
    add(0x6061, 0, &m_ModeDisplay, CO_INTEGER8, MAP_TPDO);
    add(0x6062, 0, &m_DemandPosition, CO_INTEGER32, MAP_TPDO);
    add(0x6064, 0, &m_ActualPosition, CO_INTEGER32, MAP_TPDO);
    add(0x606C, 0, &m_ActualVelocity, CO_INTEGER32, MAP_TPDO);
    add(0x6078, 0, &m_ActualCurrent, CO_INTEGER16, MAP_TPDO);
    add(0x607A, 0, &m_TargetPosition, CO_INTEGER32, MAP_RPDO);
    add(0x607C, 0, &m_HomeOffset, CO_INTEGER32, MAP_RPDO);
    add(0x607D, 1, &m_SwLimits[0], CO_INTEGER32, MAP_NO);
    add(0x607D, 2, &m_SwLimits[1], CO_INTEGER32, MAP_NO);
    add(0x6081, 0, &m_ProfileVelocity, CO_UNSIGNED32, MAP_RPDO);
    add(0x6083, 0, &m_ProfileAcceleration, CO_UNSIGNED32, MAP_RPDO);
    add(0x6084, 0, &m_ProfileDeceleration, CO_UNSIGNED32, MAP_RPDO);
    add(0x6086, 0, &m_MotionProfileType, CO_INTEGER16, MAP_RPDO);
    add(0x608F, 1, &m_EncoderIncrements, CO_UNSIGNED32, MAP_NO);
    add(0x6098, 0, &m_HomingMethod, CO_INTEGER8, MAP_RPDO);
    add(0x6099, 1, &m_HomingSpeeds[0], CO_UNSIGNED32, MAP_RPDO);
    add(0x6099, 2, &m_HomingSpeeds[1], CO_UNSIGNED32, MAP_RPDO);
    add(0x60F4, 0, &m_FollowingError, CO_INTEGER32, MAP_TPDO);
    add(0x60FD, 0, &m_DigitalInputs, CO_UNSIGNED32, MAP_TPDO);
    add(0x60FE, 1, &m_DigitalOutputs[0], CO_UNSIGNED32, MAP_RPDO);
    add(0x60FE, 2, &m_DigitalOutputs[1], CO_UNSIGNED32, MAP_RPDO);
    add(0x60FF, 0, &m_TargetVelocity, CO_INTEGER32, MAP_RPDO);
    // Without SupportedModesObject no 0x6502 entry exists at all.
    if (SupportedModesObject)
        add(0x6502, 0, &m_SupportedModes, CO_UNSIGNED32, MAP_NO);
    if (bStartCycle)
        startCycle();
}

void ScriptedDs402Drive::startCycle()
{
    // Boot-up into pre-operational before the cycle takes over.
    for (int Step = 0; Step < 3; ++Step)
        process();
    // The thread captures this, so it must be joined before members are destroyed; the destructor
    // does so through stopCycle.
    m_Cycle = std::thread([this] {
        while (!m_Stop.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            cycle();
        }
    });
}

ScriptedDs402Drive::~ScriptedDs402Drive()
{
    stopCycle();
}

void ScriptedDs402Drive::stopCycle()
{
    // Setting the flag first lets the loop end after at most one more sleep and cycle; the
    // joinable check makes a second call, or one without startCycle, harmless.
    m_Stop = true;
    if (m_Cycle.joinable())
        m_Cycle.join();
}

void ScriptedDs402Drive::cycle()
{
    {
        CObjDicAccessGuard Guard(objectDictionary());
        const auto Now = std::chrono::steady_clock::now();
        // Timed effects are checked once per cycle, so each lands up to about one 5 ms cycle after
        // its due time, e.g. a 20 ms delay shows after 20 to about 25 ms.
        if (m_FaultReaction && Now >= m_FaultReactionEnd) {
            m_FaultReaction = false;
            // The fault reaction ends in Fault; status bits outside StateMask are kept.
            m_StatusWord = static_cast<uint16_t>((m_StatusWord & ~StateMask) | Fault);
        }
        if (m_ModePending && Now >= m_ModeDue) {
            m_ModePending = false;
            m_ModeDisplay = m_Mode;
        }
        if (m_AcknowledgePending && Now >= m_AcknowledgeDue) {
            m_AcknowledgePending = false;
            // Sets bit 12 and clears bit 10, as the immediate path in applyControlWord does.
            m_StatusWord = static_cast<uint16_t>((m_StatusWord | 0x1000) & ~0x0400);
        }
        if (m_HomingZeroPending && Now >= m_HomingZeroDue) {
            m_HomingZeroPending = false;
            zeroPosition();
        }
    }
    // process runs outside the dictionary lock but under m_CycleMutex, which setSilent waits on.
    std::lock_guard<std::mutex> Running(m_CycleMutex);
    if (!m_Silent.load())
        process();
}

void ScriptedDs402Drive::setSilent(bool bSilent)
{
    // A silent drive still applies its timed effects; cycle only skips process.
    m_Silent = bSilent;
    // Waits for a cycle that was already running the node.
    std::lock_guard<std::mutex> Running(m_CycleMutex);
}

void ScriptedDs402Drive::recordWrites(uint16_t Index, uint8_t Sub)
{
    // Only entries passed here reach onWrite, so without recordWrites(0x6040, 0) control words
    // never reach applyControlWord. An index and sub-index without an entry are skipped.
    if (CLocalObjDicEntry* pEntry = findObjDicEntry(Index, Sub))
        pEntry->setEntryWriteCallback(CLocalObjDicEntry::tWriteCallback(this, &ScriptedDs402Drive::onWrite));
}

bool ScriptedDs402Drive::isSigned32(uint16_t Index) const
{
    // The objects logged sign-extended; other four-byte objects are logged zero-extended.
    return Index == 0x607A || Index == 0x607C || Index == 0x607D || Index == 0x60FF || Index == 0x6064 ||
           Index == 0x6062;
}

bool ScriptedDs402Drive::onWrite(CLocalObjDicEntry* pEntry, CObjDicWriteParam& Param)
{
    // Called with the dictionary lock held.
    const uint16_t Index = pEntry->index();
    const uint8_t Sub = pEntry->subIndex();
    // A refusal applies once: it is erased here and the call returns before logging and before
    // writeData.
    const auto Refusal = m_Refusals.find(key(Index, Sub));
    if (Refusal != m_Refusals.end()) {
        Param.SdoAbortCode = Refusal->second;
        m_Refusals.erase(Refusal);
        return false;
    }
    int64_t Value = 0;
    // The logged value widens to int64: one-byte values sign-extend, and two-byte values do too
    // except control and status word, e.g. 0xFFFF logs -1 for 0x6042 but 65535 for 0x6040.
    switch (pEntry->dataSize()) {
    case 1: Value = Param.data<int8_t>(); break;
    case 2: Value = (Index == 0x6040 || Index == 0x6041) ? Param.data<uint16_t>() : Param.data<int16_t>(); break;
    default:
        if (isSigned32(Index))
            Value = Param.data<int32_t>();
        else
            Value = Param.data<uint32_t>();
    }
    {
        std::lock_guard<std::mutex> Guard(m_WritesMutex);
        m_Writes.push_back({Index, Sub, Value, Param.PdoAccess});
    }
    // Taken before writeData so applyControlWord can see edges of bits 4 and 7; the code below
    // reads the new values from the members.
    const uint16_t OldControl = m_ControlWord;
    pEntry->writeData(Param.pData);
    if (Index == 0x6040) {
        applyControlWord(OldControl, m_ControlWord);
    } else if (Index == 0x6060 && !m_ModeNever) {
        if (m_ModeDelayMs == 0) {
            m_ModeDisplay = m_Mode;
        } else {
            m_ModePending = true;
            m_ModeDue = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_ModeDelayMs);
        }
    }
    return true;
}

// Decodes the control word into the next state, e.g. from SwitchedOn (0x23) writing 0x0F gives
// OperationEnabled (0x27), and writing 0x06 from OperationEnabled gives ReadyToSwitchOn.
void ScriptedDs402Drive::applyControlWord(uint16_t Old, uint16_t New)
{
    const uint16_t State = m_StatusWord & StateMask;
    uint16_t Next = State;
    // Masking with 0x4F drops bit 5. In Fault or FaultReaction every command is ignored; only a
    // rising bit 7 in Fault is counted.
    const bool InFault = (State & 0x4F) == Fault || (State & 0x4F) == FaultReaction;
    if (InFault) {
        if ((State & 0x4F) == Fault && (New & 0x80) && !(Old & 0x80)) {
            // Every rising bit 7 in Fault counts, but only the m_FaultResetEdge-th clears it, e.g.
            // edge 2 ignores the first reset and gives SwitchOnDisabled on the second; with edge 0
            // the fault stays.
            ++m_FaultResetEdges;
            if (m_FaultResetEdge > 0 && m_FaultResetEdges == m_FaultResetEdge)
                Next = SwitchOnDisabled;
        }
    } else if (!m_IgnoreCommands && !(New & 0x80)) {
        // Bit 1 clear disables from any state.
        if ((New & 0x02) == 0) {
            Next = SwitchOnDisabled;
        } else if ((New & 0x06) == 0x02) {
            Next = State == OperationEnabled ? QuickStopActive : SwitchOnDisabled;
        } else if ((New & 0x07) == 0x06) {
            if (State == SwitchOnDisabled || State == SwitchedOn || State == OperationEnabled)
                Next = ReadyToSwitchOn;
        } else if ((New & 0x0F) == 0x07) {
            if (State == ReadyToSwitchOn || State == OperationEnabled)
                Next = SwitchedOn;
        } else if ((New & 0x0F) == 0x0F) {
            if (State == ReadyToSwitchOn)
                Next = SwitchedOn;
            else if (State == SwitchedOn || State == QuickStopActive)
                Next = OperationEnabled;
        }
    }
    // Only bits under StateMask change; bits 10 and 12 carry over.
    m_StatusWord = static_cast<uint16_t>((m_StatusWord & ~StateMask) | Next);

    const bool Rising4 = (New & 0x10) && !(Old & 0x10);
    // With mode display 1, a rising bit 4 sets bit 12 and clears bit 10 at once or after
    // m_AcknowledgeDelayMs, while bit 4 cleared drops bit 12 and any pending acknowledge; bit 4
    // held high does nothing.
    if (m_ModeDisplay == 1) {
        if (Rising4 && !m_NeverAcknowledge) {
            if (m_AcknowledgeDelayMs == 0) {
                m_StatusWord = static_cast<uint16_t>((m_StatusWord | 0x1000) & ~0x0400);
            } else {
                m_AcknowledgePending = true;
                m_AcknowledgeDue =
                    std::chrono::steady_clock::now() + std::chrono::milliseconds(m_AcknowledgeDelayMs);
            }
        } else if (!(New & 0x10)) {
            m_AcknowledgePending = false;
            m_StatusWord &= static_cast<uint16_t>(~0x1000);
        }
    } else if (m_ModeDisplay == 6 && Rising4 && m_HomingMethod == 35) {
        // The state change above has already been applied when this returns.
        if (m_HomingZeroNever)
            return;
        if (m_HomingZeroDelayMs == 0) {
            zeroPosition();
        } else {
            m_HomingZeroPending = true;
            m_HomingZeroDue = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_HomingZeroDelayMs);
        }
    }
}

void ScriptedDs402Drive::zeroPosition()
{
    // Negates the offset in unsigned arithmetic, which avoids signed overflow for INT32_MIN, e.g.
    // offset 100 gives position -100.
    m_ActualPosition = static_cast<int32_t>(0U - static_cast<uint32_t>(m_HomeOffset));
    m_DemandPosition = m_ActualPosition;
    // Sets bit 12 and leaves bit 10 as it is.
    m_StatusWord |= 0x1000;
}

void ScriptedDs402Drive::setEncoderIncrements(uint32_t Increments)
{
    CObjDicAccessGuard Guard(objectDictionary());
    m_EncoderIncrements = Increments;
}

void ScriptedDs402Drive::setDemandPosition(int32_t Position)
{
    CObjDicAccessGuard Guard(objectDictionary());
    m_DemandPosition = Position;
}

void ScriptedDs402Drive::setVlVelocityDemand(int16_t Velocity)
{
    CObjDicAccessGuard Guard(objectDictionary());
    m_VlDemand = Velocity;
}

void ScriptedDs402Drive::setSoftwareLimits(int32_t Min, int32_t Max)
{
    CObjDicAccessGuard Guard(objectDictionary());
    m_SwLimits[0] = Min;
    m_SwLimits[1] = Max;
}

void ScriptedDs402Drive::setVlAccelerationRamp(uint32_t DeltaSpeed, uint16_t DeltaTime)
{
    CObjDicAccessGuard Guard(objectDictionary());
    m_VlRampSpeeds[0] = DeltaSpeed;
    m_VlRampTimes[0] = DeltaTime;
}

void ScriptedDs402Drive::setVlDecelerationRamp(uint32_t DeltaSpeed, uint16_t DeltaTime)
{
    CObjDicAccessGuard Guard(objectDictionary());
    m_VlRampSpeeds[1] = DeltaSpeed;
    m_VlRampTimes[1] = DeltaTime;
}

void ScriptedDs402Drive::setHomingZeroDelay(unsigned DelayMs, bool bNever)
{
    CObjDicAccessGuard Guard(objectDictionary());
    m_HomingZeroDelayMs = DelayMs;
    m_HomingZeroNever = bNever;
}

void ScriptedDs402Drive::refuseReads(uint16_t Index, uint8_t Sub, uint32_t AbortCode)
{
    std::lock_guard<std::mutex> Guard(m_ReadRefusalsMutex);
    // Abort code 0 lifts the refusal; any other code refuses every read of the object until then,
    // unlike a write refusal, which is used once.
    if (AbortCode == 0)
        m_ReadRefusals.erase(key(Index, Sub));
    else
        m_ReadRefusals[key(Index, Sub)] = AbortCode;
}

void ScriptedDs402Drive::delayNextRead(uint16_t Index, uint8_t Sub, unsigned DelayMs)
{
    std::lock_guard<std::mutex> Guard(m_ReadRefusalsMutex);
    // Applies to the next read only and replaces any earlier delay of the object.
    m_ReadDelays[key(Index, Sub)] = DelayMs;
}

bool ScriptedDs402Drive::notifyObjDicRead(uint16_t Index, uint8_t Sub, uint32_t& AbortCode)
{
    unsigned DelayMs = 0;
    {
        std::lock_guard<std::mutex> Guard(m_ReadRefusalsMutex);
        const auto Refusal = m_ReadRefusals.find(key(Index, Sub));
        // A refusal is checked before a delay, so a refused read returns at once and keeps its
        // pending delay.
        if (Refusal != m_ReadRefusals.end()) {
            AbortCode = Refusal->second;
            return false;
        }
        const auto Delay = m_ReadDelays.find(key(Index, Sub));
        if (Delay != m_ReadDelays.end()) {
            DelayMs = Delay->second;
            m_ReadDelays.erase(Delay);
        }
    }
    // Sleeps after the mutex is released, so setting refusals and delays doesn't wait on it.
    if (DelayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(DelayMs));
    return CSlaveDevice::notifyObjDicRead(Index, Sub, AbortCode);
}

int32_t ScriptedDs402Drive::demandPosition()
{
    CObjDicAccessGuard Guard(objectDictionary());
    return m_DemandPosition;
}

void ScriptedDs402Drive::setStatusWord(uint16_t Value)
{
    CObjDicAccessGuard Guard(objectDictionary());
    m_StatusWord = Value;
}

uint16_t ScriptedDs402Drive::statusWord()
{
    CObjDicAccessGuard Guard(objectDictionary());
    return m_StatusWord;
}

void ScriptedDs402Drive::setIgnoreCommands(bool bIgnore)
{
    CObjDicAccessGuard Guard(objectDictionary());
    m_IgnoreCommands = bIgnore;
}

void ScriptedDs402Drive::setFaultResetEdge(int Edge)
{
    CObjDicAccessGuard Guard(objectDictionary());
    m_FaultResetEdge = Edge;
    // Resetting the count makes the edge number count from this call.
    m_FaultResetEdges = 0;
}

void ScriptedDs402Drive::startFaultReaction(unsigned Ms)
{
    CObjDicAccessGuard Guard(objectDictionary());
    // Enters FaultReaction now; cycle turns it into Fault once Ms has passed, so 0 ms gives Fault
    // on the next cycle.
    m_StatusWord = static_cast<uint16_t>((m_StatusWord & ~StateMask) | FaultReaction);
    m_FaultReaction = true;
    m_FaultReactionEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
}

void ScriptedDs402Drive::setModeDisplayDelay(unsigned DelayMs, bool bNever)
{
    CObjDicAccessGuard Guard(objectDictionary());
    m_ModeDelayMs = DelayMs;
    m_ModeNever = bNever;
}

void ScriptedDs402Drive::setModeDisplay(int8_t Mode)
{
    CObjDicAccessGuard Guard(objectDictionary());
    // Sets requested and displayed mode together, bypassing any delay.
    m_Mode = Mode;
    m_ModeDisplay = Mode;
}

void ScriptedDs402Drive::setNeverAcknowledge(bool bNever)
{
    CObjDicAccessGuard Guard(objectDictionary());
    m_NeverAcknowledge = bNever;
}

void ScriptedDs402Drive::setAcknowledgeDelay(unsigned DelayMs)
{
    CObjDicAccessGuard Guard(objectDictionary());
    m_AcknowledgeDelayMs = DelayMs;
}

void ScriptedDs402Drive::refuseNextWrite(uint16_t Index, uint8_t Sub, uint32_t AbortCode)
{
    CObjDicAccessGuard Guard(objectDictionary());
    // Replaces any earlier pending refusal of the same object; onWrite uses it up.
    m_Refusals[key(Index, Sub)] = AbortCode;
}

void ScriptedDs402Drive::completeMove()
{
    CObjDicAccessGuard Guard(objectDictionary());
    m_ActualPosition = m_TargetPosition;
    // Sets bit 10 and leaves bit 12 as it is.
    m_StatusWord |= 0x0400;
}

void ScriptedDs402Drive::setSupportedModes(uint32_t Modes)
{
    CObjDicAccessGuard Guard(objectDictionary());
    m_SupportedModes = Modes;
}

void ScriptedDs402Drive::setHomingMethod(int8_t Method)
{
    CObjDicAccessGuard Guard(objectDictionary());
    m_HomingMethod = Method;
}

void ScriptedDs402Drive::setHomeOffset(int32_t Offset)
{
    CObjDicAccessGuard Guard(objectDictionary());
    m_HomeOffset = Offset;
}

void ScriptedDs402Drive::setActualPosition(int32_t Position)
{
    CObjDicAccessGuard Guard(objectDictionary());
    m_ActualPosition = Position;
}

void ScriptedDs402Drive::setDigitalInputs(uint32_t Inputs)
{
    CObjDicAccessGuard Guard(objectDictionary());
    m_DigitalInputs = Inputs;
}

void ScriptedDs402Drive::setDigitalOutputs(uint32_t Outputs)
{
    CObjDicAccessGuard Guard(objectDictionary());
    m_DigitalOutputs[0] = Outputs;
}

uint32_t ScriptedDs402Drive::digitalOutputs()
{
    CObjDicAccessGuard Guard(objectDictionary());
    return m_DigitalOutputs[0];
}

void ScriptedDs402Drive::setActualVelocity(int32_t Velocity)
{
    CObjDicAccessGuard Guard(objectDictionary());
    m_ActualVelocity = Velocity;
}

void ScriptedDs402Drive::setVlActualVelocity(int16_t Velocity)
{
    CObjDicAccessGuard Guard(objectDictionary());
    m_VlActual = Velocity;
}

int32_t ScriptedDs402Drive::actualPosition()
{
    CObjDicAccessGuard Guard(objectDictionary());
    return m_ActualPosition;
}

int8_t ScriptedDs402Drive::homingMethod()
{
    CObjDicAccessGuard Guard(objectDictionary());
    return m_HomingMethod;
}

int32_t ScriptedDs402Drive::homeOffset()
{
    CObjDicAccessGuard Guard(objectDictionary());
    return m_HomeOffset;
}

// Returns a copy, so the caller can read it while writes go on.
std::vector<ScriptedDs402Drive::Write> ScriptedDs402Drive::writes()
{
    std::lock_guard<std::mutex> Guard(m_WritesMutex);
    return m_Writes;
}

std::vector<uint16_t> ScriptedDs402Drive::controlWords()
{
    std::vector<uint16_t> Words;
    // Works on the copy from writes(), so the mutex isn't held while filtering; the cast to 16
    // bits loses nothing because control words were logged unsigned.
    for (const Write& W : writes())
        if (W.Index == 0x6040)
            Words.push_back(static_cast<uint16_t>(W.Value));
    return Words;
}

void ScriptedDs402Drive::clearWrites()
{
    std::lock_guard<std::mutex> Guard(m_WritesMutex);
    m_Writes.clear();
}

} // namespace KelvoTest
