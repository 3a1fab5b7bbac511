/*
 * vorlixCAN bus and device C API: opening, starting, stopping and closing the
 * configured system, the event queue, error texts, device functions and time
 * helpers.
 *
 * Results: every function returns a long; 0 is success, a negative value is a
 * status code (-2 not found, -11 event queue empty, -19 name not registered,
 * -20 not a directory, -22 invalid handle or argument, -95 not supported,
 * -513 range error, -515 other failure, -521 plug-in loading failed, or minus
 * a device error code). The text of the calling thread's last failure is read
 * with VXB_GetExtendedLastErrorString.
 *
 * Texts handed out are copied with the caller's size: exactly size bytes are
 * written, the text followed by zero bytes up to size; a text of size bytes or
 * more is cut to size - 1 bytes, so the copy always ends with a zero inside
 * the buffer. A size of 0 writes nothing. A null buffer or a negative size
 * gives -22 and writes nothing.
 *
 * Handles stay valid until VXB_Close or the next VXB_Open. No other function
 * of the C API may run while VXB_Open or VXB_Close runs.
 */
#ifndef VORLIXCAN_BUS_API_H
#define VORLIXCAN_BUS_API_H

#if defined(__GNUC__)
#define VXB_API __attribute__((visibility("default")))
#else
#define VXB_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Handle of a device, channel, axis, valve or pump: the object's address. */
typedef long long dev_hdl;

/* Event ids handed out by VXB_ReadEvent and VXB_ReadEventEx. The ids 1
 * (communication state) and 3 (application layer) are handed out too. */
typedef enum VXB_EventId {
    VXB_EVENT_DATA_LINK_LAYER = 2,
    VXB_EVENT_ERR = 4,
    VXB_EVENT_DEVICE_EMERGENCY = 5,
    VXB_EVENT_DEVICE_GUARD = 6
} VXB_EventId;

/* Datum of a device-guard event. */
typedef enum VXB_GuardEventId {
    NODEGUARD_ERR_OCCURED = 0,
    NODEGUARD_ERR_RESOLVED = 1,
    HEARTBEAT_ERR_OCCURED = 2,
    HEARTBEAT_ERR_RESOLVED = 3,
    NODESTATE_ERR = 4,
    NODESTATE_CHANGED = 5
} VXB_GuardEventId;

/* Error texts */
VXB_API void VXB_SetLastErrorString(const char* ErrorString);
VXB_API long VXB_GetExtendedLastErrorString(char* pStringBuf, int StringBufSize);
VXB_API long VXB_GetErrMsg(long ErrCode, char* pMsgBuf, int BufSize);

/* Life cycle */
VXB_API long VXB_Open(const char* pDeviceConfigPath, const char* PluginSearchPath);
/* -22 when no configuration is open. */
VXB_API long VXB_Start(void);
VXB_API long VXB_Stop(void);
VXB_API long VXB_Close(void);
VXB_API long VXB_Log(const char* pLogMsg);

/* Events: -11 when the queue is empty. VXB_ReadEventEx gives the sending
 * device's handle for a communication-state, emergency or guard event of a
 * device, else 0; the device may have gone since the event was queued. */
VXB_API long VXB_ReadEvent(long* pEventId, long* pData1, long* pData2, long* pData3);
VXB_API long VXB_ReadEventEx(long* pEventId, dev_hdl* pDeviceHandle, long* pData1, long* pData2,
                             char* pEventString, int EventStringSize);

/* Device functions */
VXB_API long VXB_GetDevName(dev_hdl hDev_in, char* pNameStringBuf, int StringBufSize);
VXB_API long VXB_IsSimulated(dev_hdl hDev);
VXB_API long VXB_ReadLastDevErr(dev_hdl hDev_in, unsigned long* pDevErr);
VXB_API long VXB_GetDevErrMsg(dev_hdl hDev_in, unsigned long DevErr, char* pMsgBuf, int MsgBufSize);
VXB_API long VXB_ReadDevParam(dev_hdl hDev_in, unsigned long DevParamId, void* pReadBuf, unsigned long BufSize,
                              unsigned char AdjustEndian);
VXB_API long VXB_WriteDevParam(dev_hdl hDev_in, unsigned long DevParamId, void* pWriteBuf, unsigned long BufSize,
                               unsigned char AdjustEndian);
VXB_API long VXB_SetDeviceProperty(dev_hdl hDev, int PropertyId, double Value);
VXB_API long VXB_GetDeviceProperty(dev_hdl hDev, int PropertyId, double* Value);
VXB_API long VXB_SetCommState(dev_hdl hDev_in, unsigned char CommState);
VXB_API long VXB_GetNodeId(dev_hdl hDev_in);

/* Time functions: seconds since the epoch; fields in local time. A time the
 * calendar cannot represent, invalid fields or a null pointer give -22. */
VXB_API long VXB_GetCurrentTime(unsigned long* pTime);
VXB_API long VXB_TimeToStr(unsigned long Time, char* pTimeStrBuf, unsigned char BufSize);
VXB_API long VXB_MakeTime(unsigned short Year, unsigned char Month, unsigned short Day, unsigned char Hour,
                          unsigned char Minute, unsigned char Second, unsigned long* pTime);
VXB_API long VXB_SplitTime(unsigned long Time, unsigned short* pYear, unsigned char* pMonth, unsigned short* pDay,
                           unsigned char* pHour, unsigned char* pMinute, unsigned char* pSecond);

#ifdef __cplusplus
}
#endif

#endif /* VORLIXCAN_BUS_API_H */
