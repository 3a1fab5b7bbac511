#ifndef LUXTILE_API_H
#define LUXTILE_API_H
/* Serially attached LED array: twelve brightness channels, a flash
 * sequencer with eight entries, a standby timer, an enable switch and the
 * digital-output polarity.
 *
 * LXT_Open opens the serial port and hands out a handle; LXT_Close closes
 * the port and frees the handle. Every function but LXT_Open and
 * LXT_ErrorToString takes the handle first and returns -22 when it is null.
 * Write functions return the status of the object write; read functions
 * return a negative status on failure, otherwise the value read. -513: an
 * index, channel or percentage out of range; codes of the serial library
 * are handed on unchanged. */
#include <dwen/dwen_types.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* lxt_hdl;

typedef struct Luxtile_st {
    DwenDev Device; /* its pBus is the channel the library opened */
    void* pPriv;    /* not set by the library */
    uint32_t Tag;   /* not set by the library */
} TLuxtile;

typedef enum eLuxtileObjDicEntries {
    OD_H1000_DEV_TYPE = 0x1000,
    OD_H100A_MANUF_SW_VERSION = 0x100A,
    OD_H1010_STORE_PARAM_FUNC = 0x1010,
    OD_H2003_STANDBY_TIMER = 0x2003,
    OD_H2004_FLASH_TIMES = 0x2004,
    OD_H2005_FLASH = 0x2005,
    OD_H2006_VOLT_CTRL = 0x2006,
    OD_H6202_DIG_OUT_POLARITY = 0x6202,
    OD_H6411_LED_BRIGHTNESS = 0x6411,
    OD_H6412_GROUP_BRIGHTNESS = 0x6412
} eLuxtileObjDicEntries;

/* Opens the port at 38400 baud and binds node 1. On success the handle is
 * stored in *LuxtileHandle; on failure *LuxtileHandle is left as it was. */
long LXT_Open(const char* Portname, lxt_hdl* LuxtileHandle);
/* Closes the port and frees the handle, which must not be used again. */
long LXT_Close(lxt_hdl DeviceHandle);
long LXT_ReadDevType(lxt_hdl DeviceHandle);
long LXT_ReadManufSwVersion(lxt_hdl DeviceHandle);
long LXT_StoreParameters(lxt_hdl DeviceHandle);
long LXT_WriteStandbyTimer(lxt_hdl DeviceHandle, uint32_t StandbyTimeSeconds);
long LXT_ReadStandbyTimer(lxt_hdl DeviceHandle);
/* Entries 0 to 7; the off time must not be shorter than the on time. */
long LXT_WriteFlashSequenceEntry(lxt_hdl DeviceHandle, uint8_t SequenceEntryIndex, uint16_t OnTimeMicroseconds,
                                 uint16_t OffTimeMicroseconds);
long LXT_ReadFlashSequenceEntry(lxt_hdl DeviceHandle, uint8_t SequenceEntryIndex, uint16_t* OnTimeMicroseconds,
                                uint16_t* OffTimeMicroseconds);
long LXT_ExecFlashSequence(lxt_hdl DeviceHandle);
long LXT_WriteDigOutPolarity(lxt_hdl DeviceHandle, uint8_t DigOutPolarity);
long LXT_ReadDigOutPolarity(lxt_hdl DeviceHandle);
/* Channels 0 to 11, 0 to 100 percent. */
long LXT_WriteBrightness(lxt_hdl DeviceHandle, uint8_t Channel, uint8_t BrightnessPercentage);
/* Bit n of the mask selects channel n. */
long LXT_WriteGroupBrightness(lxt_hdl DeviceHandle, uint16_t ChannelMask, uint8_t BrightnessPercentage);
long LXT_ReadBrightness(lxt_hdl DeviceHandle, uint8_t Channel);
long LXT_WriteEnable(lxt_hdl DeviceHandle, uint8_t Enable);
const char* LXT_ErrorToString(long ErrCode);

#ifdef __cplusplus
}
#endif

#endif
