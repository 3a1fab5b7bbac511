/* Uses the two serial C APIs without a device: the syringe geometry of the
 * second-generation pump record, and the error of opening a port that does
 * not exist. */
#include <dosira_rs232/dzr4_rs232_api.h>
#include <driver/luxtile/luxtile_api.h>

#include <stdio.h>
#include <string.h>

int main(void)
{
    TDosiraV4 Pump;
    lxt_hdl Tile = NULL;
    long Result = 0;
    const char* Text = NULL;
    memset(&Pump, 0, sizeof Pump);
    DzrV4SetSyringe(&Pump, 10.0);
    printf("Syringe area: %.2f mm2\n", Pump.InnerSyringeArea_mm2);
    Result = LXT_Open("/nonexistent/ttyLXT", &Tile);
    Text = LXT_ErrorToString(Result);
    printf("LED array open: %ld %s\n", Result, Text ? Text : "");
    return Pump.InnerSyringeArea_mm2 > 78.5 && Pump.InnerSyringeArea_mm2 < 78.6 && Result < 0 ? 0 : 1;
}
