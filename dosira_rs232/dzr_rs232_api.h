#ifndef DZR_RS232_API_H
#define DZR_RS232_API_H
/* Serially attached syringe pumps of the first generation: a CiA 402 drive
 * with homing and a valve on a digital output.
 *
 * The caller owns the pump record and the serial channel: it opens the
 * channel with DwenOpen, calls DzrDevInit once and passes the record to
 * every other function. All quantities are device units: a fill level is
 * the negated drive position (0 the empty syringe, MaxPos the full one), a
 * flow is a drive velocity, positive while dispensing. Functions returning
 * long give 0 or the value asked for on success, otherwise the first
 * non-zero status of the serial library or an own code: -22 null pointer,
 * -1602 drive not enabled in time, -1604 drive in fault. */
#include <dwen/dwen_types.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct stDosira {
    DwenDev Device;
    uint32_t MaxPos;       /* fill level of the full syringe */
    int32_t HomeOffset;
    uint32_t DevCfg;       /* device configuration word */
    uint8_t OpMode;        /* mode of operation last written */
    int32_t LastVelocity;  /* > 0 dispensing, < 0 aspirating, 0 stopped */
    int8_t ValveStateDisp; /* non-zero: valve on dispense */
} TDosira;

long DzrDevInit(DwenBus* Bus, uint8_t NodeId, TDosira* Dosira);
long DzrCalibrate(TDosira* Dosira, uint32_t Velocity);
long DzrRestorePos(TDosira* Dosira, int32_t dwPos);
long DzrClearFault(TDosira* Dosira);
long DzrReadStatusWord(TDosira* Dosira, uint16_t* pwStatusWord);
long DzrSetEnabled(TDosira* Dosira);
/* 1 or 0; any other value is a failed status cut to 32 bits. */
uint32_t DzrIsInFaultState(TDosira* Dosira);
/* 1 or 0; any other value is a failed status cut to 32 bits. */
uint32_t DzrIsEnabled(TDosira* Dosira);
long DzrIsDosingFinished(TDosira* Dosira);
long DzrIsCalibrationFinished(TDosira* Dosira);
long DzrSetSyringeLevel(TDosira* Dosira, uint32_t dwSyringeLevel, uint32_t dwFlowRate);
long DzrDoseVolume(TDosira* Dosira, uint32_t dwVolume, int32_t dwFlowRate);
long DzrGenerateConstantFlow(TDosira* Dosira, int32_t FlowRate);
long DzrGetSyringeLevel(TDosira* Dosira, int32_t* pSyringeLevel);
long DzrStop(TDosira* Dosira);
long DzrGetFlowRate(TDosira* Dosira, int32_t* pFlowRate);
long DzrSwitchValve(TDosira* Dosira, uint8_t SwitchToDispense);
/* No device access; 0 also for a null record. */
uint8_t DzrIsValveInstalled(TDosira* Dosira);
/* No device access; ValveStateDisp sign-extended (-22 cut to 32 bits for a
 * null record). */
uint32_t DzrIsValveStateDispense(TDosira* Dosira);
long DzrGetLastDevErr(TDosira* Dosira, int32_t* pLastDevErr);

#ifdef __cplusplus
}
#endif

#endif
