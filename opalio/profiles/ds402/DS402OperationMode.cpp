/*
 * Implements the behaviour that all drive operation modes share, on top of the drive device. This
 * covers reading which mode 0x6061 shows, switching modes after a halt, the quick stop, the moving
 * test and the polling waits on the status word. Every drive access goes through m_pDriveDevice,
 * which a mode neither deletes nor checks for null. The waits share one loop: read, test, refuse
 * on the dispatch thread, sleep 1 ms, then check the timer.
 */
#include "DS402OperationMode.h"

#include <kelvo/PollingTimer.h>
#include <kelvo/Thread.h>
#include <opalio/common/OpaloLog.h>
#include <opalio/profiles/ds402/DS402DriveDevice.h>

namespace Kelvo {
namespace DS402 {

using namespace ObjDicEntry;

COperationMode::COperationMode(CDriveDevice* pDriveDevice, int8_t OpModeId)
    : m_OpModeId(OpModeId), m_pDriveDevice(pDriveDevice)
{
}

COperationMode::~COperationMode() = default;

// Subclasses that react to status-word bits override this; the base ignores every change.
void COperationMode::handleStatuswordChange(const CStatusWord&, uint16_t) {}

// The base mode has nothing to read from the drive, so set-up always succeeds.
TErrCode COperationMode::init()
{
    return 0;
}

TErrCode COperationMode::readIsModeActive()
{
    // NO_MODE is only the starting value. The log line comes before the result check, so a failed
    // read logs 0.
    int8_t ModeId = NO_MODE;
    const TErrCode Result = m_pDriveDevice->readOperationMode(ModeId);
    opaloLog(log4cplus::INFO_LOG_LEVEL, "Mode active: %d", ModeId);
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    // A plain 1 or 0, kept apart from the negative error codes, so callers can test the sign and
    // the value separately.
    return ModeId == m_OpModeId ? 1 : 0;
}

TErrCode COperationMode::writeActivateMode()
{
    TErrCode Result = readIsModeActive();
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    if (Result == 1) {
        opaloLog(log4cplus::INFO_LOG_LEVEL, "Write mode not necessary, mode already active: %d.", m_OpModeId);
        return 0;
    }
    // The drive is halted before 0x6060 is written. If the halt fails, the mode write is not
    // attempted.
    Result = haltMovement();
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    opaloLog(log4cplus::INFO_LOG_LEVEL, "Write Operation mode: %d", m_OpModeId);
    // A refused write shows as the mode not becoming active.
    m_pDriveDevice->writeOperationMode(m_OpModeId, TRANSMIT_NOW);
    // Success only once 0x6061 shows this mode within DefaultTimeoutMsec (1000 ms).
    return waitForOperationModeActivated(DefaultTimeoutMsec);
}

TErrCode COperationMode::activateModeIfInactive()
{
    const TErrCode Active = readIsModeActive();
    if (Active < 0) {
        logReturnCode(Active);
        return Active;
    }
    // Any non-negative, non-zero result counts as active.
    if (Active != 0)
        return 0;
    const TErrCode Result = writeActivateMode();
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    // 1 tells the caller that the mode had to be switched, for example so it can rewrite mode
    // parameters.
    return 1;
}

TErrCode COperationMode::waitForOperationModeActivated(uint32_t TimeoutMs)
{
    const CLogicalDevice::CWaitScope Wait(m_pDriveDevice);
    const CPollingTimer Timer(TimeoutMs);
    for (;;) {
        const TErrCode Result = readIsModeActive();
        if (Result < 0) {
            logReturnCode(Result);
            return Result;
        }
        if (Result == 1)
            return 0;
        // Any non-zero result ends the wait and is passed on unchanged.
        const TErrCode Refused = m_pDriveDevice->refuseWaitOnDispatchThread("Drive status wait");
        if (Refused != 0)
            return Refused;
        // The timer is checked after the read and the sleep, so even TimeoutMs 0 gives one read:
        // inactive, sleep 1 ms, expired, -1601.
        CThread::sleep(1);
        if (Timer.isExpired())
            return ERR_MODE_NOT_ACTIVATED;
    }
}

TErrCode COperationMode::haltMovement()
{
    // ENABLE_OPERATION with the halt bit keeps the power stage enabled while motion stops.
    return m_pDriveDevice->writeCtrlWord(CControlWord(CControlWord::ENABLE_OPERATION | CControlWord::BIT_HALT),
                                         TRANSMIT_NOW);
}

TErrCode COperationMode::stopQuickly()
{
    const TErrCode Result = m_pDriveDevice->writeCtrlWord(CControlWord(CControlWord::QUICK_STOP), TRANSMIT_NOW);
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    // The result of this wait is ignored, and the enable word below is sent even when the
    // quick-stop state was not seen in time. The method returns the result of that last write.
    waitForQuickStopActive(DefaultTimeoutMsec);
    return m_pDriveDevice->writeCtrlWord(CControlWord(CControlWord::ENABLE_OPERATION), TRANSMIT_NOW);
}

TErrCode COperationMode::isMoving(bool& bMoving)
{
    CStatusWord Word;
    const TErrCode Result = m_pDriveDevice->readStatusWord(Word, PDO_TRANSFER);
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    // Example: a word of 0x0027 (operation enabled, neither flag) gives true, while 0x0427 (target
    // reached) gives false, and so does any word with a state other than operation enabled.
    bMoving = Word.isOperationEnabled() &&
              Word.isBitmaskCleared(CStatusWord::BIT_TARGET_REACHED | CStatusWord::BIT_INTERNAL_LIMIT_ACTIVE);
    return Result;
}

TErrCode COperationMode::readActualVelocity(int32_t& Velocity)
{
    // The velocity is taken from the process image, so it is as fresh as the last PDO received.
    return m_pDriveDevice->readProcData(&Velocity, sizeof(Velocity), H606C_ACTUAL_VELOCITY, 0, CONSIDER_ENDIAN,
                                        PDO_TRANSFER);
}

template <typename Condition>
TErrCode COperationMode::waitForStatusWord(Condition Holds, uint32_t TimeoutMs, bool FinalSdoRead)
{
    const CLogicalDevice::CWaitScope Wait(m_pDriveDevice);
    const CPollingTimer Timer(TimeoutMs);
    CStatusWord Word;
    for (;;) {
        const TErrCode Result = m_pDriveDevice->readStatusWord(Word, PDO_TRANSFER);
        if (Result < 0) {
            logReturnCode(Result);
            return Result;
        }
        if (Holds(Word))
            return 0;
        const TErrCode Refused = m_pDriveDevice->refuseWaitOnDispatchThread("Drive status wait");
        if (Refused != 0)
            return Refused;
        CThread::sleep(1);
        if (Timer.isExpired())
            break;
    }
    // Without the final read, as for the quick-stop wait, a time-out returns at once.
    if (!FinalSdoRead)
        return ERR_STATUS_WAIT_TIMEOUT;
    // The image may not have been refreshed: the drive's own word decides.
    if (m_pDriveDevice->readStatusWord(Word, SDO_TRANSFER) != 0 || !Holds(Word))
        return ERR_STATUS_WAIT_TIMEOUT;
    // Reached only when the SDO read returned 0 and the condition holds on that word.
    return 0;
}

TErrCode COperationMode::waitForStatusWordBitsSet(uint16_t Mask, uint32_t TimeoutMs)
{
    // A Mask of 0 always holds, so the wait returns 0 after the first successful read.
    return waitForStatusWord([Mask](const CStatusWord& W) { return W.isBitmaskSet(Mask); }, TimeoutMs, true);
}

TErrCode COperationMode::waitForStatusWordBitsCleared(uint16_t Mask, uint32_t TimeoutMs)
{
    return waitForStatusWord([Mask](const CStatusWord& W) { return W.isBitmaskCleared(Mask); }, TimeoutMs, true);
}

TErrCode COperationMode::waitForQuickStopActive(uint32_t TimeoutMs)
{
    return waitForStatusWord([](const CStatusWord& W) { return W.isQuickStop(); }, TimeoutMs, false);
}

TErrCode COperationMode::waitForTargetReachedFlagSet(uint32_t TimeoutMs)
{
    return waitForStatusWordBitsSet(CStatusWord::BIT_TARGET_REACHED, TimeoutMs);
}

TErrCode COperationMode::waitForTargetReachedFlagCleared(uint32_t TimeoutMs)
{
    return waitForStatusWordBitsCleared(CStatusWord::BIT_TARGET_REACHED, TimeoutMs);
}

// ---------------------------------------------------------------------------

TErrCode CProfiledMotionMode::writeMotionProfileType(int16_t ProfileType)
{
    // Unlike the acceleration and deceleration writes below, this write does not take a
    // CLogicalDeviceAccessGuard itself.
    return m_pDriveDevice->writeProcData(&ProfileType, sizeof(ProfileType), H6086_MOTION_PROFILE_TYPE, 0,
                                         TRANSMIT_LATER, CONSIDER_ENDIAN);
}

TErrCode CProfiledMotionMode::writeAcceleration(uint32_t Acceleration)
{
    // The guard is held until the write returns.
    CLogicalDeviceAccessGuard Guard(m_pDriveDevice);
    return m_pDriveDevice->writeProcData(&Acceleration, sizeof(Acceleration), H6083_PROFILE_ACCELERATION, 0,
                                         TRANSMIT_LATER, CONSIDER_ENDIAN);
}

TErrCode CProfiledMotionMode::writeDeceleration(uint32_t Deceleration)
{
    CLogicalDeviceAccessGuard Guard(m_pDriveDevice);
    return m_pDriveDevice->writeProcData(&Deceleration, sizeof(Deceleration), H6084_PROFILE_DECELERATION, 0,
                                         TRANSMIT_LATER, CONSIDER_ENDIAN);
}

TErrCode CProfiledMotionMode::readAcceleration(uint32_t& Acceleration)
{
    // Read from the process image, like the other reads in this file.
    return m_pDriveDevice->readProcData(&Acceleration, sizeof(Acceleration), H6083_PROFILE_ACCELERATION, 0,
                                        CONSIDER_ENDIAN, PDO_TRANSFER);
}

TErrCode CProfiledMotionMode::readDeceleration(uint32_t& Deceleration)
{
    return m_pDriveDevice->readProcData(&Deceleration, sizeof(Deceleration), H6084_PROFILE_DECELERATION, 0,
                                        CONSIDER_ENDIAN, PDO_TRANSFER);
}

} // namespace DS402
} // namespace Kelvo
