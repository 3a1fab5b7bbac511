/*
 * vorlixCAN analog I/O C API: analog input and output channels by name or
 * index, output values, input values and status words, channel names, the
 * devices behind channels and software scaling.
 *
 * Conventions (results, handles, texts, last-error text) as in
 * vorlixCAN_Bus_API.h. Output functions take output channel handles, input
 * functions input channel handles; any other handle gives -22. The device
 * handles of VXAIO_GetAnalogIoDevice and VXAIO_LookupAnalogIoDeviceByName
 * serve the device functions of the bus API. Values are scaled values: the
 * raw value of the device through the channel's scaling (configured, or set
 * with the software-scaling functions: scaled = raw x factor + offset).
 *
 * VXAIO_ReadStatus gives the input's status as its device reports it: a
 * CiA 404 input the status byte of its channel (object 0x6150 of CiA 404),
 * inputs without a status (CiA 401, simulated and local inputs) 0.
 */
#ifndef VORLIXCAN_ANALOGIO_API_H
#define VORLIXCAN_ANALOGIO_API_H

#include <c_api/vorlixCAN_Bus_API.h>

#ifdef __cplusplus
extern "C" {
#endif

VXB_API long VXAIO_GetNoOfOutputChannels(void);
VXB_API long VXAIO_GetNoOfInputChannels(void);
VXB_API long VXAIO_LookupOutChanByName(const char* pChannelName, dev_hdl* pOutChanHdl);
VXB_API long VXAIO_GetOutChanHandle(unsigned char Index, dev_hdl* pOutChanHdl);
VXB_API long VXAIO_LookupInChanByName(const char* pChannelName, dev_hdl* pInChanHdl);
VXB_API long VXAIO_GetInChanHandle(unsigned char Index, dev_hdl* pInChanHdl);
VXB_API long VXAIO_WriteOutput(dev_hdl OutChanHdl, double fValue);
VXB_API long VXAIO_GetOutputValue(dev_hdl OutChanHdl, double* pfValue);
VXB_API long VXAIO_ReadInput(dev_hdl InChanHdl, double* pfValue);
VXB_API long VXAIO_ReadStatus(dev_hdl InChanHdl, unsigned long* pdwStatus);
/* Any analog, digital or controller channel handle. */
VXB_API long VXAIO_GetChanName(dev_hdl hChan, char* pNameStringBuf, int StringBufSize);
/* The device handle of the channel's I/O device; -95 for a channel of no I/O device. */
VXB_API long VXAIO_GetAnalogIoDevice(dev_hdl hChan, dev_hdl* pAnalogIoDeviceHdl);
/* Analog input devices first, then analog output devices; -2 and handle 0 when not found. */
VXB_API long VXAIO_LookupAnalogIoDeviceByName(char* pName, dev_hdl* pAnalogIoDeviceHdl);
VXB_API long VXAIO_SetOutputSwScalingOn(dev_hdl OutChanHdl, int ScalingOn);
/* Linear scaling only (-95 otherwise); non-finite values and factor 0 give -22. */
VXB_API long VXAIO_SetOutputSwScalingParam(dev_hdl OutChanHdl, double ScalingFactor, double ScalingOffset);
VXB_API long VXAIO_GetOutputSwScalingParam(dev_hdl OutChanHdl, double* pScalingFactor, double* pScalingOffset);
VXB_API long VXAIO_SetInputSwScalingOn(dev_hdl InChanHdl, int ScalingOn);
/* Linear scaling only (-95 otherwise); non-finite values give -22. */
VXB_API long VXAIO_SetInputSwScalingParam(dev_hdl InChanHdl, double ScalingFactor, double ScalingOffset);
VXB_API long VXAIO_GetInputSwScalingParam(dev_hdl InChanHdl, double* pScalingFactor, double* pScalingOffset);

#ifdef __cplusplus
}
#endif

#endif /* VORLIXCAN_ANALOGIO_API_H */
