/*
 * vorlixCAN pump C API: pump look-up, syringe geometry, units, the drive,
 * dosing, pump status and valves, continuous-flow pumps, force monitoring
 * and timed batch dosing.
 *
 * Results: every function returns a long (VXP_GetPumpDriveHandle a dev_hdl);
 * 0 or the value asked for on success (VXP_Is... and VXP_Has... functions 1
 * or 0), a negative status code on failure: -2 no batch entry with that start
 * time, -19 no pump of that name or no valve, -22 invalid handle or
 * argument, -202 refused because the drive has an absolute encoder, -513
 * range error, -515 other failure, or minus a device error code. Failures
 * leave their text for VXB_GetExtendedLastErrorString of the bus C API.
 *
 * A pump handle is the address of the pump's pump interface; volumes and
 * flows are in the pump's units (VXP_SetVolumeUnit, VXP_SetFlowUnit),
 * syringe geometry in millimetres, forces in kN. Out-parameters are written
 * only on success. Batch times are seconds since the epoch (VXB_GetCurrentTime).
 *
 * Handle kinds: the pump functions take pump handles (VXP_LookupPumpByName,
 * VXP_GetPumpHandle, VXP_CreateFluxanaPump, VXP_GetFluxanaSyringePump); any
 * other handle gives -22. VXP_GetValveHandle gives a valve handle for the
 * VXV_ functions, VXP_GetPumpDriveHandle an axis handle for the VXA_
 * functions (-22 for a pump not built on a drive), the batch functions
 * batch-entry handles that only VXP_GetBatchEntryParam takes. A pump handle
 * of a pump that is a device itself also serves the device functions of the
 * bus API.
 *
 * Units are given as three numbers, as in the CANopen SI unit notation:
 *   Prefix      the power of ten: 0 unit, -1 deci, -2 centi, -3 milli,
 *               -6 micro, -9 nano, -12 pico, 3 kilo (the low 8 bits count,
 *               as a signed number);
 *   VolumeUnit  68, the litre;
 *   TimeUnit    the seconds of the time unit: 1 per second, 60 per minute,
 *               3600 per hour (0 or below gives -22);
 *   ForceUnit   33, the newton (VXP_GetForceUnit gives prefix 3: kN).
 * A pump counts in millilitres (-3, 68) and millilitres per minute (-3, 68,
 * 60) until units are set; a CiA 434 pump starts in microlitres and
 * microlitres per second and takes its units from the device when the system
 * starts: read them with VXP_GetVolumeUnit and VXP_GetFlowUnit. Volume and
 * flow signs: a positive volume or flow dispenses (empties the syringe), a
 * negative one aspirates; VXP_Dispense and VXP_Aspirate take positive
 * volumes. The fill level is the volume in the syringe, between 0 and
 * VXP_GetVolumeMax.
 */
#ifndef VORLIXCAN_PUMP_API_H
#define VORLIXCAN_PUMP_API_H

#include <c_api/vorlixCAN_Bus_API.h>

#if defined(__GNUC__)
#define VXP_API __attribute__((visibility("default")))
#else
#define VXP_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Look-up */
VXP_API long VXP_GetNoOfPumps(void);
VXP_API long VXP_LookupPumpByName(const char* pPumpName, dev_hdl* PumpHandle);
VXP_API long VXP_GetPumpHandle(unsigned char Index, dev_hdl* PumpHandle);
VXP_API long VXP_GetPumpName(dev_hdl PumpHdl, char* pNameStringBuf, int StringBufSize);

/* Syringe, limits, units and drive */
VXP_API long VXP_GetSyringeParam(dev_hdl PumpHdl, double* pInnerDiameter_mm, double* pMaxPistonStroke_mm);
VXP_API long VXP_SetSyringeParam(dev_hdl PumpHdl, double InnerDiameter_mm, double MaxPistonStroke_mm);
VXP_API long VXP_GetFlowRateMax(dev_hdl PumpHdl, double* FlowRateMax);
VXP_API long VXP_GetVolumeMax(dev_hdl PumpHdl, double* VolumeMax);
VXP_API long VXP_SetVolumeUnit(dev_hdl hPump, int Prefix, int VolumeUnit);
VXP_API long VXP_GetVolumeUnit(dev_hdl hPump, int* pPrefix, int* pVolumeUnit);
VXP_API long VXP_SetFlowUnit(dev_hdl hPump, int Prefix, int VolumeUnit, int TimeUnit);
VXP_API long VXP_GetFlowUnit(dev_hdl hPump, int* pPrefix, int* pVolumeUnit, int* pTimeUnit);
VXP_API long VXP_IsPositionSensingInitialized(dev_hdl hPump);
VXP_API long VXP_SyringePumpCalibrate(dev_hdl PumpHdl);
VXP_API long VXP_IsCalibrationFinished(dev_hdl PumpHdl);
VXP_API dev_hdl VXP_GetPumpDriveHandle(dev_hdl PumpHdl);
VXP_API long VXP_GetDrivePosCnt(dev_hdl PumpHdl, long* pPosCntValue);
VXP_API long VXP_RestoreDrivePosCnt(dev_hdl PumpHdl, long PosCntValue);

