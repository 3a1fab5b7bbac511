/* Compiles the pump library's public header as plain C and makes calls that
 * need no open system: no pumps, a null handle. */
#include <c_api/vorlixCAN_Pump_API.h>

#include <stdio.h>

int main(void)
{
    dev_hdl Handle = 5;
    if (VXP_GetNoOfPumps() != 0 || VXP_LookupPumpByName("none", &Handle) != -19 || Handle != 0 ||
        VXP_IsPumping(0) != -22) {
        fprintf(stderr, "pump C API answered unexpectedly\n");
        return 1;
    }
    return 0;
}
