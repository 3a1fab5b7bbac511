/*
 * Exposes digital input and output channels through C functions. Each call resolves its handle
 * against the CDigitalInChannel or CDigitalOutChannel name server and returns ERR_INVALID when the
 * handle is not found there. Every call except the two counts runs inside guarded with the call
 * site.
 */
#include <c_api/vorlixCAN_DigIO_API.h>

#include <c_api/bus/ChannelHandles.h>

#include <device/io/DigitalInChannel.h>
#include <device/io/DigitalInInterface.h>
#include <device/io/DigitalOutChannel.h>
#include <device/io/DigitalOutInterface.h>

using namespace Vxl;
using namespace Vxl::CApi;

extern "C" {

long VXDIO_GetNoOfOutputChannels(void)
{
    // Returns the count directly, without guarded.
    return countOf(CDigitalOutChannel::NameServer);
}

long VXDIO_GetNoOfInputChannels(void)
{
    return countOf(CDigitalInChannel::NameServer);
}

long VXDIO_GetOutChanHandle(unsigned char Index, dev_hdl* pOutChanHdl)
{
    return guarded(VXL_CAPI_HERE, [&] {
        return lookupByIndex(CDigitalOutChannel::NameServer, Index, pOutChanHdl, "digital out channel");
    });
}

long VXDIO_GetInChanHandle(unsigned char Index, dev_hdl* pInChanHdl)
{
    return guarded(VXL_CAPI_HERE, [&] {
        return lookupByIndex(CDigitalInChannel::NameServer, Index, pInChanHdl, "digital input channel");
    });
}

long VXDIO_LookupOutChanByName(const char* pChannelName, dev_hdl* pOutChanHdl)
{
    return guarded(VXL_CAPI_HERE, [&] {
        // An unknown output name gives ERR_NO_DEVICE, while the input lookup below gives
        // ERR_NOT_FOUND.
        return lookupByName(CDigitalOutChannel::NameServer, pChannelName, pOutChanHdl, ERR_NO_DEVICE);
    });
}

long VXDIO_LookupInChanByName(const char* pChannelName, dev_hdl* pInChanHdl)
{
    return guarded(VXL_CAPI_HERE, [&] {
        return lookupByName(CDigitalInChannel::NameServer, pChannelName, pInChanHdl, ERR_NOT_FOUND);
    });
}

long VXDIO_WriteOn(dev_hdl OutChanHdl, int On)
{
    return guarded(VXL_CAPI_HERE, [&]() -> long {
        CDigitalOutChannel* Channel = findOn(CDigitalOutChannel::NameServer, OutChanHdl);
        if (!Channel) {
            return ERR_INVALID;
        }
        // Any nonzero On switches the output on.
        Channel->writeOn(On != 0);
        return OK;
    });
}

long VXDIO_IsOutputOn(dev_hdl OutChanHdl)
{
    return guarded(VXL_CAPI_HERE, [&]() -> long {
        CDigitalOutChannel* Channel = findOn(CDigitalOutChannel::NameServer, OutChanHdl);
        if (!Channel) {
            return ERR_INVALID;
        }
        // Returns 1 or 0 rather than OK, so a caller tells the state from an error code by its
        // value.
        return Channel->isOn() ? 1 : 0;
    });
}

long VXDIO_IsInputOn(dev_hdl InChanHdl)
{
    return guarded(VXL_CAPI_HERE, [&]() -> long {
        CDigitalInChannel* Channel = findOn(CDigitalInChannel::NameServer, InChanHdl);
        if (!Channel) {
            return ERR_INVALID;
        }
        return Channel->isOn() ? 1 : 0;
    });
}

long VXDIO_GetChanName(dev_hdl hChan, char* pNameStringBuf, int StringBufSize)
{
    return guarded(VXL_CAPI_HERE, [&] { return copyChannelName(hChan, pNameStringBuf, StringBufSize); });
}

long VXDIO_LookupIoDeviceByName(const char* pName, dev_hdl* pIoDeviceHdl)
{
    return guarded(VXL_CAPI_HERE, [&] {
        // Searches the digital input and the digital output name servers.
        return lookupDeviceByName(IDigitalInInterface::NameServer, IDigitalOutInterface::NameServer, pName,
                                  pIoDeviceHdl);
    });
}

} // extern "C"
