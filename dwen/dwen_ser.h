#ifndef DWEN_SER_H
#define DWEN_SER_H
/* Serial channels: raw 8N1, no flow control, no translation. Results are 0
 * (or a count) on success and negative codes on failure: -22 bad argument,
 * -16 channel already open, -517 channel not open, -577 nothing arrived in
 * time, minus errnoToErrCode(errno) for failures of the operating system. */
#include <dwen/dwen_types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Opens the device at one of the standard rates (14400 is refused). */
long DwenSerOpenChannel(DwenSerChannel* pChannel, const char* pPortName, uint32_t BaudRate);
long DwenHwSerCloseChannel(DwenSerChannel* pChannel);
long DwenHwSerChangeBaudrate(DwenSerChannel* pChannel, uint32_t BaudRate);
/* 0 with one character in *pChar; -577 when none came within Timeout_ms. */
long DwenHwSerGetCharTimeout(DwenSerChannel* pChannel, unsigned char* pChar, uint32_t Timeout_ms);
/* Waits for one character. */
long DwenHwSerGetChar(DwenSerChannel* pChannel, unsigned char* pChar);
/* Count when all Count bytes came within Timeout_ms, else negative. */
long DwenHwSerRead(DwenSerChannel* pChannel, void* pBuffer, uint32_t Count, uint32_t Timeout_ms);
long DwenHwSerPutChar(DwenSerChannel* pChannel, unsigned char Char);
long DwenHwBufWr(DwenSerChannel* pChannel, const void* pBuffer, uint32_t Count);

#ifdef __cplusplus
}
#endif

#endif
