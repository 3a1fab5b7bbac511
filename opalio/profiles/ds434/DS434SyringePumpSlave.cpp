/*
 * Builds the slave side of a syringe pump: a table of accepted direct commands, the object
 * dictionary of one pump channel, and write callbacks that range-check the configuration and valve
 * objects. The private part's constructor pre-registers the init-class commands. privConstructor,
 * called from the slave constructor, sets the device type and the function blocks (dosing and
 * valve) before it builds the dictionary, because the dictionary build reads those blocks. init()
 * runs the generic slave initialisation and then, under the dictionary lock, adds the commands of
 * the supported function blocks. isOperationCommandValid refuses codes from 0x80 and otherwise
 * asks the table.
 */
#include "DS434SyringePumpSlave.h"

#include <opalio/objdic/LocalObjDictionary.h>

namespace Kelvo {
namespace DS434Pump {

using namespace DS434Pump::ObjDicEntry;

namespace {

constexpr uint32_t DEVICE_TYPE = 0x010201B2; // profile 434, pump unit, 1
// SDO abort codes the write callbacks put into Param.SdoAbortCode when they refuse a value; their
// names say which case each one covers.
constexpr uint32_t ABORT_DEVICE_STATE = 0x08000022;
constexpr uint32_t ABORT_INVALID_VALUE = 0x06090030;
constexpr uint32_t ABORT_VALUE_TOO_HIGH = 0x06090031;
constexpr uint32_t ABORT_VALUE_TOO_LOW = 0x06090032;
// Sub-index 0 of each conversion factor record holds this count: sub 1 is the numerator and sub 2
// the denominator.
constexpr uint8_t CONVERSION_FACTOR_SUBS = 2;

// Commands of each function block: word and bits.
const struct {
    // Block is the bit tested in 0x6021. Word is the command class, the high nibble of the
    // command, used as an index into m_RegisteredCmdFlags. Bits are the low nibbles of that class.
    // For example, dosing is word 4 with bits 0x8007, which accepts 0x40, 0x41, 0x42 and 0x4F.
    uint16_t Block;
    unsigned Word;
    uint16_t Bits;
} FunctionBlockCommands[] = {
    {PUMP_FUNCBLOCK_DOSING, 4, 0x8007},
    {PUMP_FUNCBLOCK_VALVE, 5, 0x0001},
    {PUMP_FUNCBLOCK_FLOW_TABLE, 6, 0x000E},
    {PUMP_FUNCBLOCK_PRESSURE_TABLE, 7, 0x000E},
};
// Word 3 with bits 0-3 accepts commands 0x30 to 0x33. These are set before init(), so the init
// commands are accepted without any function block.
constexpr unsigned INIT_CLASS_WORD = 3;
constexpr uint16_t INIT_CLASS_BITS = 0x000F;

} // namespace

// ---------------------------------------------------------------------------
// Command table

uint16_t CPumpCmdValidator::cmdClassFlags(uint8_t Command) const
{
    // The index is Command >> 4, so 0x41 gives word 4. Any code from 0x80 gives an index of 8 or
    // more and yields 0 instead of reading past the array.
    const unsigned Index = cmdToIndex(Command);
    return Index < WORD_COUNT ? m_RegisteredCmdFlags[Index] : 0;
}

void CPumpCmdValidator::clear()
{
    // This also removes the init commands that the private part's constructor registered.
    for (uint16_t& Word : m_RegisteredCmdFlags)
        Word = 0;
}

void CPumpCmdValidator::registerCmd(uint8_t Command)
{
    // For example, 0x61 sets bit 1 of word 6. Out-of-range codes are dropped without a report.
    const unsigned Index = cmdToIndex(Command);
    if (Index < WORD_COUNT)
        m_RegisteredCmdFlags[Index] = static_cast<uint16_t>(m_RegisteredCmdFlags[Index] | cmdFlag(Command));
}

bool CPumpCmdValidator::isCmdRegistered(uint8_t Command) const
{
    // 0x42 tests flag 0x0004 in word 4. With the dosing bits 0x8007 registered, the result is
    // true.
    return (cmdClassFlags(Command) & cmdFlag(Command)) != 0;
}

void CPumpCmdValidator::setup(const CSupportedFuncBlocks& FunctionBlocks)
{
    // Bits are only ORed in and never cleared: a second call adds nothing new, and words of
    // unsupported blocks, including the init word, keep their bits.
    for (const auto& F : FunctionBlockCommands) {
        if (FunctionBlocks.isAnyBitSet(F.Block))
            m_RegisteredCmdFlags[F.Word] = static_cast<uint16_t>(m_RegisteredCmdFlags[F.Word] | F.Bits);
    }
}

// ---------------------------------------------------------------------------
// Private part

CSyringePumpSlavePrivate::CSyringePumpSlavePrivate(CSyringePumpSlave* q) : DS434::CLabAutomationSlavePrivate(q)
{
    // Assigned rather than ORed; the table starts all zero.
    CmdValidator.m_RegisteredCmdFlags[INIT_CLASS_WORD] = INIT_CLASS_BITS;
}

void CSyringePumpSlavePrivate::privConstructor()
{
    CommonObjDic.DeviceType = DEVICE_TYPE;
    // Set before createObjectDictionary, which adds the valve objects only when the valve bit is
    // present here.
    H6021_SupportedFunctionBlocks.m_Data = PUMP_FUNCBLOCK_DOSING | PUMP_FUNCBLOCK_VALVE;
    createObjectDictionary();
}

void CSyringePumpSlavePrivate::createObjectDictionary()
{
    CSlaveDevice* q = q_ptr;
    typedef CLocalObjDicEntry::tWriteCallback tWrite;
    // Every entry uses CONSIDER_ENDIAN and a null last argument. The entry is returned so the
    // caller can attach a write callback.
    auto add = [q](uint16_t Index, uint8_t Sub, void* pData, uint32_t Size, eStdDataType Type,
                   eObjDicEntryAccessType Access, eObjDicPdoMapping Mapping) {
        return q->addObjDicEntry(Index, Sub, pData, Size, Type, CONSIDER_ENDIAN, Access, Mapping, nullptr);
    };
    // Sub-index 0 of a channel array: the number of channels.
    auto channels = [this, q](uint16_t Index) {
        // Each channel array gets a constant sub-index 0 that reads the Channels member, which is
        // 1 by default.
        q->addConstObjDicEntry(Index, 0, Channels, CO_UNSIGNED8, CONSIDER_ENDIAN, OD_CONST);
    };
    // Both factor sub-entries share one callback, which tells the numerator from the denominator
    // by the sub-index.
    auto factor = [&](uint16_t Index, DS434::CConversionFactor& Factor) {
        q->addConstObjDicEntry(Index, 0, CONVERSION_FACTOR_SUBS, CO_UNSIGNED8, CONSIDER_ENDIAN, OD_CONST);
        add(Index, 1, &Factor.m_Numerator, 4, CO_UNSIGNED32, OD_RW, MAP_NO)
            ->setEntryWriteCallback(tWrite(this, &CSyringePumpSlavePrivate::on_ContainerConvFactorWrite));
        add(Index, 2, &Factor.m_Denominator, 4, CO_UNSIGNED32, OD_RW, MAP_NO)
            ->setEntryWriteCallback(tWrite(this, &CSyringePumpSlavePrivate::on_ContainerConvFactorWrite));
    };
    // The limits 0x6027, 0x6028 and 0x602E are single entries whose writes go through the zero and
    // device-state checks.
    auto limit = [&](uint16_t Index, uint32_t& Value) {
        add(Index, 0, &Value, 4, CO_UNSIGNED32, OD_RW, MAP_NO)
            ->setEntryWriteCallback(tWrite(this, &CSyringePumpSlavePrivate::on_ContainerLimitsWrite));
    };

    // The supported function blocks are constant to the bus; CmdValidator.setup reads them locally
    // in init().
    add(H6021_SUPP_FUNC_BLOCKS, 0, &H6021_SupportedFunctionBlocks.m_Data, 2, CO_UNSIGNED16, OD_CONST, MAP_NO);
    factor(H6022_CONTAINER_FLOW_CONV_FACTOR, H6022_ContainerFlowConvFactor);
    factor(H6023_CONTAINER_VOL_CONV_FACTOR, H6023_ContainerVolConvFactor);
    add(H6024_MAX_ACTUATOR_SPEED, 0, &H6024_MaxActuatorSpeed, 4, CO_UNSIGNED32, OD_CONST, MAP_NO);
    add(H6026_MAX_ACTUATOR_POS, 0, &H6026_MaxActuatorPos, 4, CO_UNSIGNED32, OD_CONST, MAP_NO);
    limit(H6027_MAX_CONTAINER_FLOW, H6027_MaxContainerFlow);
    limit(H6028_MAX_CONTAINER_VOL, H6028_MaxContainerVol);
    limit(H602E_MAX_CONTAINER_PRESSURE, H602E_MaxContainerPress);
    add(H6029_MAX_FLOW, 0, &H6029_MaxFlow, 4, CO_UNSIGNED32, OD_RO, MAP_NO);
    add(H602A_MAX_VOLUME, 0, &H602A_MaxVol, 4, CO_UNSIGNED32, OD_RO, MAP_NO);
    add(H602F_MAX_PRESSURE, 0, &H602F_MaxPressure, 4, CO_UNSIGNED32, OD_RO, MAP_NO);
    channels(H6040_CURRENT_FLOW);
    // Current flow, accumulated volume and pressure are signed and can be sent by TPDO; the bus
    // can only read them.
    add(H6040_CURRENT_FLOW, 1, &H6040_CurrentFlow, 4, CO_INTEGER32, OD_RO, MAP_TPDO);
    add(H6041_CURRENT_FLOW_SI_UNIT, 0, &H6041_CurrentFlowSiUnit.m_Data, 4, CO_UNSIGNED32, OD_RW, MAP_NO);
    channels(H6042_ACCUMULATED_VOL);
    add(H6042_ACCUMULATED_VOL, 1, &H6042_AccumulatedVol, 4, CO_INTEGER32, OD_RO, MAP_TPDO);
    add(H6043_ACCUMULATED_VOL_SI_UNIT, 0, &H6043_AccumulatedVolSiUnit.m_Data, 4, CO_UNSIGNED32, OD_RW, MAP_NO);
    channels(H6045_CURRENT_PRESSURE);
    add(H6045_CURRENT_PRESSURE, 1, &H6045_CurrentPressure, 4, CO_INTEGER32, OD_RO, MAP_TPDO);
    add(H6046_CURRENT_PRESSURE_SI_UNIT, 0, &H6046_CurrentPressSiUnit.m_Data, 4, CO_UNSIGNED32, OD_RW, MAP_NO);
    add(H6050_TARGET_VOLUME_DOSING, 0, &H6050_TargetVolDosing, 4, CO_INTEGER32, OD_RW, MAP_RPDO);
    add(H6051_TARGET_VOLUME_SI_UNIT, 0, &H6051_TargetVolSiUnit.m_Data, 4, CO_UNSIGNED32, OD_RW, MAP_NO);
    // The dosing flow rate is stored unsigned, while the target volume 0x6050 is signed.
    add(H6052_FLOW_RATE_DOSING, 0, &H6052_FlowRateDosing, 4, CO_UNSIGNED32, OD_RW, MAP_RPDO);
    add(H6053_FLOW_RATE_SI_UNIT, 0, &H6053_FlowRateSiUnit.m_Data, 4, CO_UNSIGNED32, OD_RW, MAP_NO);
    add(H6032_FLOW_ACCELERATION, 0, &H6032_FlowAcceleration, 4, CO_UNSIGNED32, OD_RW, MAP_RPDO);
    add(H6033_FLOW_ACCELERATION_SI_UNIT, 0, &H6033_FlowAccelerationSiUnit.m_Data, 4, CO_UNSIGNED32, OD_RW, MAP_NO);
    add(H6034_FLOW_DECELERATION, 0, &H6034_FlowDeceleration, 4, CO_UNSIGNED32, OD_RW, MAP_RPDO);
    add(H6035_FLOW_DECELERATION_SI_UNIT, 0, &H6035_FlowDecelerationSiUnit.m_Data, 4, CO_UNSIGNED32, OD_RW, MAP_NO);
    // The limits 0x2041 to 0x2043 are read-only for the bus, with no range callback.
    add(H2041_MAX_FLOW_ACCELERATION, 0, &H2041_MaximumFlowAcceleration, 4, CO_UNSIGNED32, OD_RO, MAP_NO);
    add(H2042_MIN_FLOW_ACCELERATION, 0, &H2042_MinimumFlowAcceleration, 4, CO_UNSIGNED32, OD_RO, MAP_NO);
    add(H2043_MIN_FLOW, 0, &H2043_MinFlow, 4, CO_UNSIGNED32, OD_RO, MAP_NO);
    channels(H6054_INITIAL_ACCUMULATED_VOL);
    add(H6054_INITIAL_ACCUMULATED_VOL, 1, &H6054_InitialAccumulatedVol, 4, CO_INTEGER32, OD_RW, MAP_RPDO);

    // Without the valve block, the dictionary ends here and neither valve callback is registered.
    if (!H6021_SupportedFunctionBlocks.isAnyBitSet(PUMP_FUNCBLOCK_VALVE))
        return;
    channels(H6060_INITIAL_VALVE_POSITIONS);
    // A write here is limited to the range 1 up to the value of 0x6061.
    add(H6060_INITIAL_VALVE_POSITIONS, 1, &H6060_InitialValvePosition, 1, CO_UNSIGNED8, OD_RW, MAP_RPDO)
        ->setEntryWriteCallback(tWrite(this, &CSyringePumpSlavePrivate::on_H6060_InitialValvePositionWrite));
    channels(H6061_VALVE_PHYSICAL_POSITIONS);
    add(H6061_VALVE_PHYSICAL_POSITIONS, 1, &H6061_ValvePhysicalPositions, 1, CO_UNSIGNED8, OD_RO, MAP_NO);
    channels(H6062_CURRENT_VALVE_POSITION);
    add(H6062_CURRENT_VALVE_POSITION, 1, &H6062_CurrentValvePosition, 1, CO_UNSIGNED8, OD_RO, MAP_TPDO);
    channels(H6063_VALVE_ERROR_STATUS);
    add(H6063_VALVE_ERROR_STATUS, 1, &H6063_ValveErrorStatus, 1, CO_UNSIGNED8, OD_RO, MAP_TPDO);
    // Sub 0 only, unlike the channel arrays above. The range check applies to SDO writes only.
    add(H6064_TARGET_VALVE_POSITION, 0, &H6064_TargetValvePosition, 1, CO_UNSIGNED8, OD_RW, MAP_RPDO)
        ->setEntryWriteCallback(tWrite(this, &CSyringePumpSlavePrivate::on_H6064_TargetValvePositionWrite));
}

bool CSyringePumpSlavePrivate::isOperationCommandValid(uint8_t Command)
{
    // Codes from 0x80 are refused before the table is asked.
    if (Command >= 0x80)
        return false;
    return CmdValidator.isCmdRegistered(Command);
}

bool CSyringePumpSlavePrivate::on_ContainerConvFactorWrite(CLocalObjDicEntry* Sender, CObjDicWriteParam& Param)
{
    // Configuration writes are accepted only while isConfigurationAllowed() holds; otherwise they
    // are refused with the device-state abort.
    if (!isConfigurationAllowed()) {
        Param.SdoAbortCode = ABORT_DEVICE_STATE;
        return false;
    }
    // A zero numerator is a valid factor; a zero denominator is none.
    if (Sender->subIndex() == 2 && Param.data<uint32_t>() == 0) {
        Param.SdoAbortCode = ABORT_INVALID_VALUE;
        return false;
    }
    // The value is stored only after every check passes; a refused write leaves the old value in
    // place.
    Sender->writeData(Param.pData);
    return true;
}

bool CSyringePumpSlavePrivate::on_ContainerLimitsWrite(CLocalObjDicEntry* Sender, CObjDicWriteParam& Param)
{
    if (!isConfigurationAllowed()) {
        Param.SdoAbortCode = ABORT_DEVICE_STATE;
        return false;
    }
    // Any non-zero limit is accepted, with no upper bound.
    if (Param.data<uint32_t>() == 0) {
        Param.SdoAbortCode = ABORT_INVALID_VALUE;
        return false;
    }
    Sender->writeData(Param.pData);
    return true;
}

bool CSyringePumpSlavePrivate::on_H6060_InitialValvePositionWrite(CLocalObjDicEntry* Sender, CObjDicWriteParam& Param)
{
    const uint8_t Position = Param.data<uint8_t>();
    // The too-high check runs first. With the default of 2 physical positions, 3 aborts as too
    // high and 0 aborts as too low.
    if (Position > H6061_ValvePhysicalPositions) {
        Param.SdoAbortCode = ABORT_VALUE_TOO_HIGH;
        return false;
    }
    if (Position == 0) {
        Param.SdoAbortCode = ABORT_VALUE_TOO_LOW;
        return false;
    }
    Sender->writeData(Param.pData);
    return true;
}

bool CSyringePumpSlavePrivate::on_H6064_TargetValvePositionWrite(CLocalObjDicEntry* Sender, CObjDicWriteParam& Param)
{
    // A position that arrives by PDO is stored as it is.
    if (!Param.PdoAccess && Param.data<uint8_t>() > H6061_ValvePhysicalPositions) {
        Param.SdoAbortCode = ABORT_VALUE_TOO_HIGH;
        return false;
    }
    Sender->writeData(Param.pData);
    return true;
}

// ---------------------------------------------------------------------------
// Slave

CSyringePumpSlave::CSyringePumpSlave(DS434::CLabAutomationSlavePrivate* d, uint8_t NodeId)
    : DS434::CLabAutomationSlave(d, NodeId)
{
    // This runs here rather than in the private part's constructor because it adds entries through
    // q_ptr, whose slave base exists only once the base constructor has run.
    static_cast<CSyringePumpSlavePrivate*>(d)->privConstructor();
}

CSyringePumpSlave::~CSyringePumpSlave()
{
    // The node is stopped before the slave's members and base are destroyed.
    stopNode();
}

TErrCode CSyringePumpSlave::init()
{
    // The base result is kept and returned; the command table is set up even if the base
    // initialisation failed.
    const TErrCode Result = CSlaveDevice::init();
    CSyringePumpSlavePrivate* d = static_cast<CSyringePumpSlavePrivate*>(d_ptr.get());
    // The table is read by the SDO and PDO handlers under this lock.
    CObjDicAccessGuard Guard(objectDictionary());
    d->CmdValidator.setup(d->H6021_SupportedFunctionBlocks);
    return Result;
}

} // namespace DS434Pump
} // namespace Kelvo
