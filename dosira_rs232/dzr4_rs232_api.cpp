// Second-generation serial syringe pump: each function is a short, fixed
// sequence of object accesses through libdwen. Negative statuses end a
// sequence and are handed on; positive ones count as success.
#include <dosira_rs232/dzr4_rs232_api.h>

#include <dwen/dwen_dev.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// Values for the operation-mode object. DzrV4DevInit and moveToPos write the profile-position mode
// and cache it in OpMode.
typedef enum eDzrOpModes {
    DzrV4_OP_MODE_PROFILE_POSITION = 1,
    DzrV4_OP_MODE_HOMING = 6
} TDzrOpModes;

// Commands for the control-word object 0x6040. CW_OP_EN sets the four low enable bits and
// CW_FAULT_RST sets bit 7.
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

// Drive states in the status word. Each is compared only after masking with 0x4F, 0x6F or 0x6D.
// For example, 0x0627 & 0x6F gives 0x27, that is SW_OP_EN.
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

// Sub-indices of the error history. Writing 0 to the count sub-index clears the history in
// DzrV4ClearFault; sub-index 1 is read by DzrV4GetLastDevErr.
enum eErrHistSub {
    H1003_SUB_01_NUMBER_OF_ERR = 0,
    H1003_SUB_01_ERR_IDX_1 = 1
};

// Object dictionary indices. Each access also passes a sub-index that selects the field.
enum eDzrObjDicEntries : uint16_t {
    DzrV4_OD_H1003_ERROR_HISTORY = 0x1003,
    DzrV4_OD_H210C_CUSTOM_PERSISTENT_MEM = 0x210C,
    DzrV4_OD_H3000_AXIS_CONFIGURATION = 0x3000,
    DzrV4_OD_H3003_GEAR_CONFIGURATION = 0x3003,
    DzrV4_OD_H3141_DIG_INPUTS_PROPERTIES = 0x3141,
    DzrV4_OD_H3160_ANALOG_INPUT = 0x3160,
    DzrV4_OD_H3182_ANALOG_OUT = 0x3182,
    DzrV4_OD_H6040_CTRL_WORD = 0x6040,
    DzrV4_OD_H6041_STATUS_WORD = 0x6041,
    DzrV4_OD_H6060_OP_MODE = 0x6060,
    DzrV4_OD_H6064_ACTUAL_POSITION = 0x6064,
    DzrV4_OD_H606B_VELOCITY_DEMAND = 0x606B,
    DzrV4_OD_H607A_TARGET_POSITION = 0x607A,
    DzrV4_OD_H607D_SW_POS_LIMITS = 0x607D,
    DzrV4_OD_H607F_PROFILE_VELOCITY_MAX = 0x607F,
    DzrV4_OD_H6081_PROFILE_VELOCITY = 0x6081,
    DzrV4_OD_H60A9_SI_UNIT_VELOCITY = 0x60A9,
    DzrV4_OD_H60AA_SI_UNIT_ACCELERATION = 0x60AA,
    DzrV4_OD_H60FD_DIGITAL_INPUTS = 0x60FD,
    DzrV4_OD_H60FE_DIG_OUT = 0x60FE
};

// Enable operation with the halt bit set; enable operation with a new
// set-point to be taken at once.
constexpr uint32_t CW_OP_EN_HALT = 0x10F;
constexpr uint32_t CW_OP_EN_NEW_SETPOINT = 0x3F;

// Lowest limit DzrV4WriteForceLimit accepts; the highest is the product's MaxForce_kN.
constexpr double MinForceLimit_kN = 0.11;
// Amount by which DzrV4ClearForceSafetyStop raises the limit for a moment.
constexpr double ElevatedForceOffset_kN = 0.09;
constexpr double DefaultInnerSyringeDiameter_mm = 7.28366;

// Highest power of ten of the velocity unit: beyond it the divider would not
// fit its 16 bits.
constexpr int MaxVelocityPrefix = 4;
// Bound on the control words DzrV4SetEnabled sends before giving up.
constexpr int MaxEnableAttempts = 11;
// Wait after each enable command before the status is read again.
constexpr uint32_t EnableSettle_ms = 10;
constexpr uint32_t ForceLimitRaise_ms = 50;

// All negative, so callers' r < 0 checks pass these on just as they pass on libdwen errors.
constexpr long ERR_INVALID_ARGUMENT = -22;
constexpr long ERR_UNSUPPORTED_CONFIGURATION = -516;
constexpr long ERR_STATE_NOT_REACHED = -1602;
constexpr long ERR_DRIVE_FAULT = -1604;

// Status-word bit 10, which DzrV4IsStopped reports as stopped.
constexpr uint16_t TARGET_REACHED_BIT = 1u << 10;
// Masks touching bits 16–31 write the digital-output object; masks touching bits 0–15 write the
// analog output, which carries only bits 0–3.
constexpr uint32_t HIGH_OUTPUTS = 0xFFFF0000u;
constexpr uint32_t LOW_OUTPUTS = 0x0000FFFFu;
constexpr uint32_t ANALOG_OUTPUT_BITS = 0xFu;
// The four analog-carried bits encode a voltage of 4000 − 500·n mV for n from 0 to 15: n = 3 gives
// 2500 mV, n = 15 gives −3500 mV.
constexpr int32_t OutputZero_mV = 4000;
constexpr int32_t OutputStep_mV = 500;

