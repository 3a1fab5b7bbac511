/*
 * Defines the master-side view of a CiA 404 node as a table of function blocks indexed by block
 * id, one slot per id, plus the typed block classes that fill it. Each block keeps a back-pointer
 * to its device and its profile data type, and its typed operations map a float-range base index
 * onto that type's object range before reaching the node. Blocks override handleProcDataChange to
 * react to changed process data and can pass events to one listener each. The order of use is:
 * build the device, create blocks in setupFunctionBlocks and enter them with addFunctionBlock or
 * addOrDrop, and detach listeners with clearEventListener before they go.
 */
#pragma once
// Master-side proxy of a CiA 404 measuring device or closed-loop
// controller: a table of function blocks that the node classes fill at
// initialisation, their typed operations, their events and the CiA 404
// emergency texts.
#include <kelvo/DeliverySlot.h>
#include <kelvo/EventListener.h>
#include <opalio/common/CANopenTypes.h>
#include <opalio/device/LogicalDevice.h>
#include <opalio/objdic/ObjDicTypes.h>
#include <opalio/profiles/CANopenIOEvents.h>

#include <atomic>
#include <mutex>
#include <cstdint>

namespace Kelvo {

// The values index m_pFunctionBlockTbl, so they must stay dense from 0. DS404_FUNC_BLOCK_MAX is
// the table size (7), not a block.
enum eDS404FunctionBlockId {
    DS404_FUNC_BLOCK_DIG_INPUT = 0,
    DS404_FUNC_BLOCK_AN_INPUT = 1,
    DS404_FUNC_BLOCK_DIG_OUTPUT = 2,
    DS404_FUNC_BLOCK_AN_OUTPUT = 3,
    DS404_FUNC_BLOCK_CONTROLLER = 4,
    DS404_FUNC_BLOCK_ALARM = 5,
    DS404_FUNC_BLOCK_DEVICE = 6,
    DS404_FUNC_BLOCK_MAX = 7
};

// The high nibble of a block's typed objects.
enum eProfileDataTypes : uint16_t {
    // Typed access ORs one of these onto the low twelve bits of a base index, e.g. base 0x6130 on
    // an INT16 block gives (0x6130 & 0x0FFF) | 0x7000 = 0x7130. INT24 has a value here but typed
    // access refuses it.
    DS404_DATA_TYPE_FLOAT = 0x6000,
    DS404_DATA_TYPE_INT16 = 0x7000,
    DS404_DATA_TYPE_INT24 = 0x8000,
    DS404_DATA_TYPE_INT32 = 0x9000
};

namespace DS404 {

enum eEventId {
    // Passed to emitEvent, whose listener value adds (sub-index - 1) * 256, so this event on
    // sub-index 3 arrives as 2 * 256 + 2 = 514.
    EVENT_CURRENT_OUTPUT_CHANGED = 2
};

// Values of object 0x6312, one per analog-output channel; only these two are named.
enum eH6312_AnalogOutOperatingModes : uint8_t {
    H6312_AO_CHANNEL_OFF = 0,
    H6312_AO_NORMAL_OPERATION = 1
};

// The 0x6xxx entries that have 0x7xxx and 0x9xxx twins are the base indices handed to typed
// access. The twins listed are what that mapping produces for INT16 and INT32 blocks.
enum eObjDicId : uint16_t {
    OD_H6000_DI8_READ_STATE = 0x6000,
    OD_H6002_DI8_POLARITY = 0x6002,
    OD_H6020_DI1_READ_STATE = 0x6020,
    OD_H6030_DI1_POLARITY = 0x6030,
    OD_H6100_AIFL_FV_READ_IN = 0x6100,
    OD_H7100_AI16_FV_READ_IN = 0x7100,
    OD_H9100_AI32_FV_READ_IN = 0x9100,
    OD_H6103_AIFL_FV_INTERRUPT_DELTA = 0x6103,
    OD_H6110_AI_SENSOR_TYPE = 0x6110,
    OD_H6111_AI_AUTO_CALIBRATION = 0x6111,
    OD_H6112_AI_OPERATING_MODE = 0x6112,
    OD_H6114_AI_ADC_SAMPLE_RATE = 0x6114,
    OD_H6120_AIFL_INPUT_SCALING_1_FV = 0x6120,
    OD_H6121_AIFL_INPUT_SCALING_1_PV = 0x6121,
    OD_H6122_AIFL_INPUT_SCALING_2_FV = 0x6122,
    OD_H6123_AIFL_INPUT_SCALING_2_PV = 0x6123,
    OD_H6124_AIFL_INPUT_OFFSET = 0x6124,
    OD_H6125_AI_AUTOZERO = 0x6125,
    OD_H6126_AIFL_SCALING_FACTOR = 0x6126,
    OD_H6127_AIFL_SCALING_OFFSET = 0x6127,
    OD_H6130_AIFL_PV_READ_IN = 0x6130,
    OD_H7130_AI16_PV_READ_IN = 0x7130,
    OD_H9130_AI32_PV_READ_IN = 0x9130,
    OD_H6131_AI_PHYSICAL_UNIT_PV = 0x6131,
    OD_H6132_AI_DECIMAL_DIGITS_PV = 0x6132,
    OD_H6133_AIFL_PV_INTERRUPT_DELTA = 0x6133,
    OD_H6134_AIFL_PV_INTERRUPT_LOWER_LIMIT = 0x6134,
    OD_H6135_AIFL_PV_INTERRUPT_UPPER_LIMIT = 0x6135,
    OD_H6140_AIFL_NET_PV = 0x6140,
    OD_H6141_AI_NET_PV_TARA = 0x6141,
    OD_H6148_AIFL_SPAN_START = 0x6148,
    OD_H6149_AIFL_SPAN_END = 0x6149,
    OD_H6150_AI_STATUS = 0x6150,
    OD_H6161_AI_FILTER_TYPE = 0x6161,
    OD_H6162_AI_FILTER_CONSTANT = 0x6162,
    OD_H6200_DO8_WRITE_STATE = 0x6200,
    OD_H6202_DO8_POLARITY = 0x6202,
    OD_H6220_DO1_WRITE_STATE = 0x6220,
    OD_H6240_DO1_POLARITY = 0x6240,
    OD_H6300_AOFL_PV_WRITE_OUT = 0x6300,
    OD_H7300_AO16_PV_WRITE_OUT = 0x7300,
    OD_H9300_AO32_PV_WRITE_OUT = 0x9300,
    OD_H6301_AO_PHYSICAL_UNIT_PV = 0x6301,
    OD_H6302_AO_DECIMAL_DIGITS_PV = 0x6302,
    OD_H6310_AO_OUTPUT_TYPE = 0x6310,
    OD_H6311_AOFL_OUTPUT_SCALING_1_PV = 0x6311,
    OD_H6312_AO_OPERATING_MODE = 0x6312,
    OD_H6320_AOFL_OUTPUT_SCALING_1_FV = 0x6320,
    OD_H6321_AOFL_OUTPUT_SCALING_2_PV = 0x6321,
    OD_H6322_AOFL_OUTPUT_SCALING_2_FV = 0x6322,
    OD_H6330_AOFL_FV_WRITE_OUT = 0x6330,
    OD_H6331_AOFL_OUTPUT_OFFSET = 0x6331,
    OD_H6332_AOFL_OUTPUT_SCALING_FACTOR = 0x6332,
    OD_H6340_AO_FAULT_MODE = 0x6340,
    OD_H6341_AOFL_FAULT_FV = 0x6341,
    OD_H6400_COFL_ACTUAL_VALUE = 0x6400,
    OD_H7400_CO16_ACTUAL_VALUE = 0x7400,
    OD_H9400_CO32_ACTUAL_VALUE = 0x9400,
    OD_H6401_COFL_EFFECTIVE_SETPOINT = 0x6401,
    OD_H6402_COFL_SETPOINT_1 = 0x6402,
    OD_H6403_COFL_SETPOINT_2 = 0x6403,
    OD_H6410_CO_EFFECTIVE_CONTROLLER_OUTPUT = 0x6410,
    OD_H6412_CO_MANUAL_CONTROLLER_OUTPUT = 0x6412,
    OD_H6414_COFL_PID_PROPORTIONAL_BAND = 0x6414,
    OD_H6415_COFL_PID_INTEGRAL_TIME = 0x6415,
    OD_H6416_COFL_PID_DERIVATIVE_TIME = 0x6416,
    OD_H6422_CO_CONTROLLER_ON_OFF = 0x6422,
    OD_H6425_CO_CONTROL_BYTE = 0x6425,
    OD_H6427_CO_STATUS_WORD = 0x6427
};

namespace EmcyErrCode {

// The codes at 0xF0xx lie outside the CiA 301 set, so toString needs its own text for them rather
// than the CiA 301 fallback.
enum eEmcyErrCode : uint32_t {
    EMCY_SHORT_CIRC = 0x2110,
    EMCY_OUTPUT_CURRENT_OVERLOAD = 0x2310,
    EMCY_OUTPUT_SHORT_CIRC = 0x2320,
    EMCY_OUTPUT_LOAD_DUMP = 0x2330,
    EMCY_SELF_TEST = 0x5010,
    EMCY_AUTO_CALIBRATION = 0x5020,
    EMCY_SENSOR_FAULT = 0x5030,
    EMCY_SENSOR_FRACTION = 0x5031,
    EMCY_SENSOR_SHORT_CIRC = 0x5032,
    EMCY_SENSOR_CALIBRATION = 0x6310,
    EMCY_SENSOR_INPUT_CALIBRATION = 0x6311,
    EMCY_SENSOR_OUTPUT_CALIBRATION = 0x6312,
    EMCY_CTRL_PARAM = 0x6320,
    EMCY_INPUT_OVERLOAD = 0xF001,
    EMCY_OUTPUT_OVERLOAD = 0xF002,
    EMCY_LIMIT_EXCEEDED = 0xF011,
    EMCY_TARA_OVERFLOW = 0xF020,
    EMCY_SELF_OPTIMISATION_FAILED = 0xF030
};

// Constant text of the code; other codes get the CiA 301 text.
const char* toString(int32_t ErrCode);

} // namespace EmcyErrCode

// Controller control byte (0x6425).
class CControlByte {
public:
    // DISABLED is the constructor default, with all four control bits clear.
    enum : uint8_t {
        INVALID = 0xFF,
        DISABLED = 0x00
    };
    enum eBits : uint8_t {
        BIT_SWITCH_ON = 0x01,
        BIT_SELF_OPTIMIZATION = 0x02,
        BIT_MANUAL_MODE = 0x04,
        BIT_SECOND_SETPOINT = 0x08
    };
    explicit CControlByte(uint8_t Data = DISABLED) : m_Data(Data) {}
    // Sets the mask bits when Set, else clears them (mask cut to 8 bits).
    void setBitValues(uint16_t Mask, bool Set)
    {
        const uint8_t M = static_cast<uint8_t>(Mask);
        // Example: m_Data 0x05 with setBitValues(BIT_MANUAL_MODE, false) gives 0x05 & ~0x04 =
        // 0x01. A mask of 0x104 acts as 0x04, because bits above eight are dropped first.
        m_Data = static_cast<uint8_t>(Set ? (m_Data | M) : (m_Data & ~M));
    }
    uint8_t m_Data;
};

// Controller status word (0x6427).
class CStatusWord {
public:
    // Unlike the two byte classes, the whole 16-bit mask applies here, so no bit of Mask is
    // dropped.
    explicit CStatusWord(uint16_t Data = 0) : m_Data(Data) {}
    void setBitValues(uint16_t Mask, bool Set)
    {
        m_Data = static_cast<uint16_t>(Set ? (m_Data | Mask) : (m_Data & ~Mask));
    }
    uint16_t m_Data;
};

// Analog-input status byte (0x6150).
class CAnalogInStatusByte {
public:
    explicit CAnalogInStatusByte(uint8_t Data = 0) : m_Data(Data) {}
    void setBitValues(uint16_t Mask, bool Set)
    {
        const uint8_t M = static_cast<uint8_t>(Mask);
        // Mask bits above the low byte are dropped, so 0x0180 acts as 0x80.
        m_Data = static_cast<uint8_t>(Set ? (m_Data | M) : (m_Data & ~M));
    }
    uint8_t m_Data;
};

} // namespace DS404

class CDS404MeasurementDevice;

// Root of the function blocks. The device owns its blocks; the device and
// listener pointers are not owned.
class CDS404FunctionBlock {
public:
    // The id decides which device table slot the block can occupy, and DataType decides which
    // object range and value pointer its typed accesses use.
    CDS404FunctionBlock(CDS404MeasurementDevice* pDevice, eDS404FunctionBlockId Id, eProfileDataTypes DataType);

