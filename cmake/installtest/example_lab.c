/* Opens the installed example laboratory given as argument as its comments
 * tell a user (every device simulated), finds the syringe pump and an analog
 * input by name, starts the bus, reads the input, and prints the pump's
 * volume and flow limits. */
#include <c_api/vorlixCAN_AnalogIO_API.h>
#include <c_api/vorlixCAN_Pump_API.h>

#include <stdio.h>

int main(int argc, char** argv)
{
    dev_hdl Pump = 0;
    dev_hdl Input = 0;
    double MaxVolume = 0.0;
    double MaxFlow = 0.0;
    double Value = 0.0;
    char Error[256];
    if (argc != 2 || VXB_Open(argv[1], NULL) != 0 || VXP_LookupPumpByName("Pump_1", &Pump) != 0 ||
        VXP_GetVolumeMax(Pump, &MaxVolume) != 0 || VXP_GetFlowRateMax(Pump, &MaxFlow) != 0 ||
        VXAIO_LookupInChanByName("IO_1_AI0", &Input) != 0 || VXB_Start() != 0 || VXAIO_ReadInput(Input, &Value) != 0) {
        VXB_GetExtendedLastErrorString(Error, (int)sizeof Error);
        fprintf(stderr, "example laboratory failed: %s\n", Error);
        return 1;
    }
    printf("Example laboratory: Pump_1 holds %.2f ml, flows up to %.1f ml/min; IO_1_AI0 reads %.3f V\n", MaxVolume,
           MaxFlow, Value);
    return VXB_Stop() == 0 && VXB_Close() == 0 ? 0 : 1;
}
