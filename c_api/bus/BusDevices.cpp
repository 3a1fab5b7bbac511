/*
 * C entry points that query and drive one device given by its handle. Each call runs its body
 * inside guarded, resolves the handle with resolveDeviceOrReport (which logs and stores last-error
 * text when the handle names no known device), checks its pointer arguments, and then forwards to
 * the device or to its object-dictionary interface. The parameter calls split a packed parameter
 * id into an object-dictionary index and subindex with the two helpers below.
 */
#include <c_api/bus/CApiSupport.h>

#include <core/CommunicationStateRequest.h>
#include <core/IDeviceInterface.h>
#include <core/IObjectDictionaryInterface.h>
#include <driver/canopen/CANopenDeviceImpl.h>

#include <cstdint>

using namespace Vxl;
using namespace Vxl::CApi;

namespace {

// The index is bits 16 to 31 of the id: 0x60410000 gives 0x6041. Higher bits are dropped.
uint16_t objDicIndex(unsigned long DevParamId)
{
    return static_cast<uint16_t>((DevParamId >> 16) & 0xFFFFu);
}

// The subindex is the low byte: 0x60410002 gives 2. Bits 8 to 15 are ignored, so 0x6041FF02 names
// the same entry.
uint8_t objDicSubIndex(unsigned long DevParamId)
{
    return static_cast<uint8_t>(DevParamId & 0xFFu);
}

// The object-dictionary access of Device; null sets the last-error text.
IObjectDictionaryInterface* objectDictionaryOrReport(IDeviceInterface* Device)
{
    IObjectDictionaryInterface* ObjDic = Device->getObjectDictionaryInterface();
    if (!ObjDic) {
        setLastError("The device " + Device->getName() + " does not support object dictionary access.");
    }
    return ObjDic;
}

} // namespace

