// First-generation serial syringe pump: each function is a fixed sequence of
// object accesses through libdwen that stops at the first status other than
// 0 and hands it on.
#include <dosira_rs232/dzr_rs232_api.h>

#include <dwen/dwen_dev.h>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace {

// Modes written to object 0x6060. OpMode in the record caches the last one written, so
// Dzr_MoveToPos skips the write when profile position is already set.
typedef enum eDzrOpModes {
    DZR_OP_MODE_PROFILE_POSITION = 1,
    DZR_OP_MODE_HOMING = 6
} TDzrOpModes;

// DzrCalibrate uses HM_POS_LIM and passes a homing speed. DzrRestorePos uses HM_ACTUAL_POSITION
// and passes none.
typedef enum eHomingModes {
    HM_POS_LIM = 18,
    HM_ACTUAL_POSITION = 35
} THomingMode;

// Subindices of object 0x2078. Only the state subindex is written, by DzrSwitchValve.
enum eDigOutFunc {
    SUB_01_DIG_OUT_STATE = 1,
    SUB_02_DIG_OUT_MASK = 2,
    SUB_03_DIG_OUT_POLARITY = 3
};

// Subindices of the custom persistent memory that DzrDevInit reads for the stroke and the
// configuration word.
enum eCustMemId {
    CUST_MEM_AXIS_LEN = 2,
    CUST_MEM_AXIS_CONF = 3
};

// DzrSwitchValve writes both bits together to select dispense, and 0 to leave it.
enum eDigOutFunction {
    DIG_OUT_VALVE_SWITCH = 0x2000,
    DIG_OUT_VALVE_8V = 0x1000
};

// DzrClearFault writes 0 to subindex 0 to empty the history. DzrGetLastDevErr reads subindex 1.
enum eErrHistSub {
    H1003_SUB_01_NUMBER_OF_ERR = 0,
    H1003_SUB_01_ERR_IDX_1 = 1
};

// Commands for 0x6040. DzrSetEnabled chooses one from the state it reads in the status word.
enum eCtrlWord {
    CW_SHUTDOWN = 6,
    CW_SWON = 7,
    CW_VOLT_DIS = 0,
    CW_QUICK_STOP = 2,
    CW_OP_DIS = 7,
    CW_OP_EN = 15,
    CW_FAULT_RST = 128,
    CW_UNDEFINED = 255
};

// States compared after masking the status word: with 0x4F for switch-on-disabled and the two
// fault states, with 0x6F for the others.
enum eStatusWord {
    SW_SWON_NOT_RDY = 0,
    SW_SWON_DIS = 64,
    SW_SWON_RDY = 33,
    SW_SWON = 35,
    SW_OP_EN = 39,
    SW_QUICK_STOP = 7,
    SW_FAULT_REAC = 15,
    SW_FAULT = 8,
    SW_UNDEFINED = 255
};

enum eDzrObjDicEntries : uint16_t {
    DZR_OD_H1003_ERROR_HISTORY = 0x1003,
    DZR_OD_H200C_CUSTOM_PERSISTENT_MEM = 0x200C,
    DZR_OD_H2078_DIGITAL_OUT_FUNC = 0x2078,
    DZR_OD_H2081_HOME_POSITION = 0x2081,
    DZR_OD_H6040_CTRL_WORD = 0x6040,
    DZR_OD_H6041_STATUS_WORD = 0x6041,
    DZR_OD_H6060_OP_MODE = 0x6060,
    DZR_OD_H6064_ACTUAL_POSITION = 0x6064,
    DZR_OD_H606B_VELOCITY_DEMAND = 0x606B,
    DZR_OD_H607A_TARGET_POSITION = 0x607A,
    DZR_OD_H607C_HOME_OFFSET = 0x607C,
    DZR_OD_H6081_PROFILE_VELOCITY = 0x6081,
    DZR_OD_H6098_HOMING_METHOD = 0x6098,
    DZR_OD_H6099_HOMING_SPEEDS = 0x6099
};

