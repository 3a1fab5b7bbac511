/*
 * Gives the EPOS4 drive its emergency texts and its own objects in the 0x3000 range, on top of the
 * shared EPOS drive base. toString maps an emergency code first through three code ranges, then
 * through a switch of single codes, and hands anything else to the CiA 402 table; getEmcyErrMsg is
 * the drive's route into it. initCommParam runs the base set-up and then, if the averaged actual
 * velocity is mapped as input process data, switches the velocity read mode to it;
 * readActualVelocity picks its source from that mode on each call. Homing uses the EPOS homing
 * mode in its EPOS4 variant, and other modes come from the base.
 */
#include "Epos4Drive.h"

#include <opalio/common/OpaloLog.h>
#include <opalio/driver/ds402/EposHomingMode.h>
#include <opalio/profiles/ds402/DS402Emergency.h>

namespace Kelvo {
namespace Epos4 {

using namespace ObjDicEntry;

namespace EmcyErrCode {

// The range tests run before the switch, so a code inside a range never reaches a case: 0x5481
// gets the hardware text although it has its own enumerator, and 0x6185 gets the internal software
// text. Codes just outside a range, such as 0x1083 or 0x6191, go through the switch and, having no
// case, end in the default.
const char* toString(int32_t ErrCode)
{
    // Ranges name every code in them, also those without an enumerator.
    if (ErrCode >= 0x1080 && ErrCode <= 0x1082)
        return "Critical error occurred during boot-up";
    // Covers HARDWARE_ERR_01 to HARDWARE_ERR_04 only; 0x5280 and 0x5281 are separate cases below
    // with their own texts.
    if (ErrCode >= 0x5480 && ErrCode <= 0x5483)
        return "A hardware problem was detected";
    // Includes INTERNAL_SOFTWARE_ERR (0x6180), which therefore needs no case of its own in the
    // switch.
    if (ErrCode >= 0x6180 && ErrCode <= 0x6190)
        return "An internal software error occurred";
    switch (ErrCode) {
    // GENERIC_INIT_ERR_04 is 0x1803, outside the 0x1080 to 0x1082 range above, so it needs this
    // case to get the same boot-up text.
    case GENERIC_INIT_ERR_04: return "Critical error occurred during boot-up";
    case OVERCURRENT_ERR:
        return "Overcurrent error - Short circuit in motor winding or controller gains too high and/or deceleration "
               "too high or damaged power stage.";
    case POWER_STAGE_PROTECTION_ERR:
        return "Power stage protection error - Short circuit of motor winding against ground or against Vcc or "
               "damaged power stage.";
    case OVERVOLTAGE_ERR: return "Overvoltage error - power supply voltage too high";
    case UNDERVOLTAGE_ERR:
        return "Undervoltage error - supply voltage is too low for operation. Power supply cannot supply required "
               "acceleration current.";
    case THERMAL_OVERLOAD_ERR: return "Thermal overload error - temperature at device’s power stage too high";
    case LOGIC_SUPPLY_VOLTAGE_TOO_LOW: return "Logic supply voltage is too low for operation";
    case HARDWARE_DEFECT_ERR: return "Hardware problem detected";
    case HARDWARE_INCOMPATIBILITY: return "An incompatible hardware combination was detected";
    case SOFTWARE_PARAM_ERR:
        return "Software Parameter Error. Corrupt parameter detected. Possible cause: The constant velocity phase is "
               "too long due to high target position and low profile velocity.";
    case POS_SENSOR_ERR:
        return "Position sensor error - detected position of position sensor is no longer valid due to changed/wrong "
               "position sensor parameters or other errors that influence the absolute position detection (such as "
               "Hall Sensor Error, Position Sensor Index Error, etc.)";
    // The sensor codes 0x7380 to 0x7392 are not contiguous: each enumerator has its own case, and
    // a gap value such as 0x738B falls to the default.
    case POS_SENSOR_BREACH:
        return "Position sensor breach - position sensor supervision has detected a bad working condition due to "
               "wrong/broken wiring of encoder or defective encoder or regulation parameter are not well tuned.";
    case POS_SENSOR_RESOLUTION_ERR:
        return "Position sensor resolution error - Encoder pulses counted between the first two index pulses do not "
               "fit the resolution or setting of encoder resolution is wrong.";
    case POS_SENSOR_INDEX_ERR:
        return "Position index error - encoder index signal was not found within two turns at start-up due to "
               "incorrect wiring of encoder cables or encoder without or with defective index channel or wrong "
               "sensor type or setting for encoder resolution too low. Too many encoder index pulses were detected "
               "at unexpected positions due to big encoder signal noise or input frequency of encoder signals too "
               "high";
    case HALL_SENSOR_ERR:
        return "Hall sensor error - motor Hall sensors report an impossible signal combination due to incorrect "
               "wiring of Hall sensors or incorrect wiring of Hall sensor supply voltage or damaged Hall sensors or "
               "big Hall sensor signal noise.";
    case HALL_SENSOR_NOT_FOUND:
        return "Hall sensor not found error - no Hall sensor 3 edge found within first motor turn due to wrong "
               "wiring of Hall sensors or defective Hall sensors or setting for encoder resolution too low.";
    case HALL_SENSOR_DETECTION:
        return "Hall angle detection error - angle difference measured between encoder and Hall sensors is too high "
               "due to wrong wiring of Hall sensors or defective Hall sensors or wrong wiring of encoder or "
               "defective encode or wrong setting of encoder resolution or pole pairs.";
    case SSI_SENSOR_ERR: return "SSI sensor error - SSI sensor driver could not sample position data";
    case MISSING_MAIN_SENSOR: return "Missing main sensor error - No main sensor available. Adapt settings.";
    case MISSING_COMMUTATION_SENSOR:
        return "Missing commutation sensor error - No commutation sensor available. Adapt settings.";
    case MAIN_SENSOR_DIRECTION:
        return "Main sensor direction error - Position sensor supervision has detected a turn-away of the motor in "
               "the opposite direction due to wrong setting of sensor polarity or wrong position sensor wiring or "
               "wrong motor wiring.";
    case CAN_OVERRUN_OBJECT_LOST:
        return "CAN overrun error (object lost) - one of the CAN mail boxes experienced an overflow caused by too "
               "high communication rate.";
    case CAN_OVERRUN:
        return "CAN overrun error - Execution of CAN communication had an overrun caused by too high communication "
               "rate";
    case CAN_PASSIVE_MODE:
        return "CAN passive mode error - device changed to CAN passive mode due to CAN bit rate of one CAN node in "
               "network wrong or CAN network not connected or incorrect hardware wiring of CAN bus.";
    case CAN_HEARTBEAT_ERR:
        return "CAN Heartbeat error - CANopen Heartbeat Consumer Procedure or Life Guarding have detected a timeout. "
               "Probably, the procedure has failed due to wrong configuration.";
    case CAN_PDO_COBID_COLLISION:
        return "CAN PDO COB-ID collision - Possibly, another CAN node has configured the same transmit PDO COB-ID or "
               "device has received a bad transmit PDO request (valid COB-ID without RTR bit set).";
    case CAN_BUS_OFF: return "CAN controller has entered CAN bus off state";
    case CAN_RX_QUEUE_OVERFLOW:
        return "CAN Rx queue overflow - one of the CAN receive queues had an overrun caused by too high "
               "communication rate";
    case CAN_TX_QUEUE_OVERFLOW:
        return "CAN Tx queue overflow - one of the CAN transmit queues had an overrun caused by too high "
               "communication rate due to load on CAN bus too high or event-triggered PDOs defined with too small "
               "inhibit time or PDO communication configured too high (synchronous) for actual cycle time or CAN "
               "bus inactive but heartbeat producer enabled.";
    case CAN_PDO_LENGTH:
        return "CAN PDO length error - Received PDO was not processed due to length error (too short)";
    case FOLLOWING_ERR:
        return "Following error - Difference between Position demand value and Position actual value higher than "
               "Following error window.";
    case NEGATIV_LIMIT:
        return "Negative limit switch error - Negative limit switch was/is active or wrong configuration of limit "
               "switch function.";
    case POSITIVE_LIMIT:
        return "Positive limit switch error - Positive limit switch was/is active or wrong configuration of limit "
               "switch function.";
    case SOFTWARE_POS_LIMIT:
        return "Software position limit error - Movement commanded or actual position runs out of software "
               "position limit.";
    case STO_ERR:
        return "STO error - Error when STO is not active. STO functionality was triggered while power stage was "
               "enabled.";
    // The 0xFF00 codes overlap those of the earlier EPOS table, where 0xFF01 is a Hall sensor
    // error, so which text a code gets depends on which drive class answers getEmcyErrMsg.
    case SYSTEM_OVERLOADED:
        return "System overloaded error - device has not enough free resources to process new commands.";
    case WATCHDOG_ERR: return "Watchdog error - cyclic monitoring has detected an invalid device status";
    case SYSTEM_PEAK_OVERLOAD:
        return "System peak overloaded error - the device has not enough free resources to provide proper "
               "regulation.";
    case CONTROLLER_GAIN: return "Controller gain error - control function not possible due to bad controller gains.";
    case AUTO_TUNE_CURRENT_LIMIT:
        return "Auto tuning current limit error - Current limit occurred during auto tuning identification.";
    case AUTO_TUNE_IDENTIFICATION_CURRENT:
        return "Auto tuning identification current error - Identification current could not be reached during auto "
               "tuning identification.";
    case AUTO_TUNE_BUFFER_OVERFLOW:
        return "Auto tuning buffer overflow error - sample data buffer overflow occurred during auto tuning "
               "identification.";
    case AUTO_TUNE_SAMPLE_MISMATCH:
        return "Auto tuning sample mismatch error - sample data mismatched during auto tuning identification.";
    case AUTO_TUNE_PARAM_ERR:
        return "Auto tuning parameter error - wrong parameter for auto tuning identification. Error during "
               "identification auto tuning process.";
    case AUTO_TUNE_AMPLITUDE_MISMATCH:
        return "Auto tuning amplitude mismatch error - Nominal actual amplitude mismatch during auto tuning "
               "identification";
    case AUTO_TUNE_PERIOD_LENGTH:
        return "Auto tuning period length error - sample period length too long during auto tuning identification";
    case AUTO_TUNE_TIMEOUT: return "Auto tuning identification timeout. Termination requirements not met.";
    case AUTO_TUNE_STANDSTILL:
        return "Auto tuning standstill error - or did not reach standstill during auto tuning. Make sure that the "
               "motor is not moving when starting the tuning process.";
    case AUTO_TUNE_INVALID_TORQUE:
        return "Auto tuning torque invalid error - Motor movement has been obstructed during tuning process. This "
               "might, for example, be caused by the motor being connected to a rigid gear. Ensure that the motor "
               "movement is not obstructed.";
    // Anything not matched above, including codes without an enumerator outside the three ranges,
    // gets the generic CiA 402 text.
    default: return DS402::EmcyErrCode::toString(ErrCode);
    }
}

} // namespace EmcyErrCode

// Only forwards the node to the EPOS base, which starts the velocity read mode at
// VelocityReadDemand; unlike CEposDrive it creates no I/O interface or position marker.
CEpos4Drive::CEpos4Drive(CRemoteDevice* pCANopenNode) : CEposDriveBase(pCANopenNode) {}

CEpos4Drive::~CEpos4Drive()
{
    // Off the node's list first: a change being handled on the event thread
    // makes virtual calls on this drive.
    leaveCANopenNode();
}

DS402::COperationMode* CEpos4Drive::createOperationMode(int8_t ModeId)
{
    // Homing is built with the EPOS4 flag, where the base would use EPOS1_2; every other id,
    // profile position included, is left to the base.
    if (ModeId == DS402::COperationMode::HOMING)
        return new Epos::CEposHomingMode(this, Epos::CEposHomingMode::EPOS4);
    return CEposDriveBase::createOperationMode(ModeId);
}

// On a failed read the negative code is returned and Version is left untouched. On success Version
// gets the low half and the whole revision is returned: a revision of 0x01120130 gives Version
// 0x0130 and returns 0x01120130.
TErrCode CEpos4Drive::readFirmwareVersion(uint16_t& Version)
{
    // The revision number is 32 bits wide; the argument takes its low half.
    uint32_t Revision = 0;
    const TErrCode Result = readObjDicEntry(&Revision, sizeof(Revision), 0x1018, 3, CONSIDER_ENDIAN);
    if (Result < 0)
        return Result;
    Version = static_cast<uint16_t>(Revision & 0xFFFF);
    return static_cast<TErrCode>(Revision);
}

TErrCode CEpos4Drive::readCustomPersistentMemory(uint8_t Index, uint32_t& Value)
{
    // Index 0 maps to sub-index 1, so 3 is the last valid index (sub 4); for example Index 2 reads
    // 0x210C:3. The error code comes from the Epos namespace.
    if (Index > 3)
        return Epos::ERR_OUT_OF_RANGE;
    return readObjDicEntry(&Value, sizeof(Value), H210C_CUSTOM_PERSISTENT_MEM, static_cast<uint8_t>(Index + 1),
                           CONSIDER_ENDIAN);
}

TErrCode CEpos4Drive::readEncoderPulseNumber(uint32_t& PulseNumber)
{
    // Main sensor resolution from axis configuration 0x3000:5, always read as 32 bits, whereas
    // CEposDrive first checks the controller version to choose the width.
    return readObjDicEntry(&PulseNumber, sizeof(PulseNumber), H3000_AXIS_CONFIGURATION,
                           H3000_05_MAIN_SENSOR_RESOLUTION, CONSIDER_ENDIAN);
}

TErrCode CEpos4Drive::readActualVelocityAveraged(int32_t& Velocity)
{
    // Reads 0x30D3:1 as 32 bits through readProcData with PDO_TRANSFER; this is the object
    // initCommParam looks for in the input process data.
    return readProcData(&Velocity, sizeof(Velocity), H30D3_VELOCITY_ACTUAL_VALUES, H30D3_01_VELOCITY_ACTUAL_AVERAGED,
                        CONSIDER_ENDIAN, PDO_TRANSFER);
}

TErrCode CEpos4Drive::readActualVelocity(int32_t& Velocity)
{
    // m_VelocityReadMode is set by initCommParam: averaged when 0x30D3:1 is mapped, otherwise
    // demand or actual as the base chose. Any mode without a case here, such as
    // VelocityReadActual, uses the base's reading.
    switch (m_VelocityReadMode) {
    case VelocityReadActualAveraged: return readActualVelocityAveraged(Velocity);
    case VelocityReadDemand: return readVelocityDemandValue(Velocity);
    default: return CEposDriveBase::readActualVelocity(Velocity);
    }
}

const char* CEpos4Drive::getEmcyErrMsg(int32_t EmcyCode)
{
    // Routes to the EPOS4 table above, so the EPOS4 texts replace the earlier EPOS ones for this
    // drive.
    return EmcyErrCode::toString(EmcyCode);
}

TErrCode CEpos4Drive::initCommParam()
{
    // The base set-up runs first because it picks demand or actual velocity; the check below may
    // then override that choice, so the averaged object wins when several are mapped.
    const TErrCode Result = CEposDriveBase::initCommParam();
    // The failure is logged here, since the base returns it unlogged, and the velocity mode is
    // left as the base left it.
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    // When 0x30D3:1 is not input process data nothing changes, keeping the base's choice.
    if (isInputProcessData(H30D3_VELOCITY_ACTUAL_VALUES, H30D3_01_VELOCITY_ACTUAL_AVERAGED))
        m_VelocityReadMode = VelocityReadActualAveraged;
    // Success is reported as 0, not as the base's non-negative result.
    return 0;
}

} // namespace Epos4
} // namespace Kelvo
