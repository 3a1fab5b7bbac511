#pragma once
// A CiA 434 syringe-pump module for the pump driver tests: the syringe-pump
// slave with the pump status (0x2082), the position counter (0x2083/1), the
// valve initialisation method (0x2085) and the I/O objects (0x2044 to
// 0x2046). It executes the direct commands 0x33, 0x40 to 0x42, 0x4F, 0x50 and
// 0x32: a dose or a calibration sets the pumping bit at once and ends only
// when the test calls complete(). The V0 variant runs FSA version 0, starts
// in Idle and keeps its pumping bit in 0x2082 sub 0.
//
// Units: volume µl (0x6043), flow µl/s (0x6041), ramps µl/s² (0x6033,
// 0x6035); syringe 0.5 ml/mm (0x6023), container 10 000 µl (0x6028).
#include <opalio/common/CANopenSiUnit.h>
#include <opalio/emcy/EmcyMsg.h>
#include <opalio/objdic/LocalObjDictionary.h>
#include <opalio/profiles/ds434/DS434SyringePumpSlave.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <ostream>
#include <utility>
#include <memory>
#include <vector>

namespace VxlTest {

class ScriptedPumpModulePrivate : public Kelvo::DS434Pump::CSyringePumpSlavePrivate {
public:
    struct Command {
        uint8_t Code;
        int32_t Volume;    // 0x6050 when the command ran
        uint32_t Flow;     // 0x6052 when the command ran
        bool operator==(const Command& Other) const
        {
            return Code == Other.Code && Volume == Other.Volume && Flow == Other.Flow;
        }
        friend std::ostream& operator<<(std::ostream& Out, const Command& C)
        {
            return Out << "{0x" << std::hex << int(C.Code) << std::dec << ", " << C.Volume << ", " << C.Flow << "}";
        }
    };

    ScriptedPumpModulePrivate(Kelvo::DS434Pump::CSyringePumpSlave* q, bool Version0)
        : CSyringePumpSlavePrivate(q), V0(Version0)
    {
    }

    uint8_t pumpingBit() const { return V0 ? 0x01 : 0x02; }
    uint8_t& pumpStatus() { return V0 ? PumpStatusV0 : PumpStatus; }

    // Runs under the dictionary lock, on the thread that served the write.
    void execDirectCommand(const Kelvo::DS434::COperationCommand& Operation) override
    {
        const uint8_t Code = Operation.command();
        Executed.push_back({Code, H6050_TargetVolDosing, H6052_FlowRateDosing});
        switch (Code) {
        case Kelvo::DS434Pump::CMD_INIT_PUMP:
        case Kelvo::DS434Pump::CMD_RELATIVE_DOSING:
        case Kelvo::DS434Pump::CMD_ABSOLUTE_DOSING:
            Pending = Code;
            PendingVolume = H6050_TargetVolDosing;
            pumpStatus() = static_cast<uint8_t>(pumpStatus() | pumpingBit());
            break;
        case Kelvo::DS434Pump::CMD_STOP_DOSAGE:
            Pending = 0;
            pumpStatus() = static_cast<uint8_t>(pumpStatus() & ~pumpingBit());
            break;
        case Kelvo::DS434Pump::CMD_SWITCH_VALVE: H6062_CurrentValvePosition = H6064_TargetValvePosition; break;
        case Kelvo::DS434Pump::CMD_INIT_VALVE: H6062_CurrentValvePosition = H6060_InitialValvePosition; break;
        default: break;
        }
    }

    // A test's rule for the SDO downloads of one object: a non-zero result
    // is the abort code the module refuses the write with; otherwise the
    // object's own handling takes it.
    typedef std::function<uint32_t(ScriptedPumpModulePrivate&, uint32_t Value)> WriteRule;
    struct RuledEntry {
        WriteRule Rule;
        Kelvo::CLocalObjDicEntry::tWriteCallback Own;
    };

    // Runs under the dictionary lock, on the thread that served the write.
    bool on_RuledWrite(Kelvo::CLocalObjDicEntry* Sender, Kelvo::CObjDicWriteParam& Param)
    {
        const auto Found = WriteRules.find(std::make_pair(Sender->index(), Sender->subIndex()));
        if (Found != WriteRules.end()) {
            uint32_t Value = 0;
            std::memcpy(&Value, Param.pData, std::min<size_t>(sizeof(Value), Sender->dataSize()));
            const uint32_t Abort = Found->second.Rule(*this, Value);
            if (Abort != 0) {
                Param.SdoAbortCode = Abort;
                return false;
            }
            if (Found->second.Own.isSet())
                return Found->second.Own(Sender, Param);
        }
        Sender->writeData(Param.pData);
        return true;
    }

