/*
 * Implements each chip's reading of its 16-bit status word and the concrete drivers that connect
 * those readings to the shared base. Each driver constructor gives the base a heap-allocated
 * private object of its own chip type, which the base keeps in d_ptr; d() casts it back to reach
 * that chip's register-length table and status object. readStatus reads the chip's own STATUS
 * address through the base getParameter and stores the result in the status object, which the
 * query methods then decode.
 */
#include "pinora/chips/STMotorDriverChips.h"

#include "pinora/chips/STMicroSteppingMotorDriver_p.h"
#include "pinora/common/ReturnCode.h"

namespace Pinora {

// --- status words -------------------------------------------------------------

namespace ST {
namespace L6470 {

bool CStatus::stepLossDetected() const
{
    // Both step-loss bits are active low, so a loss is reported unless both read 1: for the L6470,
    // word 0x6000 gives false and 0x2000 (B cleared) gives true.
    return !allBitsAreSet(STEP_LOSS_A | STEP_LOSS_B);
}

uint8_t CStatus::thermalStatus() const
{
    // THERM_SD is tested before THERM_WRN, so a word with both bits cleared reports shutdown
    // rather than warning.
    if (!isAnyBitSet(THERM_SD))
        return THERMAL_STATUS_SHUTDOWN;
    if (!isAnyBitSet(THERM_WRN))
        return THERMAL_STATUS_WARNING;
    return THERMAL_STATUS_NORMAL;
}

bool CStatus::overCurrentDetected() const
{
    return !isAnyBitSet(OCD);
}

bool CStatus::commandError() const
{
    // Unlike the active-low flags, these two bits mean an error when set, so either one alone
    // makes this true.
    return isAnyBitSet(NOTPERF_CMD | WRONG_CMD);
}

bool CStatus::isBusy() const
{
    return !isAnyBitSet(BUSY);
}

uint8_t CStatus::motionStatus() const
{
    return static_cast<uint8_t>(m_Data & MOT_STATUS);
}

} // namespace L6470

namespace powerSTEP01 {

bool CStatus::stepLossDetected() const
{
    return !allBitsAreSet(STEP_LOSS_A | STEP_LOSS_B);
}

uint8_t CStatus::thermalStatus() const
{
    // TH_STATUS sits in bits 11 and 12: word 0x1000 gives 2 and reports shutdown, while 0x0800
    // gives 1 and reports normal.
    const unsigned th = (m_Data & TH_STATUS) >> 11;
    return th >= BRIGDE_SHUTDOWN ? THERMAL_STATUS_SHUTDOWN : THERMAL_STATUS_NORMAL;
}

bool CStatus::overCurrentDetected() const
{
    return !isAnyBitSet(OCD);
}

bool CStatus::commandError() const
{
    return isAnyBitSet(CMD_ERR);
}

bool CStatus::isBusy() const
{
    return !isAnyBitSet(BUSY);
}

uint8_t CStatus::motionStatus() const
{
    return static_cast<uint8_t>((m_Data & MOT_STATUS) >> 5);
}

} // namespace powerSTEP01
} // namespace ST

// --- chips --------------------------------------------------------------------

class CMotorDriver1ChnL6470Private : public CSTMicroSteppingMotorDriverPrivate {
public:
    // Entry i is address i + 1, so STATUS at address 25 is entry 24 with 16 bits, matching the
    // 16-bit status word.
    CMotorDriver1ChnL6470Private()
        // Register lengths from the chip's register map, addresses 1..25.
        : RegisterBitLength{22, 9, 22, 20, 12, 12, 10, 13, 8, 8, 8, 8, 14,
                            8,  8, 8,  4,  5,  4,  7,  10, 8, 8, 16, 16}
    {
    }
    ST::CStatus& status() override { return Status; }

    CSTMicroSteppingMotorDriver::tRegisterBitLength RegisterBitLength;
    ST::L6470::CStatus Status;
};

class CMotorDriver1ChnPowerSTEP01Private : public CSTMicroSteppingMotorDriverPrivate {
public:
    // The table starts as REGISTER_COUNT entries of 255 and gets its real lengths only when the
    // driver's constructor calls initRegisterBitLengthArray.
    CMotorDriver1ChnPowerSTEP01Private()
        : RegisterBitLength(ST::powerSTEP01::REGISTER_COUNT, 255)
    {
    }
    ST::CStatus& status() override { return Status; }

