#ifndef DZR4_RS232_API_H
#define DZR4_RS232_API_H
/* Serially attached syringe pumps of the second generation: a CiA 402
 * drive with a force sensor, a force-limit output and digital and analog
 * inputs and outputs.
 *
 * The caller owns the pump record and the serial channel: it opens the
 * channel with DwenOpen, calls DzrV4DevInit once and passes the record to
 * every other function. Functions returning long give 0 or the value asked
 * for on success and a negative code on failure; codes of the serial
 * library are handed on unchanged. Own codes: -22 refused argument (null
 * pointer, value not finite or out of range), -516 unsupported drive
 * configuration, -1602 drive not enabled in time, -1604 drive in fault.
 *
 * Volumes are in microlitres, flows in microlitres per minute, lengths in
 * millimetres, forces in kilonewtons, voltages in millivolts; positions and
 * velocities without a unit are the drive's device units. The fill level
 * grows as the position falls: position conversions change the sign,
 * velocity conversions keep it, so a positive velocity or flow dispenses. */
#include <dwen/dwen_types.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* kN = mV * Factor + Offset */
typedef struct DzrV4Scaling {
    float Offset;
    float Factor;
} TDzrV4Scaling;

typedef enum eDzrV4AnalogInput {
    DZR4_ANALOG_IN_EXTERNAL = 1,
    DZR4_ANALOG_IN_FORCE_SENSOR = 2
} eDzrV4AnalogInput;

typedef enum eDzrV4DigitalInput {
    DZR4_DIG_IN_EXTERNAL_1 = 0x10000,
    DZR4_DIG_IN_EXTERNAL_2 = 0x20000,
    DZR4_DIG_IN_EMCY_STOP = 0x40000,
    DZR4_DIG_IN_SAFETY_STOP = 0x10000000
} eDzrV4DigitalInput;

/* Bits of the output word: bits 16 to 31 are digital outputs, bits 0 to 3
 * travel as the voltage of analog output 1 (4000 - 500 * bits mV). */
typedef enum eDzrV4DigitalOutput {
    DZR4_DIG_OUT_EXTERNAL_1 = 0x10000,
    DZR4_DIG_OUT_EXTERNAL_2 = 0x20000,
    DZR4_DIG_OUT_EXTERNAL_3 = 4,
    DZR4_DIG_OUT_BLUE_LED = 8
} eDzrV4DigitalOutput;

typedef enum eDzrV4ProductType {
    DZR4_PRODUCT_TYPE_HIGH_FORCE = 6,
    DZR4_PRODUCT_TYPE_LOW_FORCE = 7
} eDzrV4ProductType;

typedef struct stDosiraV4 {
    DwenDev Device;
    uint32_t MaxVelocity;            /* maximum profile velocity */
    int32_t MinPos;                  /* position of the full syringe */
    int32_t MaxPos;                  /* position of the empty syringe, 0 */
    uint8_t OpMode;                  /* mode of operation last written */
    int32_t LastVelocity;            /* > 0 dispensing, < 0 filling, 0 stopped */
    double PosUnitsPerRevolution;    /* position units per millimetre */
    double VelUnitsPerRPM;           /* velocity units per millimetre per minute */
    double InnerSyringeDiameter_mm;
    double InnerSyringeArea_mm2;
    uint32_t DigOutShadowRegister;   /* state of the output word */
    TDzrV4Scaling ForceSensorScaling;
    TDzrV4Scaling ForceLimitScaling;
    int ProductType;
    float MaxForce_kN;
} TDosiraV4;

/* Unit conversions, no device access. Results are rounded half away from
 * zero; NaN gives 0, values beyond the 32-bit range saturate. A null record
 * gives 0. */
double DzrV4DevicePosToMillimetres(TDosiraV4* Dosira, int32_t Pos);
int32_t DzrV4MillimetresToDevicePos(TDosiraV4* Dosira, double mm);
double DzrV4DeviceVelToMillimetresPerMinute(TDosiraV4* Dosira, int32_t Velocity);
int32_t DzrV4MillimetresPerMinuteToDeviceVel(TDosiraV4* Dosira, double mm_min);
double DzrV4DevicePosToMicrolitres(TDosiraV4* Dosira, int32_t Pos);
int32_t DzrV4MicrolitresToDevicePos(TDosiraV4* Dosira, double ul);
double DzrV4DeviceVelToMicrolitresPerMinute(TDosiraV4* Dosira, int32_t Velocity);
int32_t DzrV4MicrolitresPerMinuteToDeviceVel(TDosiraV4* Dosira, double ul_min);

