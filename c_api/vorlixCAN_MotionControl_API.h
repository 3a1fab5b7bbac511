/*
 * vorlixCAN motion-control C API: axis systems and single axes, their
 * units, motion, homing, state, limits, position counter, device errors and
 * the position markers of EPOS axes.
 *
 * Results: every function returns a long: 0, a count or the value asked for
 * on success (VXA_Is... functions exactly 1 or 0), a negative status code on
 * failure: -19 no axis or axis system of that name, -22 invalid handle or
 * argument, -513 index or axis id out of range or a range error, -515 other
 * failure, or minus a device error code. Failures raised by the device leave
 * their text for VXB_GetExtendedLastErrorString of the bus C API; the text is
 * never cleared.
 *
 * An axis-system handle is the address of the system's axis-system
 * interface, an axis handle the address of the axis' axis interface (also
 * the drive handle of VXP_GetPumpDriveHandle); a handle of the other kind or
 * of no registered object gives -22. Positions are in the axis' position
 * unit, velocities in its velocity unit (VXA_SetDefaultPosUnit,
 * VXA_SetDefaultVelUnit). Commands start the action and return; poll the
 * VXA_Is... functions for its end. Out-parameters are written only on
 * success; look-ups set the handle to 0 first. An axis handle of an axis
 * that is a device itself (every configured axis) also serves the device
 * functions of the bus API.
 *
 * Units are given as numbers, as in the CANopen SI unit notation:
 *   Prefix       the power of ten: 0 unit, -1 deci, -2 centi, -3 milli,
 *                -6 micro, 3 kilo (the low 8 bits count, as a signed
 *                number);
 *   Numerator    0 device units (increments), 1 metre, 16 radian,
 *                65 degree, 254 revolutions;
 *   Denominator  the seconds of the time unit of a velocity: 1 per second,
 *                60 per minute, 3600 per hour.
 * A configured axis starts in millimetres (-3, 1) and millimetres per
 * second (-3, 1, 1); the drive of a valve turned by a motor in revolutions
 * (0, 254) and revolutions per minute (0, 254, 60); the axes of a rotary
 * axis system in radians and revolutions per minute (rotation) and
 * millimetres (radius, lift).
 */
#ifndef VORLIXCAN_MOTIONCONTROL_API_H
#define VORLIXCAN_MOTIONCONTROL_API_H

#include <c_api/vorlixCAN_Bus_API.h>

#if defined(__GNUC__)
#define VXA_API __attribute__((visibility("default")))
#else
#define VXA_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Look-up and units */
VXA_API long VXA_AxisCount(void);
VXA_API long VXA_GetNoOfAxisSystems(void);
VXA_API long VXA_LookupAxisSystemByName(const char* AxisSystemName, dev_hdl* AxisSystemHandle);
/* Index in name order; -513 for an index not below VXA_GetNoOfAxisSystems(). */
VXA_API long VXA_GetAxisSystemHandle(unsigned char Index, dev_hdl* AxisSystemHandle);
VXA_API long VXA_GetAxisSystemAxisNumber(dev_hdl hAxisSystem);
VXA_API long VXA_LookupAxisByName(const char* AxisName, dev_hdl* AxisHandle);
/* -513 for an AxisId not below VXA_GetAxisSystemAxisNumber(). */
VXA_API long VXA_GetAxisHandle(dev_hdl hAxisSystem, unsigned char AxisId, dev_hdl* AxisHandle);
/* The prefix keeps its low 8 bits as a signed value. */
VXA_API long VXA_SetDefaultPosUnit(dev_hdl hAxis, int Prefix, int Numerator);
VXA_API long VXA_GetDefaultPosUnit(dev_hdl hAxis, int* pPrefix, int* pNumerator);
/* A Denominator of 0 or below gives -22. */
VXA_API long VXA_SetDefaultVelUnit(dev_hdl hAxis, int Prefix, int Numerator, int Denominator);
VXA_API long VXA_GetDefaultVelUnit(dev_hdl hAxis, int* pPrefix, int* pNumerator, int* pDenominator);

/* Axis systems */
VXA_API long VXA_Enable(dev_hdl hAxisSystem);
VXA_API long VXA_Disable(dev_hdl hAxisSystem);
VXA_API long VXA_FindHome(dev_hdl hAxisSystem);
VXA_API long VXA_StopMove(dev_hdl hAxisSystem);
/* fVelocity is the share of the axes' maximum velocity, greater than 0 and
 * at most 1.001 (else -22); PrivData is ignored. */
VXA_API long VXA_MoveToPosXY(dev_hdl hAxisSystem, double fPositionX, double fPositionY, double fVelocity,
                             unsigned long PrivData);
VXA_API long VXA_GetActualPostitionXY(dev_hdl hAxisSystem, double* pfPosIsX, double* pfPosIsY);

