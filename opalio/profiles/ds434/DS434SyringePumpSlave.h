#pragma once
// A CiA 434 syringe pump on the slave side: the laboratory-automation slave
// with the pump objects of one channel, range checks on the configuration
// and valve objects and the table of accepted direct commands, derived from
// the supported function blocks. A concrete pump derives from it and from its
// private part, executes the commands and keeps the measured values.
#include <opalio/common/CANopenSiUnit.h>
#include <opalio/profiles/ds434/DS434LabAutomationSlave.h>
#include <opalio/profiles/ds434/DS434_pump_common.h>

#include <cstdint>

namespace Kelvo {
namespace DS434Pump {

class CSyringePumpSlave;

// Accepted operation commands: one 16-bit word per command class (the high
// nibble of the code), one bit per command (the low nibble).
class CPumpCmdValidator {
public:
    static constexpr unsigned WORD_COUNT = 8;

    // The word of a command; WORD_COUNT or above for codes from 0x80.
    static unsigned cmdToIndex(uint8_t Command) { return Command >> 4; }
    static uint16_t cmdFlag(uint8_t Command) { return static_cast<uint16_t>(1u << (Command & 0x0F)); }
    // The registered commands of the command's class; 0 for codes from 0x80.
    uint16_t cmdClassFlags(uint8_t Command) const;
    void clear();
    // Codes from 0x80 are ignored.
    void registerCmd(uint8_t Command);
    bool isCmdRegistered(uint8_t Command) const;
    // Adds the commands of the given function blocks.
    void setup(const CSupportedFuncBlocks& FunctionBlocks);

    uint16_t m_RegisteredCmdFlags[WORD_COUNT] = {};
};

class CSyringePumpSlavePrivate : public DS434::CLabAutomationSlavePrivate {
public:
    explicit CSyringePumpSlavePrivate(CSyringePumpSlave* q);

    // Device type, function blocks and the pump objects.
    void privConstructor();
    void createObjectDictionary();
    bool isOperationCommandValid(uint8_t Command) override;

    bool on_ContainerConvFactorWrite(CLocalObjDicEntry* Sender, CObjDicWriteParam& Param);
    bool on_ContainerLimitsWrite(CLocalObjDicEntry* Sender, CObjDicWriteParam& Param);
    bool on_H6060_InitialValvePositionWrite(CLocalObjDicEntry* Sender, CObjDicWriteParam& Param);
    bool on_H6064_TargetValvePositionWrite(CLocalObjDicEntry* Sender, CObjDicWriteParam& Param);

    CPumpCmdValidator CmdValidator;
    CSupportedFuncBlocks H6021_SupportedFunctionBlocks;
    DS434::CConversionFactor H6022_ContainerFlowConvFactor{1, 1};
    DS434::CConversionFactor H6023_ContainerVolConvFactor{1, 1};
    DS434::CConversionFactor H602C_ContainerPressConvFactor{1, 1};
    uint32_t H6024_MaxActuatorSpeed = 0;
    uint32_t H6026_MaxActuatorPos = 0;
    uint32_t H6027_MaxContainerFlow = 0;
    uint32_t H6028_MaxContainerVol = 0;
    uint32_t H602E_MaxContainerPress = 0;
    uint32_t H6029_MaxFlow = 0;
    uint32_t H6032_FlowAcceleration = 0;
    CCANopenSiUnit H6033_FlowAccelerationSiUnit;
    uint32_t H6034_FlowDeceleration = 0;
    CCANopenSiUnit H6035_FlowDecelerationSiUnit;
    uint32_t H602A_MaxVol = 0;
    uint32_t H602F_MaxPressure = 0;
    int32_t H6040_CurrentFlow = 0;
    CCANopenSiUnit H6041_CurrentFlowSiUnit;
    int32_t H6042_AccumulatedVol = 0;
    CCANopenSiUnit H6043_AccumulatedVolSiUnit;
    int32_t H6045_CurrentPressure = 0;
    CCANopenSiUnit H6046_CurrentPressSiUnit;
    int32_t H6050_TargetVolDosing = 0;
    CCANopenSiUnit H6051_TargetVolSiUnit;
    uint32_t H6052_FlowRateDosing = 0;
    CCANopenSiUnit H6053_FlowRateSiUnit;
    int32_t H6054_InitialAccumulatedVol = 0;
    uint8_t H6060_InitialValvePosition = 1;
    uint8_t H6061_ValvePhysicalPositions = 2;
    uint8_t H6062_CurrentValvePosition = 1;
    uint8_t H6063_ValveErrorStatus = 0;
    uint8_t H6064_TargetValvePosition = 1;
    uint32_t H2041_MaximumFlowAcceleration = 0;
    uint32_t H2042_MinimumFlowAcceleration = 0;
    uint32_t H2043_MinFlow = 0;
    uint8_t Channels = 1;
};

class CSyringePumpSlave : public DS434::CLabAutomationSlave {
public:
    // d must be the CSyringePumpSlavePrivate of the concrete pump.
    CSyringePumpSlave(DS434::CLabAutomationSlavePrivate* d, uint8_t NodeId);
    ~CSyringePumpSlave() override;

    // The node's initialisation, then the commands of the supported
    // function blocks; until then only the init commands are accepted.
    TErrCode init() override;
};

} // namespace DS434Pump
} // namespace Kelvo