    // Process data (bProcessData) or a direct SDO access.
    virtual TErrCode accessDeviceData(void* pBuf, uint16_t Size, uint16_t ObjDicIdx, uint8_t ObjDicSub,
                                      bool bProcessData, eDataAccessType Access);
    // The object (BaseIdx & 0x0FFF) | data type; FLOAT blocks use pFloat,
    // INT16 and INT32 blocks pInt (-22 when the one needed is missing);
    // INT24 and other types -202. An INT16 write outside -32768..32767 is
    // -513. Nothing is transferred on a refusal, and a failed read leaves the
    // value untouched.
    virtual TErrCode accessDeviceData(int32_t* pInt, float* pFloat, uint16_t BaseIdx, uint8_t ObjDicSub,
                                      bool bProcessData, eDataAccessType Access);
    // Virtual because the device deletes blocks through base-class pointers, for instance in
    // addOrDrop.
    virtual ~CDS404FunctionBlock();
    // The analog-input, digital-input and controller blocks override it to react to changes of
    // their own objects.
    virtual void handleProcDataChange(uint16_t ObjDicIdx, uint8_t ObjDicSub);

    // Copying is deleted, so each block exists once, in the table slot of the device that owns it.
    CDS404FunctionBlock(const CDS404FunctionBlock&) = delete;
    CDS404FunctionBlock& operator=(const CDS404FunctionBlock&) = delete;

