#pragma once
// The maxon EPOS (earlier generations) as a CiA 402 drive: its manufacturer
// objects, emergency texts, I/O interface and position marker.
#include <opalio/driver/ds402/EposDriveBase.h>

#include <cstdint>
#include <memory>

namespace Kelvo {
namespace Epos {

class CEposIo;
class CEposPositionMarker;

namespace EmcyErrCode {

enum eEmcyErrCode : uint32_t {
    CAN_BUS_OFF = 0x81FD,
    CAN_RX_QUEUE_OVERRUN = 0x81FE,
    CAN_TX_QUEUE_OVERRUN = 0x81FF,
    HALL_SENSOR_ERR = 0xFF01,
    INDEX_PROC_ERR = 0xFF02,
    ENCODER_RES_ERR = 0xFF03,
    HALL_SENSOR_NOT_FOUND = 0xFF04,
    NEGATIVE_LIMIT_ERR = 0xFF06,
    POSITIVE_LIMIT_ERR = 0xFF07,
    HALL_ANGLE_DETECTION = 0xFF08,
    SOFTWARE_POS_LIMIT_ERR = 0xFF09,
    POSITION_SENSOR_BREACH = 0xFF0A,
    SYSTEM_OVERLOADED = 0xFF0B
};

// The EPOS text of the code, else the CiA 402 one.
const char* toString(int32_t ErrCode);

} // namespace EmcyErrCode

class CEposDrive : public CEposDriveBase {
public:
    // Creates the I/O interface, then the position marker.
    explicit CEposDrive(CRemoteDevice* pCANopenNode);
    ~CEposDrive() override;

    void handleProcDataChange(uint16_t wObjDicIndex, uint8_t ObjDicSub) override;
    TErrCode initCommParam() override;
    const char* getEmcyErrMsg(int32_t EmcyCode) override;
    TErrCode readActualVelocity(int32_t& Velocity) override;
    // The 16-bit following error, sign-extended (0 after a failed read).
    TErrCode readActualFollowingError(int32_t& FollowingError) override;

    CEposIo* ioInterface() const { return m_IoInterface.get(); }
    CEposPositionMarker* positionMarker() const { return m_PositionMarker.get(); }

    TErrCode readFirmwareVersion(uint16_t& Version);
    // Index 0 to 3; -513 without a transfer for others.
    TErrCode readCustomPersistentMemory(uint8_t Index, uint32_t& Value);
    // 16 bits wide on a version-1 controller, else 32.
    TErrCode readEncoderPulseNumber(uint32_t& PulseNumber);
    TErrCode readActualCurrentAveraged(int16_t& Current);
    TErrCode readActualVelocityAveraged(int32_t& Velocity);

private:
    std::unique_ptr<CEposIo> m_IoInterface;
    std::unique_ptr<CEposPositionMarker> m_PositionMarker;
};

} // namespace Epos
} // namespace Kelvo
