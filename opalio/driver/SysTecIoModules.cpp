/*
 * Drivers for four fixed-layout CANopen I/O modules and one controller board, built on the CiA 401
 * and CiA 404 profile bases. Each class creates its functionality or function blocks with fixed
 * channel counts. It lays out its PDOs only while the node has none, so a node initialised again
 * keeps the PDOs of its first run. Emergency codes are looked up in the module family's table
 * first and fall back to the profile's text. Channel reads and writes are forwarded to the
 * function block and return -22 when that block is missing.
 */
#include "SysTecIoModules.h"

#include <opalio/pdo/RemotePDO.h>

namespace Kelvo {

namespace {

// Returned when a PDO cannot be created or the needed functionality or function block is absent.
constexpr TErrCode ERR_INVALID = -22;
constexpr uint8_t IOX3_PORTS = 3;
constexpr uint8_t IOX_CHANNELS = 8;
// Four Tx PDOs of two channels each cover all 8 input channels.
constexpr uint8_t ANALOG_TX_PDOS = 4;

// Tx PDO n carries channels 2n + 1 and 2n + 2: process value (INTEGER16)
// and status byte of each. The inhibit times rise by 2 from the first.
TErrCode layOutAnalogInTxPDOs(CLogicalDevice& rDevice, uint16_t FirstInhibitTime)
{
    // Example: n = 2 maps channels 5 and 6, each as 2 value bytes plus 1 status byte, so 6 bytes
    // per PDO. The inhibit time is FirstInhibitTime + 4; a first value of 1013 gives 1013, 1015,
    // 1017 and 1019 for PDOs 0 to 3.
    for (uint8_t n = 0; n < ANALOG_TX_PDOS; ++n) {
        CRemoteTxPDO* pPdo = rDevice.createRemoteTxPDO(n);
        // Stops at the first PDO that cannot be created; the PDOs created before it stay mapped.
        if (pPdo == nullptr)
            return ERR_INVALID;
        const uint8_t A = static_cast<uint8_t>(2 * n + 1);
        const uint8_t B = static_cast<uint8_t>(2 * n + 2);
        pPdo->mapProcessData(2, DS404::OD_H7130_AI16_PV_READ_IN, A);
        pPdo->mapProcessData(1, DS404::OD_H6150_AI_STATUS, A);
        pPdo->mapProcessData(2, DS404::OD_H7130_AI16_PV_READ_IN, B);
        pPdo->mapProcessData(1, DS404::OD_H6150_AI_STATUS, B);
        pPdo->setInhibitTime(static_cast<uint16_t>(FirstInhibitTime + 2 * n));
    }
    return 0;
}

// True only while both the Tx and the Rx lists are empty, which marks a node's first setup run.
bool noPdosYet(const CLogicalDevice& rDevice)
{
    return rDevice.m_RemoteTxPDOList->isEmpty() && rDevice.m_RemoteRxPDOList->isEmpty();
}

const char* familyOr(int32_t EmcyCode, const char* Fallback)
{
    const char* Text = SysTecIOXx::EmcyErrCode::toString(EmcyCode);
    // An empty text means the family table does not know the code, so the profile's text is used.
    // Example: 0xFF05 gives "Short circuit at input", while a code missing from the table returns
    // Fallback.
    return Text[0] != '\0' ? Text : Fallback;
}

} // namespace

namespace SysTecIOXx {
namespace EmcyErrCode {

// Only the codes listed in the switch get a text; every other code gets the empty string, never
// null.
const char* toString(int32_t ErrCode)
{
    switch (ErrCode) {
    case MAINS_VOLTAGE_TOO_LOW:
        return "Mains voltage too low, power fail";
    case DEV_TEMPR_ABOVE_60_DEGREE:
        return "Internal device teperature above 60\xC2\xB0" "C (overheat)";
    case HW_RESET:
        return "Hardware reset caused by watchdog or reset button";
    case CRC_FLASH:
        return "CRC error on FLASH memory";
    case CRC_RAM:
        return "CRC error on RAM";
    case CRC_EEPROM:
        return "CRC error on EEPROM";
    case SW_RESET:
        return "Unexpected software reset";
    case STACK_OVERFLOW:
        return "Stack overflow";
    case UNUSED_SW_INTERRUPT:
        return "Unused software interrupt occured";
    case INPUT_SENSOR_FRACTION:
        return "Sensor fraction on input";
    case UPPER_LIMIT:
        return "Choosen upper-limit value too high for configured sensor type";
    case INPUT_SHORT_CIRCUIT:
        return "Short circuit at input";
    case VALUE_RANGE_TOO_LOW:
        return "Choosen valuelimit too low for configured sensor type";
    case VALUE_RANGE_TOO_HIGH:
        return "Choosen value range too high for configured sensor";
    case SHORT_CIRC_OR_CABLE_BREAK:
        return "If channel configured as voltage input (U-mode): short circuit. If channel configured as current "
               "input (I-mode): open output, no load connectedm cable break";
    default:
        return "";
    }
}

} // namespace EmcyErrCode
} // namespace SysTecIOXx

// ---------------------------------------------------------------------------
// 24 digital outputs

CSysTecIOX3_24DO::CSysTecIOX3_24DO(CRemoteDevice* pCANopenNode) : CDS401GenericIoDevice(pCANopenNode) {}

CSysTecIOX3_24DO::~CSysTecIOX3_24DO()
{
    leaveCANopenNode();
}

TErrCode CSysTecIOX3_24DO::setupFunctionalities()
{
    // The line count is fixed: no probe.
    CDS401Functionality* pOut = new CDS401DigOutFunctionality(this, DS401_DIG_GRANULARITY_8, DS401_DIG_GRANULARITY_8,
                                                              IOX3_PORTS * 8);
    // If addFunctionality refuses the object, nothing else holds it, so it is deleted here to
    // avoid a leak.
    if (!addFunctionality(pOut))
        delete pOut;
    return 0;
}

TErrCode CSysTecIOX3_24DO::setupPDOs()
{
    // A node initialised again keeps the PDOs of the first run.
    if (noPdosYet(*this)) {
        // Rx PDO 0 carries three bytes, one output byte per port, at sub-indices 1 to 3. If it
        // cannot be created, nothing is mapped and the base setup below still runs.
        CRemoteRxPDO* pPdo = createRemoteRxPDO(0);
        if (pPdo != nullptr)
            for (uint8_t Port = 1; Port <= IOX3_PORTS; ++Port)
                pPdo->mapProcessData(1, DS401::OD_H6200_DO8_WRITE_OUT, Port);
    }
    // The base setup runs on every call, whether or not PDOs were laid out in this run.
    return CLogicalDevice::setupPDOs();
}

const char* CSysTecIOX3_24DO::getEmcyErrMsg(int32_t EmcyCode)
{
    return familyOr(EmcyCode, DS401::EmcyErrCode::toString(EmcyCode));
}

TErrCode CSysTecIOX3_24DO::writeOutput(uint8_t Port, uint8_t OutputLines)
{
    // Null when the digital output functionality was never added.
    CDS401DigOutFunctionality* pOut = DigOut();
    if (pOut == nullptr)
        return ERR_INVALID;
    return pOut->writeOutput(Port, OutputLines);
}

// ---------------------------------------------------------------------------
// 8 analog inputs

CSysTecIOX4_8AI::CSysTecIOX4_8AI(CRemoteDevice* pCANopenNode) : CDS404MeasurementDevice(pCANopenNode) {}

CSysTecIOX4_8AI::~CSysTecIOX4_8AI()
{
    leaveCANopenNode();
}

TErrCode CSysTecIOX4_8AI::setupFunctionBlocks()
{
    // 8 input channels of type INTEGER16.
    addOrDrop(new CDS404AnalogInFunctionBlock(this, DS404_DATA_TYPE_INT16, IOX_CHANNELS));
    return 0;
}

TErrCode CSysTecIOX4_8AI::setupPDOs()
{
    // Tx PDOs are laid out only on the node's first run; the method returns 0 either way.
    if (pdoListsEmpty())
        setupRemoteDeviceTxPDOs();
    return 0;
}

TErrCode CSysTecIOX4_8AI::setupRemoteDeviceTxPDOs()
{
    // Shared layout of four Tx PDOs with inhibit times 1013, 1015, 1017 and 1019.
    return layOutAnalogInTxPDOs(*this, 1013);
}

const char* CSysTecIOX4_8AI::getEmcyErrMsg(int32_t EmcyCode)
{
    return familyOr(EmcyCode, DS404::EmcyErrCode::toString(EmcyCode));
}

TErrCode CSysTecIOX4_8AI::readChannelStatus(uint8_t Channel, uint8_t& rStatus)
{
    CDS404AnalogInFunctionBlock* pBlock = getFunctionBlockAnalogIn();
    if (pBlock == nullptr)
        return ERR_INVALID;
    return pBlock->readStatus(Channel, rStatus);
}

TErrCode CSysTecIOX4_8AI::readAnalogValue(uint8_t Channel, int16_t& rAnalogValue)
{
    CDS404AnalogInFunctionBlock* pBlock = getFunctionBlockAnalogIn();
    if (pBlock == nullptr)
        return ERR_INVALID;
    // readPV works on int, so the caller's value is copied in and the result is narrowed back to
    // int16_t. If the read fails, rAnalogValue receives whatever readPV left in Value.
    int Value = rAnalogValue;
    const TErrCode Result = pBlock->readPV(Channel, Value);
    rAnalogValue = static_cast<int16_t>(Value);
    return Result;
}

TErrCode CSysTecIOX4_8AI::accessChannelEnabled(uint8_t Channel, bool& rbEnabled, eDataAccessType Access)
{
    CDS404AnalogInFunctionBlock* pBlock = getFunctionBlockAnalogIn();
    if (pBlock == nullptr)
        return ERR_INVALID;
    // Mode is both input and output: for a write, the caller's flag chooses the mode. Afterwards
    // rbEnabled is true only when Mode equals the enabled mode, so any other mode that is read
    // back reports false.
    uint8_t Mode = rbEnabled ? CDS404AnalogInFunctionBlock::OP_MODE_CHAN_ENABLED
                             : CDS404AnalogInFunctionBlock::OP_MODE_CHAN_DISABLED;
    const TErrCode Result = pBlock->accessOperatingMode(Channel, Mode, Access);
    rbEnabled = Mode == CDS404AnalogInFunctionBlock::OP_MODE_CHAN_ENABLED;
    return Result;
}

// ---------------------------------------------------------------------------
// 8 RTD inputs

CSysTecIOX5_8RTD::CSysTecIOX5_8RTD(CRemoteDevice* pCANopenNode) : CDS404MeasurementDevice(pCANopenNode) {}

CSysTecIOX5_8RTD::~CSysTecIOX5_8RTD()
{
    leaveCANopenNode();
}

TErrCode CSysTecIOX5_8RTD::setupFunctionBlocks()
{
    addOrDrop(new CDS404AnalogInFunctionBlock(this, DS404_DATA_TYPE_INT16, IOX_CHANNELS));
    return 0;
}

TErrCode CSysTecIOX5_8RTD::setupPDOs()
{
    if (pdoListsEmpty())
        setupRemoteDeviceTxPDOs();
    return 0;
}

TErrCode CSysTecIOX5_8RTD::setupRemoteDeviceTxPDOs()
{
    // The same layout as the analog input module, with inhibit times 501, 503, 505 and 507.
    return layOutAnalogInTxPDOs(*this, 501);
}

const char* CSysTecIOX5_8RTD::getEmcyErrMsg(int32_t EmcyCode)
{
    return familyOr(EmcyCode, DS404::EmcyErrCode::toString(EmcyCode));
}

TErrCode CSysTecIOX5_8RTD::readTemperature(uint8_t Channel, int16_t& rTemperature)
{
    CDS404AnalogInFunctionBlock* pBlock = getFunctionBlockAnalogIn();
    if (pBlock == nullptr)
        return ERR_INVALID;
    // Same narrowing as readAnalogValue: the int result of readPV is cast back to int16_t.
    int Value = rTemperature;
    const TErrCode Result = pBlock->readPV(Channel, Value);
    rTemperature = static_cast<int16_t>(Value);
    return Result;
}

TErrCode CSysTecIOX5_8RTD::readChannelStatus(uint8_t Channel, uint8_t& rStatus)
{
    CDS404AnalogInFunctionBlock* pBlock = getFunctionBlockAnalogIn();
    if (pBlock == nullptr)
        return ERR_INVALID;
    return pBlock->readStatus(Channel, rStatus);
}

// ---------------------------------------------------------------------------
// 8 analog outputs

CSysTecIOX6_8AO::CSysTecIOX6_8AO(CRemoteDevice* pCANopenNode) : CDS404MeasurementDevice(pCANopenNode) {}

CSysTecIOX6_8AO::~CSysTecIOX6_8AO()
{
    leaveCANopenNode();
}

TErrCode CSysTecIOX6_8AO::setupFunctionBlocks()
{
    addOrDrop(new CDS404AnalogOutFunctionBlock(this, DS404_DATA_TYPE_INT16, IOX_CHANNELS));
    return 0;
}

TErrCode CSysTecIOX6_8AO::setupPDOs()
{
    if (pdoListsEmpty())
        setupRemoteDeviceRxPDOs();
    return 0;
}

TErrCode CSysTecIOX6_8AO::setupRemoteDeviceRxPDOs()
{
    // Two Rx PDOs, each holding four 2-byte outputs (8 bytes). Example: n = 1, i = 3 maps channel
    // 7.
    for (uint8_t n = 0; n < 2; ++n) {
        CRemoteRxPDO* pPdo = createRemoteRxPDO(n);
        if (pPdo == nullptr)
            return ERR_INVALID;
        for (uint8_t i = 1; i <= 4; ++i)
            pPdo->mapProcessData(2, DS404::OD_H7300_AO16_PV_WRITE_OUT, static_cast<uint8_t>(4 * n + i));
    }
    return 0;
}

const char* CSysTecIOX6_8AO::getEmcyErrMsg(int32_t EmcyCode)
{
    return familyOr(EmcyCode, DS404::EmcyErrCode::toString(EmcyCode));
}

TErrCode CSysTecIOX6_8AO::writeAnalogOutput(uint8_t Channel, int16_t AnalogOutputValue)
{
    CDS404AnalogOutFunctionBlock* pBlock = getFunctionBlockAnalogOut();
    if (pBlock == nullptr)
        return ERR_INVALID;
    // The INTEGER16 value is widened to int for the function block's interface.
    return pBlock->writePV(Channel, static_cast<int>(AnalogOutputValue));
}

// ---------------------------------------------------------------------------
// BeagleBone Black controller

CBeagleboneBlackController::CBeagleboneBlackController(CRemoteDevice* pCANopenNode)
    : CDS404MeasurementDevice(pCANopenNode)
{
}

CBeagleboneBlackController::~CBeagleboneBlackController()
{
    leaveCANopenNode();
}

TErrCode CBeagleboneBlackController::setupFunctionBlocks()
{
    // The board has no setupPDOs of its own, so the base class lays out its PDOs.
    addOrDrop(new CDS404AnalogInFunctionBlock(this, DS404_DATA_TYPE_FLOAT, 8));
    addOrDrop(new CDS404AnalogOutFunctionBlock(this, DS404_DATA_TYPE_FLOAT, 2));
    addOrDrop(new CDS404ControllerFunctionBlock(this, DS404_DATA_TYPE_FLOAT, 2));
    addOrDrop(new CDS404DigOutFunctionBlock(this, 2));
    return 0;
}

} // namespace Kelvo
