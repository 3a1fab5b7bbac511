/*
 * C entry points for the analog input and output channels: a handle is resolved through the
 * channel class's NameServer, and a handle that resolves to no channel gives ERR_INVALID. Every
 * entry point except the two counts runs its body through guarded with VXL_CAPI_HERE. Software
 * scaling parameters are reachable only when a channel's scaling object is a CLinearScaling; with
 * any other kind the calls give ERR_NOT_SUPPORTED.
 */
#include <c_api/vorlixCAN_AnalogIO_API.h>

#include <c_api/bus/ChannelHandles.h>

#include <common/LinearScaling.h>
#include <device/io/AnalogInChannel.h>
#include <device/io/AnalogInInterface.h>
#include <device/io/AnalogOutChannel.h>
#include <device/io/AnalogOutInterface.h>
#include <device/io/IoDeviceInterface.h>

#include <cmath>

using namespace Vxl;
using namespace Vxl::CApi;

namespace {

CAnalogOutChannel* outChannel(dev_hdl Handle)
{
    return findOn(CAnalogOutChannel::NameServer, Handle);
}

CAnalogInChannel* inChannel(dev_hdl Handle)
{
    return findOn(CAnalogInChannel::NameServer, Handle);
}

// Yields null when the channel has no scaling object or one of another kind, as dynamic_cast does
// in both cases; Channel itself must not be null, and every caller checks that first.
CLinearScaling* linearScaling(IScalable* Channel)
{
    return dynamic_cast<CLinearScaling*>(Channel->scaling());
}

// Factor first, then offset: each announces its change.
long setScalingParam(IScalable* Channel, double Factor, double Offset, bool IsOutput)
{
    CLinearScaling* Scaling = linearScaling(Channel);
    if (!Scaling) {
        return ERR_NOT_SUPPORTED;
    }
    // An output turns scaled values into raw ones by dividing by the factor.
    if (!std::isfinite(Factor) || !std::isfinite(Offset) || (IsOutput && Factor == 0.0)) {
        return ERR_INVALID;
    }
    Scaling->setScalingFactor(Factor);
    Scaling->setScalingOffset(Offset);
    return OK;
}

long getScalingParam(IScalable* Channel, double* pFactor, double* pOffset)
{
    // Checked before the scaling lookup, so null pointers give ERR_INVALID even on a channel
    // without linear scaling; nothing is written on either error.
    if (!pFactor || !pOffset) {
        return ERR_INVALID;
    }
    CLinearScaling* Scaling = linearScaling(Channel);
    if (!Scaling) {
        return ERR_NOT_SUPPORTED;
    }
    *pFactor = Scaling->getScalingFactor();
    *pOffset = Scaling->getScalingOffset();
    return OK;
}

} // namespace

