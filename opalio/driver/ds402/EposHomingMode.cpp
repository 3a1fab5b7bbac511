/*
 * Homing for EPOS drives. The version given at construction chooses both the home position object
 * (0x2081 for EPOS1_2, the EPOS4 index otherwise) and the number of the current-position homing
 * method. init reads the drive's home position into a default that the object keeps, and
 * findHomeWithDefaultParam writes that default back before homing with the default method.
 * restoreActualPosition sets the position counter by homing on the current position, then writes
 * back the method and home position it found.
 */
#include "EposHomingMode.h"

#include <opalio/common/OpaloLog.h>
#include <opalio/driver/ds402/Epos4Drive.h>
#include <opalio/driver/ds402/EposDriveBase.h>

namespace Kelvo {
namespace Epos {

CEposHomingMode::CEposHomingMode(CEposDriveBase* pEposDrive, eEposVersion Version)
    : DS402::CHomingMode(pEposDrive), m_HomePosition(0), m_EposVersion(Version)
{
}

CEposHomingMode::~CEposHomingMode() = default;

uint16_t CEposHomingMode::homePositionObjDicIndex() const
{
    // EPOS1_2 is 0, so only that value selects 0x2081; EPOS4 takes the EPOS4 home position index.
    return m_EposVersion <= EPOS1_2 ? static_cast<uint16_t>(ObjDicEntry::H2081_HOME_POSITION)
                                    : static_cast<uint16_t>(Epos4::ObjDicEntry::H30B0_HOME_POSITION);
}

int8_t CEposHomingMode::homingMethodCurrentPosition() const
{
    // Picks the method number of the current-position homing for the version in the same way.
    return m_EposVersion <= EPOS1_2 ? CURRENT_POSITION_OLD : CURRENT_POSITION;
}

TErrCode CEposHomingMode::init()
{
    // If the base init fails, the default home position keeps its value: 0 from the constructor,
    // or what setDefaultHomePosition set.
    const TErrCode Result = DS402::CHomingMode::init();
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    // The default is read from sub 0 of the home position object through the object dictionary.
    return m_pDriveDevice->readObjDicEntry(&m_HomePosition, sizeof(m_HomePosition), homePositionObjDicIndex(), 0,
                                           CONSIDER_ENDIAN);
}

TErrCode CEposHomingMode::writeHomePosition(int32_t Position)
{
    CLogicalDeviceAccessGuard Guard(m_pDriveDevice);
    // TRANSMIT_NOW sends the value at once rather than waiting for the next cycle.
    return m_pDriveDevice->writeProcData(&Position, sizeof(Position), homePositionObjDicIndex(), 0, TRANSMIT_NOW,
                                         CONSIDER_ENDIAN);
}

TErrCode CEposHomingMode::readHomePosition(int32_t& Position)
{
    CLogicalDeviceAccessGuard Guard(m_pDriveDevice);
    return m_pDriveDevice->readProcData(&Position, sizeof(Position), homePositionObjDicIndex(), 0, CONSIDER_ENDIAN,
                                        PDO_TRANSFER);
}

TErrCode CEposHomingMode::findHomeWithDefaultParam()
{
    CLogicalDeviceAccessGuard Guard(m_pDriveDevice);
    // The default home position is written before homing starts, so the run uses it; if the write
    // fails, homing does not start.
    const TErrCode Result = writeHomePosition(m_HomePosition);
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    return findHomeWithDefaultMethod();
}

TErrCode CEposHomingMode::restoreActualPosition(int32_t Position)
{
    CLogicalDeviceAccessGuard Guard(m_pDriveDevice);
    int8_t SavedMethod = 0;
    // beginRestore fills SavedMethod; if it fails, nothing has been written to the drive yet.
    TErrCode Result = beginRestore(SavedMethod);
    if (Result < 0)
        return Result;
    int32_t SavedPosition = 0;
    // The home position in use is saved so that it can be written back at the end.
    Result = readHomePosition(SavedPosition);
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    Result = writeHomingMethod(homingMethodCurrentPosition());
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    Result = writeHomePosition(Position);
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    // The homing run is given its time, not awaited; a failed start word is
    // reported once method and home position are back.
    const TErrCode StartResult = pulseHomingStart();
    // The method is written back even when the start word failed.
    Result = writeHomingMethod(SavedMethod);
    if (Result < 0) {
        logReturnCode(Result);
        // An error from the start word takes precedence over an error from writing back the
        // method.
        return StartResult < 0 ? StartResult : Result;
    }
    Result = writeHomePosition(SavedPosition);
    // The home position is written back only after the method was written back successfully.
    return StartResult < 0 ? StartResult : Result;
}

} // namespace Epos
} // namespace Kelvo
