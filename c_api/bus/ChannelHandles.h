#pragma once
// Handles that name a channel of any kind: analog and digital input and
// output channels and controller channels.
#include <c_api/bus/CApiSupport.h>

#include <core/IIoChannelInterface.h>
#include <device/controller/ControllerChannel.h>
#include <device/io/AnalogInChannel.h>
#include <device/io/AnalogOutChannel.h>
#include <device/io/DigitalInChannel.h>
#include <device/io/DigitalOutChannel.h>

namespace Vxl {
namespace CApi {

// The channel registered under exactly this address on one of the channel
// name servers, converted from that server's type; null otherwise.
inline IIoChannelInterface* findAnyChannel(dev_hdl Handle)
{
    if (CAnalogInChannel* Channel = findOn(CAnalogInChannel::NameServer, Handle)) {
        return Channel;
    }
    if (CAnalogOutChannel* Channel = findOn(CAnalogOutChannel::NameServer, Handle)) {
        return Channel;
    }
    if (CDigitalInChannel* Channel = findOn(CDigitalInChannel::NameServer, Handle)) {
        return Channel;
    }
    if (CDigitalOutChannel* Channel = findOn(CDigitalOutChannel::NameServer, Handle)) {
        return Channel;
    }
    if (IControllerChannel* Channel = findOn(IControllerChannel::NameServer, Handle)) {
        return Channel;
    }
    return nullptr;
}

// The channel's name copied by the copy rule; -22 for an unknown handle.
inline long copyChannelName(dev_hdl Handle, char* Buffer, int Size)
{
    IIoChannelInterface* Channel = findAnyChannel(Handle);
    if (!Channel) {
        return ERR_INVALID;
    }
    return copyText(Channel->getName(), Buffer, Size);
}

} // namespace CApi
} // namespace Vxl
