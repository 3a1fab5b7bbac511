#ifndef DWEN_TYPES_H
#define DWEN_TYPES_H
/* Types of the serial device-interface library. Records are owned by the
 * caller. */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DwenSerChannel {
    uint32_t BaudRate;
    void* pPriv; /* non-null exactly while the channel is open */
    char DeviceName[64];
} DwenSerChannel;

/* A frame buffer: 80 bytes, also seen as 40 16-bit words. */
typedef union TDwenFrameBuf {
    uint8_t Bytes[80];
    uint16_t Words[40];
} TDwenFrameBuf;

typedef struct DwenBus {
    DwenSerChannel SerChannel;
    TDwenFrameBuf BufTx;
    TDwenFrameBuf BufRx;
    uint32_t TimeoutMs;
} DwenBus;
typedef DwenBus TDwenBus;

typedef enum DwenSerialProtocolVersion {
    DWEN_SERIAL_PROTOCOL_V1 = 0,
    DWEN_SERIAL_PROTOCOL_V2 = 1
} DwenSerialProtocolVersion;

typedef struct DwenDev {
    DwenBus* pBus;
    uint8_t NodeId;
    DwenSerialProtocolVersion SerProtocolVersion;
} DwenDev;

typedef enum DwenStandardBaudRate {
    DWEN_BAUD_9600 = 9600,
    DWEN_BAUD_14400 = 14400,
    DWEN_BAUD_19200 = 19200,
    DWEN_BAUD_38400 = 38400,
    DWEN_BAUD_57600 = 57600,
    DWEN_BAUD_115200 = 115200
} DwenStandardBaudRate;

/* Result codes (negated). */
enum DwenResultCodes {
    DWEN_ERR_INVALID_ARGUMENT = 22,
    DWEN_ERR_BUSY = 16,
    DWEN_ERR_NOT_OPEN = 517,
    DWEN_ERR_TIMEOUT = 577,
    DWEN_ERR_MALFORMED = 579,
    DWEN_ERR_CRC = 580,
    DWEN_ERR_FIRST_BYTE = 582,
    DWEN_ERR_END_ACK = 583,
    DWEN_ERR_SIZE = 584
};

#ifdef __cplusplus
}
#endif

#endif