    eDS404FunctionBlockId getFunctionBlockType() const { return m_FunctionBlockType; }
    eProfileDataTypes getDataType() const { return m_DataType; }
    // The listener is not owned; it has to call clearEventListener before it is destroyed, or
    // later events would reach a dead object.
    void setEventListener(IEventListener* pListener) { m_EventListener.set(pListener); }
    // Clears the listener slot when it still holds pListener, after an
    // event being delivered to it has returned; a listener calls it before
    // it goes.
    void clearEventListener(const IEventListener* pListener);
    // The listener, if any, receives (sub-index - 1) * 256 + id.
    void emitEvent(uint8_t ObjDicSub, int EventId);

    // Static, so any caller can split a unit word without a block; the three parts come back
    // through the references.
    static void getPhysicalUnitObjectEntries(uint32_t UnitWord, uint8_t& rPrefix, uint8_t& rNumerator,
                                             uint8_t& rDenominator);

protected:
    // Matches the slot this block takes in the device table.
    eDS404FunctionBlockId m_FunctionBlockType;
    // Not owned; the device outlives its blocks because it deletes them.
    CDS404MeasurementDevice* m_pMeasurementDevice;
    // Fixed at construction; typed access uses it both for the object range and to choose between
    // pInt and pFloat.
    eProfileDataTypes m_DataType;
    // Locked while an event is delivered; re-entrant for listeners that act
    // on the block from within their event.
    CDeliverySlot<IEventListener*> m_EventListener;
};

class CDS404AnalogInFunctionBlock : public CDS404FunctionBlock {
public:
    // Values for the per-channel operating mode object 0x6112, read and written through
    // accessOperatingMode.
    enum eOperationMode : uint8_t {
        OP_MODE_CHAN_DISABLED = 0,
        OP_MODE_CHAN_ENABLED = 1
    };
    // NoOfChannels defaults to 0, so a node class can create the block first and set the count
    // later with setNoOfChannels.
    CDS404AnalogInFunctionBlock(CDS404MeasurementDevice* pDevice, eProfileDataTypes DataType,
                                uint8_t NoOfChannels = 0);
    void handleProcDataChange(uint16_t ObjDicIdx, uint8_t ObjDicSub) override;