// Clamps a 64-bit value into the 32-bit range, so callers can detect overflow by comparing the
// result with the input.
int32_t saturate(int64_t v)
{
    if (v > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// Device value of a double: NaN gives 0, values beyond the 32-bit range
// saturate, the rest is rounded half away from zero.
int32_t toDevice(double v)
{
    if (std::isnan(v))
        return 0;
    // Range checks come before rounding, so infinities and large values never reach the cast. The
    // second pair of checks only catches edge values such as 2147483646.6, which rounds to
    // 2147483647.
    if (v >= 2147483647.0)
        return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0)
        return std::numeric_limits<int32_t>::min();
    const double r = std::round(v);
    if (r >= 2147483647.0)
        return std::numeric_limits<int32_t>::max();
    if (r <= -2147483648.0)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(r);
}

// The same for values that go to the drive: false when v is not finite or
// its rounded value lies outside the 32-bit range.
bool toDeviceChecked(double v, int32_t* pOut)
{
    // Unlike toDevice this rejects out-of-range input instead of clamping it. 2147483647.4 rounds
    // to 2147483647 and is accepted; 2147483647.6 rounds to 2147483648 and is rejected.
    if (!std::isfinite(v))
        return false;
    const double r = std::round(v);
    if (r > 2147483647.0 || r < -2147483648.0)
        return false;
    *pOut = static_cast<int32_t>(r);
    return true;
}

// Device position of a fill volume and device velocity of a flow, before
// rounding.
double microlitresToPosExact(const TDosiraV4* d, double ul)
{
    // Microlitres over area gives millimetres of travel, which is then scaled to device units and
    // negated. A larger fill is therefore a more negative position, and MinPos is the fullest
    // level.
    return -(ul / d->InnerSyringeArea_mm2 * d->PosUnitsPerRevolution);
}

double microlitresPerMinuteToVelExact(const TDosiraV4* d, double ul_min)
{
    // Not negated: a positive flow is a positive velocity, which moveWithVelocity drives toward
    // MaxPos, where the computed fill level falls.
    return ul_min / d->InnerSyringeArea_mm2 * d->VelUnitsPerRPM;
}

long readObject(TDosiraV4* d, uint16_t Index, uint8_t Sub, uint32_t* pValue)
{
    return DwenDevReadObject(&d->Device, Index, Sub, pValue);
}

long writeObject(TDosiraV4* d, uint16_t Index, uint8_t Sub, uint32_t Value)
{
    return DwenDevWriteObject(&d->Device, Index, Sub, Value);
}

// Keeps the low 16 bits and writes *pStatus only when the read succeeds.
long readStatus(TDosiraV4* d, uint16_t* pStatus)
{
    uint32_t v = 0;
    const long r = readObject(d, DzrV4_OD_H6041_STATUS_WORD, 0, &v);
    if (r >= 0)
        *pStatus = static_cast<uint16_t>(v);
    return r;
}

bool isFault(uint16_t s)
{
    // True for fault (8) and fault reaction active (15).
    return (s & 0x4F) == SW_FAULT || (s & 0x4F) == SW_FAULT_REAC;
}

bool isOperationEnabled(uint16_t s)
{
    // The mask includes the quick-stop bit, so quick stop active (7) does not count as enabled.
    return (s & 0x6F) == SW_OP_EN;
}

long moveToPos(TDosiraV4* d, int32_t PosAbs, uint32_t Velocity)
{
    // The target is clamped to MaxPos only; nothing stops it from going below MinPos.
    const int32_t Target = std::min(PosAbs, d->MaxPos);
    long r = 0;
    // The mode is written only when the cached mode differs. The cache is updated only on a return
    // of exactly 0, and any nonzero status ends the move.
    if (d->OpMode != DzrV4_OP_MODE_PROFILE_POSITION) {
        r = writeObject(d, DzrV4_OD_H6060_OP_MODE, 0, DzrV4_OP_MODE_PROFILE_POSITION);
        if (r != 0)
            return r;
        d->OpMode = DzrV4_OP_MODE_PROFILE_POSITION;
    }
    r = writeObject(d, DzrV4_OD_H607A_TARGET_POSITION, 0, static_cast<uint32_t>(Target));
    if (r < 0)
        return r;
    r = writeObject(d, DzrV4_OD_H6081_PROFILE_VELOCITY, 0, Velocity);
    if (r < 0)
        return r;
    // Enable without the set-point bit first, so the following write changes bit 4 from clear to
    // set and the drive takes the new target.
    r = writeObject(d, DzrV4_OD_H6040_CTRL_WORD, 0, CW_OP_EN);
    if (r < 0)
        return r;
    return writeObject(d, DzrV4_OD_H6040_CTRL_WORD, 0, CW_OP_EN_NEW_SETPOINT);
}

long moveDistance(TDosiraV4* d, int32_t Distance, uint32_t Velocity)
{
    // Recorded before the position read, so it is kept even when the move fails. Velocities above
    // the int32 range saturate: 3000000000 is stored as 2147483647.
    d->LastVelocity = Distance < 0 ? saturate(-static_cast<int64_t>(Velocity)) : saturate(Velocity);
    int32_t Actual = 0;
    const long r = DzrV4GetPosIs(d, &Actual);
    if (r < 0)
        return r;
    // Summed in 64 bits; a target outside the int32 range is rejected rather than wrapped.
    const int64_t Target = static_cast<int64_t>(Actual) + Distance;
    if (Target != saturate(Target))
        return ERR_INVALID_ARGUMENT;
    return moveToPos(d, static_cast<int32_t>(Target), Velocity);
}

long moveWithVelocity(TDosiraV4* d, int32_t Velocity)
{
    d->LastVelocity = Velocity;
    // The sign chooses the end stop and the magnitude becomes the speed. Negating in 64 bits lets
    // INT32_MIN give 2147483648, which fits uint32.
    if (Velocity < 0)
        return moveToPos(d, d->MinPos, static_cast<uint32_t>(-static_cast<int64_t>(Velocity)));
    return moveToPos(d, d->MaxPos, static_cast<uint32_t>(Velocity));
}

// A profile velocity for a flow: finite, within the 32-bit range and not
// negative (the profile velocity is a speed).
bool flowToSpeed(const TDosiraV4* d, double Flow_ul_min, uint32_t* pSpeed)
{
    int32_t v = 0;
    // Negative flows are rejected here, because direction comes from the target position, not from
    // the speed.
    if (!toDeviceChecked(microlitresPerMinuteToVelExact(d, Flow_ul_min), &v) || v < 0)
        return false;
    *pSpeed = static_cast<uint32_t>(v);
    return true;
}

} // namespace

