/* Uses the LED-array C API without a device: opening a port that does not
 * exist gives an error with a text. */
#include <driver/luxtile/luxtile_api.h>

#include <stdio.h>

int main(void)
{
    lxt_hdl Tile = NULL;
    long Result = LXT_Open("/nonexistent/ttyLXT", &Tile);
    const char* Text = LXT_ErrorToString(Result);
    printf("LED array open: %ld %s\n", Result, Text ? Text : "");
    return Result < 0 && Tile == NULL ? 0 : 1;
}
