/*
 * Extends the generic drive with objects specific to this drive: two reset commands on the
 * absolute sensor object 0x20FC, and access to the user integer (0x2F00) and float (0x2F01)
 * arrays. Array index i lives at sub-index i + 1 and is checked against USER_ARRAY_MAX_INDEX
 * before any transfer. Emergency codes are turned into text by a switch over this drive's own
 * codes that hands every other code to the DS402 table. The private part d is created with the
 * drive and deleted in its destructor.
 */
#include "ElmoDrive.h"

#include <opalio/profiles/ds402/DS402Emergency.h>

#include <cstring>

namespace Kelvo {
namespace Elmo {

using namespace ObjDicEntry;

namespace {

constexpr TErrCode ERR_OUT_OF_RANGE = -513;
// The reset methods write the value 1 to sub-index 1 (position) or sub-index 2 (error) of 0x20FC.
constexpr uint8_t SUB_RESET_POSITION = 1;
constexpr uint8_t SUB_RESET_ERROR = 2;

// Accepts 0 through USER_ARRAY_MAX_INDEX inclusive; negative indices are rejected before the +1 of
// arraySubIndex could turn them into sub-index 0 or wrap them.
bool validArrayIndex(int Index)
{
    return Index >= 0 && Index <= CElmoDrive::USER_ARRAY_MAX_INDEX;
}

uint8_t arraySubIndex(int Index)
{
    // Index 0 is sub-index 1; the cast to 8 bits requires USER_ARRAY_MAX_INDEX below 255.
    return static_cast<uint8_t>(Index + 1);
}

} // namespace

CElmoDrive::CElmoDrive(CRemoteDevice* pCANopenNode) : CDriveDevice(pCANopenNode), d(new ElmoDrivePrivate(this)) {}

CElmoDrive::~CElmoDrive()
{
    // Frees the private part created in the constructor.
    delete d;
}

const char* CElmoDrive::getEmcyErrMsg(int32_t EmcyCode)
{
    // Resolves through the EmcyErrCode table below, so this drive's own codes take precedence over
    // the DS402 texts.
    return EmcyErrCode::toString(EmcyCode);
}

TErrCode CElmoDrive::resetAbsoluteEncoderPosition()
{
    const uint16_t Value = 1;
    // Value is 16 bits wide, so 2 bytes go to the sub-index.
    return writeObjDicEntry(&Value, sizeof(Value), H20FC_ABSOLUTE_SENSOR_FUNCTION, SUB_RESET_POSITION,
                            CONSIDER_ENDIAN);
}

TErrCode CElmoDrive::resetAbsoluteEncoderError()
{
    const uint16_t Value = 1;
    return writeObjDicEntry(&Value, sizeof(Value), H20FC_ABSOLUTE_SENSOR_FUNCTION, SUB_RESET_ERROR, CONSIDER_ENDIAN);
}

TErrCode CElmoDrive::readUserIntegerArray(int Index, int32_t& Value)
{
    // Out-of-range indices give -513 with no transfer, and Value is left untouched.
    if (!validArrayIndex(Index))
        return ERR_OUT_OF_RANGE;
    return readObjDicEntry(&Value, sizeof(Value), H2F00_USER_INTEGER_ARRAY, arraySubIndex(Index), CONSIDER_ENDIAN);
}

TErrCode CElmoDrive::writeUserIntergerArray(int Index, int32_t Value)
{
    if (!validArrayIndex(Index))
        return ERR_OUT_OF_RANGE;
    // Writes 4 bytes at sub-index Index + 1 after the same range check.
    return writeObjDicEntry(&Value, sizeof(Value), H2F00_USER_INTEGER_ARRAY, arraySubIndex(Index), CONSIDER_ENDIAN);
}

TErrCode CElmoDrive::readUserFloatArray(int Index, float& Value)
{
    // The float is carried as a raw 32-bit pattern, so it must be exactly 4 bytes wide.
    static_assert(sizeof(float) == 4, "IEEE 754 single");
    if (!validArrayIndex(Index))
        return ERR_OUT_OF_RANGE;
    // The bits travel as a 32-bit word, least significant byte first.
    uint32_t Bits = 0;
    const TErrCode Result =
        readObjDicEntry(&Bits, sizeof(Bits), H2F01_USER_FLOAT_ARRAY, arraySubIndex(Index), CONSIDER_ENDIAN);
    // Value takes the bits only on a zero result; memcpy avoids reading a uint32_t through a float
    // pointer.
    if (Result == 0)
        std::memcpy(&Value, &Bits, sizeof(Value));
    return Result;
}

TErrCode CElmoDrive::writeUserFloatArray(int Index, float Value)
{
    if (!validArrayIndex(Index))
        return ERR_OUT_OF_RANGE;
    uint32_t Bits = 0;
    // The float's bit pattern is copied unchanged, so NaN and infinity are sent as they are.
    std::memcpy(&Bits, &Value, sizeof(Bits));
    return writeObjDicEntry(&Bits, sizeof(Bits), H2F01_USER_FLOAT_ARRAY, arraySubIndex(Index), CONSIDER_ENDIAN);
}

namespace EmcyErrCode {

// Returns pointers to string literals, which live for the whole program, so callers may keep them;
// codes not listed fall through to the DS402 texts.
const char* toString(int32_t ErrCode)
{
    switch (ErrCode) {
    case ECAM_TABLE_LARGE_DIFF: return "A difference is too large in ECAM table";
    case TIMING_ERROR: return "Timing error";
    case MOTOR_DISABLED_BY_SWITCH: return "Motor disabled by switch FLS, RLS, STOP";
    case MOTOR_ABORT_MOTION:
        return "Motor disabled by additional abort motion. Function can be used to shut off the motion, produces a "
               "different fault code. (See MF command) ";
    case CPU_STACK_OVERFLOW: return "Fatal CPU error: stack overflow";
    case CPU_EXCEPTION:
        return "CPU exception - fatal exception. Either an attempt to divide in zero or another fatal firmware error "
               "has occurred. Use the CDcommand to get the CPU dump and report to your service center.";
    case USER_PROGRAMM_ABORT: return "User program aborted by an error";
    case RPDO_MAPPED_OBJ_ERR:
        return "Object mapped to an RPDO returned an error during interpretation or a referenced motion failed.";
    case INCONSISTEN_DATABASE:
        return "Cannot start because of inconsistentdatabase. The type of database inconsistency is reflected in the "
               "status SR report, and in the CD CPU dump report.";
    case MOTOR_STUCK:
        return "Motor stuck - the motor is powered but is not  moving according to the definition of CL[2] and CL[3]";
    case FEEDBACK_ERROR:
        return "Feedback error: Resolver feedback is not ready - Resolver angle was not located yet. Analog encoder "
               "or Resolver feedback is either lost or with too low amplitude. Battery Alarm: Absolute Position may "
               "be incorrect due to battery power loss.";
    case COMMUTATION_FAILED: return "Commutation failed";
    case FEEDBACK_LOSS:
        return "Feedback loss: no match between encoder and Hall location. Available in encoder + Hall feedback "
               "systems.";
    case HALL_SENSOR_INCONSITENCY:
        return "Two digital Hall sensors were changed at the same time. Error occurs because digital Hall sensors "
               "must be changed one at a time.";
    case COMMUTATION_PROCESS_FAIL:
        return "Commutation process fail during motor on for the reasons: For locking the phase Planar motor when on "
               "alignment process Fault reaction can be selected via 0x605E (OF[6])";
    case PROTOCOL_ERROR: return "Protocol error (unrecognized NMT request)";
    case NON_CONFIGURED_PDO: return "Attempt to access a non-configured RPDO";
    case PEAK_CURRENT_EXCEEDED:
        return "The peak current has been exceeded. Possible reasons are drive malfunction or bad tuning of the "
               "current controller.";
    case ELECTRICAL_MOTOR_ZERO:
        return "Failed to find the electrical zero of the motor in an attempt to start it with an incremental encoder "
               "and no digital Hall sensors. The reason may be that the applied motor current was insufficient to "
               "move the motor from its position. ";
    case CURRENT_OFFSET_TUNING: return "Cannot tune current offsets";
    case SPEED_TRACKING_ERR:
        return "Speed tracking error DV[2] - VX (for UM=2 or UM=4, 5) exceeded speed error limit ER[2]. This may "
               "occur due to: Bad tuning of the speed controller Too tight a speed error tolerance Inability of "
               "motor to accelerate to the required speed due to too low a line voltage or not a powerful enough "
               "motor";
    case SPEED_LIMIT_EXCEEDED: return "Speed limit exceeded";
    case POSITION_TRACKING_ERR:
        return "Position tracking or following error. This may occur due to: Bad tuning of the position or speed "
               "controllerToo tight a position error tolerance Abnormal motor load, or reaching a mechanical limit ";
    case POSITION_LIMIT_EXCEEDED: return "Position limit exceeded";
    case PVT_ERROR: return "PVT table error";
    case USER_EMIT_FUNCTION: return "Emergency requested by user program emit function";
    case INTERPOLATION_MODE_ERROR: return "Interpolation mode error";
    case CANNOT_START_MOTOR: return "Cannot start motor";
    case SAFETY_SWITCH: return "Safety switch is sensed - drive in safety state";
    case MODULO_OVERFLOW_LIMIT: return "Modulo overflow limit";
    case NUMERIC_OVERFLOW_LIMIT: return "Numeric overflow limit";
    case GANTRY_SLAVE_DISABLED: return "Gantry slave disabled";
    // Standard and unknown codes alike go to the DS402 table.
    default: return DS402::EmcyErrCode::toString(ErrCode);
    }
}

} // namespace EmcyErrCode
} // namespace Elmo
} // namespace Kelvo
