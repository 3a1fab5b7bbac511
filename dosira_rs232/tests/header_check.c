/* Compiles both pump headers as plain C and calls functions that need no
 * device. */
#include <dosira_rs232/dzr4_rs232_api.h>
#include <dosira_rs232/dzr_rs232_api.h>

#include <stdio.h>
#include <string.h>

/* Returns 1 at the first group with a mismatch and 0 when all match; the fixed enum numbers catch
   changes to the headers' values. */
int main(void)
{
    TDosiraV4 V4;
    TDosira V1;
    eDzrV4AnalogInput In = DZR4_ANALOG_IN_FORCE_SENSOR;
    eDzrV4DigitalOutput Out = DZR4_DIG_OUT_BLUE_LED;
    eDzrV4ProductType Type = DZR4_PRODUCT_TYPE_LOW_FORCE;
    eDzrV4DigitalInput Din = DZR4_DIG_IN_SAFETY_STOP;

    memset(&V4, 0, sizeof(V4));
    memset(&V1, 0, sizeof(V1));
    /* With 4.0 units per revolution and syringe 2.0, 0.375 mm is expected as device position 2. */
    V4.PosUnitsPerRevolution = 4.0;
    DzrV4SetSyringe(&V4, 2.0);
    if (DzrV4MillimetresToDevicePos(&V4, 0.375) != 2 || In != 2 || Out != 8 || Type != 7 || Din != 0x10000000) {
        fprintf(stderr, "second generation: unexpected value\n");
        return 1;
    }
    /* Bit 9 marks the valve installed, and a -1 valve state reads back as 0xFFFFFFFF; none of
       these calls needs an open bus. */
    V1.DevCfg = 1u << 9;
    V1.ValveStateDisp = -1;
    if (DzrIsValveInstalled(&V1) != 1 || DzrIsValveStateDispense(&V1) != 0xFFFFFFFFu || DzrSetEnabled(NULL) != -22) {
        fprintf(stderr, "first generation: unexpected value\n");
        return 1;
    }
    return 0;
}
