/* Opens the configuration given as argument and finds its syringe pump. */
#include <c_api/vorlixCAN_Pump_API.h>

#include <stdio.h>
#include <string.h>

/* The name buffer is filled by VXP_GetPumpName, reused for the error text on failure, and printed
   on success. */
int main(int argc, char** argv)
{
    dev_hdl pump = 0;
    char name[64];
    /* The checks short-circuit in order, so each call runs only after the previous one returned 0;
       the final strcmp makes sure the returned name equals the one looked up. */
    if (argc != 2 || VXB_Open(argv[1], NULL) != 0 || VXP_GetNoOfPumps() != 1 ||
        VXP_LookupPumpByName("doSIRA_Low_Pressure_1_Pump", &pump) != 0 ||
        VXP_GetPumpName(pump, name, (int)sizeof name) != 0 || strcmp(name, "doSIRA_Low_Pressure_1_Pump") != 0) {
        VXB_GetExtendedLastErrorString(name, (int)sizeof name);
        fprintf(stderr, "pump look-up failed: %s\n", name);
        return 1;
    }
    printf("Pump: %s\n", name);
    return VXB_Close() == 0 ? 0 : 1;
}