    void setNoOfChannels(uint8_t NoOfChannels) { m_NoOfChannels = NoOfChannels; }
    TErrCode getNoOfChannels(uint8_t& rNoOfChannels) const;
    // Float and int overloads exist because the block's data type decides whether typed access
    // needs pFloat or pInt. Calling the one that doesn't fit the block yields the refusal code
    // rather than a converted value.
    TErrCode readFV(uint8_t Channel, float& rValue);
    TErrCode readFV(uint8_t Channel, int& rValue);
    TErrCode readPV(uint8_t Channel, float& rValue);
    TErrCode readPV(uint8_t Channel, int& rValue);
    TErrCode accessInterruptDeltaFV(uint8_t Channel, float& rValue, eDataAccessType Access);
    TErrCode accessInterruptDeltaFV(uint8_t Channel, int& rValue, eDataAccessType Access);
    TErrCode accessInterruptDeltaPV(uint8_t Channel, float& rValue, eDataAccessType Access);
    TErrCode accessInterruptDeltaPV(uint8_t Channel, int& rValue, eDataAccessType Access);
    TErrCode accessSensorType(uint8_t Channel, uint16_t& rType, eDataAccessType Access);
    TErrCode accessOperatingMode(uint8_t Channel, uint8_t& rMode, eDataAccessType Access);
    TErrCode accessPhysicalUnitPV(uint8_t Channel, uint32_t& rUnit, eDataAccessType Access);
    TErrCode accessDecimalDigitsPV(uint8_t Channel, uint8_t& rDigits, eDataAccessType Access);
    // Returns the raw status byte of 0x6150; wrap it in DS404::CAnalogInStatusByte to test or
    // change bits.
    TErrCode readStatus(uint8_t Channel, uint8_t& rStatus);
    // Writes "cali" to 0x6111 by SDO.
    TErrCode startAutoCalibration(uint8_t Channel);

protected:
    // Shared path of the typed accessors. BaseIdx is a float-range index such as 0x6100, and
    // bProcessData selects process data over SDO access.
    TErrCode typed(uint8_t Channel, int32_t* pInt, float* pFloat, uint16_t BaseIdx, bool bProcessData,
                   eDataAccessType Access);
    // For objects without a typed range, such as sensor type or unit, where Size gives the byte
    // width of pBuf.
    TErrCode direct(uint8_t Channel, void* pBuf, uint16_t Size, uint16_t Idx, eDataAccessType Access);

