/* Compiles the public headers as plain C, runs a last-error text round trip
 * through the bus library and calls a count function of each I/O library. */
#include <c_api/vorlixCAN_AnalogIO_API.h>
#include <c_api/vorlixCAN_Bus_API.h>
#include <c_api/vorlixCAN_Controller_API.h>
#include <c_api/vorlixCAN_DigIO_API.h>
#include <c_api/vorlixCAN_Valve_API.h>

#include <stdio.h>
#include <string.h>

int main(void)
{
    char Buffer[32];
    VXB_EventId Id = VXB_EVENT_DEVICE_EMERGENCY;
    VXB_GuardEventId Guard = NODESTATE_CHANGED;
    dev_hdl Handle = 0;

    VXB_SetLastErrorString("from C");
    memset(Buffer, 'x', sizeof(Buffer));
    if (VXB_GetExtendedLastErrorString(Buffer, (int)sizeof(Buffer)) != 0 || strcmp(Buffer, "from C") != 0) {
        fprintf(stderr, "last-error text round trip failed\n");
        return 1;
    }
    if (Id != 5 || Guard != 5 || Handle != 0) {
        return 1;
    }
    /* Nothing is configured: every count is 0. */
    if (VXAIO_GetNoOfInputChannels() != 0 || VXDIO_GetNoOfOutputChannels() != 0 || VXV_GetNoOfValves() != 0 ||
        VXC_GetNoOfControlChannels() != 0 || PID_PARAM_COUNT != 10 || PUMP_FLOW != 3) {
        fprintf(stderr, "unexpected count\n");
        return 1;
    }
    return 0;
}
