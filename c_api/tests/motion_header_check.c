/* Compiles the motion-control library's public header as plain C and makes
 * calls that need no open system: no axes, a null handle. */
#include <c_api/vorlixCAN_MotionControl_API.h>

#include <stdio.h>

int main(void)
{
    dev_hdl Handle = 5;
    double Position = 1.5;
    if (VXA_AxisCount() != 0 || VXA_GetNoOfAxisSystems() != 0 || VXA_LookupAxisByName("none", &Handle) != -19 ||
        Handle != 0 || VXA_GetAxisPosIs(0, &Position) != -22 || Position != 1.5 || VXA_IsPosMarkerSupported(0) != 0) {
        fprintf(stderr, "motion-control C API answered unexpectedly\n");
        return 1;
    }
    return 0;
}
