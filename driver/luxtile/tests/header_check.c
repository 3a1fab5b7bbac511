/* Compiles the LED-array header as plain C and calls functions that need no
 * device. */
#include <driver/luxtile/luxtile_api.h>

#include <stdio.h>
#include <string.h>

int main(void)
{
    lxt_hdl Handle = NULL;
    TLuxtile Record;
    eLuxtileObjDicEntries Entry = OD_H6412_GROUP_BRIGHTNESS;

    memset(&Record, 0, sizeof(Record));
    if (LXT_Close(Handle) != -22 || LXT_WriteEnable(NULL, 1) != -22 || Entry != 0x6412 || Record.Tag != 0
        || LXT_ErrorToString(-22) == NULL) {
        fprintf(stderr, "unexpected value\n");
        return 1;
    }
    return 0;
}
