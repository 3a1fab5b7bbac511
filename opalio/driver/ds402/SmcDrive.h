#pragma once
// Proxy of a Nanotec SMC stepper-motor controller: a CiA 402 drive that may
// run without an encoder (positions and velocities then come from demand
// values), reports no actual velocity or current, and knows its software
// position limits.
#include <opalio/common/CANopenTypes.h>
#include <opalio/profiles/ds402/DS402DriveDevice.h>

#include <cstdint>

namespace Kelvo {
namespace Nanotec {

// Bit-rate codes of the SMC.
enum eBaudrate : uint16_t {
    KBIT_20 = 130,
    KBIT_50 = 131,
    KBIT_125 = 132,
    KBIT_250 = 133,
    KBIT_500 = 134,
    KBIT_1000 = 135
};

// The SMC code of a stack bit rate; 9 with *Ok false for a rate the SMC does
// not know. Ok may be null.
uint16_t toSmcDriveCANBitrate(TBaudRate BaudRate, bool* Ok = nullptr);

class CSmcDrive;

struct SmcDrivePrivate {
    explicit SmcDrivePrivate(CSmcDrive* pThis);

    CSmcDrive* _this;
    bool HasEncoder;
    int32_t SwPositionLimitMin;
    int32_t SwPositionLimitMax;
};

class CSmcDrive : public DS402::CDriveDevice {
public:
    // The CiA 402 drive with the modes 1, 2 and 6 present from the start.
    explicit CSmcDrive(CRemoteDevice* pCANopenNode);
    ~CSmcDrive() override;

    void handleProcDataChange(uint16_t wObjDicIndex, uint8_t ObjDicSub) override;
    // The CiA 402 set-up, then the encoder resolution and the software
    // position limits.
    TErrCode initCommParam() override;
    DS402::COperationMode* createOperationMode(int8_t ModeId) override;
    // 0x6064 with an encoder, the position demand value 0x6062 without.
    TErrCode readActualPosition(int32_t& Position) override;
    // Not supported by the drive: 0.
    TErrCode readActualVelocity(int32_t& Velocity) override;
    TErrCode readActualCurrent(int16_t& Current) override;

    bool hasEncoder() const;
    // The limits read at set-up, no transfer.
    int32_t softwarePositionLimitMin() const;
    int32_t softwarePositionLimitMax() const;

    static uint16_t toSmcDriveCANBitrate(TBaudRate BaudRate, bool* Ok = nullptr)
    {
        return Nanotec::toSmcDriveCANBitrate(BaudRate, Ok);
    }

private:
    SmcDrivePrivate* d;
};

} // namespace Nanotec
} // namespace Kelvo
