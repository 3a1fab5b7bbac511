/*
 * Maps the CiA 404 measurement profile onto a logical device. The device owns at most one function
 * block per block id in an atomic table and routes process-data changes by object index to the
 * matching block. Each block turns channel-based calls into object dictionary or process-data
 * accesses at sub-index channel + 1. Typed values pass through one helper that picks the index and
 * the buffer width from the block's data type and converts between int, int16 and float. Blocks
 * report events to their listener with the channel folded into the event id, and emergency codes
 * get profile text before the DS 301 fallback.
 */
#include "DS404MeasurementDevice.h"

#include <opalio/common/OpaloLog.h>
#include <opalio/emcy/DS301EmcyErrorCodes.h>
#include <opalio/pdo/RemotePDO.h>

namespace Kelvo {

namespace {
constexpr TErrCode ERR_INVALID = -22;
constexpr TErrCode ERR_OUT_OF_RANGE = -513;
constexpr TErrCode ERR_NOT_SUPPORTED = -202;
// Applied to the transmit PDO that setupPDOs creates.
constexpr uint16_t BASE_TX_PDO_INHIBIT_TIME = 100;

// Channels are zero-based while per-channel sub-indices start at 1, so channel 0 maps to sub-index
// 1. Because of the uint8_t cast, channel 255 wraps to 0.
uint8_t sub(uint8_t Channel)
{
    return static_cast<uint8_t>(Channel + 1);
}
} // namespace

namespace DS404 {
namespace EmcyErrCode {

// Profile-specific codes get their own text; every other code falls through to the DS 301 table.
const char* toString(int32_t ErrCode)
{
    switch (ErrCode) {
    case EMCY_SHORT_CIRC:
        return "Short circuit";
    case EMCY_OUTPUT_CURRENT_OVERLOAD:
        return "Current at outputs too high (Overload)";
    case EMCY_OUTPUT_SHORT_CIRC:
        return "Short circuit at outputs";
    case EMCY_OUTPUT_LOAD_DUMP:
        return "Load dump at outputs";
    case EMCY_SELF_TEST:
        return "Self Test";
    case EMCY_AUTO_CALIBRATION:
        return "Auto-calibration";
    case EMCY_SENSOR_FAULT:
        return "Sensor fault";
    case EMCY_SENSOR_FRACTION:
        return "Fraction of sensor";
    case EMCY_SENSOR_SHORT_CIRC:
        return "Short circuit of sensor";
    case EMCY_SENSOR_CALIBRATION:
        return "Calibration";
    case EMCY_SENSOR_INPUT_CALIBRATION:
        return "Input Calibration";
    case EMCY_SENSOR_OUTPUT_CALIBRATION:
        return "Output Calibration";
    case EMCY_CTRL_PARAM:
        return "Controller parameters";
    case EMCY_INPUT_OVERLOAD:
        return "Input Overload";
    case EMCY_OUTPUT_OVERLOAD:
        return "Putput Overload";
    case EMCY_LIMIT_EXCEEDED:
        return "Limit Exceeded";
    case EMCY_TARA_OVERFLOW:
        return "Tara Overflow";
    case EMCY_SELF_OPTIMISATION_FAILED:
        return "Self-Optimisation failed";
    default:
        return DS301::EmcyErrCode::toString(ErrCode);
    }
}

} // namespace EmcyErrCode
} // namespace DS404

// ---------------------------------------------------------------------------
// Block root

CDS404FunctionBlock::CDS404FunctionBlock(CDS404MeasurementDevice* pDevice, eDS404FunctionBlockId Id,
                                         eProfileDataTypes DataType)
    : m_FunctionBlockType(Id), m_pMeasurementDevice(pDevice), m_DataType(DataType)
{
}

CDS404FunctionBlock::~CDS404FunctionBlock() = default;

// Blocks that do not override this ignore process-data changes.
void CDS404FunctionBlock::handleProcDataChange(uint16_t, uint8_t) {}

void CDS404FunctionBlock::clearEventListener(const IEventListener* pListener)
{
    m_EventListener.clearIf(pListener);
}

// Sub-index s stands for channel s - 1, and each channel shifts the event id by 256. Example:
// sub-index 3 with event 7 delivers (3 - 1) * 256 + 7 = 519. A listener can split this back into
// channel 2 and event 7 as long as event ids stay below 256.
void CDS404FunctionBlock::emitEvent(uint8_t ObjDicSub, int EventId)
{
    m_EventListener.deliver([&](IEventListener* pListener) {
        pListener->deviceEvent((static_cast<int>(ObjDicSub) - 1) * 256 + EventId);
    });
}

// Splits a physical-unit word into its top three bytes and ignores bits 0..7. Example: 0x12345678
// gives prefix 0x12, numerator 0x34 and denominator 0x56.
void CDS404FunctionBlock::getPhysicalUnitObjectEntries(uint32_t UnitWord, uint8_t& rPrefix, uint8_t& rNumerator,
                                                       uint8_t& rDenominator)
{
    rPrefix = static_cast<uint8_t>(UnitWord >> 24);
    rNumerator = static_cast<uint8_t>(UnitWord >> 16);
    rDenominator = static_cast<uint8_t>(UnitWord >> 8);
}

// Raw access. bProcessData chooses the process image (writes transmitted now, reads taken from PDO
// data) or the object dictionary, and Access chooses the direction. A block without a device
// returns ERR_INVALID.
TErrCode CDS404FunctionBlock::accessDeviceData(void* pBuf, uint16_t Size, uint16_t ObjDicIdx, uint8_t ObjDicSub,
                                               bool bProcessData, eDataAccessType Access)
{
    if (m_pMeasurementDevice == nullptr)
        return ERR_INVALID;
    CLogicalDevice* pDev = m_pMeasurementDevice;
    if (bProcessData) {
        if (Access == ACCESS_WRITE)
            return pDev->writeProcData(pBuf, Size, ObjDicIdx, ObjDicSub, TRANSMIT_NOW, CONSIDER_ENDIAN);
        return pDev->readProcData(pBuf, Size, ObjDicIdx, ObjDicSub, CONSIDER_ENDIAN, PDO_TRANSFER);
    }
    if (Access == ACCESS_WRITE)
        return pDev->writeObjDicEntry(pBuf, Size, ObjDicIdx, ObjDicSub, CONSIDER_ENDIAN);
    return pDev->readObjDicEntry(pBuf, Size, ObjDicIdx, ObjDicSub, CONSIDER_ENDIAN);
}

// Keeps the low twelve bits of BaseIdx and ORs in the data type. One base index such as 0x6100
// therefore serves the float, 16-bit and 32-bit variants, whose indices differ only above those
// bits. A block whose type does not match the pointer the caller supplies returns ERR_INVALID,
// because the needed pointer is null.
TErrCode CDS404FunctionBlock::accessDeviceData(int32_t* pInt, float* pFloat, uint16_t BaseIdx, uint8_t ObjDicSub,
                                               bool bProcessData, eDataAccessType Access)
{
    const uint16_t Index = static_cast<uint16_t>((BaseIdx & 0x0FFF) | m_DataType);
    switch (m_DataType) {
    case DS404_DATA_TYPE_FLOAT:
        if (pFloat == nullptr)
            return ERR_INVALID;
        {
            // The caller's value is copied into a local and copied back only on success, so a
            // failed read leaves the caller's variable unchanged.
            float Value = *pFloat;
            const TErrCode Result = accessDeviceData(&Value, 4, Index, ObjDicSub, bProcessData, Access);
            if (Result >= 0)
                *pFloat = Value;
            return Result;
        }
    case DS404_DATA_TYPE_INT16:
        if (pInt == nullptr)
            return ERR_INVALID;
        {
            // The range check guards only writes. Example: 40000 is refused with ERR_OUT_OF_RANGE
            // instead of being truncated. On a read the value is overwritten by the device anyway.
            if (Access == ACCESS_WRITE && (*pInt < INT16_MIN || *pInt > INT16_MAX))
                return ERR_OUT_OF_RANGE;
            int16_t Value = static_cast<int16_t>(*pInt);
            const TErrCode Result = accessDeviceData(&Value, 2, Index, ObjDicSub, bProcessData, Access);
            // The 16-bit result is sign-extended into the int, so 0xFFFE read back becomes -2.
            if (Result >= 0)
                *pInt = Value;
            return Result;
        }
    case DS404_DATA_TYPE_INT32:
        if (pInt == nullptr)
            return ERR_INVALID;
        {
            int32_t Value = *pInt;
            const TErrCode Result = accessDeviceData(&Value, 4, Index, ObjDicSub, bProcessData, Access);
            if (Result >= 0)
                *pInt = Value;
            return Result;
        }
    // Any other data type yields ERR_NOT_SUPPORTED without touching the device.
    default:
        return ERR_NOT_SUPPORTED;
    }
}

// ---------------------------------------------------------------------------
// Analog inputs

CDS404AnalogInFunctionBlock::CDS404AnalogInFunctionBlock(CDS404MeasurementDevice* pDevice,
                                                         eProfileDataTypes DataType, uint8_t NoOfChannels)
    : CDS404FunctionBlock(pDevice, DS404_FUNC_BLOCK_AN_INPUT, DataType), m_NoOfChannels(NoOfChannels)
{
}

// Only the FV and PV read-in indices, in their three data-type variants, raise input-changed. The
// sub-index is passed on so the event carries the channel.
void CDS404AnalogInFunctionBlock::handleProcDataChange(uint16_t ObjDicIdx, uint8_t ObjDicSub)
{
    switch (ObjDicIdx) {
    case DS404::OD_H6100_AIFL_FV_READ_IN:
    case DS404::OD_H7100_AI16_FV_READ_IN:
    case DS404::OD_H9100_AI32_FV_READ_IN:
    case DS404::OD_H6130_AIFL_PV_READ_IN:
    case DS404::OD_H7130_AI16_PV_READ_IN:
    case DS404::OD_H9130_AI32_PV_READ_IN:
        emitEvent(ObjDicSub, CANopenIO::EVENT_INPUT_CHANGED);
        break;
    default:
        break;
    }
}

// Always succeeds; the count is fixed at construction.
TErrCode CDS404AnalogInFunctionBlock::getNoOfChannels(uint8_t& rNoOfChannels) const
{
    rNoOfChannels = m_NoOfChannels;
    return 0;
}

// The typed route: a channel at or beyond m_NoOfChannels is refused with ERR_INVALID before any
// bus access. The value then goes through the data-type switch, on process data or the dictionary
// as bProcessData says.
TErrCode CDS404AnalogInFunctionBlock::typed(uint8_t Channel, int32_t* pInt, float* pFloat, uint16_t BaseIdx,
                                            bool bProcessData, eDataAccessType Access)
{
    if (Channel >= m_NoOfChannels)
        return ERR_INVALID;
    return accessDeviceData(pInt, pFloat, BaseIdx, sub(Channel), bProcessData, Access);
}

// The fixed-size route: the same channel check, then a dictionary entry of the given size at Idx,
// independent of the block's data type.
TErrCode CDS404AnalogInFunctionBlock::direct(uint8_t Channel, void* pBuf, uint16_t Size, uint16_t Idx,
                                             eDataAccessType Access)
{
    if (Channel >= m_NoOfChannels)
        return ERR_INVALID;
    return m_pMeasurementDevice->accessObjDicEntry(pBuf, Size, Idx, sub(Channel), CONSIDER_ENDIAN, Access);
}

// Each overload passes only the pointer of its own type and leaves the other null. A float call on
// an int16 or int32 block therefore returns ERR_INVALID.
TErrCode CDS404AnalogInFunctionBlock::readFV(uint8_t Channel, float& rValue)
{
    return typed(Channel, nullptr, &rValue, DS404::OD_H6100_AIFL_FV_READ_IN, true, ACCESS_READ);
}

TErrCode CDS404AnalogInFunctionBlock::readFV(uint8_t Channel, int& rValue)
{
    return typed(Channel, &rValue, nullptr, DS404::OD_H6100_AIFL_FV_READ_IN, true, ACCESS_READ);
}

TErrCode CDS404AnalogInFunctionBlock::readPV(uint8_t Channel, float& rValue)
{
    return typed(Channel, nullptr, &rValue, DS404::OD_H6130_AIFL_PV_READ_IN, true, ACCESS_READ);
}

TErrCode CDS404AnalogInFunctionBlock::readPV(uint8_t Channel, int& rValue)
{
    return typed(Channel, &rValue, nullptr, DS404::OD_H6130_AIFL_PV_READ_IN, true, ACCESS_READ);
}

// Interrupt deltas take the process-data path like the read-in values, and Access decides whether
// they are read or written.
TErrCode CDS404AnalogInFunctionBlock::accessInterruptDeltaFV(uint8_t Channel, float& rValue, eDataAccessType Access)
{
    return typed(Channel, nullptr, &rValue, DS404::OD_H6103_AIFL_FV_INTERRUPT_DELTA, true, Access);
}

TErrCode CDS404AnalogInFunctionBlock::accessInterruptDeltaFV(uint8_t Channel, int& rValue, eDataAccessType Access)
{
    return typed(Channel, &rValue, nullptr, DS404::OD_H6103_AIFL_FV_INTERRUPT_DELTA, true, Access);
}

TErrCode CDS404AnalogInFunctionBlock::accessInterruptDeltaPV(uint8_t Channel, float& rValue, eDataAccessType Access)
{
    return typed(Channel, nullptr, &rValue, DS404::OD_H6133_AIFL_PV_INTERRUPT_DELTA, true, Access);
}

TErrCode CDS404AnalogInFunctionBlock::accessInterruptDeltaPV(uint8_t Channel, int& rValue, eDataAccessType Access)
{
    return typed(Channel, &rValue, nullptr, DS404::OD_H6133_AIFL_PV_INTERRUPT_DELTA, true, Access);
}

// Sizes are fixed per entry: 2 bytes for the sensor type, 1 for operating mode and decimal digits,
// and 4 for the unit word. They must match the reference type passed in.
TErrCode CDS404AnalogInFunctionBlock::accessSensorType(uint8_t Channel, uint16_t& rType, eDataAccessType Access)
{
    return direct(Channel, &rType, 2, DS404::OD_H6110_AI_SENSOR_TYPE, Access);
}

TErrCode CDS404AnalogInFunctionBlock::accessOperatingMode(uint8_t Channel, uint8_t& rMode, eDataAccessType Access)
{
    return direct(Channel, &rMode, 1, DS404::OD_H6112_AI_OPERATING_MODE, Access);
}

TErrCode CDS404AnalogInFunctionBlock::accessPhysicalUnitPV(uint8_t Channel, uint32_t& rUnit, eDataAccessType Access)
{
    return direct(Channel, &rUnit, 4, DS404::OD_H6131_AI_PHYSICAL_UNIT_PV, Access);
}

TErrCode CDS404AnalogInFunctionBlock::accessDecimalDigitsPV(uint8_t Channel, uint8_t& rDigits,
                                                            eDataAccessType Access)
{
    return direct(Channel, &rDigits, 1, DS404::OD_H6132_AI_DECIMAL_DIGITS_PV, Access);
}

// The status is one process-data byte per channel, whatever the block's data type.
TErrCode CDS404AnalogInFunctionBlock::readStatus(uint8_t Channel, uint8_t& rStatus)
{
    if (Channel >= m_NoOfChannels)
        return ERR_INVALID;
    return accessDeviceData(&rStatus, 1, DS404::OD_H6150_AI_STATUS, sub(Channel), true, ACCESS_READ);
}

// Starts calibration by writing the four characters c, a, l, i to the channel's entry.
// IGNORE_ENDIAN keeps them in the order written.
TErrCode CDS404AnalogInFunctionBlock::startAutoCalibration(uint8_t Channel)
{
    if (Channel >= m_NoOfChannels)
        return ERR_INVALID;
    static const char Cali[4] = {'c', 'a', 'l', 'i'};
    return m_pMeasurementDevice->writeObjDicEntry(Cali, 4, DS404::OD_H6111_AI_AUTO_CALIBRATION, sub(Channel),
                                                  IGNORE_ENDIAN);
}

// ---------------------------------------------------------------------------
// Analog outputs

CDS404AnalogOutFunctionBlock::CDS404AnalogOutFunctionBlock(CDS404MeasurementDevice* pDevice,
                                                           eProfileDataTypes DataType, uint8_t NoOfChannels)
    : CDS404FunctionBlock(pDevice, DS404_FUNC_BLOCK_AN_OUTPUT, DataType), m_NoOfChannels(NoOfChannels)
{
}

TErrCode CDS404AnalogOutFunctionBlock::getNoOfChannels(uint8_t& rNoOfChannels) const
{
    rNoOfChannels = m_NoOfChannels;
    return 0;
}

// Unlike the analog-input route, output values always go through process data.
TErrCode CDS404AnalogOutFunctionBlock::typed(uint8_t Channel, int32_t* pInt, float* pFloat, uint16_t BaseIdx,
                                             eDataAccessType Access)
{
    if (Channel >= m_NoOfChannels)
        return ERR_INVALID;
    return accessDeviceData(pInt, pFloat, BaseIdx, sub(Channel), true, Access);
}

TErrCode CDS404AnalogOutFunctionBlock::direct(uint8_t Channel, void* pBuf, uint16_t Size, uint16_t Idx,
                                              eDataAccessType Access)
{
    if (Channel >= m_NoOfChannels)
        return ERR_INVALID;
    return m_pMeasurementDevice->accessObjDicEntry(pBuf, Size, Idx, sub(Channel), CONSIDER_ENDIAN, Access);
}

TErrCode CDS404AnalogOutFunctionBlock::writePV(uint8_t Channel, float Value)
{
    return typed(Channel, nullptr, &Value, DS404::OD_H6300_AOFL_PV_WRITE_OUT, ACCESS_WRITE);
}

// A value outside -32768..32767 passed to an int16 block is refused before anything is written.
TErrCode CDS404AnalogOutFunctionBlock::writePV(uint8_t Channel, int Value)
{
    return typed(Channel, &Value, nullptr, DS404::OD_H6300_AOFL_PV_WRITE_OUT, ACCESS_WRITE);
}

TErrCode CDS404AnalogOutFunctionBlock::readPV(uint8_t Channel, float* pValue)
{
    return typed(Channel, nullptr, pValue, DS404::OD_H6300_AOFL_PV_WRITE_OUT, ACCESS_READ);
}

TErrCode CDS404AnalogOutFunctionBlock::readPV(uint8_t Channel, int* pValue)
{
    return typed(Channel, pValue, nullptr, DS404::OD_H6300_AOFL_PV_WRITE_OUT, ACCESS_READ);
}

TErrCode CDS404AnalogOutFunctionBlock::writeFV(uint8_t Channel, float Value)
{
    return typed(Channel, nullptr, &Value, DS404::OD_H6330_AOFL_FV_WRITE_OUT, ACCESS_WRITE);
}

TErrCode CDS404AnalogOutFunctionBlock::writeFV(uint8_t Channel, int Value)
{
    return typed(Channel, &Value, nullptr, DS404::OD_H6330_AOFL_FV_WRITE_OUT, ACCESS_WRITE);
}

TErrCode CDS404AnalogOutFunctionBlock::accessFaultFV(uint8_t Channel, float& rValue, eDataAccessType Access)
{
    return typed(Channel, nullptr, &rValue, DS404::OD_H6341_AOFL_FAULT_FV, Access);
}

TErrCode CDS404AnalogOutFunctionBlock::accessFaultFV(uint8_t Channel, int& rValue, eDataAccessType Access)
{
    return typed(Channel, &rValue, nullptr, DS404::OD_H6341_AOFL_FAULT_FV, Access);
}

TErrCode CDS404AnalogOutFunctionBlock::accessOutputType(uint8_t Channel, uint16_t& rType, eDataAccessType Access)
{
    return direct(Channel, &rType, 2, DS404::OD_H6310_AO_OUTPUT_TYPE, Access);
}

TErrCode CDS404AnalogOutFunctionBlock::accessFaultMode(uint8_t Channel, uint8_t& rMode, eDataAccessType Access)
{
    return direct(Channel, &rMode, 1, DS404::OD_H6340_AO_FAULT_MODE, Access);
}

TErrCode CDS404AnalogOutFunctionBlock::accessPhysicalUnitPV(uint8_t Channel, uint32_t& rUnit, eDataAccessType Access)
{
    return direct(Channel, &rUnit, 4, DS404::OD_H6301_AO_PHYSICAL_UNIT_PV, Access);
}

TErrCode CDS404AnalogOutFunctionBlock::accessDecimalDigitsPV(uint8_t Channel, uint8_t& rDigits,
                                                             eDataAccessType Access)
{
    return direct(Channel, &rDigits, 1, DS404::OD_H6302_AO_DECIMAL_DIGITS_PV, Access);
}

// On and off map to the operating-mode entry: true writes normal operation and false writes
// channel off, as one process-data byte.
TErrCode CDS404AnalogOutFunctionBlock::writeOn(uint8_t Channel, bool On)
{
    if (Channel >= m_NoOfChannels)
        return ERR_INVALID;
    uint8_t Mode = On ? DS404::H6312_AO_NORMAL_OPERATION : DS404::H6312_AO_CHANNEL_OFF;
    return accessDeviceData(&Mode, 1, DS404::OD_H6312_AO_OPERATING_MODE, sub(Channel), true, ACCESS_WRITE);
}

TErrCode CDS404AnalogOutFunctionBlock::readOn(uint8_t Channel, bool& rOn)
{
    if (Channel >= m_NoOfChannels)
        return ERR_INVALID;
    uint8_t Mode = 0;
    const TErrCode Result =
        accessDeviceData(&Mode, 1, DS404::OD_H6312_AO_OPERATING_MODE, sub(Channel), true, ACCESS_READ);
    // Any mode other than normal operation reads as off. On a failed read rOn is left as it was.
    if (Result >= 0)
        rOn = Mode == DS404::H6312_AO_NORMAL_OPERATION;
    return Result;
}

// ---------------------------------------------------------------------------
// Digital inputs and outputs

CDS404DigInFunctionBlock::CDS404DigInFunctionBlock(CDS404MeasurementDevice* pDevice)
    : CDS404FunctionBlock(pDevice, DS404_FUNC_BLOCK_DIG_INPUT, DS404_DATA_TYPE_INT16)
{
}

// Both the eight-line and the single-line state entries raise input-changed for the sub-index that
// changed.
void CDS404DigInFunctionBlock::handleProcDataChange(uint16_t ObjDicIdx, uint8_t ObjDicSub)
{
    if (ObjDicIdx == DS404::OD_H6000_DI8_READ_STATE || ObjDicIdx == DS404::OD_H6020_DI1_READ_STATE)
        emitEvent(ObjDicSub, CANopenIO::EVENT_INPUT_CHANGED);
}

// bEightLines picks the eight-line group entry, otherwise the single-line entry. Channel selects
// the group or the line through sub().
TErrCode CDS404DigInFunctionBlock::readState(uint8_t Channel, uint8_t& rState, bool bEightLines)
{
    return accessDeviceData(&rState, 1,
                            bEightLines ? DS404::OD_H6000_DI8_READ_STATE : DS404::OD_H6020_DI1_READ_STATE,
                            sub(Channel), true, ACCESS_READ);
}

// Polarity is written by object dictionary access rather than through process data.
TErrCode CDS404DigInFunctionBlock::writePolarity(uint8_t Channel, uint8_t Polarity, bool bEightLines)
{
    return m_pMeasurementDevice->writeObjDicEntry(
        &Polarity, 1, bEightLines ? DS404::OD_H6002_DI8_POLARITY : DS404::OD_H6030_DI1_POLARITY, sub(Channel),
        CONSIDER_ENDIAN);
}

CDS404DigOutFunctionBlock::CDS404DigOutFunctionBlock(CDS404MeasurementDevice* pDevice, uint8_t NoOfIoLines)
    : CDS404FunctionBlock(pDevice, DS404_FUNC_BLOCK_DIG_OUTPUT, DS404_DATA_TYPE_INT16), m_NoOfIoLines(NoOfIoLines)
{
}

TErrCode CDS404DigOutFunctionBlock::readState(uint8_t Channel, uint8_t& rState, bool bEightLines)
{
    return accessDeviceData(&rState, 1,
                            bEightLines ? DS404::OD_H6200_DO8_WRITE_STATE : DS404::OD_H6220_DO1_WRITE_STATE,
                            sub(Channel), true, ACCESS_READ);
}

TErrCode CDS404DigOutFunctionBlock::writeState(uint8_t Channel, uint8_t State, bool bEightLines)
{
    return accessDeviceData(&State, 1,
                            bEightLines ? DS404::OD_H6200_DO8_WRITE_STATE : DS404::OD_H6220_DO1_WRITE_STATE,
                            sub(Channel), true, ACCESS_WRITE);
}

TErrCode CDS404DigOutFunctionBlock::writePolarity(uint8_t Channel, uint8_t Polarity, bool bEightLines)
{
    return m_pMeasurementDevice->writeObjDicEntry(
        &Polarity, 1, bEightLines ? DS404::OD_H6202_DO8_POLARITY : DS404::OD_H6240_DO1_POLARITY, sub(Channel),
        CONSIDER_ENDIAN);
}

uint8_t CDS404DigOutFunctionBlock::getNoOfIoLines() const
{
    return m_NoOfIoLines;
}

// ---------------------------------------------------------------------------
// Controllers

CDS404ControllerFunctionBlock::CDS404ControllerFunctionBlock(CDS404MeasurementDevice* pDevice,
                                                             eProfileDataTypes DataType, uint8_t NoOfChannels)
    : CDS404FunctionBlock(pDevice, DS404_FUNC_BLOCK_CONTROLLER, DataType), m_NoOfChannels(NoOfChannels)
{
}

// The effective controller output raises current-output-changed. The actual-value indices, in
// their three data-type variants, raise input-changed.
void CDS404ControllerFunctionBlock::handleProcDataChange(uint16_t ObjDicIdx, uint8_t ObjDicSub)
{
    switch (ObjDicIdx) {
    case DS404::OD_H6410_CO_EFFECTIVE_CONTROLLER_OUTPUT:
        emitEvent(ObjDicSub, DS404::EVENT_CURRENT_OUTPUT_CHANGED);
        break;
    case DS404::OD_H6400_COFL_ACTUAL_VALUE:
    case DS404::OD_H7400_CO16_ACTUAL_VALUE:
    case DS404::OD_H9400_CO32_ACTUAL_VALUE:
        emitEvent(ObjDicSub, CANopenIO::EVENT_INPUT_CHANGED);
        break;
    default:
        break;
    }
}

TErrCode CDS404ControllerFunctionBlock::typed(uint8_t Channel, int32_t* pInt, float* pFloat, uint16_t BaseIdx,
                                              eDataAccessType Access)
{
    if (Channel >= m_NoOfChannels)
        return ERR_INVALID;
    return accessDeviceData(pInt, pFloat, BaseIdx, sub(Channel), true, Access);
}

// Fixed-width process-data access for controller entries whose size does not follow the block's
// data type, after the same channel check.
TErrCode CDS404ControllerFunctionBlock::procData(uint8_t Channel, void* pBuf, uint16_t Size, uint16_t Idx,
                                                 eDataAccessType Access)
{
    if (Channel >= m_NoOfChannels)
        return ERR_INVALID;
    return accessDeviceData(pBuf, Size, Idx, sub(Channel), true, Access);
}

TErrCode CDS404ControllerFunctionBlock::readActualValue(uint8_t Channel, float& rValue)
{
    return typed(Channel, nullptr, &rValue, DS404::OD_H6400_COFL_ACTUAL_VALUE, ACCESS_READ);
}

TErrCode CDS404ControllerFunctionBlock::readActualValue(uint8_t Channel, int& rValue)
{
    return typed(Channel, &rValue, nullptr, DS404::OD_H6400_COFL_ACTUAL_VALUE, ACCESS_READ);
}

TErrCode CDS404ControllerFunctionBlock::readEffectiveSetpoint(uint8_t Channel, float& rValue)
{
    return typed(Channel, nullptr, &rValue, DS404::OD_H6401_COFL_EFFECTIVE_SETPOINT, ACCESS_READ);
}

TErrCode CDS404ControllerFunctionBlock::readEffectiveSetpoint(uint8_t Channel, int& rValue)
{
    return typed(Channel, &rValue, nullptr, DS404::OD_H6401_COFL_EFFECTIVE_SETPOINT, ACCESS_READ);
}

TErrCode CDS404ControllerFunctionBlock::writeSetpoint1(uint8_t Channel, float Value)
{
    return typed(Channel, nullptr, &Value, DS404::OD_H6402_COFL_SETPOINT_1, ACCESS_WRITE);
}

TErrCode CDS404ControllerFunctionBlock::writeSetpoint1(uint8_t Channel, int Value)
{
    return typed(Channel, &Value, nullptr, DS404::OD_H6402_COFL_SETPOINT_1, ACCESS_WRITE);
}

TErrCode CDS404ControllerFunctionBlock::writeSetpoint2(uint8_t Channel, float Value)
{
    return typed(Channel, nullptr, &Value, DS404::OD_H6403_COFL_SETPOINT_2, ACCESS_WRITE);
}

TErrCode CDS404ControllerFunctionBlock::writeSetpoint2(uint8_t Channel, int Value)
{
    return typed(Channel, &Value, nullptr, DS404::OD_H6403_COFL_SETPOINT_2, ACCESS_WRITE);
}

// The controller output is always 16-bit process data, independent of the block's data type.
TErrCode CDS404ControllerFunctionBlock::readControlValue(uint8_t Channel, int16_t& rValue)
{
    return procData(Channel, &rValue, 2, DS404::OD_H6410_CO_EFFECTIVE_CONTROLLER_OUTPUT, ACCESS_READ);
}

TErrCode CDS404ControllerFunctionBlock::writeManualControlValue(uint8_t Channel, int16_t Value)
{
    return procData(Channel, &Value, 2, DS404::OD_H6412_CO_MANUAL_CONTROLLER_OUTPUT, ACCESS_WRITE);
}

// Enabled is sent as a single byte, 1 or 0.
TErrCode CDS404ControllerFunctionBlock::writeEnabled(uint8_t Channel, bool Enabled)
{
    uint8_t Value = Enabled ? 1 : 0;
    return procData(Channel, &Value, 1, DS404::OD_H6422_CO_CONTROLLER_ON_OFF, ACCESS_WRITE);
}

// The byte and word wrappers are transferred in place through m_Data: one byte for the control
// byte and two for the status word.
TErrCode CDS404ControllerFunctionBlock::writeControlByte(uint8_t Channel, DS404::CControlByte& rControlByte)
{
    return procData(Channel, &rControlByte.m_Data, 1, DS404::OD_H6425_CO_CONTROL_BYTE, ACCESS_WRITE);
}

TErrCode CDS404ControllerFunctionBlock::readControlByte(uint8_t Channel, DS404::CControlByte& rControlByte)
{
    return procData(Channel, &rControlByte.m_Data, 1, DS404::OD_H6425_CO_CONTROL_BYTE, ACCESS_READ);
}

TErrCode CDS404ControllerFunctionBlock::readStatus(uint8_t Channel, DS404::CStatusWord& rStatus)
{
    return procData(Channel, &rStatus.m_Data, 2, DS404::OD_H6427_CO_STATUS_WORD, ACCESS_READ);
}

// ---------------------------------------------------------------------------
// Device

CDS404MeasurementDevice::CDS404MeasurementDevice(CRemoteDevice* pCANopenNode) : CLogicalDevice(pCANopenNode, 0)
{
    // Each slot starts null, so getFunctionBlock returns null and addFunctionBlock accepts the
    // first block of each id.
    for (auto& Entry : m_pFunctionBlockTbl)
        Entry = nullptr;
}

CDS404MeasurementDevice::~CDS404MeasurementDevice()
{
    // Off the node's list first: a change being handled on the event thread
    // is waited for before the blocks go.
    leaveCANopenNode();
    // The device owns its blocks. Each slot is set to null as its block is deleted.
    for (auto& Entry : m_pFunctionBlockTbl)
        delete Entry.exchange(nullptr);
}

bool CDS404MeasurementDevice::pdoListsEmpty() const
{
    // Both remote PDO lists being empty is how setupPDOs tells that no PDOs exist yet.
    return m_RemoteTxPDOList->isEmpty() && m_RemoteRxPDOList->isEmpty();
}

// If either list already holds a PDO, nothing is created and 0 is returned. Otherwise one transmit
// and one receive PDO are created, and the transmit PDO gets the base inhibit time.
TErrCode CDS404MeasurementDevice::setupPDOs()
{
    if (!pdoListsEmpty())
        return 0;
    CRemoteTxPDO* pTxPdo = createRemoteTxPDO(0);
    if (pTxPdo != nullptr)
        pTxPdo->setInhibitTime(BASE_TX_PDO_INHIBIT_TIME);
    createRemoteRxPDO(0);
    return 0;
}

// Ids outside the table and slots never filled both return null. The static_cast getters below
// rely on each slot holding a block of the matching type. addFunctionBlock ensures this by
// indexing with the block's own type.
CDS404FunctionBlock* CDS404MeasurementDevice::getFunctionBlock(eDS404FunctionBlockId Id) const
{
    if (Id < 0 || Id >= DS404_FUNC_BLOCK_MAX)
        return nullptr;
    return m_pFunctionBlockTbl[Id].load();
}

CDS404DigOutFunctionBlock* CDS404MeasurementDevice::getFunctionBlockDigitalOut() const
{
    return static_cast<CDS404DigOutFunctionBlock*>(getFunctionBlock(DS404_FUNC_BLOCK_DIG_OUTPUT));
}

CDS404AnalogInFunctionBlock* CDS404MeasurementDevice::getFunctionBlockAnalogIn() const
{
    return static_cast<CDS404AnalogInFunctionBlock*>(getFunctionBlock(DS404_FUNC_BLOCK_AN_INPUT));
}

CDS404AnalogOutFunctionBlock* CDS404MeasurementDevice::getFunctionBlockAnalogOut() const
{
    return static_cast<CDS404AnalogOutFunctionBlock*>(getFunctionBlock(DS404_FUNC_BLOCK_AN_OUTPUT));
}

CDS404ControllerFunctionBlock* CDS404MeasurementDevice::getFunctionBlockController() const
{
    return static_cast<CDS404ControllerFunctionBlock*>(getFunctionBlock(DS404_FUNC_BLOCK_CONTROLLER));
}

// Takes ownership only on success. The slot is filled only while it is still null, so a second
// block with the same id is refused and stays with the caller.
bool CDS404MeasurementDevice::addFunctionBlock(CDS404FunctionBlock* pBlock)
{
    if (pBlock == nullptr)
        return false;
    const eDS404FunctionBlockId Id = pBlock->getFunctionBlockType();
    if (Id < 0 || Id >= DS404_FUNC_BLOCK_MAX)
        return false;
    CDS404FunctionBlock* Expected = nullptr;
    return m_pFunctionBlockTbl[Id].compare_exchange_strong(Expected, pBlock);
}

// Hands the block over and deletes it if refused, so the caller never keeps the pointer.
void CDS404MeasurementDevice::addOrDrop(CDS404FunctionBlock* pBlock)
{
    if (!addFunctionBlock(pBlock))
        delete pBlock;
}

// The function-block presence bits start at bit 16 of the device type. Example: id 2 is tested
// with the mask 1 << 18 = 0x40000.
bool CDS404MeasurementDevice::isFunctionBlockPresent(uint32_t DeviceType, eDS404FunctionBlockId Id)
{
    if (Id < 0 || Id >= DS404_FUNC_BLOCK_MAX)
        return false;
    return (DeviceType & (1u << (16 + static_cast<unsigned>(Id)))) != 0;
}

// Creates no blocks and returns 0. initCommParam calls it after the base communication setup.
TErrCode CDS404MeasurementDevice::setupFunctionBlocks()
{
    return 0;
}

TErrCode CDS404MeasurementDevice::initCommParam()
{
    const TErrCode Result = CLogicalDevice::initCommParam();
    // Any nonzero result, positive ones included, returns before the function blocks are set up.
    if (Result != 0)
        return Result;
    return setupFunctionBlocks();
}

// Indices whose top nibble is 7 or 9 are folded onto 0x6xxx before the range lookup. Example:
// 0x7100 and 0x9100 both become 0x6100 and fall in the analog-input range. The block still
// receives the original index, which its own switch lists in every variant. Indices outside all
// five ranges, and ids without a block, are ignored.
void CDS404MeasurementDevice::handleProcDataChange(uint16_t wObjDicIndex, uint8_t ObjDicSub)
{
    uint16_t Profile = wObjDicIndex;
    const unsigned Nibble = Profile >> 12;
    if (Nibble == 7 || Nibble == 9)
        Profile = static_cast<uint16_t>((Profile & 0x0FFF) | 0x6000);
    eDS404FunctionBlockId Id;
    if (Profile >= 0x6000 && Profile <= 0x6030)
        Id = DS404_FUNC_BLOCK_DIG_INPUT;
    else if (Profile >= 0x6100 && Profile <= 0x61B1)
        Id = DS404_FUNC_BLOCK_AN_INPUT;
    else if (Profile >= 0x6200 && Profile <= 0x6280)
        Id = DS404_FUNC_BLOCK_DIG_OUTPUT;
    else if (Profile >= 0x6300 && Profile <= 0x6342)
        Id = DS404_FUNC_BLOCK_AN_OUTPUT;
    else if (Profile >= 0x6400 && Profile <= 0x6458)
        Id = DS404_FUNC_BLOCK_CONTROLLER;
    else
        return;
    CDS404FunctionBlock* pBlock = getFunctionBlock(Id);
    if (pBlock != nullptr)
        pBlock->handleProcDataChange(wObjDicIndex, ObjDicSub);
}

const char* CDS404MeasurementDevice::getEmcyErrMsg(int32_t EmcyCode)
{
    // Profile texts come first, with the DS 301 texts as fallback inside toString.
    return DS404::EmcyErrCode::toString(EmcyCode);
}

} // namespace Kelvo