extern "C" {

// Not wrapped in guarded, unlike the other entry points.
long VXAIO_GetNoOfOutputChannels(void)
{
    return countOf(CAnalogOutChannel::NameServer);
}

long VXAIO_GetNoOfInputChannels(void)
{
    return countOf(CAnalogInChannel::NameServer);
}

long VXAIO_LookupOutChanByName(const char* pChannelName, dev_hdl* pOutChanHdl)
{
    return guarded(VXL_CAPI_HERE, [&] {
        return lookupByName(CAnalogOutChannel::NameServer, pChannelName, pOutChanHdl, ERR_NO_DEVICE);
    });
}

long VXAIO_GetOutChanHandle(unsigned char Index, dev_hdl* pOutChanHdl)
{
    return guarded(VXL_CAPI_HERE, [&] {
        // Index is an unsigned char, so only indices 0 to 255 can be asked for.
        return lookupByIndex(CAnalogOutChannel::NameServer, Index, pOutChanHdl, "analog out channel");
    });
}

long VXAIO_LookupInChanByName(const char* pChannelName, dev_hdl* pInChanHdl)
{
    return guarded(VXL_CAPI_HERE, [&] {
        return lookupByName(CAnalogInChannel::NameServer, pChannelName, pInChanHdl, ERR_NO_DEVICE);
    });
}

long VXAIO_GetInChanHandle(unsigned char Index, dev_hdl* pInChanHdl)
{
    return guarded(VXL_CAPI_HERE, [&] {
        return lookupByIndex(CAnalogInChannel::NameServer, Index, pInChanHdl, "analog input channel");
    });
}

long VXAIO_WriteOutput(dev_hdl OutChanHdl, double fValue)
{
    return guarded(VXL_CAPI_HERE, [&]() -> long {
        CAnalogOutChannel* Channel = outChannel(OutChanHdl);
        if (!Channel) {
            return ERR_INVALID;
        }
        // fValue goes to the channel as given; OK is returned once a channel is found.
        Channel->writeOutput(fValue);
        return OK;
    });
}

long VXAIO_GetOutputValue(dev_hdl OutChanHdl, double* pfValue)
{
    return guarded(VXL_CAPI_HERE, [&]() -> long {
        CAnalogOutChannel* Channel = outChannel(OutChanHdl);
        // A bad handle and a null output pointer share ERR_INVALID, and *pfValue is left untouched
        // in both cases.
        if (!Channel || !pfValue) {
            return ERR_INVALID;
        }
        *pfValue = Channel->getOutputValue();
        return OK;
    });
}

long VXAIO_ReadInput(dev_hdl InChanHdl, double* pfValue)
{
    return guarded(VXL_CAPI_HERE, [&]() -> long {
        CAnalogInChannel* Channel = inChannel(InChanHdl);
        if (!Channel || !pfValue) {
            return ERR_INVALID;
        }
        *pfValue = Channel->readInput();
        return OK;
    });
}

long VXAIO_ReadStatus(dev_hdl InChanHdl, unsigned long* pdwStatus)
{
    return guarded(VXL_CAPI_HERE, [&]() -> long {
        CAnalogInChannel* Channel = inChannel(InChanHdl);
        if (!Channel || !pdwStatus) {
            return ERR_INVALID;
        }
        *pdwStatus = Channel->readStatus();
        return OK;
    });
}

long VXAIO_GetChanName(dev_hdl hChan, char* pNameStringBuf, int StringBufSize)
{
    return guarded(VXL_CAPI_HERE, [&] { return copyChannelName(hChan, pNameStringBuf, StringBufSize); });
}

long VXAIO_GetAnalogIoDevice(dev_hdl hChan, dev_hdl* pAnalogIoDeviceHdl)
{
    return guarded(VXL_CAPI_HERE, [&]() -> long {
        IIoChannelInterface* Channel = findAnyChannel(hChan);
        if (!Channel || !pAnalogIoDeviceHdl) {
            return ERR_INVALID;
        }
        // Only channels that are an IRemoteIoChannel lead to an I/O device; any other channel
        // gives ERR_NOT_SUPPORTED.
        IRemoteIoChannel* Remote = dynamic_cast<IRemoteIoChannel*>(Channel);
        if (!Remote) {
            return ERR_NOT_SUPPORTED;
        }
        IIoDeviceInterface* IoDevice = Remote->IoInterface();
        *pAnalogIoDeviceHdl = toHandle(IoDevice ? IoDevice->device() : nullptr);
        return OK;
    });
}

long VXAIO_LookupAnalogIoDeviceByName(char* pName, dev_hdl* pAnalogIoDeviceHdl)
{
    return guarded(VXL_CAPI_HERE, [&] {
        // Both the input and the output interface name servers are handed to the search.
        return lookupDeviceByName(IAnalogInInterface::NameServer, IAnalogOutInterface::NameServer, pName,
                                  pAnalogIoDeviceHdl);
    });
}

long VXAIO_SetOutputSwScalingOn(dev_hdl OutChanHdl, int ScalingOn)
{
    return guarded(VXL_CAPI_HERE, [&]() -> long {
        CAnalogOutChannel* Channel = outChannel(OutChanHdl);
        if (!Channel) {
            return ERR_INVALID;
        }
        // Any nonzero ScalingOn turns scaling on; only 0 turns it off.
        Channel->setSwScalingOn(ScalingOn != 0);
        return OK;
    });
}

long VXAIO_SetOutputSwScalingParam(dev_hdl OutChanHdl, double ScalingFactor, double ScalingOffset)
{
    return guarded(VXL_CAPI_HERE, [&]() -> long {
        CAnalogOutChannel* Channel = outChannel(OutChanHdl);
        if (!Channel) {
            return ERR_INVALID;
        }
        // true marks an output, so a zero factor is rejected here.
        return setScalingParam(Channel, ScalingFactor, ScalingOffset, true);
    });
}

long VXAIO_GetOutputSwScalingParam(dev_hdl OutChanHdl, double* pScalingFactor, double* pScalingOffset)
{
    return guarded(VXL_CAPI_HERE, [&]() -> long {
        CAnalogOutChannel* Channel = outChannel(OutChanHdl);
        if (!Channel) {
            return ERR_INVALID;
        }
        // Null output pointers and a scaling object that is not linear are reported by
        // getScalingParam.
        return getScalingParam(Channel, pScalingFactor, pScalingOffset);
    });
}

long VXAIO_SetInputSwScalingOn(dev_hdl InChanHdl, int ScalingOn)
{
    return guarded(VXL_CAPI_HERE, [&]() -> long {
        CAnalogInChannel* Channel = inChannel(InChanHdl);
        if (!Channel) {
            return ERR_INVALID;
        }
        Channel->setSwScalingOn(ScalingOn != 0);
        return OK;
    });
}

long VXAIO_SetInputSwScalingParam(dev_hdl InChanHdl, double ScalingFactor, double ScalingOffset)
{
    return guarded(VXL_CAPI_HERE, [&]() -> long {
        CAnalogInChannel* Channel = inChannel(InChanHdl);
        if (!Channel) {
            return ERR_INVALID;
        }
        // false marks an input, where a zero factor is accepted.
        return setScalingParam(Channel, ScalingFactor, ScalingOffset, false);
    });
}

long VXAIO_GetInputSwScalingParam(dev_hdl InChanHdl, double* pScalingFactor, double* pScalingOffset)
{
    return guarded(VXL_CAPI_HERE, [&]() -> long {
        CAnalogInChannel* Channel = inChannel(InChanHdl);
        if (!Channel) {
            return ERR_INVALID;
        }
        return getScalingParam(Channel, pScalingFactor, pScalingOffset);
    });
}

} // extern "C"
