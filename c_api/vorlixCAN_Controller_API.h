/*
 * vorlixCAN controller C API: controller channels (channels of controller
 * devices and host-side channels whose loops run on this computer) by name
 * or index, set points, actual values, enabling, status words, software
 * scaling, channel names, controller devices, single PID parameters of
 * host-side channels, and host-side PID channels built at run time.
 *
 * Conventions (results, handles, texts, last-error text) as in
 * vorlixCAN_Bus_API.h. Channel functions take controller channel handles
 * (VXC_GetChannelHandle, VXC_LookupChanByName, VXC_CreatePIDControlChannel);
 * any other handle gives -22. VXC_LookupCtrlDeviceByName gives a device
 * handle, for the device functions of the bus API. Values are scaled values
 * unless the name says "Unscaled"; a KS Vario controller carries set points
 * and actual values in tenths on the bus, so they are rounded to 0.1.
 *
 * VXC_ReadStatus gives the channel's status word as its controller reports
 * it: a CiA 404 controller its controller status word (bit 0: the loop is
 * enabled), a KS Vario controller the low 16 bits of the channel's status
 * word, a simulated controller 0.
 */
#ifndef VORLIXCAN_CONTROLLER_API_H
#define VORLIXCAN_CONTROLLER_API_H

#include <c_api/vorlixCAN_Bus_API.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The outputs of VXC_CreatePIDControlChannel and what Output must name. */
typedef enum LoopOutType {
    ANALOG = 0,      /* an analog output channel */
    DIGITAL = 1,     /* a digital output channel, on while U is not 0 */
    DIGITAL_PWM = 2, /* a digital output channel, U as PWM duty cycle in percent */
    PUMP_FLOW = 3    /* a pump, U as flow */
} LoopOutType;

/* The parameters of VXC_SetPIDParameter. */
typedef enum PIDParameterId {
    PID_PARAM_K = 0,
    PID_PARAM_T_I = 1,                   /* s; 0 switches the integral action off */
    PID_PARAM_T_D = 2,                   /* s; 0 switches the derivative action off */
    PID_PARAM_DERIVATIVE_GAIN_LIMIT = 3, /* limit of the magnitude of the derivative term */
    PID_PARAM_T_T = 4,                   /* s; 0 takes 0.8 x Ti */
    PID_PARAM_MAX_U = 5,
    PID_PARAM_MIN_U = 6,
    PID_PARAM_DISABLED_U = 7,            /* U written while the loop is disabled */
    PID_PARAM_INITIAL_SETPOINT = 8,      /* only stored */
    PID_PARAM_SAMPLE_TIME = 9,           /* ms; below 20 counts as 20 */
    PID_PARAM_COUNT = 10                 /* number of ids; not an id */
} PIDParameterId;

VXB_API long VXC_GetNoOfControlChannels(void);
VXB_API long VXC_GetChannelHandle(unsigned char Index, dev_hdl* pChanHdl);
/* -19 when no controller channel has the name. */
VXB_API long VXC_LookupChanByName(const char* pChannelName, dev_hdl* pChanHdl);
/* The controller device's device handle; -2 and handle 0 when not found. */
VXB_API long VXC_LookupCtrlDeviceByName(char* pName, dev_hdl* pCtrlDeviceHdl);
VXB_API long VXC_GetChanName(dev_hdl hChan, char* pNameStringBuf, int StringBufSize);
VXB_API long VXC_EnableControlLoop(dev_hdl ChanHdl, int Enable);
/* 1 when enabled, 0 when not. */
VXB_API long VXC_IsControlLoopEnabled(dev_hdl ChanHdl);
/* Limited to the channel's set-point range; non-finite values give -22. */
VXB_API long VXC_WriteSetPoint(dev_hdl ChanHdl, double fSetPointValue);
/* Not limited; non-finite values give -22. */
VXB_API long VXC_WriteSetPointUnscaled(dev_hdl ChanHdl, double SetPointValueRaw);
VXB_API long VXC_GetSetPoint(dev_hdl ChanHdl, double* pfSetPointValue);
VXB_API long VXC_ReadActualValue(dev_hdl ChanHdl, double* pfActualValue);
VXB_API long VXC_ReadActualValueUnscaled(dev_hdl ChanHdl, double* pfActualValueRaw);
/* Channels of controller devices only (-22 otherwise); 0 is written first. */
VXB_API long VXC_ReadStatus(dev_hdl ChanHdl, unsigned long* pdwStatus);
/* Linear scaling only (-95 otherwise); non-finite values and factor 0 give -22. */
VXB_API long VXC_SetSwScalingParam(dev_hdl ChanHdl, double ScalingFactor, double ScalingOffset);
VXB_API long VXC_GetSwScalingParam(dev_hdl ChanHdl, double* pScalingFactor, double* pScalingOffset);
VXB_API long VXC_SetSwScalingOn(dev_hdl ChanHdl, int ScalingOn);
/* Host-side channels only (-22 otherwise); PIDParamId 0 to 9; a finite Value. */
VXB_API long VXC_SetPIDParameter(dev_hdl ChanHdl, int PIDParamId, double Value);
/* Builds the host-side PID channel "DynamicControlChannel0" on an analog
 * input channel and the output that LoopOutType names; not enabled, all
 * parameters 0. */
VXB_API long VXC_CreatePIDControlChannel(dev_hdl AnalogInput, dev_hdl Output, unsigned int LoopOutType,
                                         dev_hdl* pCreatedChannel);

#ifdef __cplusplus
}
#endif

#endif /* VORLIXCAN_CONTROLLER_API_H */