// Enable operation with the halt bit set; enable operation and start
// homing; enable operation with a new set-point to be taken at once.
constexpr uint32_t CW_OP_EN_HALT = 0x10F;
// Adding bit 4 to CW_OP_EN (15) gives 0x1F, which starts homing. Adding bits 4 and 5 gives 0x3F,
// which also makes the new target take effect at once.
constexpr uint32_t CW_OP_EN_HOMING_START = 0x1F;
constexpr uint32_t CW_OP_EN_NEW_SETPOINT = 0x3F;

// Number of passes DzrSetEnabled makes through its state loop before giving up with -1602.
constexpr int MaxEnableAttempts = 11;
constexpr uint32_t EnableSettle_ms = 10;
constexpr uint32_t HomingSettle_ms = 50;

// The functions that return uint32_t cast these codes, so -22 reaches the caller as 0xFFFFFFEA.
constexpr long ERR_INVALID_ARGUMENT = -22;
constexpr long ERR_STATE_NOT_REACHED = -1602;
constexpr long ERR_DRIVE_FAULT = -1604;

// Bit 10 answers DzrIsDosingFinished and bit 12 answers DzrIsCalibrationFinished.
constexpr uint16_t TARGET_REACHED_BIT = 1u << 10;
constexpr uint16_t HOMING_ATTAINED_BIT = 1u << 12;
// When bit 31 of the configuration word is set, bit 0 reports the valve; otherwise bit 9 does.
constexpr uint32_t DEV_CFG_EXTENDED = 1u << 31;
constexpr uint32_t DEV_CFG_VALVE = 1u << 9;
constexpr uint32_t DEV_CFG_EXTENDED_VALVE = 1u << 0;

// The highest fill level whose negated position still fits the drive's
// 32-bit position.
constexpr int64_t HighestLevel = -static_cast<int64_t>(std::numeric_limits<int32_t>::min());