    void initRegisterBitLengthArray()
    {
        // 27 entries for addresses 1 to 27; CONFIG (26) and STATUS (27) are the two 16-bit
        // registers.
        RegisterBitLength = {22, 9, 22, 20, 12, 12, 10, 12, 8, 8, 8, 8, 14, 8,
                             8,  8, 8,  5,  5,  5,  11, 8,  8, 11, 8, 16, 16};
    }

    CSTMicroSteppingMotorDriver::tRegisterBitLength RegisterBitLength;
    ST::powerSTEP01::CStatus Status;
};

namespace {

// Reads the STATUS register into the chip's word; the word stays on failure.
TErrCode readStatusRegister(CSTMicroSteppingMotorDriver& Driver, uint8_t Address)
{
    // Holds the device's transfer mutex across both the register read and the store into the
    // status word.
    Kelvo::CGuard lock(Driver.transferMutex());
    uint32_t value = 0;
    TErrCode rc = Driver.getParameter(Address, value);
    if (rc < 0)
        return PINORA_LOG_RETURN_CODE(rc);
    // Narrowed to 16 bits; both length tables give the status register 16 bits.
    Driver.status().m_Data = static_cast<uint16_t>(value);
    return 0;
}

} // namespace

CMotorDriver1ChnL6470::CMotorDriver1ChnL6470()
    : CSTMicroSteppingMotorDriver(new CMotorDriver1ChnL6470Private)
{
}

CMotorDriver1ChnL6470Private* CMotorDriver1ChnL6470::d()
{
    // The static_cast holds because the constructor hands the base an object of exactly this type.
    return static_cast<CMotorDriver1ChnL6470Private*>(d_ptr.get());
}

const CMotorDriver1ChnL6470Private* CMotorDriver1ChnL6470::d() const
{
    return static_cast<const CMotorDriver1ChnL6470Private*>(d_ptr.get());
}

const CSTMicroSteppingMotorDriver::tRegisterBitLength& CMotorDriver1ChnL6470::registerBitLength() const
{
    return d()->RegisterBitLength;
}

TErrCode CMotorDriver1ChnL6470::readStatus()
{
    return readStatusRegister(*this, ST::L6470::STATUS);
}

ST::CStatus& CMotorDriver1ChnL6470::status()
{
    return d()->Status;
}

CMotorDriver1ChnPowerSTEP01::CMotorDriver1ChnPowerSTEP01()
    : CSTMicroSteppingMotorDriver(new CMotorDriver1ChnPowerSTEP01Private)
{
    // Runs in the constructor body, after the base has stored d_ptr; until then the table holds
    // only 255 placeholders.
    d()->initRegisterBitLengthArray();
}

CMotorDriver1ChnPowerSTEP01Private* CMotorDriver1ChnPowerSTEP01::d()
{
    return static_cast<CMotorDriver1ChnPowerSTEP01Private*>(d_ptr.get());
}

const CMotorDriver1ChnPowerSTEP01Private* CMotorDriver1ChnPowerSTEP01::d() const
{
    return static_cast<const CMotorDriver1ChnPowerSTEP01Private*>(d_ptr.get());
}

const CSTMicroSteppingMotorDriver::tRegisterBitLength& CMotorDriver1ChnPowerSTEP01::registerBitLength() const
{
    return d()->RegisterBitLength;
}

TErrCode CMotorDriver1ChnPowerSTEP01::readStatus()
{
    return readStatusRegister(*this, ST::powerSTEP01::STATUS);
}

ST::CStatus& CMotorDriver1ChnPowerSTEP01::status()
{
    return d()->Status;
}

std::unique_ptr<CSTMicroSteppingMotorDriver> createMotorDriver1ChnL6470()
{
    return std::unique_ptr<CSTMicroSteppingMotorDriver>(new CMotorDriver1ChnL6470);
}

std::unique_ptr<CSTMicroSteppingMotorDriver> createMotorDriver1ChnPowerSTEP01()
{
    return std::unique_ptr<CSTMicroSteppingMotorDriver>(new CMotorDriver1ChnPowerSTEP01);
}

} // namespace Pinora
