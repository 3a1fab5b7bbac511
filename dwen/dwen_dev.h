#ifndef DWEN_DEV_H
#define DWEN_DEV_H
/* Device objects over a serial channel, by 16-bit index and 8-bit
 * sub-index, in the framed object-dictionary protocol. */
#include <dwen/dwen_types.h>

#ifdef __cplusplus
extern "C" {
#endif

long DwenOpen(DwenBus* pBus, const char* pPortName, uint32_t BaudRate, uint32_t Timeout_ms);
/* Also safe on a record whose opening failed. */
long DwenClose(DwenBus* pBus);
long DwenDevInit(DwenBus* pBus, uint8_t NodeId, DwenDev* pDevice, DwenSerialProtocolVersion Version);
/* The object's value, zero-extended to 32 bits. A refusal by the device
 * gives minus its SDO error number (-1036: no such object). */
long DwenDevReadObject(DwenDev* pDevice, uint16_t Index, uint8_t SubIndex, uint32_t* pValue);
long DwenDevWriteObject(DwenDev* pDevice, uint16_t Index, uint8_t SubIndex, uint32_t Value);
long DwenSleep(uint32_t Msecs);
const char* DwenErrorToString(long Code);

#ifdef __cplusplus
}
#endif

#endif