    // Changing it via setNoOfChannels doesn't touch the node, only this master-side count.
    uint8_t m_NoOfChannels;
};

class CDS404AnalogOutFunctionBlock : public CDS404FunctionBlock {
public:
    CDS404AnalogOutFunctionBlock(CDS404MeasurementDevice* pDevice, eProfileDataTypes DataType, uint8_t NoOfChannels);

    TErrCode getNoOfChannels(uint8_t& rNoOfChannels) const;
    // The int overloads of the PV and FV writes go through typed access, so on an INT16 block a
    // value outside -32768..32767 is refused without any transfer.
    TErrCode writePV(uint8_t Channel, float Value);
    TErrCode writePV(uint8_t Channel, int Value);
    TErrCode readPV(uint8_t Channel, float* pValue);
    TErrCode readPV(uint8_t Channel, int* pValue);
    TErrCode writeFV(uint8_t Channel, float Value);
    TErrCode writeFV(uint8_t Channel, int Value);
    TErrCode accessFaultFV(uint8_t Channel, float& rValue, eDataAccessType Access);
    TErrCode accessFaultFV(uint8_t Channel, int& rValue, eDataAccessType Access);
    TErrCode accessOutputType(uint8_t Channel, uint16_t& rType, eDataAccessType Access);
    TErrCode accessFaultMode(uint8_t Channel, uint8_t& rMode, eDataAccessType Access);
    TErrCode accessPhysicalUnitPV(uint8_t Channel, uint32_t& rUnit, eDataAccessType Access);
    TErrCode accessDecimalDigitsPV(uint8_t Channel, uint8_t& rDigits, eDataAccessType Access);
    TErrCode writeOn(uint8_t Channel, bool On);
    // True exactly for normal operation; a failed read leaves rOn.
    TErrCode readOn(uint8_t Channel, bool& rOn);

protected:
    // Unlike the analog-input helper it takes no bProcessData flag.
    TErrCode typed(uint8_t Channel, int32_t* pInt, float* pFloat, uint16_t BaseIdx, eDataAccessType Access);
    TErrCode direct(uint8_t Channel, void* pBuf, uint16_t Size, uint16_t Idx, eDataAccessType Access);