/* Dosing, status and valve */
VXP_API long VXP_SetFillLevel(dev_hdl PumpHdl, double Level, double Flow);
VXP_API long VXP_PumpVolume(dev_hdl PumpHdl, double Volume, double Flow);
VXP_API long VXP_Dispense(dev_hdl PumpHdl, double Volume, double Flow);
VXP_API long VXP_Aspirate(dev_hdl PumpHdl, double Volume, double Flow);
VXP_API long VXP_GenerateFlow(dev_hdl PumpHdl, double FlowRate);
VXP_API long VXP_StopPumping(dev_hdl PumpHdl);
VXP_API long VXP_StopAllPumps(void);
VXP_API long VXP_GetFlowIs(dev_hdl PumpHdl, double* pFlowRateIs);
VXP_API long VXP_GetTargetVolume(dev_hdl PumpHdl, double* pTargetVolume);
VXP_API long VXP_GetDosedVolume(dev_hdl PumpHdl, double* pDosedVolume);
VXP_API long VXP_GetFillLevel(dev_hdl PumpHdl, double* FillLevel);
VXP_API long VXP_IsPumping(dev_hdl PumpHdl);
VXP_API long VXP_IsEnabled(dev_hdl PumpHdl);
VXP_API long VXP_IsInFaultState(dev_hdl PumpHdl);
VXP_API long VXP_ClearFault(dev_hdl PumpHdl);
VXP_API long VXP_Enable(dev_hdl PumpHdl);
VXP_API long VXP_Disable(dev_hdl PumpHdl);
VXP_API long VXP_HasValve(dev_hdl hPump);
VXP_API long VXP_GetValveHandle(dev_hdl hPump, dev_hdl* ValveHandle);

/* Continuous-flow pumps */
VXP_API long VXP_CreateFluxanaPump(dev_hdl hPump1, dev_hdl hPump2, dev_hdl* FluxanaPumpHandle);
VXP_API long VXP_ConfigureFluxanaValve(dev_hdl hFluxanaPump, unsigned int PumpIndex, unsigned int ValveIndex,
                                       dev_hdl hValve, int AspiratingPos, int DispensingPos, int ClosedPos);
VXP_API long VXP_InitializeFluxana(dev_hdl hFluxanaPump);
VXP_API long VXP_IsFluxanaInitializing(dev_hdl hFluxanaPump);
VXP_API long VXP_IsFluxanaInitialized(dev_hdl hFluxanaPump);
VXP_API long VXP_GetFluxanaSyringePump(dev_hdl hFluxanaPump, unsigned int Channel, dev_hdl* SyringePumpHandle);

/* Force monitoring */
VXP_API long VXP_HasForceMonitoring(dev_hdl hPump);
VXP_API long VXP_GetForceUnit(dev_hdl hPump, int* Prefix, int* ForceUnit);
VXP_API long VXP_EnableForceMonitoring(dev_hdl hPump, int Enable);
VXP_API long VXP_IsForceMonitoringEnabled(dev_hdl hPump);
VXP_API long VXP_GetMaxDeviceForce(dev_hdl hPump, double* MaxForce);
VXP_API long VXP_WriteForceLimit(dev_hdl hPump, double ForceLimit);
VXP_API long VXP_GetForceLimit(dev_hdl hPump, double* ForceLimit);
VXP_API long VXP_ReadForceSensor(dev_hdl hPump, double* ForceSensorValue);
VXP_API long VXP_IsForceSafetyStopActive(dev_hdl hPump);
VXP_API long VXP_ClearForceSafetyStop(dev_hdl hPump);

/* Timed batch dosing. Cycles 0 means endless; Cycles above 4294967295 and
 * PeriodSecs above 2147483647 give -22. A batch entry handle is valid while
 * the entry is in its pump's list. */
VXP_API long VXP_GetBatchListSize(dev_hdl hPump);
VXP_API long VXP_ClearBatchList(dev_hdl hPump);
VXP_API long VXP_GetBatchEntryAtIndex(dev_hdl hPump, unsigned long Index, dev_hdl* pBatchEntryHdl);
VXP_API long VXP_GetBatchEntry(dev_hdl hPump, unsigned long Time, dev_hdl* pBatchEntryHdl);
VXP_API long VXP_AddBatchEntry(dev_hdl hPump, double Volume, double Flow, unsigned long Time, unsigned long Cycles,
                               unsigned long PeriodSecs);
VXP_API long VXP_RemoveBatchEntry(dev_hdl hPump, unsigned long Time);
VXP_API long VXP_StartBatchProcessing(dev_hdl hPump);
VXP_API long VXP_StopBatchProcessing(dev_hdl hPump);
VXP_API long VXP_IsBatchRunning(dev_hdl hPump);
VXP_API long VXP_GetNextDosageTime(dev_hdl hPump);
VXP_API long VXP_GetBatchEntryParam(dev_hdl BatchEntryHdl, double* pVolume, double* pFlow, unsigned long* pTime,
                                    unsigned long* pCycles, unsigned long* pPeriodSecs);

#ifdef __cplusplus
}
#endif

#endif /* VORLIXCAN_PUMP_API_H */