extern "C" {

// ---------------------------------------------------------------------------
// Unit conversions

double DzrV4DevicePosToMillimetres(TDosiraV4* Dosira, int32_t Pos)
{
    // A null record gives 0; these conversions have no status to return.
    if (Dosira == nullptr)
        return 0.0;
    return Pos / Dosira->PosUnitsPerRevolution;
}

int32_t DzrV4MillimetresToDevicePos(TDosiraV4* Dosira, double mm)
{
    if (Dosira == nullptr)
        return 0;
    return toDevice(mm * Dosira->PosUnitsPerRevolution);
}

double DzrV4DeviceVelToMillimetresPerMinute(TDosiraV4* Dosira, int32_t Velocity)
{
    if (Dosira == nullptr)
        return 0.0;
    return Velocity / Dosira->VelUnitsPerRPM;
}

int32_t DzrV4MillimetresPerMinuteToDeviceVel(TDosiraV4* Dosira, double mm_min)
{
    if (Dosira == nullptr)
        return 0;
    return toDevice(mm_min * Dosira->VelUnitsPerRPM);
}

double DzrV4DevicePosToMicrolitres(TDosiraV4* Dosira, int32_t Pos)
{
    if (Dosira == nullptr)
        return 0.0;
    // Inverse of microlitresToPosExact: negated and multiplied back by the syringe area.
    return -static_cast<double>(Pos) / Dosira->PosUnitsPerRevolution * Dosira->InnerSyringeArea_mm2;
}

int32_t DzrV4MicrolitresToDevicePos(TDosiraV4* Dosira, double ul)
{
    if (Dosira == nullptr)
        return 0;
    return toDevice(microlitresToPosExact(Dosira, ul));
}

double DzrV4DeviceVelToMicrolitresPerMinute(TDosiraV4* Dosira, int32_t Velocity)
{
    if (Dosira == nullptr)
        return 0.0;
    return Velocity / Dosira->VelUnitsPerRPM * Dosira->InnerSyringeArea_mm2;
}

int32_t DzrV4MicrolitresPerMinuteToDeviceVel(TDosiraV4* Dosira, double ul_min)
{
    if (Dosira == nullptr)
        return 0;
    return toDevice(microlitresPerMinuteToVelExact(Dosira, ul_min));
}

// ---------------------------------------------------------------------------
// Set-up and drive state

long DzrV4DevInit(DwenBus* Bus, uint8_t NodeId, TDosiraV4* Dosira)
{
    if (Dosira == nullptr)
        return ERR_INVALID_ARGUMENT;
    // A negative status from the bus initialisation aborts before the record's fields are set.
    long r = DwenDevInit(Bus, NodeId, &Dosira->Device, DWEN_SERIAL_PROTOCOL_V2);
    if (r < 0)
        return r;
    Dosira->LastVelocity = 0;
    // Sets the default area so conversions have a non-zero divisor before any syringe is chosen.
    DzrV4SetSyringe(Dosira, DefaultInnerSyringeDiameter_mm);

    uint32_t v = 0;
    if ((r = readObject(Dosira, DzrV4_OD_H607F_PROFILE_VELOCITY_MAX, 0, &v)) < 0)
        return r;
    Dosira->MaxVelocity = v;
    // Sub-index 2 is stored first, then used to shift sub-index 1, and MaxPos is reset to 0. With
    // limits −500000 and 20000, MinPos becomes −480000 and MaxPos 0.
    if ((r = readObject(Dosira, DzrV4_OD_H607D_SW_POS_LIMITS, 2, &v)) < 0)
        return r;
    Dosira->MaxPos = static_cast<int32_t>(v);
    if ((r = readObject(Dosira, DzrV4_OD_H607D_SW_POS_LIMITS, 1, &v)) < 0)
        return r;
    Dosira->MinPos = saturate(static_cast<int64_t>(static_cast<int32_t>(v)) + Dosira->MaxPos);
    Dosira->MaxPos = 0;

    uint32_t EncoderResolution = 0;
    uint32_t GearNumerator = 0;
    uint32_t GearDenominator = 0;
    uint32_t VelocityUnit = 0;
    if ((r = readObject(Dosira, DzrV4_OD_H3000_AXIS_CONFIGURATION, 5, &EncoderResolution)) < 0)
        return r;
    if ((r = readObject(Dosira, DzrV4_OD_H3003_GEAR_CONFIGURATION, 1, &GearNumerator)) < 0)
        return r;
    if ((r = readObject(Dosira, DzrV4_OD_H3003_GEAR_CONFIGURATION, 2, &GearDenominator)) < 0)
        return r;
    if ((r = readObject(Dosira, DzrV4_OD_H60A9_SI_UNIT_VELOCITY, 0, &VelocityUnit)) < 0)
        return r;
    // The top byte of the velocity unit is a signed power of ten: 0xFD000000 gives −3.
    const int Prefix = static_cast<int8_t>(static_cast<uint8_t>(VelocityUnit >> 24));
    if (EncoderResolution == 0 || GearNumerator == 0 || GearDenominator == 0 || Prefix > MaxVelocityPrefix
        || Prefix < -MaxVelocityPrefix)
        return ERR_UNSUPPORTED_CONFIGURATION;
    const double Gear = static_cast<double>(GearNumerator) / static_cast<double>(GearDenominator);
    uint16_t RevDivider = 1;
    // 10 to the power |Prefix|, the same for positive and negative prefixes: −3 gives 1000.
    for (int i = 0; i < std::abs(Prefix); ++i)
        RevDivider = static_cast<uint16_t>(RevDivider * 10);
    // Encoder resolution times gear ratio: 2048 × 3/1 gives 6144.
    Dosira->PosUnitsPerRevolution = EncoderResolution * Gear;
    Dosira->VelUnitsPerRPM = RevDivider * Gear;

    if ((r = readObject(Dosira, DzrV4_OD_H210C_CUSTOM_PERSISTENT_MEM, 3, &v)) < 0)
        return r;
    // Product type is bits 10–16 of sub-index 3. An unknown type aborts init, but the earlier
    // fields stay set.
    Dosira->ProductType = static_cast<int>((v >> 10) & 0x7F);
    switch (Dosira->ProductType) {
    case DZR4_PRODUCT_TYPE_HIGH_FORCE:
        Dosira->MaxForce_kN = 1.3f;
        Dosira->ForceSensorScaling.Offset = 0.0f;
        Dosira->ForceSensorScaling.Factor = 1.0f / 5650.0f;
        // The force limit in kN is (3920 − V) / 2270 for a limit value V. 1.3 kN therefore
        // corresponds to about 969.
        Dosira->ForceLimitScaling.Offset = 3920.0f / 2270.0f;
        Dosira->ForceLimitScaling.Factor = -1.0f / 2270.0f;
        break;
    case DZR4_PRODUCT_TYPE_LOW_FORCE:
        Dosira->MaxForce_kN = 0.48f;
        Dosira->ForceSensorScaling.Offset = 0.0f;
        Dosira->ForceSensorScaling.Factor = 1.0f / 7500.0f;
        Dosira->ForceLimitScaling.Offset = 1940.0f / 3000.0f;
        Dosira->ForceLimitScaling.Factor = -1.0f / 3000.0f;
        break;
    default:
        return ERR_UNSUPPORTED_CONFIGURATION;
    }

    if ((r = readObject(Dosira, DzrV4_OD_H60FE_DIG_OUT, 1, &v)) < 0)
        return r;
    // The output shadow starts from the digital outputs. Its low four bits are then rebuilt from
    // the analog voltage as (4000 − mV) / 500: 2500 mV gives 3, and 4500 mV gives −1, which masks
    // to 15.
    Dosira->DigOutShadowRegister = v;
    if ((r = readObject(Dosira, DzrV4_OD_H3182_ANALOG_OUT, 1, &v)) < 0)
        return r;
    const int64_t Steps = (OutputZero_mV - static_cast<int64_t>(static_cast<int32_t>(v))) / OutputStep_mV;
    Dosira->DigOutShadowRegister = (Dosira->DigOutShadowRegister & ~ANALOG_OUTPUT_BITS)
        | (static_cast<uint32_t>(Steps) & ANALOG_OUTPUT_BITS);

    r = writeObject(Dosira, DzrV4_OD_H6060_OP_MODE, 0, DzrV4_OP_MODE_PROFILE_POSITION);
    if (r == 0)
        Dosira->OpMode = DzrV4_OP_MODE_PROFILE_POSITION;
    // Positive statuses from the last write are reported as 0.
    return r < 0 ? r : 0;
}

void DzrV4SetSyringe(TDosiraV4* Dosira, double InnerSyringeDiameter_mm)
{
    // Invalid diameters are ignored and the previous area stays. The default 7.28366 mm gives an
    // area of about 41.67 mm².
    if (Dosira == nullptr || !std::isfinite(InnerSyringeDiameter_mm) || InnerSyringeDiameter_mm <= 0.0)
        return;
    Dosira->InnerSyringeDiameter_mm = InnerSyringeDiameter_mm;
    Dosira->InnerSyringeArea_mm2 = InnerSyringeDiameter_mm * InnerSyringeDiameter_mm * M_PI * 0.25;
}

long DzrV4ReadStatusWord(TDosiraV4* Dosira, uint16_t* pwStatusWord)
{
    if (Dosira == nullptr || pwStatusWord == nullptr)
        return ERR_INVALID_ARGUMENT;
    return readStatus(Dosira, pwStatusWord);
}

long DzrV4SetEnabled(TDosiraV4* Dosira)
{
    if (Dosira == nullptr)
        return ERR_INVALID_ARGUMENT;
    uint16_t Status = 0;
    long r = readStatus(Dosira, &Status);
    if (r < 0)
        return r;
    if (isFault(Status))
        return ERR_DRIVE_FAULT;
    // Sends one command per pass, chosen from the state. Quick stop gets enable operation,
    // switch-on disabled gets shutdown, and ready to switch on or switched on (mask 0x6D matches
    // both 33 and 35) gets enable with halt. Operation enabled returns at once. An unlisted state
    // sends nothing and is not read again, so the attempts run out.
    for (int Attempt = 0; Attempt < MaxEnableAttempts; ++Attempt) {
        uint32_t Command = 0;
        if ((Status & 0x6F) == SW_QUICK_STOP)
            Command = CW_OP_EN;
        else if ((Status & 0x4F) == SW_SWON_DIS)
            Command = CW_SHUTDOWN;
        else if ((Status & 0x6D) == SW_SWON_RDY)
            Command = CW_OP_EN_HALT;
        else if (isOperationEnabled(Status))
            return r;
        if (Command != 0) {
            r = writeObject(Dosira, DzrV4_OD_H6040_CTRL_WORD, 0, Command);
            // The status is reread only after a write that returns exactly 0.
            if (r == 0) {
                DwenSleep(EnableSettle_ms);
                r = readStatus(Dosira, &Status);
            }
            if (isOperationEnabled(Status))
                return r;
        }
        if (r < 0)
            return r;
    }
    return ERR_STATE_NOT_REACHED;
}

uint32_t DzrV4IsInFaultState(TDosiraV4* Dosira)
{
    // Errors are returned as unsigned values: −22 becomes 4294967274. Only plain fault (8) gives
    // 1; fault reaction active gives 0.
    if (Dosira == nullptr)
        return static_cast<uint32_t>(ERR_INVALID_ARGUMENT);
    uint16_t Status = 0;
    const long r = readStatus(Dosira, &Status);
    if (r < 0)
        return static_cast<uint32_t>(r);
    return (Status & 0x4F) == SW_FAULT ? 1u : 0u;
}

uint32_t DzrV4IsEnabled(TDosiraV4* Dosira)
{
    if (Dosira == nullptr)
        return static_cast<uint32_t>(ERR_INVALID_ARGUMENT);
    uint16_t Status = 0;
    const long r = readStatus(Dosira, &Status);
    if (r < 0)
        return static_cast<uint32_t>(r);
    return isOperationEnabled(Status) ? 1u : 0u;
}

long DzrV4IsStopped(TDosiraV4* Dosira)
{
    if (Dosira == nullptr)
        return ERR_INVALID_ARGUMENT;
    uint16_t Status = 0;
    const long r = readStatus(Dosira, &Status);
    if (r < 0)
        return r;
    return (Status & TARGET_REACHED_BIT) != 0 ? 1 : 0;
}

long DzrV4ClearFault(TDosiraV4* Dosira)
{
    if (Dosira == nullptr)
        return ERR_INVALID_ARGUMENT;
    // Only a result of exactly 0 skips the reset. The error history is cleared before the
    // fault-reset command.
    if (DzrV4IsInFaultState(Dosira) == 0)
        return 0;
    const long r = writeObject(Dosira, DzrV4_OD_H1003_ERROR_HISTORY, H1003_SUB_01_NUMBER_OF_ERR, 0);
    if (r < 0)
        return r;
    return writeObject(Dosira, DzrV4_OD_H6040_CTRL_WORD, 0, CW_FAULT_RST);
}

long DzrV4GetLastDevErr(TDosiraV4* Dosira, int32_t* pLastDevErr)
{
    if (Dosira == nullptr || pLastDevErr == nullptr)
        return ERR_INVALID_ARGUMENT;
    uint32_t v = 0;
    const long r = readObject(Dosira, DzrV4_OD_H1003_ERROR_HISTORY, H1003_SUB_01_ERR_IDX_1, &v);
    if (r >= 0)
        *pLastDevErr = static_cast<int32_t>(v);
    return r;
}

// ---------------------------------------------------------------------------
// Moves

long DzrV4GetPosIs(TDosiraV4* Dosira, int32_t* PosIs)
{
    if (Dosira == nullptr || PosIs == nullptr)
        return ERR_INVALID_ARGUMENT;
    uint32_t v = 0;
    const long r = readObject(Dosira, DzrV4_OD_H6064_ACTUAL_POSITION, 0, &v);
    if (r >= 0)
        *PosIs = static_cast<int32_t>(v);
    return r;
}

long DzrV4MoveToPos(TDosiraV4* Dosira, int32_t dwPosAbs, uint32_t dwVelocity)
{
    if (Dosira == nullptr)
        return ERR_INVALID_ARGUMENT;
    return moveToPos(Dosira, dwPosAbs, dwVelocity);
}

long DzrV4MoveDistance(TDosiraV4* Dosira, int32_t Distance, uint32_t Velocity)
{
    if (Dosira == nullptr)
        return ERR_INVALID_ARGUMENT;
    return moveDistance(Dosira, Distance, Velocity);
}

long DzrV4MoveWithVelocity(TDosiraV4* Dosira, int32_t Velocity)
{
    if (Dosira == nullptr)
        return ERR_INVALID_ARGUMENT;
    return moveWithVelocity(Dosira, Velocity);
}

long DzrV4SetSyringeLevel(TDosiraV4* Dosira, double Level_ul, double Flow_ul_min)
{
    if (Dosira == nullptr)
        return ERR_INVALID_ARGUMENT;
    int32_t Target = 0;
    uint32_t Speed = 0;
    if (!toDeviceChecked(microlitresToPosExact(Dosira, Level_ul), &Target) || !flowToSpeed(Dosira, Flow_ul_min, &Speed))
        return ERR_INVALID_ARGUMENT;
    int32_t Actual = 0;
    const long r = DzrV4GetPosIs(Dosira, &Actual);
    if (r < 0)
        return r;
    // Direction for LastVelocity comes from comparing the target with the present position.
    Dosira->LastVelocity = Target < Actual ? -static_cast<int32_t>(Speed) : static_cast<int32_t>(Speed);
    return moveToPos(Dosira, Target, Speed);
}

long DzrV4DoseVolume(TDosiraV4* Dosira, double Volume_ul, double Flow_ul_min)
{
    if (Dosira == nullptr)
        return ERR_INVALID_ARGUMENT;
    int32_t Distance = 0;
    uint32_t Speed = 0;
    if (!toDeviceChecked(microlitresToPosExact(Dosira, Volume_ul), &Distance)
        || !flowToSpeed(Dosira, Flow_ul_min, &Speed))
        return ERR_INVALID_ARGUMENT;
    return moveDistance(Dosira, Distance, Speed);
}

long DzrV4GenerateFlow(TDosiraV4* Dosira, double Flow_ul_min)
{
    if (Dosira == nullptr)
        return ERR_INVALID_ARGUMENT;
    int32_t Velocity = 0;
    if (!toDeviceChecked(microlitresPerMinuteToVelExact(Dosira, Flow_ul_min), &Velocity))
        return ERR_INVALID_ARGUMENT;
    return moveWithVelocity(Dosira, Velocity);
}

long DzrV4Stop(TDosiraV4* Dosira)
{
    if (Dosira == nullptr)
        return ERR_INVALID_ARGUMENT;
    // Halts by setting the halt bit while operation stays enabled. LastVelocity is cleared only
    // when the write returns 0.
    const long r = writeObject(Dosira, DzrV4_OD_H6040_CTRL_WORD, 0, CW_OP_EN_HALT);
    if (r == 0)
        Dosira->LastVelocity = 0;
    return r;
}

// ---------------------------------------------------------------------------
// Readings

long DzrV4GetCurrentVelocity(TDosiraV4* Dosira, int32_t* Velocity)
{
    if (Dosira == nullptr || Velocity == nullptr)
        return ERR_INVALID_ARGUMENT;
    *Velocity = 0;
    // The velocity is not read from the drive. It is the LastVelocity recorded when the move
    // started, zeroed once the target-reached bit is seen. The result is 1 when stopped and 0
    // while moving.
    const long Stopped = DzrV4IsStopped(Dosira);
    if (Stopped < 0)
        return Stopped;
    if (Stopped == 1) {
        Dosira->LastVelocity = 0;
        *Velocity = 0;
        return 1;
    }
    *Velocity = Dosira->LastVelocity;
    return 0;
}

long DzrV4GetSyringeLevel(TDosiraV4* Dosira, double* Level_ul)
{
    if (Dosira == nullptr || Level_ul == nullptr)
        return ERR_INVALID_ARGUMENT;
    int32_t Actual = 0;
    const long r = DzrV4GetPosIs(Dosira, &Actual);
    if (r < 0)
        return r;
    *Level_ul = DzrV4DevicePosToMicrolitres(Dosira, Actual);
    return 0;
}

long DzrV4GetMaxSyringeLevel(TDosiraV4* Dosira, double* Level_ul)
{
    if (Dosira == nullptr || Level_ul == nullptr)
        return ERR_INVALID_ARGUMENT;
    *Level_ul = DzrV4DevicePosToMicrolitres(Dosira, Dosira->MinPos);
    return 0;
}

long DzrV4GetCurrentFlow(TDosiraV4* Dosira, double* Flow_ul_min)
{
    if (Dosira == nullptr || Flow_ul_min == nullptr)
        return ERR_INVALID_ARGUMENT;
    int32_t Velocity = 0;
    const long r = DzrV4GetCurrentVelocity(Dosira, &Velocity);
    if (r < 0)
        return r;
    *Flow_ul_min = DzrV4DeviceVelToMicrolitresPerMinute(Dosira, Velocity);
    return 0;
}

long DzrV4GetMaxFlow(TDosiraV4* Dosira, double* Flow_ul_min)
{
    if (Dosira == nullptr || Flow_ul_min == nullptr)
        return ERR_INVALID_ARGUMENT;
    *Flow_ul_min = DzrV4DeviceVelToMicrolitresPerMinute(Dosira, static_cast<int32_t>(Dosira->MaxVelocity));
    return 0;
}

// ---------------------------------------------------------------------------
// Inputs and outputs

long DzrV4WriteDigitalOutputs(TDosiraV4* Dosira, uint32_t OutputMask, uint32_t States)
{
    if (Dosira == nullptr)
        return ERR_INVALID_ARGUMENT;
    // Bits outside the mask come from the shadow register, and bits inside it come from States.
    const uint32_t Outputs = (Dosira->DigOutShadowRegister & ~OutputMask) | (States & OutputMask);
    long r = 0;
    if ((OutputMask & HIGH_OUTPUTS) != 0) {
        // Bits 0 to 3 are carried by the analog output, not by this object.
        r = writeObject(Dosira, DzrV4_OD_H60FE_DIG_OUT, 1, Outputs & ~ANALOG_OUTPUT_BITS);
        if (r < 0)
            return r;
    }
    if ((OutputMask & LOW_OUTPUTS) != 0) {
        // Low outputs 5 give 4000 − 2500 = 1500 mV.
        const int32_t Voltage = OutputZero_mV - OutputStep_mV * static_cast<int32_t>(Outputs & ANALOG_OUTPUT_BITS);
        r = writeObject(Dosira, DzrV4_OD_H3182_ANALOG_OUT, 1, static_cast<uint32_t>(Voltage));
        if (r < 0)
            return r;
    }
    // The shadow is updated only after every needed write has succeeded.
    Dosira->DigOutShadowRegister = Outputs;
    return 0;
}

long DzrV4WriteDigitalOutput(TDosiraV4* Dosira, eDzrV4DigitalOutput Output, uint8_t On)
{
    const uint32_t Mask = static_cast<uint32_t>(Output);
    // Off passes ~Mask, so under the mask every bit is cleared.
    return DzrV4WriteDigitalOutputs(Dosira, Mask, On != 0 ? Mask : ~Mask);
}

long DzrV4SwitchValve(TDosiraV4* Dosira, uint8_t ValvePosition)
{
    // The two low bits of ValvePosition are shifted to bits 16 and 17 and applied under the two
    // external-output masks.
    return DzrV4WriteDigitalOutputs(Dosira, DZR4_DIG_OUT_EXTERNAL_1 | DZR4_DIG_OUT_EXTERNAL_2,
                                    static_cast<uint32_t>(ValvePosition & 3u) << 16);
}

long DzrV4ReadAnalogInput(TDosiraV4* Dosira, eDzrV4AnalogInput Input, int16_t* Value_mV)
{
    // The input number is the sub-index: it must fit its byte.
    if (Dosira == nullptr || Value_mV == nullptr || static_cast<int>(Input) < 0 || static_cast<int>(Input) > 0xFF)
        return ERR_INVALID_ARGUMENT;
    uint32_t v = 0;
    const long r = readObject(Dosira, DzrV4_OD_H3160_ANALOG_INPUT, static_cast<uint8_t>(Input), &v);
    if (r >= 0)
        *Value_mV = static_cast<int16_t>(static_cast<uint16_t>(v));
    return r;
}

long DzrV4ReadDigitalInputs(TDosiraV4* Dosira, uint32_t* Inputs)
{
    if (Dosira == nullptr || Inputs == nullptr)
        return ERR_INVALID_ARGUMENT;
    return readObject(Dosira, DzrV4_OD_H60FD_DIGITAL_INPUTS, 0, Inputs);
}

long DzrV4ReadDigitalInput(TDosiraV4* Dosira, eDzrV4DigitalInput Input)
{
    uint32_t Inputs = 0;
    const long r = DzrV4ReadDigitalInputs(Dosira, &Inputs);
    if (r < 0)
        return r;
    return (Inputs & static_cast<uint32_t>(Input)) != 0 ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Force monitoring

long DzrV4ReadForceSensor(TDosiraV4* Dosira, float* Force_kN)
{
    if (Dosira == nullptr || Force_kN == nullptr)
        return ERR_INVALID_ARGUMENT;
    int16_t mV = 0;
    const long r = DzrV4ReadAnalogInput(Dosira, DZR4_ANALOG_IN_FORCE_SENSOR, &mV);
    if (r < 0)
        return r;
    *Force_kN = static_cast<float>(mV) * Dosira->ForceSensorScaling.Factor + Dosira->ForceSensorScaling.Offset;
    return 0;
}

long DzrV4EnableForceMonitoring(TDosiraV4* Dosira, int Enable)
{
    if (Dosira == nullptr)
        return ERR_INVALID_ARGUMENT;
    uint32_t Polarity = 0;
    const long r = readObject(Dosira, DzrV4_OD_H3141_DIG_INPUTS_PROPERTIES, 2, &Polarity);
    if (r < 0)
        return r;
    // Bit 0 of the input polarity is cleared to enable monitoring and set to disable it.
    Polarity = Enable != 0 ? (Polarity & ~1u) : (Polarity | 1u);
    return writeObject(Dosira, DzrV4_OD_H3141_DIG_INPUTS_PROPERTIES, 2, Polarity);
}

long DzrV4WriteForceLimit(TDosiraV4* Dosira, float ForceLimit_kN)
{
    if (Dosira == nullptr || !std::isfinite(ForceLimit_kN))
        return ERR_INVALID_ARGUMENT;
    if (static_cast<double>(ForceLimit_kN) < MinForceLimit_kN || ForceLimit_kN > Dosira->MaxForce_kN)
        return ERR_INVALID_ARGUMENT;
    // Inverse of the read scaling. For the low-force type, 0.3 kN gives (0.3 − 0.6467) / (−1/3000)
    // = 1040.
    const float Voltage = std::round((ForceLimit_kN - Dosira->ForceLimitScaling.Offset) / Dosira->ForceLimitScaling.Factor);
    // A record whose scaling was never set gives no usable voltage.
    if (!std::isfinite(Voltage) || Voltage >= 2147483648.0f || Voltage < -2147483648.0f)
        return ERR_INVALID_ARGUMENT;
    return writeObject(Dosira, DzrV4_OD_H3182_ANALOG_OUT, 2, static_cast<uint32_t>(static_cast<int32_t>(Voltage)));
}

long DzrV4ReadForceLimit(TDosiraV4* Dosira, float* ForceLimit_kN)
{
    if (Dosira == nullptr || ForceLimit_kN == nullptr)
        return ERR_INVALID_ARGUMENT;
    uint32_t v = 0;
    const long r = readObject(Dosira, DzrV4_OD_H3182_ANALOG_OUT, 2, &v);
    if (r < 0)
        return r;
    *ForceLimit_kN = static_cast<float>(v) * Dosira->ForceLimitScaling.Factor + Dosira->ForceLimitScaling.Offset;
    return r;
}

long DzrV4IsSafetyStopActive(TDosiraV4* Dosira)
{
    return DzrV4ReadDigitalInput(Dosira, DZR4_DIG_IN_SAFETY_STOP);
}

long DzrV4ClearForceSafetyStop(TDosiraV4* Dosira)
{
    if (Dosira == nullptr)
        return ERR_INVALID_ARGUMENT;
    float Limit = 0.0f;
    long r = DzrV4ReadForceLimit(Dosira, &Limit);
    if (r < 0)
        return r;
    // Raised by 0.09 kN and capped at MaxForce_kN. It is held for 50 ms, then the original limit
    // is written back.
    const float Raised = static_cast<float>(static_cast<double>(Limit) + ElevatedForceOffset_kN);
    r = DzrV4WriteForceLimit(Dosira, std::min(Dosira->MaxForce_kN, Raised));
    if (r < 0)
        return r;
    DwenSleep(ForceLimitRaise_ms);
    return DzrV4WriteForceLimit(Dosira, Limit);
}

} // extern "C"