    uint8_t m_NoOfChannels;
};

class CDS404DigInFunctionBlock : public CDS404FunctionBlock {
public:
    // Names for the bEightLines argument of readState and writePolarity, so calls read as
    // eight-line or single-line access.
    static constexpr bool Access8Lines = true;
    static constexpr bool Access1Line = false;

    explicit CDS404DigInFunctionBlock(CDS404MeasurementDevice* pDevice);
    void handleProcDataChange(uint16_t ObjDicIdx, uint8_t ObjDicSub) override;
    virtual TErrCode readState(uint8_t Channel, uint8_t& rState, bool bEightLines);
    virtual TErrCode writePolarity(uint8_t Channel, uint8_t Polarity, bool bEightLines);
};

class CDS404DigOutFunctionBlock : public CDS404FunctionBlock {
public:
    static constexpr bool Access8Lines = true;
    static constexpr bool Access1Line = false;

    // NoOfIoLines has no default here, unlike the analog-input channel count, and no setter, so it
    // is fixed at construction.
    CDS404DigOutFunctionBlock(CDS404MeasurementDevice* pDevice, uint8_t NoOfIoLines);
    virtual TErrCode readState(uint8_t Channel, uint8_t& rState, bool bEightLines);
    virtual TErrCode writeState(uint8_t Channel, uint8_t State, bool bEightLines);
    virtual TErrCode writePolarity(uint8_t Channel, uint8_t Polarity, bool bEightLines);
    virtual uint8_t getNoOfIoLines() const;

protected:
    uint8_t m_NoOfIoLines;
};

class CDS404ControllerFunctionBlock : public CDS404FunctionBlock {
public:
    CDS404ControllerFunctionBlock(CDS404MeasurementDevice* pDevice, eProfileDataTypes DataType,
                                  uint8_t NoOfChannels);
    void handleProcDataChange(uint16_t ObjDicIdx, uint8_t ObjDicSub) override;