/* Set-up and drive state. */
long DzrV4DevInit(DwenBus* Bus, uint8_t NodeId, TDosiraV4* Dosira);
/* A diameter that is not finite or not above 0 is ignored. */
void DzrV4SetSyringe(TDosiraV4* Dosira, double InnerSyringeDiameter_mm);
long DzrV4ReadStatusWord(TDosiraV4* Dosira, uint16_t* pwStatusWord);
long DzrV4SetEnabled(TDosiraV4* Dosira);
/* 1 or 0; any other value is a failed status cut to 32 bits. */
uint32_t DzrV4IsInFaultState(TDosiraV4* Dosira);
/* 1 or 0; any other value is a failed status cut to 32 bits. */
uint32_t DzrV4IsEnabled(TDosiraV4* Dosira);
long DzrV4IsStopped(TDosiraV4* Dosira);
long DzrV4ClearFault(TDosiraV4* Dosira);
long DzrV4GetLastDevErr(TDosiraV4* Dosira, int32_t* pLastDevErr);

/* Moves. */
long DzrV4GetPosIs(TDosiraV4* Dosira, int32_t* PosIs);
long DzrV4MoveToPos(TDosiraV4* Dosira, int32_t dwPosAbs, uint32_t dwVelocity);
long DzrV4MoveDistance(TDosiraV4* Dosira, int32_t Distance, uint32_t Velocity);
long DzrV4MoveWithVelocity(TDosiraV4* Dosira, int32_t Velocity);
long DzrV4SetSyringeLevel(TDosiraV4* Dosira, double Level_ul, double Flow_ul_min);
long DzrV4DoseVolume(TDosiraV4* Dosira, double Volume_ul, double Flow_ul_min);
long DzrV4GenerateFlow(TDosiraV4* Dosira, double Flow_ul_min);
long DzrV4Stop(TDosiraV4* Dosira);

/* Readings. */
long DzrV4GetCurrentVelocity(TDosiraV4* Dosira, int32_t* Velocity);
long DzrV4GetSyringeLevel(TDosiraV4* Dosira, double* Level_ul);
long DzrV4GetMaxSyringeLevel(TDosiraV4* Dosira, double* Level_ul);
long DzrV4GetCurrentFlow(TDosiraV4* Dosira, double* Flow_ul_min);
long DzrV4GetMaxFlow(TDosiraV4* Dosira, double* Flow_ul_min);

/* Inputs and outputs. */
long DzrV4WriteDigitalOutputs(TDosiraV4* Dosira, uint32_t OutputMask, uint32_t States);
long DzrV4WriteDigitalOutput(TDosiraV4* Dosira, eDzrV4DigitalOutput Output, uint8_t On);
long DzrV4SwitchValve(TDosiraV4* Dosira, uint8_t ValvePosition);
long DzrV4ReadAnalogInput(TDosiraV4* Dosira, eDzrV4AnalogInput Input, int16_t* Value_mV);
long DzrV4ReadDigitalInputs(TDosiraV4* Dosira, uint32_t* Inputs);
long DzrV4ReadDigitalInput(TDosiraV4* Dosira, eDzrV4DigitalInput Input);

/* Force monitoring. */
long DzrV4ReadForceSensor(TDosiraV4* Dosira, float* Force_kN);
long DzrV4EnableForceMonitoring(TDosiraV4* Dosira, int Enable);
long DzrV4WriteForceLimit(TDosiraV4* Dosira, float ForceLimit_kN);
long DzrV4ReadForceLimit(TDosiraV4* Dosira, float* ForceLimit_kN);
long DzrV4IsSafetyStopActive(TDosiraV4* Dosira);
long DzrV4ClearForceSafetyStop(TDosiraV4* Dosira);

#ifdef __cplusplus
}
#endif

#endif
