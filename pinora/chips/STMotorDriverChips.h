/*
 * Declares the L6470 and powerSTEP01 register addresses that extend or rename the common set, the
 * bit layout of each chip's 16-bit status word, and the two concrete drivers. The same kind of
 * word is decoded by each chip's CStatus using that chip's own bit positions. Each driver class
 * reaches its table and status through a private object returned by d().
 */
#pragma once
// The two ST motor-driver chips: register tables, status word layouts and
// the reading of the status register.
#include <pinora/chips/STMicroSteppingMotorDriver.h>

#include <cstdint>

namespace Pinora {

namespace ST {

namespace L6470 {

// CONFIG and STATUS extend the common addresses 1 to 23; REGISTER_COUNT equals the highest
// address, so the 25-entry length table covers every address.
enum eRegister { CONFIG = 24, STATUS = 25, REGISTER_COUNT = 25 };

enum eStatusFlags {
    HiZ = 0x0001,
    BUSY = 0x0002,  // 0 = busy
    SW_F = 0x0004,
    SW_EVN = 0x0008,
    DIR = 0x0010,
    // Two bits, 5 and 6, so the unshifted value is 0x00, 0x20, 0x40 or 0x60.
    MOT_STATUS = 0x0060,
    NOTPERF_CMD = 0x0080,
    WRONG_CMD = 0x0100,
    UVLO = 0x0200,
    THERM_WRN = 0x0400,    // 0 = warning
    THERM_SD = 0x0800,     // 0 = shutdown
    OCD = 0x1000,          // 0 = over-current
    STEP_LOSS_A = 0x2000,  // 0 = step loss
    STEP_LOSS_B = 0x4000,  // 0 = step loss
    SCK_MOD = 0x8000,
};

class CStatus : public ST::CStatus {
public:
    explicit CStatus(uint16_t Word = 0)
        : ST::CStatus(Word)
    {
    }
    bool stepLossDetected() const override;
    uint8_t thermalStatus() const override;
    bool overCurrentDetected() const override;
    bool commandError() const override;
    bool isBusy() const override;
    // The word AND 0x60, unshifted.
    uint8_t motionStatus() const override;
};

} // namespace L6470

namespace powerSTEP01 {

// Addresses 9 to 12 and 14 to 16 have other names on this chip; GATECFG1 and GATECFG2 take 24 and
// 25, which puts CONFIG and STATUS two above the L6470's.
enum eRegister {
    TVAL_HOLD = 9,
    TVAL_RUN = 10,
    TVAL_ACC = 11,
    TVAL_DEC = 12,
    T_FAST = 14,
    T_ON_MIN = 15,
    T_OFF_MIN = 16,
    GATECFG1 = 24,
    GATECFG2 = 25,
    CONFIG = 26,
    STATUS = 27,
    REGISTER_COUNT = 27,
};

enum eStatusFlags {
    HiZ = 0x0001,
    BUSY = 0x0002,  // 0 = busy
    SW_F = 0x0004,
    SW_EVN = 0x0008,
    DIR = 0x0010,
    MOT_STATUS = 0x0060,
    // Set, not cleared, on a command error; the L6470 reports this through two bits, NOTPERF_CMD
    // and WRONG_CMD.
    CMD_ERR = 0x0080,
    STCK_MOD = 0x0100,
    UVLO = 0x0200,
    UVLO_ADC = 0x0400,
    // Two bits, 11 and 12, read as an eTH_STATUS_Flags value after a right shift by 11.
    TH_STATUS = 0x1800,
    OCD = 0x2000,          // 0 = over-current
    STEP_LOSS_A = 0x4000,  // 0 = step loss
    STEP_LOSS_B = 0x8000,  // 0 = step loss
};

enum eTH_STATUS_Flags { NORMAL = 0, WARNING = 1, BRIGDE_SHUTDOWN = 2, DEVICE_SHUTDOWN = 3 };

class CStatus : public ST::CStatus {
public:
    explicit CStatus(uint16_t Word = 0)
        : ST::CStatus(Word)
    {
    }
    bool stepLossDetected() const override;
    // A warning reads as normal.
    uint8_t thermalStatus() const override;
    bool overCurrentDetected() const override;
    bool commandError() const override;
    bool isBusy() const override;
    // The word AND 0x60, shifted to 0..3.
    uint8_t motionStatus() const override;
};

} // namespace powerSTEP01

} // namespace ST

class CMotorDriver1ChnL6470Private;
class CMotorDriver1ChnPowerSTEP01Private;

class CMotorDriver1ChnL6470 : public CSTMicroSteppingMotorDriver {
public:
    CMotorDriver1ChnL6470();
    const tRegisterBitLength& registerBitLength() const override;
    TErrCode readStatus() override;
    ST::CStatus& status() override;

private:
    CMotorDriver1ChnL6470Private* d();
    const CMotorDriver1ChnL6470Private* d() const;
};

class CMotorDriver1ChnPowerSTEP01 : public CSTMicroSteppingMotorDriver {
public:
    CMotorDriver1ChnPowerSTEP01();
    const tRegisterBitLength& registerBitLength() const override;
    TErrCode readStatus() override;
    ST::CStatus& status() override;

private:
    CMotorDriver1ChnPowerSTEP01Private* d();
    const CMotorDriver1ChnPowerSTEP01Private* d() const;
};

} // namespace Pinora
