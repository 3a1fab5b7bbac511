// Pump look-up, syringe, units, drive, dosing, status, valve and force
// functions.
#include <c_api/pump/PumpApiSupport.h>

#include <common/Exceptions.h>
#include <common/SiUnits.h>
#include <core/IDeviceInterface.h>
#include <device/axis/AxisFlags.h>
#include <device/axis/IAxisInterface.h>
#include <device/pump/IPumpInterface.h>
#include <device/pump/IPumpWithDrive.h>
#include <device/pump/ISyringePumpInterface.h>
#include <device/pump/PumpSiUnits.h>
#include <device/pump/Syringe.h>
#include <device/pump/SyringePumpWithDrive.h>
#include <driver/canopen/Pump/Dosira4AxisInterface.h>

#include <cmath>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Vxl;
using namespace Vxl::PumpApi;

namespace {

// Both texts are set directly as the last-error text and go out with -202 rather than -22.
const char* const TextCalibrationRefused =
    "The pump has an absolute encoder. Calibration is therefore not needed and not possible.";
const char* const TextRestoreRefused =
    "The pump has an absolute encoder. Restoring position counter is therefore not needed and not possible.";

long truth(bool Value)
{
    // Turns a C++ bool into the 1 or 0 that the query functions return.
    return Value ? 1 : 0;
}

// The low 8 bits of Prefix as a signed number.
int8_t prefixOf(int Prefix)
{
    // Only the low byte counts: 259 (0x103) gives 3, and 253 (0xFD) or -3 both give -3.
    return static_cast<int8_t>(static_cast<uint8_t>(static_cast<unsigned>(Prefix) & 0xFFu));
}

bool hasAbsoluteEncoder(IAxisInterface* Drive)
{
    // A null drive counts as having no absolute encoder, so the caller goes on as for an
    // incremental drive.
    return Drive != nullptr && Drive->axisFlags().isBitNoSet(CAxisFlags::ABSOLUTE_ENCODER);
}

IAxisInterface* requireDrive(IPumpWithDrive* Pump, IPumpInterface* AsPump)
{
    IAxisInterface* drive = Pump->drive();
    if (drive == nullptr) {
        // The exception carries the pump's device name; the ladder around the caller turns it into
        // the status code and last-error text.
        throw CConfigurationException("Pump " + AsPump->device()->getName() + " has no drive");
    }
    return drive;
}

bool isPositiveFinite(double Value)
{
    // NaN and both infinities fail the isfinite test; 0 and negative values fail the sign test.
    return std::isfinite(Value) && Value > 0;
}

} // namespace

