/*
 * vorlixCAN bus and device C API: opening, starting, stopping and closing the
 * configured system, the event queue, error texts, device functions and time
 * helpers.
 *
 * Results: every function returns a long; 0 is success, a negative value is a
 * status code (-2 not found, -11 event queue empty, -19 name not registered,
 * -20 not a directory, -22 invalid handle or argument, -95 not supported,
 * -513 range error, -515 other failure, or minus a device error code). The
 * text of the calling thread's last failure is read with
 * VXB_GetExtendedLastErrorString. The code -521 (plug-in loading failed) is
 * kept in the table of error texts but no function returns it: a plug-in
 * that cannot be loaded is logged with the dynamic loader's reason and
 * skipped, and VXB_Open goes on (see VXB_Open below).
 *
 * Texts handed out are copied with the caller's size: exactly size bytes are
 * written, the text followed by zero bytes up to size; a text of size bytes or
 * more is cut to size - 1 bytes, so the copy always ends with a zero inside
 * the buffer. A size of 0 writes nothing. A null buffer or a negative size
 * gives -22 and writes nothing.
 *
 * Handles stay valid until VXB_Close or the next VXB_Open. A close (VXB_Close,
 * the close that VXB_Open does first, the close at exit) waits until the
 * calls of other threads in progress have left; a call that starts while
 * VXB_Open or VXB_Close runs on another thread, or after the exit has closed
 * the system, finds no open system: -22 with the text "No device
 * configuration is open." (the counts give 0). A VXB_Close while another
 * thread opens or closes finds nothing open and returns 0.
 *
 * The close at exit waits for an open or close of another thread to end. If
 * a call of another thread has not left within 5 s (an open or close not
 * ended within 60 s), the process ends there with its exit status, after a
 * warning and a flush of the standard streams; handlers registered with
 * atexit before the first VXB_Open and the destructors of static objects do
 * not run then.
 *
 * Handle kinds: every function says which kind of handle it takes. The
 * device functions below (VXB_GetDevName to VXB_GetNodeId) take device
 * handles: the device handle of an event (VXB_ReadEventEx), of an I/O or
 * controller device (VXAIO_GetAnalogIoDevice, VXAIO_LookupAnalogIoDeviceByName,
 * VXDIO_LookupIoDeviceByName, VXC_LookupCtrlDeviceByName), or the handle of a
 * valve, axis or pump that is a device itself. Any other handle (a channel,
 * a batch entry, 0) gives -22 with the last-error text "Invalid device
 * handle parameter" and the line "Invalid device handle" at ERROR level on
 * the logger "DiagLogger".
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

/* Event ids handed out by VXB_ReadEvent and VXB_ReadEventEx, and their
 * datum (pData1; pData2 and pData3 are always 0):
 *   1 communication state: the NMT state the node reported: 0 initialising,
 *     1 stopped, 2 operational, 3 pre-operational; sent by the node's device.
 *   2 data-link layer: the CAN controller's error code as a 32-bit pattern:
 *     read it as a signed 32-bit number for VXB_GetErrMsg. No device.
 *   3 application layer: defined; no driver of this system sends it.
 *   4 error: the CANopen stack's error code, as for 2. No device.
 *   5 device emergency: the CiA 301 emergency error code of the message
 *     (VXB_GetDevErrMsg of the sending device gives its text).
 *   6 device guard: a VXB_GuardEventId below; sent by the guarded device.
 * Events wait in a queue of 1024; when it is full a new event is lost, with
 * the WARN line "Environment event queue full - event lost" on
 * "EventLogger". The event text of VXB_ReadEventEx describes the event. */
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

/* Error texts. VXB_GetErrMsg gives the text of any status code of this API
 * (an empty text for a code without one). */
VXB_API void VXB_SetLastErrorString(const char* ErrorString);
VXB_API long VXB_GetExtendedLastErrorString(char* pStringBuf, int StringBufSize);
VXB_API long VXB_GetErrMsg(long ErrCode, char* pMsgBuf, int BufSize);

/* VXB_Open(configuration directory, plug-in search path or NULL) closes an
 * open configuration first, then reads the directory (device_properties.xml
 * and the files it lists; doc/configuration.md describes them): -20 when the
 * path is no directory, -2 when device_properties.xml is missing, -515 with
 * the reason in the last-error text for a configuration that cannot be
 * built. The first call of a process sets up logging from
 * $XDG_DATA_HOME/vorlixCAN/diaglogger.properties (default
 * ~/.local/share/vorlixCAN/); without that file warnings and errors go to
 * standard error.
 *
 * Driver plug-ins that a configuration lists (<name>.so) are searched, in
 * this order, in: the configuration's Environment/PluginDirectory; the
 * folder plugins/vorlixcan beside the program; $local_prefix/lib/plugins/
 * vorlixcan; every PluginSearchPath given to VXB_Open in this process, in
 * alphabetical order. A plug-in found in none of them is skipped without an
 * error; the configuration then fails at its first object of a type the
 * plug-in registers ("Factory <type> does not exist in factory registry").
 * With the logger "EnvLogger" at TRACE a missing plug-in writes the line
 * "Plugin <name>.so not found in the plugin search directories: " followed
 * by every folder searched. A plug-in that cannot be loaded is skipped
 * with the line "Loading plugin <name>.so caused the following error: ..."
 * at ERROR level on "EnvLogger"; for a file the dynamic loader refuses it
 * ends "Could not load shared library <path>: <the loader's reason>".
 * VXB_Open itself goes on and its result does not change.
 *
 * VXB_Start connects every bus, device and channel and starts the CANopen
 * nodes, then waits one second; a CAN interface that cannot be opened fails
 * it with a text naming the bus and the interface. VXB_Stop sets the nodes
 * pre-operational; VXB_Close disconnects and releases everything. */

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

/* Device functions, on device handles (see the top of this file).
 * VXB_ReadLastDevErr and VXB_GetDevErrMsg: the device's own error code and
 * its text. VXB_ReadDevParam and VXB_WriteDevParam read and write an entry
 * of the device's object dictionary: DevParamId is (index << 16) |
 * sub-index, BufSize the entry's size in bytes (at most the largest
 * transfer, else -513), AdjustEndian non-zero to convert between the bus's
 * little-endian order and the host's; a failed transfer gives minus the
 * transfer's error code; a device without an object dictionary gives -95.
 * VXB_GetDeviceProperty and VXB_SetDeviceProperty: numeric properties that a
 * device kind defines (a syringe pump: 0 its maximum force in N; a
 * continuous-flow pump: 0 cross-flow duration in s, 1 overlap duration in s,
 * 2 minimum and 3 maximum pump flow, 4 refill flow, 5 switching mode); a
 * property the device does not have, or does not let be set, gives -95.
 * VXB_SetCommState sends an NMT command to the device's node: 1 start, 2
 * stop, 128 enter pre-operational, 129 reset node, 130 reset communication.
 * VXB_GetNodeId: the CANopen node id, -95 for a device that is not on a
 * CANopen bus. VXB_IsSimulated: 1 for a simulated device, else 0. */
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
