/*
 * Implements the earlier-generation EPOS drive on the shared EPOS base: its emergency texts, its
 * manufacturer objects in the 0x2000 range, and the routing of input changes to its I/O interface.
 * The constructor builds the I/O interface and the position marker around this drive, and
 * handleProcDataChange forwards digital and analog input changes to the I/O interface. As in the
 * EPOS4 class, initCommParam lets the averaged velocity override the base's choice of velocity
 * source, and readActualVelocity follows that choice.
 */
#include "EposDrive.h"

#include <opalio/common/OpaloLog.h>
#include <opalio/driver/ds402/EposIo.h>
#include <opalio/driver/ds402/EposPositionMarker.h>
#include <opalio/profiles/ds402/DS402Emergency.h>

namespace Kelvo {
namespace Epos {

using namespace ObjDicEntry;

namespace EmcyErrCode {

// Only the 13 EPOS codes have their own text; all others, including 0xFF05 which has no
// enumerator, fall to the CiA 402 table.
const char* toString(int32_t ErrCode)
{
    switch (ErrCode) {
    case CAN_BUS_OFF: return "CAN Bus Off error";
    case CAN_RX_QUEUE_OVERRUN: return "CAN Rx Queue Overrun";
    case CAN_TX_QUEUE_OVERRUN: return "CAN Tx Queue Overrun";
    case HALL_SENSOR_ERR:
        return "Hall Sensor Error - The motor hall sensors report an impossible signal combination";
    case INDEX_PROC_ERR:
        return "Index Processing Error - The encoder index signal was not found within two turns at startup";
    case ENCODER_RES_ERR:
        return "Encoder Resolution Error - The encoder pulses counted between the first two index pulses doesn't fit "
               "to the resolution";
    case HALL_SENSOR_NOT_FOUND:
        return "Hall Sensor not found Error - No hall sensor 3 edge found within first motor turn";
    case NEGATIVE_LIMIT_ERR: return "Negative Limit Error - The negative limit switch was or is active";
    case POSITIVE_LIMIT_ERR: return "Positive Limit Error - The positive limit switch was or is active";
    case HALL_ANGLE_DETECTION:
        return "Hall Angle detection Error - The angle difference measured between encoder and hall sensors is too "
               "high";
    case SOFTWARE_POS_LIMIT_ERR:
        return "Software Position Limit Error - Movement commanded higher than maximal position limit or lower than "
               "minimal position limit";
    case POSITION_SENSOR_BREACH:
        return "Position Sensor Breach - The position sensor supervision has detected a bad working condition";
    case SYSTEM_OVERLOADED:
        return "System Overloaded - The device has not enough free resources to process the new target value";
    default: return DS402::EmcyErrCode::toString(ErrCode);
    }
}

} // namespace EmcyErrCode

CEposDrive::CEposDrive(CRemoteDevice* pCANopenNode) : CEposDriveBase(pCANopenNode)
{
    // Both objects are owned by this drive through unique_ptr and are built around it, so
    // ioInterface() and positionMarker() are never null after construction.
    m_IoInterface.reset(new CEposIo(this));
    m_PositionMarker.reset(new CEposPositionMarker(this));
}

CEposDrive::~CEposDrive()
{
    // Off the node's list first: a change being handled on the event thread
    // may still use the I/O interface.
    leaveCANopenNode();
}

TErrCode CEposDrive::readFirmwareVersion(uint16_t& Version)
{
    // Reads the 16-bit software entry of 0x2003 straight into Version and returns the transfer
    // result.
    return readObjDicEntry(&Version, sizeof(Version), H2003_VERSION, SUB_H2003_01_SOFTWARE, CONSIDER_ENDIAN);
}

TErrCode CEposDrive::readCustomPersistentMemory(uint8_t Index, uint32_t& Value)
{
    if (Index > 3)
        return ERR_OUT_OF_RANGE;
    return readObjDicEntry(&Value, sizeof(Value), H200C_CUSTOM_PERSISTENT_MEM, static_cast<uint8_t>(Index + 1),
                           CONSIDER_ENDIAN);
}

TErrCode CEposDrive::readEncoderPulseNumber(uint32_t& PulseNumber)
{
    // The width of 0x2210:1 depends on the controller version taken from the product code; a
    // failed version read is logged and returned with PulseNumber untouched.
    const TErrCode Version = readEposVersion();
    if (Version < 0) {
        logReturnCode(Version);
        return Version;
    }
    // On version 1 a 16-bit read is widened, so PulseNumber is 0 after a failed read; any other
    // version reads 32 bits directly.
    if (Version == 1) {
        uint16_t Narrow = 0;
        const TErrCode Result = readObjDicEntry(&Narrow, sizeof(Narrow), H2210_POS_SENSOR_CFG, 1, CONSIDER_ENDIAN);
        PulseNumber = Narrow;
        return Result;
    }
    return readObjDicEntry(&PulseNumber, sizeof(PulseNumber), H2210_POS_SENSOR_CFG, 1, CONSIDER_ENDIAN);
}

TErrCode CEposDrive::readActualCurrentAveraged(int16_t& Current)
{
    return readProcData(&Current, sizeof(Current), H2027_CURRENT_ACTUAL_AVERAGED, 0, CONSIDER_ENDIAN, PDO_TRANSFER);
}

TErrCode CEposDrive::readActualVelocityAveraged(int32_t& Velocity)
{
    return readProcData(&Velocity, sizeof(Velocity), H2028_VELOCITY_ACTUAL_AVERAGED, 0, CONSIDER_ENDIAN,
                        PDO_TRANSFER);
}

TErrCode CEposDrive::readActualVelocity(int32_t& Velocity)
{
    switch (m_VelocityReadMode) {
    case VelocityReadActualAveraged: return readActualVelocityAveraged(Velocity);
    case VelocityReadDemand: return readVelocityDemandValue(Velocity);
    default: return CEposDriveBase::readActualVelocity(Velocity);
    }
}

TErrCode CEposDrive::readActualFollowingError(int32_t& FollowingError)
{
    int16_t Narrow = 0;
    const TErrCode Result =
        readProcData(&Narrow, sizeof(Narrow), H20F4_FOLLOW_ERR_ACTUAL, 0, CONSIDER_ENDIAN, PDO_TRANSFER);
    FollowingError = Narrow;
    return Result;
}

const char* CEposDrive::getEmcyErrMsg(int32_t EmcyCode)
{
    return EmcyErrCode::toString(EmcyCode);
}

void CEposDrive::handleProcDataChange(uint16_t wObjDicIndex, uint8_t ObjDicSub)
{
    // Digital input changes (0x2071) and analog input changes (0x207C) go to the I/O interface;
    // all other objects go to the base.
    switch (wObjDicIndex) {
    case H2071_DIGITAL_IN_FUNC: m_IoInterface->handleDigitalInputChange(wObjDicIndex, ObjDicSub); break;
    case H207C_ANALOG_IN: m_IoInterface->handleAnalogInputChange(wObjDicIndex, ObjDicSub); break;
    default: CEposDriveBase::handleProcDataChange(wObjDicIndex, ObjDicSub); break;
    }
}

TErrCode CEposDrive::initCommParam()
{
    // Same order as the EPOS4 class: the base picks demand or actual velocity, then 0x2028 being
    // mapped as input process data switches to the averaged value.
    const TErrCode Result = CEposDriveBase::initCommParam();
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    if (isInputProcessData(H2028_VELOCITY_ACTUAL_AVERAGED, 0))
        m_VelocityReadMode = VelocityReadActualAveraged;
    return 0;
}

} // namespace Epos
} // namespace Kelvo