    // Returns the count directly, without the error code that getNoOfChannels of the analog blocks
    // reports.
    uint8_t channelCount() const { return m_NoOfChannels; }
    TErrCode readActualValue(uint8_t Channel, float& rValue);
    TErrCode readActualValue(uint8_t Channel, int& rValue);
    TErrCode readEffectiveSetpoint(uint8_t Channel, float& rValue);
    TErrCode readEffectiveSetpoint(uint8_t Channel, int& rValue);
    TErrCode writeSetpoint1(uint8_t Channel, float Value);
    TErrCode writeSetpoint1(uint8_t Channel, int Value);
    TErrCode writeSetpoint2(uint8_t Channel, float Value);
    TErrCode writeSetpoint2(uint8_t Channel, int Value);
    // Controller output values are int16_t whatever the block's data type, so these don't go
    // through typed access.
    TErrCode readControlValue(uint8_t Channel, int16_t& rValue);
    TErrCode writeManualControlValue(uint8_t Channel, int16_t Value);
    TErrCode writeEnabled(uint8_t Channel, bool Enabled);
    // rControlByte is taken by non-const reference, so the call may change the caller's copy.
    TErrCode writeControlByte(uint8_t Channel, DS404::CControlByte& rControlByte);
    TErrCode readControlByte(uint8_t Channel, DS404::CControlByte& rControlByte);
    TErrCode readStatus(uint8_t Channel, DS404::CStatusWord& rStatus);

protected:
    TErrCode typed(uint8_t Channel, int32_t* pInt, float* pFloat, uint16_t BaseIdx, eDataAccessType Access);
    // Counterpart of direct in the analog blocks, for controller objects outside the typed ranges.
    TErrCode procData(uint8_t Channel, void* pBuf, uint16_t Size, uint16_t Idx, eDataAccessType Access);

    uint8_t m_NoOfChannels;
};

class CDS404MeasurementDevice : public CLogicalDevice {
public:
    // Logical device 0 of the node.
    explicit CDS404MeasurementDevice(CRemoteDevice* pCANopenNode);
    ~CDS404MeasurementDevice() override;

    // Tx PDO 1 (inhibit time 10 ms) and Rx PDO 1 without mapping; nothing is
    // written to the node. A second run keeps the PDOs of the first.
    TErrCode setupPDOs() override;
    void handleProcDataChange(uint16_t wObjDicIndex, uint8_t ObjDicSub) override;
    TErrCode initCommParam() override;
    const char* getEmcyErrMsg(int32_t EmcyCode) override;
    // Creates the node's blocks; none here.
    virtual TErrCode setupFunctionBlocks();

    // Each typed getter returns the block in its own id's slot.
    CDS404FunctionBlock* getFunctionBlock(eDS404FunctionBlockId Id) const;
    CDS404DigOutFunctionBlock* getFunctionBlockDigitalOut() const;
    CDS404AnalogInFunctionBlock* getFunctionBlockAnalogIn() const;
    CDS404AnalogOutFunctionBlock* getFunctionBlockAnalogOut() const;
    CDS404ControllerFunctionBlock* getFunctionBlockController() const;
    // False, storing nothing, when the block's slot is taken.
    bool addFunctionBlock(CDS404FunctionBlock* pBlock);
    // Static, so it needs only the device-type value and no device object or block table.
    static bool isFunctionBlockPresent(uint32_t DeviceType, eDS404FunctionBlockId Id);

protected:
    // Enters the block, or deletes it when its slot is taken.
    void addOrDrop(CDS404FunctionBlock* pBlock);
    // True when neither PDO list holds a PDO yet.
    bool pdoListsEmpty() const;

    // Atomic elements let one thread read a slot while another enters a block. Because
    // addFunctionBlock refuses a taken slot, the first block entered for an id stays and later
    // ones are left to the caller or deleted by addOrDrop.
    std::atomic<CDS404FunctionBlock*> m_pFunctionBlockTbl[DS404_FUNC_BLOCK_MAX];
};

} // namespace Kelvo