extern "C" {

long VXB_GetDevName(dev_hdl hDev_in, char* pNameStringBuf, int StringBufSize)
{
    // copyText rejects a null buffer or a negative size with ERR_INVALID. A size of 0 returns OK
    // and writes nothing, and a longer name is cut to size minus one bytes plus a zero.
    return guarded(VXL_CAPI_HERE, [&]() -> long {
        IDeviceInterface* Device = resolveDeviceOrReport(hDev_in);
        if (!Device) {
            return ERR_INVALID;
        }
        return copyText(Device->getName(), pNameStringBuf, StringBufSize);
    });
}

long VXB_IsSimulated(dev_hdl hDev)
{
    return guarded(VXL_CAPI_HERE, [&]() -> long {
        IDeviceInterface* Device = resolveDeviceOrReport(hDev);
        if (!Device) {
            return ERR_INVALID;
        }
        // Returns 1 or 0 as the result itself, so success and the answer share one return value.
        return Device->isSimulated() ? 1 : 0;
    });
}

long VXB_ReadLastDevErr(dev_hdl hDev_in, unsigned long* pDevErr)
{
    return guarded(VXL_CAPI_HERE, [&]() -> long {
        IDeviceInterface* Device = resolveDeviceOrReport(hDev_in);
        if (!Device) {
            return ERR_INVALID;
        }
        // The device is resolved first, so a bad handle is reported even when the pointer is also
        // null.
        if (!pDevErr) {
            return ERR_INVALID;
        }
        *pDevErr = Device->readLastDevErr();
        return OK;
    });
}

long VXB_GetDevErrMsg(dev_hdl hDev_in, unsigned long DevErr, char* pMsgBuf, int MsgBufSize)
{
    return guarded(VXL_CAPI_HERE, [&]() -> long {
        IDeviceInterface* Device = resolveDeviceOrReport(hDev_in);
        if (!Device) {
            return ERR_INVALID;
        }
        // The buffer is checked here, before the message is built. A size of 0 still passes and
        // leaves the buffer untouched.
        if (!pMsgBuf || MsgBufSize < 0) {
            return ERR_INVALID;
        }
        return copyText(Device->getDevErrMsg(static_cast<uint32_t>(DevErr)), pMsgBuf, MsgBufSize);
    });
}

long VXB_ReadDevParam(dev_hdl hDev_in, unsigned long DevParamId, void* pReadBuf, unsigned long BufSize,
                      unsigned char AdjustEndian)
{
    return guarded(VXL_CAPI_HERE, [&]() -> long {
        IDeviceInterface* Device = resolveDeviceOrReport(hDev_in);
        if (!Device) {
            return ERR_INVALID;
        }
        if (!pReadBuf) {
            return ERR_INVALID;
        }
        // Unlike VXB_SetCommState, this path stores last-error text naming the device when it has
        // no object dictionary.
        IObjectDictionaryInterface* ObjDic = objectDictionaryOrReport(Device);
        if (!ObjDic) {
            return ERR_NOT_SUPPORTED;
        }
        // The buffer size is given to the dictionary access, which is the one to bound the copy.
        // OK follows whenever the call returns, so a failure reaches the caller only as an
        // exception.
        ObjDic->readObjDicEntry(pReadBuf, static_cast<uint32_t>(BufSize), objDicIndex(DevParamId),
                                objDicSubIndex(DevParamId), AdjustEndian != 0);
        return OK;
    });
}

long VXB_WriteDevParam(dev_hdl hDev_in, unsigned long DevParamId, void* pWriteBuf, unsigned long BufSize,
                       unsigned char AdjustEndian)
{
    return guarded(VXL_CAPI_HERE, [&]() -> long {
        IDeviceInterface* Device = resolveDeviceOrReport(hDev_in);
        if (!Device) {
            return ERR_INVALID;
        }
        if (!pWriteBuf) {
            return ERR_INVALID;
        }
        IObjectDictionaryInterface* ObjDic = objectDictionaryOrReport(Device);
        if (!ObjDic) {
            return ERR_NOT_SUPPORTED;
        }
        ObjDic->writeObjDicEntry(pWriteBuf, static_cast<uint32_t>(BufSize), objDicIndex(DevParamId),
                                 objDicSubIndex(DevParamId), AdjustEndian != 0);
        return OK;
    });
}

long VXB_SetDeviceProperty(dev_hdl hDev, int PropertyId, double Value)
{
    // With LadderKind::Property, handleCurrentException reports a CPropertyException as
    // ERR_NOT_SUPPORTED with its text. Under any other kind it is logged as unexpected.
    return guarded(VXL_CAPI_HERE, LadderKind::Property, [&]() -> long {
        IDeviceInterface* Device = resolveDeviceOrReport(hDev);
        if (!Device) {
            return ERR_INVALID;
        }
        Device->setDeviceProperty(PropertyId, Value);
        return OK;
    });
}

long VXB_GetDeviceProperty(dev_hdl hDev, int PropertyId, double* Value)
{
    return guarded(VXL_CAPI_HERE, LadderKind::Property, [&]() -> long {
        IDeviceInterface* Device = resolveDeviceOrReport(hDev);
        if (!Device) {
            return ERR_INVALID;
        }
        if (!Value) {
            return ERR_INVALID;
        }
        *Value = Device->deviceProperty(PropertyId);
        return OK;
    });
}

long VXB_SetCommState(dev_hdl hDev_in, unsigned char CommState)
{
    return guarded(VXL_CAPI_HERE, [&]() -> long {
        IDeviceInterface* Device = resolveDeviceOrReport(hDev_in);
        if (!Device) {
            return ERR_INVALID;
        }
        // Queried directly, so ERR_NOT_SUPPORTED here comes with no last-error text.
        IObjectDictionaryInterface* ObjDic = Device->getObjectDictionaryInterface();
        if (!ObjDic) {
            return ERR_NOT_SUPPORTED;
        }
        // Passed on unchecked: every 8-bit value lies in the range of the id type.
        ObjDic->setCommState(CCommunicationStateRequest(static_cast<CCommunicationStateRequest::Id>(CommState)));
        return OK;
    });
}

long VXB_GetNodeId(dev_hdl hDev_in)
{
    return guarded(VXL_CAPI_HERE, [&]() -> long {
        IDeviceInterface* Device = resolveDeviceOrReport(hDev_in);
        if (!Device) {
            return ERR_INVALID;
        }
        // Only a CANopen device has a node id.
        auto* CANopenDevice = dynamic_cast<Vxl::ICANopenDeviceInterface*>(Device->getObjectDictionaryInterface());
        // This is also null when the device has no object dictionary at all, because dynamic_cast
        // of a null pointer yields null.
        if (!CANopenDevice) {
            return ERR_NOT_SUPPORTED;
        }
        // The node id is the result itself; error codes are told apart from it by the caller.
        return static_cast<long>(CANopenDevice->getNodeId());
    });
}

} // extern "C"
