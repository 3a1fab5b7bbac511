#pragma once
// Base of the operation modes of a CiA 402 drive: activation, halt, quick
// stop, the moving test and the status-word waits.
#include <kelvo/ErrorCodes.h>
#include <opalio/profiles/ds402/DS402StatusWord.h>

#include <cstdint>

namespace Kelvo {
namespace DS402 {

class CDriveDevice;

class COperationMode {
public:
    // Values of 0x6060 and 0x6061.
    enum eId : int8_t {
        NO_MODE = 0,
        PROFILE_POSITION = 1,
        VELOCITY = 2,
        PROFILE_VELOCITY = 3,
        TORQUE_PROFILE = 4,
        HOMING = 6,
        INTERPOLATED_POSITION = 7,
        CYCLIC_SYNC_POSITION = 8,
        CYCLIC_SYNC_VELOCITY = 9,
        CYCLIC_SYNC_TORQUE = 10
    };

    // Time-out of the activation, the set-point handshake and the quick stop.
    static constexpr uint32_t DefaultTimeoutMsec = 1000;

    COperationMode(CDriveDevice* pDriveDevice, int8_t OpModeId);
    COperationMode(const COperationMode&) = delete;
    COperationMode& operator=(const COperationMode&) = delete;

    // Called by the drive on every status-word change while this mode is active.
    virtual void handleStatuswordChange(const CStatusWord& StatusWord, uint16_t ChangedMask);
    virtual ~COperationMode();
    // Halts the drive and switches it into this mode (nothing when active).
    virtual TErrCode writeActivateMode();
    // 1 when 0x6061 shows this mode, 0 when another, negative on failure.
    virtual TErrCode readIsModeActive();
    // Control word 0x010F.
    virtual TErrCode haltMovement();
    // Quick stop, then back to operation enabled.
    virtual TErrCode stopQuickly();
    virtual TErrCode isMoving(bool& bMoving);
    virtual TErrCode readActualVelocity(int32_t& Velocity);
    virtual TErrCode init();
    virtual TErrCode waitForTargetReachedFlagSet(uint32_t TimeoutMs);
    virtual TErrCode waitForTargetReachedFlagCleared(uint32_t TimeoutMs);

    // The waits look at the status word once; a word that does not hold yet
    // is not waited for on the dispatch thread of the node's bus, which would
    // have to deliver the next one: -16 at once with a log line. On its
    // event thread (a device-event listener), where the image cannot change
    // meanwhile, they read the drive's word by SDO, at most once every
    // 10 ms, and so see its answer as it comes; the activation wait reads
    // the mode display that way.
    // -1602 on time-out, after a last look at the drive's own word by SDO.
    TErrCode waitForStatusWordBitsSet(uint16_t Mask, uint32_t TimeoutMs);
    TErrCode waitForStatusWordBitsCleared(uint16_t Mask, uint32_t TimeoutMs);
    // -1602 on time-out.
    TErrCode waitForQuickStopActive(uint32_t TimeoutMs);
    // -1601 on time-out.
    TErrCode waitForOperationModeActivated(uint32_t TimeoutMs);

    int8_t typeId() const { return m_OpModeId; }
    CDriveDevice* driveDevice() const { return m_pDriveDevice; }

protected:
    // Activates the mode unless the drive reports it active: 1 when it was
    // activated, 0 when it was active, negative (logged) on a failure.
    TErrCode activateModeIfInactive();

    int8_t m_OpModeId;
    CDriveDevice* m_pDriveDevice;

private:
    template <typename Condition>
    TErrCode waitForStatusWord(Condition Holds, uint32_t TimeoutMs, bool FinalSdoRead);
};

// Base of the profiled motion modes: acceleration, deceleration and the
// motion profile type.
class CProfiledMotionMode : public COperationMode {
public:
    using COperationMode::COperationMode;

    virtual TErrCode writeMotionProfileType(int16_t ProfileType);

    TErrCode writeAcceleration(uint32_t Acceleration);
    TErrCode writeDeceleration(uint32_t Deceleration);
    TErrCode readAcceleration(uint32_t& Acceleration);
    TErrCode readDeceleration(uint32_t& Deceleration);
};

} // namespace DS402
} // namespace Kelvo