// Clamps to the int32_t range, e.g. 2147483648 becomes 2147483647.
int32_t saturate(int64_t v)
{
    if (v > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// Passes libdwen's status back unchanged, so every caller stops at the first non-zero value.
long readObject(TDosira* d, uint16_t Index, uint8_t Sub, uint32_t* pValue)
{
    return DwenDevReadObject(&d->Device, Index, Sub, pValue);
}

long writeObject(TDosira* d, uint16_t Index, uint8_t Sub, uint32_t Value)
{
    return DwenDevWriteObject(&d->Device, Index, Sub, Value);
}

// Only the low 16 bits are kept, and *pStatus is written only on success.
long readStatus(TDosira* d, uint16_t* pStatus)
{
    uint32_t v = 0;
    const long r = readObject(d, DZR_OD_H6041_STATUS_WORD, 0, &v);
    if (r == 0)
        *pStatus = static_cast<uint16_t>(v);
    return r;
}

// The raw word is reinterpreted as signed, so 0xFFFFFC18 reads as -1000.
long readPosition(TDosira* d, int32_t* pPos)
{
    uint32_t v = 0;
    const long r = readObject(d, DZR_OD_H6064_ACTUAL_POSITION, 0, &v);
    if (r == 0)
        *pPos = static_cast<int32_t>(v);
    return r;
}

// Bits 0-3, 5 and 6 must equal 0x27. Higher bits are ignored, so 0x427 (target reached) still
// counts as enabled.
bool isOperationEnabled(uint16_t s)
{
    return (s & 0x6F) == SW_OP_EN;
}

// Returns -22, a failed read status, or 1 or 0 for the requested bit.
long statusBit(TDosira* d, uint16_t Bit)
{
    if (d == nullptr)
        return ERR_INVALID_ARGUMENT;
    uint16_t Status = 0;
    const long r = readStatus(d, &Status);
    if (r != 0)
        return r;
    return (Status & Bit) != 0 ? 1 : 0;
}

// Moves to a fill level, limited to 0 ... MaxPos.
long Dzr_MoveToPos(TDosira* d, int64_t Level, uint32_t Velocity)
{
    // The highest level is MaxPos, but never above 2^31, because 2^31 is the last level whose
    // negation, INT32_MIN, is still a position.
    const int64_t Highest = std::min<int64_t>(d->MaxPos, HighestLevel);
    // With MaxPos 1000, a level of -5 becomes 0 and a level of 1500 becomes 1000.
    Level = std::max<int64_t>(0, std::min(Level, Highest));
    // Level 1000 gives position -1000, sent as 0xFFFFFC18.
    const uint32_t Target = static_cast<uint32_t>(static_cast<int32_t>(-Level));
    long r = 0;
    // OpMode is updated only after the write succeeds, so a failed mode write is tried again on
    // the next move.
    if (d->OpMode != DZR_OP_MODE_PROFILE_POSITION) {
        r = writeObject(d, DZR_OD_H6060_OP_MODE, 0, DZR_OP_MODE_PROFILE_POSITION);
        if (r != 0)
            return r;
        d->OpMode = DZR_OP_MODE_PROFILE_POSITION;
    }
    // The target and the velocity must be in place before the 0x3F command, which starts the move
    // with them.
    if ((r = writeObject(d, DZR_OD_H607A_TARGET_POSITION, 0, Target)) != 0)
        return r;
    if ((r = writeObject(d, DZR_OD_H6081_PROFILE_VELOCITY, 0, Velocity)) != 0)
        return r;
    return writeObject(d, DZR_OD_H6040_CTRL_WORD, 0, CW_OP_EN_NEW_SETPOINT);
}

// Homing sequence: method, then speed (when given) and home position, then
// the start with a settling wait between enabling and starting.
long homing(TDosira* d, THomingMode Method, const uint32_t* pSpeed, uint32_t HomePosition)
{
    // Switching to homing also marks OpMode, so the next Dzr_MoveToPos writes profile position
    // again.
    long r = writeObject(d, DZR_OD_H6060_OP_MODE, 0, DZR_OP_MODE_HOMING);
    if (r != 0)
        return r;
    d->OpMode = DZR_OP_MODE_HOMING;
    if ((r = writeObject(d, DZR_OD_H6098_HOMING_METHOD, 0, Method)) != 0)
        return r;
    // A null pSpeed skips subindex 1 of the homing speeds and leaves the drive's value as it is.
    if (pSpeed != nullptr && (r = writeObject(d, DZR_OD_H6099_HOMING_SPEEDS, 1, *pSpeed)) != 0)
        return r;
    if ((r = writeObject(d, DZR_OD_H2081_HOME_POSITION, 0, HomePosition)) != 0)
        return r;
    // The drive gets operation enabled, then HomingSettle_ms, before the start bit is set.
    if ((r = writeObject(d, DZR_OD_H6040_CTRL_WORD, 0, CW_OP_EN)) != 0)
        return r;
    DwenSleep(HomingSettle_ms);
    return writeObject(d, DZR_OD_H6040_CTRL_WORD, 0, CW_OP_EN_HOMING_START);
}

} // namespace

extern "C" {

long DzrDevInit(DwenBus* Bus, uint8_t NodeId, TDosira* Dosira)
{
    if (Dosira == nullptr)
        return ERR_INVALID_ARGUMENT;
    // Everything after DwenDevInit can fail part way, which leaves the record partly filled.
    long r = DwenDevInit(Bus, NodeId, &Dosira->Device, DWEN_SERIAL_PROTOCOL_V1);
    if (r != 0)
        return r;
    // The valve is recorded as on dispense without anything being written to the device.
    Dosira->LastVelocity = 0;
    Dosira->ValveStateDisp = 1;
    uint32_t v = 0;
    if ((r = readObject(Dosira, DZR_OD_H607C_HOME_OFFSET, 0, &v)) != 0)
        return r;
    Dosira->HomeOffset = static_cast<int32_t>(v);
    if ((r = readObject(Dosira, DZR_OD_H200C_CUSTOM_PERSISTENT_MEM, CUST_MEM_AXIS_CONF, &v)) != 0)
        return r;
    Dosira->DevCfg = v;
    uint32_t AxisLength = 0;
    if ((r = readObject(Dosira, DZR_OD_H200C_CUSTOM_PERSISTENT_MEM, CUST_MEM_AXIS_LEN, &AxisLength)) != 0)
        return r;
    // The mode is written and cached so that the first move needs no mode write.
    if ((r = writeObject(Dosira, DZR_OD_H6060_OP_MODE, 0, DZR_OP_MODE_PROFILE_POSITION)) != 0)
        return r;
    Dosira->OpMode = DZR_OP_MODE_PROFILE_POSITION;
    // An offset longer than half the axis leaves no stroke.
    const int64_t Stroke = static_cast<int64_t>(AxisLength) - 2 * static_cast<int64_t>(Dosira->HomeOffset);
    // Axis length 50000 with offset 1000 gives a MaxPos of 48000. An offset of 30000 gives a
    // negative stroke, clamped to 0. A negative offset lengthens the stroke.
    Dosira->MaxPos = static_cast<uint32_t>(std::max<int64_t>(0, std::min<int64_t>(Stroke, UINT32_MAX)));
    return 0;
}

long DzrCalibrate(TDosira* Dosira, uint32_t Velocity)
{
    if (Dosira == nullptr)
        return ERR_INVALID_ARGUMENT;
    // Homes toward the positive limit at Velocity, with home position 0.
    return homing(Dosira, HM_POS_LIM, &Velocity, 0);
}

long DzrRestorePos(TDosira* Dosira, int32_t dwPos)
{
    if (Dosira == nullptr)
        return ERR_INVALID_ARGUMENT;
    // The negation is done in 64 bits, so 1000 gives 0xFFFFFC18 and INT32_MIN gives 0x80000000
    // without overflow.
    return homing(Dosira, HM_ACTUAL_POSITION, nullptr, static_cast<uint32_t>(-static_cast<int64_t>(dwPos)));
}

long DzrClearFault(TDosira* Dosira)
{
    if (Dosira == nullptr)
        return ERR_INVALID_ARGUMENT;
    // The fault reset is sent only after the error history has been cleared.
    const long r = writeObject(Dosira, DZR_OD_H1003_ERROR_HISTORY, H1003_SUB_01_NUMBER_OF_ERR, 0);
    if (r != 0)
        return r;
    return writeObject(Dosira, DZR_OD_H6040_CTRL_WORD, 0, CW_FAULT_RST);
}

long DzrReadStatusWord(TDosira* Dosira, uint16_t* pwStatusWord)
{
    if (Dosira == nullptr || pwStatusWord == nullptr)
        return ERR_INVALID_ARGUMENT;
    return readStatus(Dosira, pwStatusWord);
}

long DzrSetEnabled(TDosira* Dosira)
{
    if (Dosira == nullptr)
        return ERR_INVALID_ARGUMENT;
    uint16_t Status = 0;
    long r = readStatus(Dosira, &Status);
    if (r != 0)
        return r;
    // Both fault states are refused after the single read, before any command is written.
    if ((Status & 0x4F) == SW_FAULT || (Status & 0x4F) == SW_FAULT_REAC)
        return ERR_DRIVE_FAULT;
    // Each pass maps the state to its next command: quick stop to enable, switch-on disabled to
    // shutdown, ready to switch on, switched on to enable with halt. A state with no command, such
    // as 0, neither writes nor rereads, so the passes run out and the result is -1602.
    for (int Attempt = 0; Attempt < MaxEnableAttempts; ++Attempt) {
        uint32_t Command = 0;
        if ((Status & 0x6F) == SW_QUICK_STOP)
            Command = CW_OP_EN;
        else if ((Status & 0x4F) == SW_SWON_DIS)
            Command = CW_SHUTDOWN;
        else if ((Status & 0x6F) == SW_SWON_RDY)
            Command = CW_SWON;
        else if ((Status & 0x6F) == SW_SWON)
            Command = CW_OP_EN_HALT;
        else if (isOperationEnabled(Status))
            return 0;
        if (Command != 0) {
            r = writeObject(Dosira, DZR_OD_H6040_CTRL_WORD, 0, Command);
            if (r == 0) {
                DwenSleep(EnableSettle_ms);
                r = readStatus(Dosira, &Status);
            }
            // If the write failed, Status still holds the earlier state, which was not enabled, so
            // the failure is returned at the next check.
            if (isOperationEnabled(Status))
                return r;
        }
        if (r != 0)
            return r;
    }
    return ERR_STATE_NOT_REACHED;
}

// Only SW_FAULT counts. The fault-reaction state 0x0F masks to 0x0F and gives 0 here.
uint32_t DzrIsInFaultState(TDosira* Dosira)
{
    if (Dosira == nullptr)
        return static_cast<uint32_t>(ERR_INVALID_ARGUMENT);
    uint16_t Status = 0;
    const long r = readStatus(Dosira, &Status);
    if (r != 0)
        return static_cast<uint32_t>(r);
    return (Status & 0x4F) == SW_FAULT ? 1u : 0u;
}

uint32_t DzrIsEnabled(TDosira* Dosira)
{
    if (Dosira == nullptr)
        return static_cast<uint32_t>(ERR_INVALID_ARGUMENT);
    uint16_t Status = 0;
    const long r = readStatus(Dosira, &Status);
    if (r != 0)
        return static_cast<uint32_t>(r);
    return isOperationEnabled(Status) ? 1u : 0u;
}

long DzrIsDosingFinished(TDosira* Dosira)
{
    return statusBit(Dosira, TARGET_REACHED_BIT);
}

long DzrIsCalibrationFinished(TDosira* Dosira)
{
    return statusBit(Dosira, HOMING_ATTAINED_BIT);
}

long DzrSetSyringeLevel(TDosira* Dosira, uint32_t dwSyringeLevel, uint32_t dwFlowRate)
{
    if (Dosira == nullptr)
        return ERR_INVALID_ARGUMENT;
    int32_t Pos = 0;
    const long r = readPosition(Dosira, &Pos);
    if (r != 0)
        return r;
    const int64_t Level = -static_cast<int64_t>(Pos);
    // Position -1000 is level 1000. A target of 3000 rises, so with flow 50 LastVelocity becomes
    // -50.
    const bool Rises = static_cast<int64_t>(dwSyringeLevel) > Level;
    Dosira->LastVelocity = saturate(Rises ? -static_cast<int64_t>(dwFlowRate) : static_cast<int64_t>(dwFlowRate));
    // LastVelocity is already set if the move then fails. The target level is clamped inside
    // Dzr_MoveToPos.
    return Dzr_MoveToPos(Dosira, dwSyringeLevel, dwFlowRate);
}

long DzrDoseVolume(TDosira* Dosira, uint32_t dwVolume, int32_t dwFlowRate)
{
    if (Dosira == nullptr)
        return ERR_INVALID_ARGUMENT;
    // This is set before the position read, so it stays set even when the read fails.
    Dosira->LastVelocity = dwFlowRate;
    int32_t Pos = 0;
    const long r = readPosition(Dosira, &Pos);
    if (r != 0)
        return r;
    const int64_t Level = -static_cast<int64_t>(Pos);
    // At level 1000, volume 300 and flow 20, the target is level 700, or position -700. A negative
    // flow adds the volume and uses its magnitude, computed in 64 bits so INT32_MIN gives
    // 2147483648.
    if (dwFlowRate >= 0)
        return Dzr_MoveToPos(Dosira, Level - dwVolume, static_cast<uint32_t>(dwFlowRate));
    return Dzr_MoveToPos(Dosira, Level + dwVolume, static_cast<uint32_t>(-static_cast<int64_t>(dwFlowRate)));
}

long DzrGenerateConstantFlow(TDosira* Dosira, int32_t FlowRate)
{
    if (Dosira == nullptr)
        return ERR_INVALID_ARGUMENT;
    Dosira->LastVelocity = FlowRate;
    // The move runs to an end of the stroke: empty (level 0) when dispensing, MaxPos when the flow
    // is negative.
    if (FlowRate >= 0)
        return Dzr_MoveToPos(Dosira, 0, static_cast<uint32_t>(FlowRate));
    return Dzr_MoveToPos(Dosira, Dosira->MaxPos, static_cast<uint32_t>(-static_cast<int64_t>(FlowRate)));
}

long DzrGetSyringeLevel(TDosira* Dosira, int32_t* pSyringeLevel)
{
    if (Dosira == nullptr || pSyringeLevel == nullptr)
        return ERR_INVALID_ARGUMENT;
    int32_t Pos = 0;
    const long r = readPosition(Dosira, &Pos);
    if (r == 0)
        *pSyringeLevel = saturate(-static_cast<int64_t>(Pos));
    return r;
}

long DzrStop(TDosira* Dosira)
{
    if (Dosira == nullptr)
        return ERR_INVALID_ARGUMENT;
    // LastVelocity is cleared only when the halt command was accepted.
    const long r = writeObject(Dosira, DZR_OD_H6040_CTRL_WORD, 0, CW_OP_EN_HALT);
    if (r == 0)
        Dosira->LastVelocity = 0;
    return r;
}

long DzrGetFlowRate(TDosira* Dosira, int32_t* pFlowRate)
{
    if (Dosira == nullptr || pFlowRate == nullptr)
        return ERR_INVALID_ARGUMENT;
    *pFlowRate = 0;
    const long Finished = DzrIsDosingFinished(Dosira);
    if (Finished < 0)
        return Finished;
    // When the target is reached, the function returns 1 and forgets the last velocity. Otherwise
    // it returns 0 and reports the flow of the last command.
    if (Finished == 1) {
        Dosira->LastVelocity = 0;
        *pFlowRate = 0;
        return 1;
    }
    *pFlowRate = Dosira->LastVelocity;
    return 0;
}

long DzrSwitchValve(TDosira* Dosira, uint8_t SwitchToDispense)
{
    if (Dosira == nullptr)
        return ERR_INVALID_ARGUMENT;
    // The record changes before the write, so a failed write still alters ValveStateDisp.
    Dosira->ValveStateDisp = static_cast<int8_t>(SwitchToDispense);
    return writeObject(Dosira, DZR_OD_H2078_DIGITAL_OUT_FUNC, SUB_01_DIG_OUT_STATE,
                       SwitchToDispense != 0 ? DIG_OUT_VALVE_SWITCH | DIG_OUT_VALVE_8V : 0);
}

uint8_t DzrIsValveInstalled(TDosira* Dosira)
{
    if (Dosira == nullptr)
        return 0;
    // DevCfg 0x80000001 gives 1, 0x200 gives 1 and 0x80000200 gives 0.
    const uint32_t Flag = (Dosira->DevCfg & DEV_CFG_EXTENDED) != 0 ? DEV_CFG_EXTENDED_VALVE : DEV_CFG_VALVE;
    return (Dosira->DevCfg & Flag) != 0 ? 1 : 0;
}

uint32_t DzrIsValveStateDispense(TDosira* Dosira)
{
    if (Dosira == nullptr)
        return static_cast<uint32_t>(ERR_INVALID_ARGUMENT);
    // The value is sign-extended, so a stored -1 comes back as 0xFFFFFFFF.
    return static_cast<uint32_t>(static_cast<int32_t>(Dosira->ValveStateDisp));
}

long DzrGetLastDevErr(TDosira* Dosira, int32_t* pLastDevErr)
{
    if (Dosira == nullptr || pLastDevErr == nullptr)
        return ERR_INVALID_ARGUMENT;
    uint32_t v = 0;
    // The newest entry is reinterpreted as signed, e.g. 0x80001234 becomes negative.
    const long r = readObject(Dosira, DZR_OD_H1003_ERROR_HISTORY, H1003_SUB_01_ERR_IDX_1, &v);
    if (r == 0)
        *pLastDevErr = static_cast<int32_t>(v);
    return r;
}

} // extern "C"
