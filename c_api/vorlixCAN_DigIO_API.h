/*
 * vorlixCAN digital I/O C API: digital input and output channels by name or
 * index, switching outputs, reading inputs and outputs, channel names and the
 * devices behind names.
 *
 * Conventions (results, handles, texts, last-error text) as in
 * vorlixCAN_Bus_API.h. Output functions take digital output channel handles,
 * input functions digital input channel handles; a null handle or one of
 * another kind gives -22. The device handle of VXDIO_LookupIoDeviceByName
 * serves the device functions of the bus API.
 */
#ifndef VORLIXCAN_DIGIO_API_H
#define VORLIXCAN_DIGIO_API_H

#include <c_api/vorlixCAN_Bus_API.h>

#ifdef __cplusplus
extern "C" {
#endif

VXB_API long VXDIO_GetNoOfOutputChannels(void);
VXB_API long VXDIO_GetNoOfInputChannels(void);
VXB_API long VXDIO_GetOutChanHandle(unsigned char Index, dev_hdl* pOutChanHdl);
VXB_API long VXDIO_GetInChanHandle(unsigned char Index, dev_hdl* pInChanHdl);
/* -19 for an unknown name. */
VXB_API long VXDIO_LookupOutChanByName(const char* pChannelName, dev_hdl* pOutChanHdl);
/* -2 for an unknown name. */
VXB_API long VXDIO_LookupInChanByName(const char* pChannelName, dev_hdl* pInChanHdl);
VXB_API long VXDIO_WriteOn(dev_hdl OutChanHdl, int On);
/* 1 or 0. */
VXB_API long VXDIO_IsOutputOn(dev_hdl OutChanHdl);
VXB_API long VXDIO_IsInputOn(dev_hdl InChanHdl);
/* Any analog, digital or controller channel handle. */
VXB_API long VXDIO_GetChanName(dev_hdl hChan, char* pNameStringBuf, int StringBufSize);
/* Digital input devices first, then digital output devices; -2 and handle 0 when not found. */
VXB_API long VXDIO_LookupIoDeviceByName(const char* pName, dev_hdl* pIoDeviceHdl);

#ifdef __cplusplus
}
#endif

#endif /* VORLIXCAN_DIGIO_API_H */