/* Single-axis motion. A velocity of 4294967295.0 given to VXA_MoveToPos or
 * VXA_MoveDistance stands for the axis' maximum velocity. VXA_MoveWithVelocity
 * runs towards the maximum (velocity > 0) or minimum position. PrivData is
 * ignored. */
VXA_API long VXA_EnableAxis(dev_hdl hAxis);
VXA_API long VXA_DisableAxis(dev_hdl hAxis);
VXA_API long VXA_MoveToPos(dev_hdl hAxis, double fPosition, double fVelocity, unsigned long PrivData);
VXA_API long VXA_MoveDistance(dev_hdl hAxis, double fDistance, double fVelocity, unsigned long PrivData);
VXA_API long VXA_MoveWithVelocity(dev_hdl hAxis, double fVelocity, unsigned long PrivData);
VXA_API long VXA_FindHomeOfAxis(dev_hdl hAxis);
VXA_API long VXA_StopMoveOfAxis(dev_hdl hAxis);

/* Axis state, limits, position counter and device errors */
VXA_API long VXA_GetAxisPosIs(dev_hdl hAxis, double* pfPosIs);
VXA_API long VXA_GetAxisVelIs(dev_hdl hAxis, double* pfVelIs);
VXA_API long VXA_IsAxisEnabled(dev_hdl hAxis);
VXA_API long VXA_IsAxisInFaultState(dev_hdl hAxis);
VXA_API long VXA_IsAxisStopped(dev_hdl hAxis);
VXA_API long VXA_IsTargetPosReached(dev_hdl hAxisSystem);
VXA_API long VXA_IsAxisTargetPosReached(dev_hdl hAxis);
VXA_API long VXA_IsHomingPosAttained(dev_hdl hAxisSystem);
VXA_API long VXA_IsAxisHomingPosAttained(dev_hdl hAxis);
VXA_API long VXA_ClearAxisFault(dev_hdl hAxis);
/* The 64-bit count in device units; its low 32 bits are the drive's counter. */
VXA_API long VXA_GetAxisPosCnt(dev_hdl hAxis, long* pPosCntValue);
/* Sets the drive's counter to the low 32 bits of PosCntValue. */
VXA_API long VXA_RestoreAxisPosCnt(dev_hdl hAxis, long PosCntValue);
VXA_API long VXA_GetAxisPosMin(dev_hdl hAxis, double* pfPosMin);
VXA_API long VXA_GetAxisPosMax(dev_hdl hAxis, double* pfPosMax);
VXA_API long VXA_GetAxisVelMax(dev_hdl hAxis, double* pfVelMax);
/* The device's unsigned 32-bit error code. */
VXA_API long VXA_ReadLastAxisDevErr(dev_hdl hAxis, long* pLastDevErr);
/* The device's text for the low 32 bits of DevErr, copied by the bus
 * library's rule: cut to MsgBufSize - 1 bytes when longer, always followed by
 * a zero inside the buffer. */
VXA_API long VXA_GetDevErrMsg(dev_hdl hAxis, long DevErr, char* pErrMsgBuf, short MsgBufSize);
VXA_API long VXA_SetAxisHomingSwitchSpeed(dev_hdl hAxis, double fSpeed);
VXA_API long VXA_GetAxisHomingSwitchSpeed(dev_hdl hAxis, double* pfSpeed);
VXA_API long VXA_SetAxisHomingOffset(dev_hdl hAxis, double fOffset);

/* Position markers of EPOS axes. Every function but VXA_IsPosMarkerSupported
 * gives -22 for an axis without a position marker. Edge types: 0 all edges,
 * 1 rising, 2 falling; modes: 0 continuous, 1 single, 2 multiple. */
VXA_API long VXA_IsPosMarkerSupported(dev_hdl hAxis);
VXA_API long VXA_ReadPosMarkerCounter(dev_hdl hAxis, unsigned short* pPosCounter);
VXA_API long VXA_ClearCapturedPositions(dev_hdl hAxis);
/* History index 0 to VXA_GetPositionHistorySize() - 1, else -513. */
VXA_API long VXA_ReadCapturedPosition(dev_hdl hAxis, unsigned short PosHistoryIndex, double* pfCapturedPosition);
/* The drive keeps edge type and mode in one byte each: a value above 255 is
 * -513 and nothing is written; the drive judges the others. */
VXA_API long VXA_WritePosMarkerEdgeType(dev_hdl hAxis, unsigned short EdgeType);
VXA_API long VXA_ReadPosMarkerEdgeType(dev_hdl hAxis, unsigned short* pEdgeType);
VXA_API long VXA_WritePosMarkerMode(dev_hdl hAxis, unsigned short Mode);
VXA_API long VXA_ReadPosMarkerMode(dev_hdl hAxis, unsigned short* pMode);
/* The number of captured positions the drive keeps. */
VXA_API long VXA_GetPositionHistorySize(dev_hdl hAxis);

#ifdef __cplusplus
}
#endif

#endif /* VORLIXCAN_MOTIONCONTROL_API_H */
