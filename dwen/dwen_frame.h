#ifndef DWEN_FRAME_H
#define DWEN_FRAME_H
/* The framed object-dictionary protocol: opcodes, characters and the CRC. */
#include <dwen/dwen_types.h>

#ifdef __cplusplus
extern "C" {
#endif

enum DwenFrameOpcodes {
    DWEN_OP_DATA_READ = 0x10,
    DWEN_OP_DATA_WRITE = 0x11,
    DWEN_OP_SEG_READ_INIT = 0x12,
    DWEN_OP_SEG_WRITE_INIT = 0x13,
    DWEN_OP_SEG_READ = 0x14,
    DWEN_OP_SEG_WRITE = 0x15
};

enum DwenFrameChars {
    DWEN_CHAR_ACK = 'O',
    DWEN_CHAR_NAK = 'F',
    DWEN_CHAR_DONE = 0x00
};

/* Largest frame: 80 bytes; data and CRC of a frame: 2L + 4 <= 78 bytes. */
#define DWEN_FRAME_SIZE 80u

/* CRC-16/XMODEM over the frame buffer's 16-bit little-endian words, each
 * fed high byte first. Size is rounded down to whole words. Over a frame
 * that ends with its CRC (low byte first) the result is 0. */
uint16_t DwenFrameCrc(const void* pFrame, uint32_t Size);

#ifdef __cplusplus
}
#endif

#endif
