// LED array: object accesses through libdwen on a channel the library opens
// itself.
#include <driver/luxtile/luxtile_api.h>

#include <dwen/dwen_dev.h>

#include <cstdint>
#include <cstdlib>

namespace {

// Serial settings for LXT_Open: the baud rate, the library timeout in milliseconds and the node
// bound on the opened bus.
constexpr uint32_t BaudRate = DWEN_BAUD_38400;
constexpr uint32_t Timeout_ms = 1000;
constexpr uint8_t NodeId = 1;

// "save", first letter in the lowest byte.
constexpr uint32_t StoreSignature = 0x65766173;

// Valid flash entries are 0 to 7, channels 0 to 11 and percentages 0 to 100, checked before any
// bus traffic.
constexpr uint8_t FlashEntries = 8;
constexpr uint8_t BrightnessChannels = 12;
constexpr uint8_t MaxPercentage = 100;

// Status codes returned by this file itself. The others come from the serial library unchanged.
constexpr long ERR_NO_MEMORY = -12;
constexpr long ERR_INVALID_ARGUMENT = -22;
constexpr long ERR_OUT_OF_RANGE = -513;

// The handle is the TLuxtile record from LXT_Open, and object accesses go through its embedded
// device.
DwenDev* device(lxt_hdl h)
{
    return &static_cast<TLuxtile*>(h)->Device;
}

// Returns the write status from the library, or -22 for a null handle without touching the bus.
long write(lxt_hdl h, uint16_t Index, uint8_t Sub, uint32_t Value)
{
    if (h == nullptr)
        return ERR_INVALID_ARGUMENT;
    return DwenDevWriteObject(device(h), Index, Sub, Value);
}

// The status when it is not 0, otherwise the value read.
long read(lxt_hdl h, uint16_t Index, uint8_t Sub)
{
    if (h == nullptr)
        return ERR_INVALID_ARGUMENT;
    uint32_t v = 0;
    const long r = DwenDevReadObject(device(h), Index, Sub, &v);
    // The read value shares the return channel with the status, so a caller tells them apart only
    // by a non-zero status coming back first.
    return r != 0 ? r : static_cast<long>(v);
}

} // namespace