extern "C" {

// ------------------------------------------------------------------ look-up

long VXP_GetNoOfPumps(void)
{
    // Not run under the ladder: a closed system gives 0 here rather than -22, so the caller sees
    // the same answer as for an empty name server.
    const CApi::CCallAdmission Admission;
    return Admission.admitted() ? static_cast<long>(IPumpInterface::NameServer.size()) : 0;
}

long VXP_LookupPumpByName(const char* pPumpName, dev_hdl* PumpHandle)
{
    // Checked and cleared before admission, so every later refusal or failure leaves the caller's
    // handle at 0.
    if (PumpHandle == nullptr) {
        return ERR_INVALID;
    }
    *PumpHandle = 0;
    return guarded([&]() -> long {
        if (pPumpName == nullptr) {
            // What building a standard string from a null pointer reports.
            throw std::logic_error("basic_string: construction from null is not valid");
        }
        const std::string name(pPumpName);
        if (!IPumpInterface::NameServer.isNameRegistered(name)) {
            // An unknown name gives -19 without setting any last-error text.
            return ERR_NO_DEVICE;
        }
        *PumpHandle = toHandle(IPumpInterface::NameServer.getObject(name));
        return OK;
    });
}

long VXP_GetPumpHandle(unsigned char Index, dev_hdl* PumpHandle)
{
    if (PumpHandle == nullptr) {
        return ERR_INVALID;
    }
    *PumpHandle = 0;
    return guarded([&]() -> long {
        const size_t count = IPumpInterface::NameServer.size();
        // Index is an unsigned char, so at most 255 can be asked for. With 3 pumps, index 3 logs
        // "Invalid pump index 3 (max. index: 3)" and returns -513.
        if (Index >= count) {
            std::ostringstream text;
            text << "Invalid pump index " << static_cast<unsigned>(Index) << " (max. index: " << count << ")";
            logError(text.str());
            return ERR_RANGE;
        }
        *PumpHandle = toHandle(IPumpInterface::NameServer.getObjectAt(Index));
        return OK;
    });
}

long VXP_GetPumpName(dev_hdl PumpHdl, char* pNameStringBuf, int StringBufSize)
{
    return withPump(PumpHdl, [&](IPumpInterface* pump) -> long {
        // Size 0 passes here with any buffer and then gives 0 from copyText. A negative size, or a
        // null buffer with a positive size, gives -22 before any text is read.
        if (StringBufSize < 0 || (pNameStringBuf == nullptr && StringBufSize > 0)) {
            return ERR_INVALID;
        }
        return copyText(pump->device()->getName(), pNameStringBuf, StringBufSize);
    });
}

// ------------------------------------------------- syringe, units and drive

long VXP_GetSyringeParam(dev_hdl PumpHdl, double* pInnerDiameter_mm, double* pMaxPistonStroke_mm)
{
    return withSyringePump(PumpHdl, [&](ISyringePumpInterface* pump) -> long {
        if (pInnerDiameter_mm == nullptr || pMaxPistonStroke_mm == nullptr) {
            return ERR_INVALID;
        }
        // The syringe is read once, so both outputs come from the same geometry.
        const CSyringe syringe = pump->syringe();
        *pInnerDiameter_mm = syringe.innerDiameter_mm();
        *pMaxPistonStroke_mm = syringe.maximumPistonStroke_mm();
        return OK;
    });
}

long VXP_SetSyringeParam(dev_hdl PumpHdl, double InnerDiameter_mm, double MaxPistonStroke_mm)
{
    return withSyringePump(PumpHdl, [&](ISyringePumpInterface* pump) -> long {
        // A zero or non-finite geometry would divide by zero later.
        if (!isPositiveFinite(InnerDiameter_mm) || !isPositiveFinite(MaxPistonStroke_mm)) {
            return ERR_INVALID;
        }
        const CSyringe syringe = CSyringe::fromInnerDiameter_mm(InnerDiameter_mm, MaxPistonStroke_mm);
        if (!pump->isUsableSyringe(syringe)) {
            return ERR_INVALID;
        }
        pump->setSyringe(syringe);
        return OK;
    });
}

long VXP_GetFlowRateMax(dev_hdl PumpHdl, double* FlowRateMax)
{
    return withPump(PumpHdl, [&](IPumpInterface* pump) -> long {
        if (FlowRateMax == nullptr) {
            return ERR_INVALID;
        }
        *FlowRateMax = pump->maximumFlow();
        return OK;
    });
}

long VXP_GetVolumeMax(dev_hdl PumpHdl, double* VolumeMax)
{
    return withPump(PumpHdl, [&](IPumpInterface* pump) -> long {
        if (VolumeMax == nullptr) {
            return ERR_INVALID;
        }
        *VolumeMax = pump->maximumVolume();
        return OK;
    });
}

long VXP_SetVolumeUnit(dev_hdl hPump, int Prefix, int VolumeUnit)
{
    return withPump(hPump, [&](IPumpInterface* pump) -> long {
        // The volume unit has no time base, so its denominator is fixed at 1; the unit number is
        // passed on unchecked.
        pump->siUnits()->setVolumeUnit(SiUnits::CUnit(prefixOf(Prefix), VolumeUnit, 1));
        return OK;
    });
}

long VXP_GetVolumeUnit(dev_hdl hPump, int* pPrefix, int* pVolumeUnit)
{
    return withPump(hPump, [&](IPumpInterface* pump) -> long {
        if (pPrefix == nullptr || pVolumeUnit == nullptr) {
            return ERR_INVALID;
        }
        // Returns the prefix and numerator that SetVolumeUnit stored; the prefix comes back as its
        // signed low byte.
        const SiUnits::CUnit unit = pump->siUnits()->volumeUnit();
        *pPrefix = unit.prefix();
        *pVolumeUnit = unit.numerator();
        return OK;
    });
}

long VXP_SetFlowUnit(dev_hdl hPump, int Prefix, int VolumeUnit, int TimeUnit)
{
    return withPump(hPump, [&](IPumpInterface* pump) -> long {
        // The time unit counts the seconds of the time base: 0 divides by
        // zero, a negative one reverses every flow.
        if (TimeUnit <= 0) {
            return ERR_INVALID;
        }
        // The time unit becomes the denominator of the flow unit, and GetFlowUnit returns it from
        // there.
        pump->siUnits()->setFlowUnit(SiUnits::CUnit(prefixOf(Prefix), VolumeUnit, TimeUnit));
        return OK;
    });
}

long VXP_GetFlowUnit(dev_hdl hPump, int* pPrefix, int* pVolumeUnit, int* pTimeUnit)
{
    return withPump(hPump, [&](IPumpInterface* pump) -> long {
        if (pPrefix == nullptr || pVolumeUnit == nullptr || pTimeUnit == nullptr) {
            return ERR_INVALID;
        }
        const SiUnits::CUnit unit = pump->siUnits()->flowUnit();
        *pPrefix = unit.prefix();
        *pVolumeUnit = unit.numerator();
        *pTimeUnit = unit.denominator();
        return OK;
    });
}

long VXP_IsPositionSensingInitialized(dev_hdl hPump)
{
    return withPump(hPump, [&](IPumpInterface* pump) -> long {
        ISyringePumpInterface* syringePump = asSyringePump(pump);
        // A pump that is not a syringe pump reports 1, the same answer as a referenced syringe
        // pump.
        return syringePump == nullptr ? 1 : truth(syringePump->isReferencedToHome());
    });
}

long VXP_SyringePumpCalibrate(dev_hdl PumpHdl)
{
    return withSyringePump(PumpHdl, [&](ISyringePumpInterface* pump) -> long {
        // Only a syringe pump on a drive whose absolute-encoder flag is set is refused. Every
        // other syringe pump, including one whose drive is null, is calibrated with argument 0.
        auto* onDrive = dynamic_cast<CSyringePumpWithDrive*>(pump);
        if (onDrive != nullptr && hasAbsoluteEncoder(onDrive->drive())) {
            VXB_SetLastErrorString(TextCalibrationRefused);
            return ERR_ABSOLUTE_ENCODER;
        }
        pump->calibrate(0);
        return OK;
    });
}

long VXP_IsCalibrationFinished(dev_hdl PumpHdl)
{
    return withPump(PumpHdl, [&](IPumpInterface* pump) -> long {
        ISyringePumpInterface* syringePump = asSyringePump(pump);
        // As with position sensing, a pump of another kind reports 1.
        return syringePump == nullptr ? 1 : truth(syringePump->isCalibrationFinished());
    });
}

dev_hdl VXP_GetPumpDriveHandle(dev_hdl PumpHdl)
{
    // The drive handle travels through the long result of the wrappers. A refusal therefore comes
    // back as its negative status in place of a handle, and a null drive comes back as 0.
    return withPumpWithDrive(PumpHdl,
                             [&](IPumpWithDrive* pump, IPumpInterface*) -> long { return toHandle(pump->drive()); });
}

long VXP_GetDrivePosCnt(dev_hdl PumpHdl, long* pPosCntValue)
{
    return withPumpWithDrive(PumpHdl, [&](IPumpWithDrive* pump, IPumpInterface* asPump) -> long {
        if (pPosCntValue == nullptr) {
            return ERR_INVALID;
        }
        // A pump with drive whose drive is null raises a configuration exception through
        // requireDrive, which the ladder reports.
        const int64_t counter = requireDrive(pump, asPump)->readPositionCounter();
        *pPosCntValue = static_cast<long>(counter);
        return OK;
    });
}

long VXP_RestoreDrivePosCnt(dev_hdl PumpHdl, long PosCntValue)
{
    return withPumpWithDrive(PumpHdl, [&](IPumpWithDrive* pump, IPumpInterface* asPump) -> long {
        IAxisInterface* drive = requireDrive(pump, asPump);
        // An absolute-encoder drive is refused before anything is written, with the same -202 as
        // calibration.
        if (hasAbsoluteEncoder(drive)) {
            VXB_SetLastErrorString(TextRestoreRefused);
            return ERR_ABSOLUTE_ENCODER;
        }
        // Only the low 32 bits are passed on, read as signed. For example, -5 gives 0xFFFFFFFB and
        // so -5 again; with a 64-bit long, 0x100000005 gives 5.
        const uint32_t low = static_cast<uint32_t>(static_cast<unsigned long>(PosCntValue) & 0xFFFFFFFFUL);
        drive->restorePositionCounter(static_cast<int32_t>(low));
        return OK;
    });
}

// ------------------------------------------------ dosing, status and valve

long VXP_SetFillLevel(dev_hdl PumpHdl, double Level, double Flow)
{
    return withSyringePump(PumpHdl, [&](ISyringePumpInterface* pump) -> long {
        // Only the flow is checked here; the level is left to the pump's own setSyringeFillLevel.
        checkDosageFlow(pump, Flow);
        pump->setSyringeFillLevel(Level, Flow);
        return OK;
    });
}

long VXP_PumpVolume(dev_hdl PumpHdl, double Volume, double Flow)
{
    return withPump(PumpHdl, [&](IPumpInterface* pump) -> long {
        // This is the same check that a batch entry gets when it is added, so a direct call and a
        // timed dosage with equal values are refused alike and with the same error.
        checkPumpVolume(pump, Volume, Flow);
        pump->pumpVolume(Volume, Flow);
        return OK;
    });
}

long VXP_Dispense(dev_hdl PumpHdl, double Volume, double Flow)
{
    return withPump(PumpHdl, [&](IPumpInterface* pump) -> long {
        // Values no pump can run are refused first. The pump's own refusal of an out-of-range
        // value is then mapped to -513 by asValueRefusal.
        checkVolumeDosage(pump, Volume, Flow);
        asValueRefusal([&] { pump->dispense(Volume, Flow); });
        return OK;
    });
}

long VXP_Aspirate(dev_hdl PumpHdl, double Volume, double Flow)
{
    return withPump(PumpHdl, [&](IPumpInterface* pump) -> long {
        // Same order as dispense: the common volume and flow check, then the pump's range refusal
        // mapped to -513.
        checkVolumeDosage(pump, Volume, Flow);
        asValueRefusal([&] { pump->aspirate(Volume, Flow); });
        return OK;
    });
}

long VXP_GenerateFlow(dev_hdl PumpHdl, double FlowRate)
{
    return withPump(PumpHdl, [&](IPumpInterface* pump) -> long {
        // No common check comes first; every flow value goes to the pump, and only its
        // out-of-range refusal is mapped to -513.
        asValueRefusal([&] { pump->generateFlow(FlowRate); });
        return OK;
    });
}

long VXP_StopPumping(dev_hdl PumpHdl)
{
    return withPump(PumpHdl, [&](IPumpInterface* pump) -> long {
        pump->stopPumping();
        return OK;
    });
}

long VXP_StopAllPumps(void)
{
    // One call for the whole loop: the pumps stay while it runs.
    const CApi::CCallAdmission Admission;
    if (!Admission.admitted()) {
        return CApi::refuseClosedSystem();
    }
    // The pumps are collected under the ladder before any of them is stopped, so a failure while
    // reading the name server returns its status with no pump stopped.
    std::vector<IPumpInterface*> pumps;
    long result = guarded([&]() -> long {
        for (auto it = IPumpInterface::NameServer.namesBegin(); it != IPumpInterface::NameServer.namesEnd(); ++it) {
            pumps.push_back(it->second);
        }
        return OK;
    });
    if (result != OK) {
        return result;
    }
    // Every pump is asked, also after a failure; the first failure counts.
    std::string firstText;
    for (IPumpInterface* pump : pumps) {
        std::string text;
        long code = OK;
        try {
            // Each failing pump goes through handleCurrentException, which logs one ERROR line and
            // sets the last-error text each time.
            pump->stopPumping();
        } catch (...) {
            code = handleCurrentException(&text);
        }
        if (code != OK && result == OK) {
            result = code;
            firstText = text;
        }
    }
    if (result != OK) {
        // Later failures overwrite the last-error text, so the first failure's text is set again
        // here. For example, if B fails with X and then C fails with Y, B's code and X are what
        // the caller sees.
        setLastErrorText(firstText);
    }
    return result;
}

long VXP_GetFlowIs(dev_hdl PumpHdl, double* pFlowRateIs)
{
    return withPump(PumpHdl, [&](IPumpInterface* pump) -> long {
        if (pFlowRateIs == nullptr) {
            return ERR_INVALID;
        }
        *pFlowRateIs = pump->actualFlow(ACTUAL_FLOW_REAL);
        return OK;
    });
}

long VXP_GetTargetVolume(dev_hdl PumpHdl, double* pTargetVolume)
{
    return withPump(PumpHdl, [&](IPumpInterface* pump) -> long {
        if (pTargetVolume == nullptr) {
            return ERR_INVALID;
        }
        *pTargetVolume = pump->targetVolume();
        return OK;
    });
}

long VXP_GetDosedVolume(dev_hdl PumpHdl, double* pDosedVolume)
{
    return withPump(PumpHdl, [&](IPumpInterface* pump) -> long {
        if (pDosedVolume == nullptr) {
            return ERR_INVALID;
        }
        *pDosedVolume = pump->dosedVolume();
        return OK;
    });
}

long VXP_GetFillLevel(dev_hdl PumpHdl, double* FillLevel)
{
    // Fill level exists only for syringe pumps; a pump of another kind gives -22 with the syringe
    // text.
    return withSyringePump(PumpHdl, [&](ISyringePumpInterface* pump) -> long {
        if (FillLevel == nullptr) {
            return ERR_INVALID;
        }
        *FillLevel = pump->syringeFillLevel();
        return OK;
    });
}

long VXP_IsPumping(dev_hdl PumpHdl)
{
    return withPump(PumpHdl, [&](IPumpInterface* pump) -> long { return truth(pump->isPumping()); });
}

long VXP_IsEnabled(dev_hdl PumpHdl)
{
    return withPump(PumpHdl, [&](IPumpInterface* pump) -> long { return truth(pump->isEnabled()); });
}

long VXP_IsInFaultState(dev_hdl PumpHdl)
{
    return withPump(PumpHdl, [&](IPumpInterface* pump) -> long { return truth(pump->isInFaultState()); });
}

long VXP_ClearFault(dev_hdl PumpHdl)
{
    // Reports OK as soon as the pump's clearFault returns; whether the fault is gone can be read
    // with VXP_IsInFaultState.
    return withPump(PumpHdl, [&](IPumpInterface* pump) -> long {
        pump->clearFault();
        return OK;
    });
}

long VXP_Enable(dev_hdl PumpHdl)
{
    return withPump(PumpHdl, [&](IPumpInterface* pump) -> long {
        pump->enable();
        return OK;
    });
}

long VXP_Disable(dev_hdl PumpHdl)
{
    return withPump(PumpHdl, [&](IPumpInterface* pump) -> long {
        pump->disable();
        return OK;
    });
}

long VXP_HasValve(dev_hdl hPump)
{
    return withPump(hPump, [&](IPumpInterface* pump) -> long { return truth(pump->hasValve()); });
}

long VXP_GetValveHandle(dev_hdl hPump, dev_hdl* ValveHandle)
{
    return withPump(hPump, [&](IPumpInterface* pump) -> long {
        if (ValveHandle == nullptr) {
            return ERR_INVALID;
        }
        // A pump without a valve gives -19 with the handle set to 0 and no last-error text.
        if (!pump->hasValve()) {
            *ValveHandle = 0;
            return ERR_NO_DEVICE;
        }
        *ValveHandle = toHandle(pump->valve());
        return OK;
    });
}

// --------------------------------------------------------- force monitoring

long VXP_HasForceMonitoring(dev_hdl hPump)
{
    // A pump with no drive is refused with -22 and the drive text. Only a pump with a drive can
    // answer 0 here, meaning it has no force side.
    return withPumpWithDrive(hPump, [&](IPumpWithDrive* pump, IPumpInterface*) -> long {
        return truth(forceMonitoringOf(pump) != nullptr);
    });
}

long VXP_GetForceUnit(dev_hdl hPump, int* Prefix, int* ForceUnit)
{
    // A missing drive or force side is refused by withForceMonitoring with its own text before the
    // output pointers are checked.
    return withForceMonitoring(hPump, [&](IDosira4AxisInterface* force) -> long {
        if (Prefix == nullptr || ForceUnit == nullptr) {
            return ERR_INVALID;
        }
        const SiUnits::CUnit unit = force->forceUnit();
        *Prefix = unit.prefix();
        *ForceUnit = unit.numerator();
        return OK;
    });
}

long VXP_EnableForceMonitoring(dev_hdl hPump, int Enable)
{
    return withForceMonitoring(hPump, [&](IDosira4AxisInterface* force) -> long {
        // Any non-zero value enables force monitoring; only 0 disables it.
        force->enableForceMonitoring(Enable != 0);
        return OK;
    });
}

long VXP_IsForceMonitoringEnabled(dev_hdl hPump)
{
    return withForceMonitoring(hPump,
                               [&](IDosira4AxisInterface* force) -> long { return truth(force->isForceMonitoringEnabled()); });
}

long VXP_GetMaxDeviceForce(dev_hdl hPump, double* MaxForce)
{
    return withForceMonitoring(hPump, [&](IDosira4AxisInterface* force) -> long {
        if (MaxForce == nullptr) {
            return ERR_INVALID;
        }
        *MaxForce = force->maxDeviceForce();
        return OK;
    });
}

long VXP_WriteForceLimit(dev_hdl hPump, double ForceLimit)
{
    return withForceMonitoring(hPump, [&](IDosira4AxisInterface* force) -> long {
        // No range check is made here; the limit goes to the force side exactly as given, and any
        // refusal comes back through the ladder.
        force->writeForceLimit(ForceLimit);
        return OK;
    });
}

long VXP_GetForceLimit(dev_hdl hPump, double* ForceLimit)
{
    return withForceMonitoring(hPump, [&](IDosira4AxisInterface* force) -> long {
        if (ForceLimit == nullptr) {
            return ERR_INVALID;
        }
        *ForceLimit = force->forceLimit();
        return OK;
    });
}

long VXP_ReadForceSensor(dev_hdl hPump, double* ForceSensorValue)
{
    return withForceMonitoring(hPump, [&](IDosira4AxisInterface* force) -> long {
        if (ForceSensorValue == nullptr) {
            return ERR_INVALID;
        }
        *ForceSensorValue = force->readForceSensor();
        return OK;
    });
}

long VXP_IsForceSafetyStopActive(dev_hdl hPump)
{
    // Reports 1 while the force safety stop is active; VXP_ClearForceSafetyStop below clears it.
    return withForceMonitoring(hPump,
                               [&](IDosira4AxisInterface* force) -> long { return truth(force->isForceSafetyStopActive()); });
}

long VXP_ClearForceSafetyStop(dev_hdl hPump)
{
    return withForceMonitoring(hPump, [&](IDosira4AxisInterface* force) -> long {
        force->clearForceSafetyStop();
        return OK;
    });
}

} // extern "C"
