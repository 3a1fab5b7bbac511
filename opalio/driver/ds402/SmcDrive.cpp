/*
 * Carries the SMC drive's own behaviour on top of the generic CiA 402 drive. initCommParam runs
 * the base set-up, then caches the encoder resolution and the software position limits in the
 * private part, and the accessors only return those cached values. Without an encoder, the actual
 * position is taken from the position demand value 0x6062, and that object's process-data changes
 * are reported as actual-position changes. Actual velocity and current always read 0. The position
 * and velocity modes are SMC subclasses, and every other mode comes from the base.
 */
#include "SmcDrive.h"

#include <opalio/common/OpaloLog.h>
#include <opalio/driver/ds402/SmcProfilePositionMode.h>
#include <opalio/driver/ds402/SmcVelocityMode.h>

#include <limits>

namespace Kelvo {
namespace Nanotec {

using namespace DS402::ObjDicEntry;

// Ok is set to true first and reset to false only when the switch falls through. A caller that
// passes null learns of an unknown rate only from the 9 that comes back.
uint16_t toSmcDriveCANBitrate(TBaudRate BaudRate, bool* Ok)
{
    if (Ok != nullptr)
        *Ok = true;
    switch (BaudRate) {
    case BAUD_KBIT_20: return KBIT_20;
    case BAUD_KBIT_50: return KBIT_50;
    case BAUD_KBIT_125: return KBIT_125;
    case BAUD_KBIT_250: return KBIT_250;
    case BAUD_KBIT_500: return KBIT_500;
    case BAUD_KBIT_1000: return KBIT_1000;
    default: break;
    }
    if (Ok != nullptr)
        *Ok = false;
    return 9;
}

// The limits start at the full int32_t range. Until initCommParam has stored real limits, the SMC
// position mode's range check therefore refuses no target.
SmcDrivePrivate::SmcDrivePrivate(CSmcDrive* pThis)
    : _this(pThis),
      HasEncoder(false),
      SwPositionLimitMin(std::numeric_limits<int32_t>::min()),
      SwPositionLimitMax(std::numeric_limits<int32_t>::max())
{
}

CSmcDrive::CSmcDrive(CRemoteDevice* pCANopenNode) : CDriveDevice(pCANopenNode), d(new SmcDrivePrivate(this))
{
    // Present before 0x6502 is read, whatever the drive reports there.
    addOperationMode(DS402::COperationMode::PROFILE_POSITION);
    addOperationMode(DS402::COperationMode::VELOCITY);
    addOperationMode(DS402::COperationMode::HOMING);
}

CSmcDrive::~CSmcDrive()
{
    // Off the node's list before the private part goes: nothing is routed
    // here any more.
    leaveCANopenNode();
    delete d;
}

// Only modes 1 and 2 get SMC classes; any other id, homing included, is built by CDriveDevice.
DS402::COperationMode* CSmcDrive::createOperationMode(int8_t ModeId)
{
    switch (ModeId) {
    case DS402::COperationMode::PROFILE_POSITION: return new CSmcProfilePositionMode(this);
    case DS402::COperationMode::VELOCITY: return new CSmcVelocityMode(this);
    default: return CDriveDevice::createOperationMode(ModeId);
    }
}

TErrCode CSmcDrive::initCommParam()
{
    // The base set-up must succeed first; its failure is passed on and no SMC object is read.
    TErrCode Result = CDriveDevice::initCommParam();
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    uint32_t Increments = 1;
    Result = readObjDicEntry(&Increments, sizeof(Increments), H608F_POSITION_ENCODER_RESOLUTION,
                             SUB_H608F_01_ENCODER_INCREMENTS, CONSIDER_ENDIAN);
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    // Read into locals: a failed read leaves the cached limits as they were.
    int32_t Limit = 0;
    // The limits are read minimum first. If the maximum read fails, the new minimum is already
    // stored while the maximum and HasEncoder keep their old values.
    Result = readObjDicEntry(&Limit, sizeof(Limit), H607D_SW_POS_LIMITS, DS402::SW_POS_LIMIT_MIN, CONSIDER_ENDIAN);
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    d->SwPositionLimitMin = Limit;
    Result = readObjDicEntry(&Limit, sizeof(Limit), H607D_SW_POS_LIMITS, DS402::SW_POS_LIMIT_MAX, CONSIDER_ENDIAN);
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    d->SwPositionLimitMax = Limit;
    // HasEncoder is only updated once all three reads have succeeded. A resolution of 0 or 1
    // increment counts as no encoder.
    d->HasEncoder = Increments > 1;
    return Result;
}

bool CSmcDrive::hasEncoder() const
{
    return d->HasEncoder;
}

int32_t CSmcDrive::softwarePositionLimitMin() const
{
    return d->SwPositionLimitMin;
}

int32_t CSmcDrive::softwarePositionLimitMax() const
{
    return d->SwPositionLimitMax;
}

// With no encoder, the demand value is read by PDO transfer instead. It is the position the drive
// was told to reach, not a measured one.
TErrCode CSmcDrive::readActualPosition(int32_t& Position)
{
    if (d->HasEncoder)
        return CDriveDevice::readActualPosition(Position);
    return readProcData(&Position, sizeof(Position), H6062_POSITION_DEMAND_VALUE, 0, CONSIDER_ENDIAN, PDO_TRANSFER);
}

TErrCode CSmcDrive::readActualVelocity(int32_t& Velocity)
{
    // The call is traced and still reports success (0), so callers go on with a velocity of 0.
    traceUnsupportedRegister("Actual velocity");
    Velocity = 0;
    return 0;
}

TErrCode CSmcDrive::readActualCurrent(int16_t& Current)
{
    traceUnsupportedRegister("Actual current");
    Current = 0;
    return 0;
}

void CSmcDrive::handleProcDataChange(uint16_t wObjDicIndex, uint8_t ObjDicSub)
{
    // Every change of 0x6062 raises the actual-position event, with or without an encoder, and is
    // not handed to the base. Every other object goes through CDriveDevice's handling.
    if (baseObjdDicIndex(wObjDicIndex) == H6062_POSITION_DEMAND_VALUE) {
        emitDeviceEvent(DS402::EVENT_ACTUAL_POSITION_CHANGED);
        return;
    }
    CDriveDevice::handleProcDataChange(wObjDicIndex, ObjDicSub);
}

} // namespace Nanotec
} // namespace Kelvo