extern "C" {

long LXT_Open(const char* Portname, lxt_hdl* LuxtileHandle)
{
    if (Portname == nullptr || LuxtileHandle == nullptr)
        return ERR_INVALID_ARGUMENT;
    // The record and the bus are separate allocations. LXT_Close later finds the bus again through
    // Device.pBus.
    TLuxtile* pDev = static_cast<TLuxtile*>(std::malloc(sizeof(TLuxtile)));
    DwenBus* pBus = static_cast<DwenBus*>(std::malloc(sizeof(DwenBus)));
    // Either allocation may have failed. Freeing both is fine because std::free ignores null.
    if (pDev == nullptr || pBus == nullptr) {
        std::free(pBus);
        std::free(pDev);
        return ERR_NO_MEMORY;
    }
    pBus->SerChannel.pPriv = nullptr;
    long r = DwenOpen(pBus, Portname, BaudRate, Timeout_ms);
    if (r == 0)
        r = DwenDevInit(pBus, NodeId, &pDev->Device, DWEN_SERIAL_PROTOCOL_V1);
    // Reading the device type proves that a node answers before the handle is handed out. Failure
    // here gives the library's abort status, such as -1036 in the tests.
    if (r == 0) {
        uint32_t Probe = 0;
        r = DwenDevReadObject(&pDev->Device, OD_H1000_DEV_TYPE, 0, &Probe);
    }
    // Any failure closes the port, frees both blocks and returns without touching *LuxtileHandle.
    if (r != 0) {
        (void)DwenClose(pBus);
        std::free(pBus);
        std::free(pDev);
        return r;
    }
    *LuxtileHandle = pDev;
    return 0;
}

long LXT_Close(lxt_hdl DeviceHandle)
{
    if (DeviceHandle == nullptr)
        return ERR_INVALID_ARGUMENT;
    TLuxtile* pDev = static_cast<TLuxtile*>(DeviceHandle);
    // The bus pointer must be taken before pDev is freed. It is closed and freed along with the
    // record, so the handle is dead afterwards.
    DwenBus* pBus = pDev->Device.pBus;
    const long r = DwenClose(pBus);
    std::free(pBus);
    std::free(pDev);
    return r;
}

long LXT_ReadDevType(lxt_hdl DeviceHandle)
{
    return read(DeviceHandle, OD_H1000_DEV_TYPE, 0);
}

long LXT_ReadManufSwVersion(lxt_hdl DeviceHandle)
{
    return read(DeviceHandle, OD_H100A_MANUF_SW_VERSION, 0);
}

long LXT_StoreParameters(lxt_hdl DeviceHandle)
{
    return write(DeviceHandle, OD_H1010_STORE_PARAM_FUNC, 1, StoreSignature);
}

long LXT_WriteStandbyTimer(lxt_hdl DeviceHandle, uint32_t StandbyTimeSeconds)
{
    return write(DeviceHandle, OD_H2003_STANDBY_TIMER, 0, StandbyTimeSeconds);
}

long LXT_ReadStandbyTimer(lxt_hdl DeviceHandle)
{
    return read(DeviceHandle, OD_H2003_STANDBY_TIMER, 0);
}

long LXT_WriteFlashSequenceEntry(lxt_hdl DeviceHandle, uint8_t SequenceEntryIndex, uint16_t OnTimeMicroseconds,
                                 uint16_t OffTimeMicroseconds)
{
    if (DeviceHandle == nullptr)
        return ERR_INVALID_ARGUMENT;
    // The checks run in order: null handle, then index, then on/off order. An out-of-range index
    // with a bad order therefore gives -513.
    if (SequenceEntryIndex >= FlashEntries)
        return ERR_OUT_OF_RANGE;
    if (OffTimeMicroseconds < OnTimeMicroseconds)
        return ERR_INVALID_ARGUMENT;
    // Entries 0 to 7 go to subindices 1 to 8. The on time is packed into the high 16 bits and the
    // off time into the low ones, so entry 7 with 100/100 writes 0x00640064 to subindex 8.
    return write(DeviceHandle, OD_H2004_FLASH_TIMES, static_cast<uint8_t>(SequenceEntryIndex + 1),
                 (static_cast<uint32_t>(OnTimeMicroseconds) << 16) | OffTimeMicroseconds);
}

long LXT_ReadFlashSequenceEntry(lxt_hdl DeviceHandle, uint8_t SequenceEntryIndex, uint16_t* OnTimeMicroseconds,
                                uint16_t* OffTimeMicroseconds)
{
    if (DeviceHandle == nullptr || OnTimeMicroseconds == nullptr || OffTimeMicroseconds == nullptr)
        return ERR_INVALID_ARGUMENT;
    if (SequenceEntryIndex >= FlashEntries)
        return ERR_OUT_OF_RANGE;
    uint32_t v = 0;
    const long r = DwenDevReadObject(device(DeviceHandle), OD_H2004_FLASH_TIMES,
                                     static_cast<uint8_t>(SequenceEntryIndex + 1), &v);
    // On failure both output pointers keep their old contents.
    if (r != 0)
        return r;
    *OnTimeMicroseconds = static_cast<uint16_t>(v >> 16);
    *OffTimeMicroseconds = static_cast<uint16_t>(v);
    return 0;
}

long LXT_ExecFlashSequence(lxt_hdl DeviceHandle)
{
    return write(DeviceHandle, OD_H2005_FLASH, 0, 1);
}

long LXT_WriteDigOutPolarity(lxt_hdl DeviceHandle, uint8_t DigOutPolarity)
{
    return write(DeviceHandle, OD_H6202_DIG_OUT_POLARITY, 1, DigOutPolarity);
}

long LXT_ReadDigOutPolarity(lxt_hdl DeviceHandle)
{
    return read(DeviceHandle, OD_H6202_DIG_OUT_POLARITY, 1);
}

long LXT_WriteBrightness(lxt_hdl DeviceHandle, uint8_t Channel, uint8_t BrightnessPercentage)
{
    if (DeviceHandle == nullptr)
        return ERR_INVALID_ARGUMENT;
    // Channel 0 to 11 becomes subindex 1 to 12.
    if (Channel >= BrightnessChannels || BrightnessPercentage > MaxPercentage)
        return ERR_OUT_OF_RANGE;
    return write(DeviceHandle, OD_H6411_LED_BRIGHTNESS, static_cast<uint8_t>(Channel + 1), BrightnessPercentage);
}

long LXT_WriteGroupBrightness(lxt_hdl DeviceHandle, uint16_t ChannelMask, uint8_t BrightnessPercentage)
{
    if (DeviceHandle == nullptr)
        return ERR_INVALID_ARGUMENT;
    if (BrightnessPercentage > MaxPercentage)
        return ERR_OUT_OF_RANGE;
    // The mask is not limited to twelve bits. Mask 0x0FFF at 50 percent packs to 0x0FFF0032.
    return write(DeviceHandle, OD_H6412_GROUP_BRIGHTNESS, 0,
                 (static_cast<uint32_t>(ChannelMask) << 16) | BrightnessPercentage);
}

long LXT_ReadBrightness(lxt_hdl DeviceHandle, uint8_t Channel)
{
    if (DeviceHandle == nullptr)
        return ERR_INVALID_ARGUMENT;
    if (Channel >= BrightnessChannels)
        return ERR_OUT_OF_RANGE;
    return read(DeviceHandle, OD_H6411_LED_BRIGHTNESS, static_cast<uint8_t>(Channel + 1));
}

long LXT_WriteEnable(lxt_hdl DeviceHandle, uint8_t Enable)
{
    // Any non-zero Enable is written as 1.
    return write(DeviceHandle, OD_H2006_VOLT_CTRL, 0, Enable != 0 ? 1u : 0u);
}

// Looks up the text in the serial library's table, which also holds this file's own codes.
const char* LXT_ErrorToString(long ErrCode)
{
    return DwenErrorToString(ErrCode);
}

} // extern "C"