    const bool V0;
    std::map<std::pair<uint16_t, uint8_t>, RuledEntry> WriteRules;
    uint8_t PumpStatusCount = 1;
    uint8_t PumpStatus = 0;   // 0x2082/1
    uint8_t PumpStatusV0 = 0; // 0x2082/0 of the older firmware
    int32_t PositionCounter = 0;
    uint8_t ValveInitMethod = 0;
    uint32_t DigitalInputs = 0;
    uint32_t DigitalOutputs = 0;
    uint8_t AnalogCount = 2;
    int16_t AnalogInputs[2] = {0, 0};
    std::vector<Command> Executed;
    uint8_t Pending = 0;
    int32_t PendingVolume = 0;
};

class ScriptedPumpModule : public Kelvo::DS434Pump::CSyringePumpSlave {
public:
    typedef ScriptedPumpModulePrivate::Command Command;

    explicit ScriptedPumpModule(uint8_t NodeId, bool Version0 = false)
        : CSyringePumpSlave(new ScriptedPumpModulePrivate(this, Version0), NodeId)
    {
        using namespace Kelvo;
        ScriptedPumpModulePrivate* d = priv();
        if (Version0) {
            addObjDicEntry(0x2082, 0, &d->PumpStatusV0, 1, CO_UNSIGNED8, CONSIDER_ENDIAN, OD_RO, MAP_TPDO, nullptr);
            d->stateMachine()->setLabAutomationFSAVersion(0);
        } else {
            addObjDicEntry(0x2082, 0, &d->PumpStatusCount, 1, CO_UNSIGNED8, CONSIDER_ENDIAN, OD_RO, MAP_NO, nullptr);
            addObjDicEntry(0x2082, 1, &d->PumpStatus, 1, CO_UNSIGNED8, CONSIDER_ENDIAN, OD_RO, MAP_TPDO, nullptr);
        }
        addObjDicEntry(0x2083, 1, &d->PositionCounter, 4, CO_INTEGER32, CONSIDER_ENDIAN, OD_RW, MAP_TPDO, nullptr);
        addObjDicEntry(0x2085, 0, &d->ValveInitMethod, 1, CO_UNSIGNED8, CONSIDER_ENDIAN, OD_RW, MAP_NO, nullptr);
        addObjDicEntry(0x2044, 0, &d->DigitalInputs, 4, CO_UNSIGNED32, CONSIDER_ENDIAN, OD_RO, MAP_TPDO, nullptr);
        addObjDicEntry(0x2045, 0, &d->DigitalOutputs, 4, CO_UNSIGNED32, CONSIDER_ENDIAN, OD_RW, MAP_RPDO, nullptr);
        addObjDicEntry(0x2046, 0, &d->AnalogCount, 1, CO_UNSIGNED8, CONSIDER_ENDIAN, OD_CONST, MAP_NO, nullptr);
        addObjDicEntry(0x2046, 1, &d->AnalogInputs[0], 2, CO_INTEGER16, CONSIDER_ENDIAN, OD_RO, MAP_TPDO, nullptr);
        addObjDicEntry(0x2046, 2, &d->AnalogInputs[1], 2, CO_INTEGER16, CONSIDER_ENDIAN, OD_RO, MAP_TPDO, nullptr);
        {
            CObjDicAccessGuard Guard(objectDictionary());
            d->H6043_AccumulatedVolSiUnit = CCANopenSiUnit(0xFA, 0x44, 0x01);
            d->H6041_CurrentFlowSiUnit = CCANopenSiUnit(0xFA, 0x44, 0x03);
            d->H6033_FlowAccelerationSiUnit = CCANopenSiUnit(0xFA, 0x44, 0x57);
            d->H6035_FlowDecelerationSiUnit = CCANopenSiUnit(0xFA, 0x44, 0x57);
            d->H6023_ContainerVolConvFactor = DS434::CConversionFactor(1, 2);
            d->H6028_MaxContainerVol = 10000;
            d->H602A_MaxVol = 10000;
            d->H6029_MaxFlow = 5000;
            d->H2043_MinFlow = 1;
            d->H2041_MaximumFlowAcceleration = 20000;
            d->H2042_MinimumFlowAcceleration = 100;
            d->H6026_MaxActuatorPos = 60000;
            d->H6061_ValvePhysicalPositions = 4;
        }
        init();
    }
    ~ScriptedPumpModule() override { stopNode(); }

    // The older firmware boots into Idle.
    TErrCode resetApplication() override
    {
        const TErrCode Result = CSyringePumpSlave::resetApplication();
        if (priv()->V0)
            priv()->stateMachine()->enterIdle();
        return Result;
    }

