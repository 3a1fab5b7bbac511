/*
 * vorlixCAN valve C API: valves by name or index, their number of positions,
 * their actual position and switching.
 *
 * Conventions (results, handles, texts, last-error text) as in
 * vorlixCAN_Bus_API.h. The functions take valve handles
 * (VXV_LookupValveByName, VXV_GetValveHandle, VXP_GetValveHandle); a null
 * handle or one of another kind gives -22. The handle of a valve that is a
 * device itself (every configured valve) also serves the device functions of
 * the bus API. Positions are counted from 0, in the order of the valve's
 * configuration, up to one below VXV_NumberOfValvePositions().
 */
#ifndef VORLIXCAN_VALVE_API_H
#define VORLIXCAN_VALVE_API_H

#include <c_api/vorlixCAN_Bus_API.h>

#ifdef __cplusplus
extern "C" {
#endif

VXB_API long VXV_GetNoOfValves(void);
/* -19 for an unknown name. */
VXB_API long VXV_LookupValveByName(const char* pValveName, dev_hdl* ValveHandle);
VXB_API long VXV_GetValveHandle(unsigned char Index, dev_hdl* ValveHandle);
VXB_API long VXV_NumberOfValvePositions(dev_hdl hValve);
/* The logical position, or the valve's own values -1 (unknown) and -2 (not initialised). */
VXB_API long VXV_ActualValvePosition(dev_hdl hValve);
/* An invalid position gives the valve's range error (-513). */
VXB_API long VXV_SwitchValveToPosition(dev_hdl hValve, int LogicalValvePosition);

#ifdef __cplusplus
}
#endif

#endif /* VORLIXCAN_VALVE_API_H */
