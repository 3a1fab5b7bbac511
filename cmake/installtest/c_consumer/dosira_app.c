/* Uses the serial syringe-pump C API the way its headers say, without a
 * device: the channel is opened with DwenOpen and closed with DwenClose (the
 * port does not exist, so opening fails; the program links and runs), and
 * the syringe geometry of the second-generation pump record is set. */
#include <dosira_rs232/dzr4_rs232_api.h>
#include <dwen/dwen_dev.h>

#include <stdio.h>
#include <string.h>

int main(void)
{
    DwenBus Bus;
    TDosiraV4 Pump;
    long Opened = 0;
    long Closed = 0;
    const char* Text = NULL;
    memset(&Bus, 0, sizeof Bus);
    memset(&Pump, 0, sizeof Pump);
    Opened = DwenOpen(&Bus, "/nonexistent/ttyDZR", 9600, 100);
    Closed = DwenClose(&Bus);
    Text = DwenErrorToString(Opened);
    printf("Serial port open: %ld (%s), close: %ld\n", Opened, Text ? Text : "", Closed);
    DzrV4SetSyringe(&Pump, 10.0);
    printf("Syringe area: %.2f mm2\n", Pump.InnerSyringeArea_mm2);
    return Opened < 0 && Pump.InnerSyringeArea_mm2 > 78.5 && Pump.InnerSyringeArea_mm2 < 78.6 ? 0 : 1;
}