    // An idle command in the error state leaves it at the next processing
    // step (the error counts as remedied).
    TErrCode processApplication() override
    {
        bool Leave = false;
        {
            Kelvo::CObjDicAccessGuard Guard(objectDictionary());
            Leave = priv()->LeaveErrorState;
            priv()->LeaveErrorState = false;
        }
        if (Leave)
            priv()->stateMachine()->enterIdle();
        return CSyringePumpSlave::processApplication();
    }

    ScriptedPumpModulePrivate* priv() const { return static_cast<ScriptedPumpModulePrivate*>(labAutomationPrivate()); }

    // Ends the running dose or calibration: the fill level reaches its
    // target, the pumping bit clears; a calibration sets the calibrated and
    // referenced bits (current firmware).
    void complete()
    {
        Kelvo::CObjDicAccessGuard Guard(objectDictionary());
        ScriptedPumpModulePrivate* d = priv();
        if (d->Pending == Kelvo::DS434Pump::CMD_RELATIVE_DOSING)
            d->H6042_AccumulatedVol += d->PendingVolume;
        else if (d->Pending == Kelvo::DS434Pump::CMD_ABSOLUTE_DOSING)
            d->H6042_AccumulatedVol = d->PendingVolume;
        else if (d->Pending == Kelvo::DS434Pump::CMD_INIT_PUMP && !d->V0)
            d->PumpStatus = static_cast<uint8_t>(d->PumpStatus | 0x05);
        d->Pending = 0;
        d->pumpStatus() = static_cast<uint8_t>(d->pumpStatus() & ~d->pumpingBit());
    }
    // Makes the object write-only: the module refuses every SDO upload of it.
    void refuseReads(uint16_t Index, uint8_t Sub)
    {
        Kelvo::CObjDicAccessGuard Guard(objectDictionary());
        Kelvo::CLocalObjDicEntry* pEntry = objectDictionary()->findObjDicEntry(Index, Sub);
        if (pEntry == nullptr)
            return;
        pEntry->setFlag(Kelvo::OD_RW, false);
        pEntry->setFlag(Kelvo::OD_WO, true);
    }
    // Makes an object that refuseReads made write-only read-only again, as
    // the module's limits are.
    void allowReads(uint16_t Index, uint8_t Sub)
    {
        Kelvo::CObjDicAccessGuard Guard(objectDictionary());
        Kelvo::CLocalObjDicEntry* pEntry = objectDictionary()->findObjDicEntry(Index, Sub);
        if (pEntry == nullptr)
            return;
        pEntry->setFlag(Kelvo::OD_RW, false);
        pEntry->setFlag(Kelvo::OD_RO, true);
    }
    // Every SDO download of the object passes Rule first, which may refuse
    // it (see ScriptedPumpModulePrivate::WriteRule) or change the module.
    void onWrite(uint16_t Index, uint8_t Sub, ScriptedPumpModulePrivate::WriteRule Rule)
    {
        Kelvo::CObjDicAccessGuard Guard(objectDictionary());
        Kelvo::CLocalObjDicEntry* pEntry = objectDictionary()->findObjDicEntry(Index, Sub);
        if (pEntry == nullptr)
            return;
        ScriptedPumpModulePrivate* d = priv();
        auto& Ruled = d->WriteRules[std::make_pair(Index, Sub)];
        if (!Ruled.Rule)
            Ruled.Own = pEntry->m_WriteCallback;
        Ruled.Rule = std::move(Rule);
        pEntry->setEntryWriteCallback(
            Kelvo::CLocalObjDicEntry::tWriteCallback(d, &ScriptedPumpModulePrivate::on_RuledWrite));
    }
    // Sends an emergency message with the code.
    void emergency(uint16_t Code) { reportErrorOccurred(Code, Kelvo::ERR_REG_GENERIC_ERR, 0); }
    // Puts the FSA into Error.
    void fail() { priv()->stateMachine()->error(); }

    // Runs Change(private part) under the dictionary lock.
    template <class F>
    void with(F Change)
    {
        Kelvo::CObjDicAccessGuard Guard(objectDictionary());
        Change(*priv());
    }
    // Reads Member(private part) under the dictionary lock.
    template <class F>
    auto read(F Member) -> decltype(Member(std::declval<ScriptedPumpModulePrivate&>()))
    {
        Kelvo::CObjDicAccessGuard Guard(objectDictionary());
        return Member(*priv());
    }
    std::vector<Command> executed()
    {
        Kelvo::CObjDicAccessGuard Guard(objectDictionary());
        return priv()->Executed;
    }
    void clearExecuted()
    {
        Kelvo::CObjDicAccessGuard Guard(objectDictionary());
        priv()->Executed.clear();
    }
    std::vector<uint8_t> executedCodes()
    {
        std::vector<uint8_t> Codes;
        for (const Command& C : executed())
            Codes.push_back(C.Code);
        return Codes;
    }
};

} // namespace VxlTest
