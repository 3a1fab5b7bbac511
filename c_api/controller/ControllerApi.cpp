/*
 * Exposes controller channels through C functions. Each call resolves its handle against the
 * IControllerChannel name server and runs its body inside guarded with the call site; an unknown
 * handle gives ERR_INVALID. Writers reject non-finite numbers before they reach the channel.
 * VXC_SetPIDParameter replaces a local channel's parameter set with a copy in which one value has
 * changed. VXC_CreatePIDControlChannel builds a PID loop from an analog input and an output chosen
 * by LoopOutType, then registers it in the I/O channel registry under one fixed name.
 */
#include <c_api/vorlixCAN_Controller_API.h>

#include <c_api/bus/ChannelHandles.h>

#include <driver/local/controller/ControlParameters.h>
#include <driver/local/controller/LocalControllerChannel.h>
#include <driver/local/controller/LoopElements.h>
#include <driver/local/controller/PIDControlLoop.h>

#include <common/Exceptions.h>
#include <common/LinearScaling.h>
#include <core/Environment.h>
#include <core/IoChannelRegistry.h>
#include <device/controller/ControllerChannel.h>
#include <device/controller/ControllerInterface.h>
#include <device/io/AnalogInChannel.h>
#include <device/io/AnalogOutChannel.h>
#include <device/io/DigitalOutChannel.h>
#include <device/pump/IPumpInterface.h>

#include <cmath>
#include <memory>

using namespace Vxl;
using namespace Vxl::CApi;

namespace {

// Every created channel gets this name, so once one is registered, a further create meets a
// registry that already holds it.
const char* const DynamicChannelName = "DynamicControlChannel0";

IControllerChannel* channel(dev_hdl Handle)
{
    // Null when the handle is not a registered controller channel; onChannel turns that into
    // ERR_INVALID.
    return findOn(IControllerChannel::NameServer, Handle);
}

// A controller channel that the body works on; -22 for any other handle.
template <class Body>
long onChannel(const SourceLocation& Where, dev_hdl Handle, Body&& body) noexcept
{
    return guarded(Where, [&]() -> long {
        IControllerChannel* Channel = channel(Handle);
        if (!Channel) {
            return ERR_INVALID;
        }
        return body(*Channel);
    });
}

// The output that LoopOutType names on the object Output holds; null when
// the type is unknown or Output is not registered where that type looks.
std::shared_ptr<ILoopOutInterface> buildOutput(dev_hdl Output, unsigned int Type)
{
    switch (Type) {
    case ANALOG:
        if (CAnalogOutChannel* Channel = findOn(CAnalogOutChannel::NameServer, Output)) {
            return std::make_shared<CAnalogChannelLoopOut>(Channel);
        }
        break;
    case DIGITAL:
        if (CDigitalOutChannel* Channel = findOn(CDigitalOutChannel::NameServer, Output)) {
            return std::make_shared<CDigitalChannelLoopOut>(Channel);
        }
        break;
    case DIGITAL_PWM:
        if (CDigitalOutChannel* Channel = findOn(CDigitalOutChannel::NameServer, Output)) {
            return std::make_shared<CPWMLoopOut>(Channel);
        }
        break;
    case PUMP_FLOW:
        if (IPumpInterface* Pump = findOn(IPumpInterface::NameServer, Output)) {
            return std::make_shared<CPumpLoopOut>(Pump);
        }
        break;
    default:
        break;
    }
    return nullptr;
}

} // namespace

extern "C" {

long VXC_GetNoOfControlChannels(void)
{
    // Returns the count directly, without guarded.
    return countOf(IControllerChannel::NameServer);
}

long VXC_GetChannelHandle(unsigned char Index, dev_hdl* pChanHdl)
{
    return guarded(VXL_CAPI_HERE, [&] {
        // Index is an unsigned char, so only positions 0 to 255 can be asked for.
        return lookupByIndex(IControllerChannel::NameServer, Index, pChanHdl, "control channel");
    });
}

long VXC_LookupChanByName(const char* pChannelName, dev_hdl* pChanHdl)
{
    return guarded(VXL_CAPI_HERE, [&] {
        // An unknown name gives ERR_NO_DEVICE here. The device lookup below uses ERR_NOT_FOUND
        // instead.
        return lookupByName(IControllerChannel::NameServer, pChannelName, pChanHdl, ERR_NO_DEVICE);
    });
}

long VXC_LookupCtrlDeviceByName(char* pName, dev_hdl* pCtrlDeviceHdl)
{
    return guarded(VXL_CAPI_HERE, [&]() -> long {
        // A null handle pointer is checked before the name, so with both null the call returns
        // ERR_INVALID instead of throwing.
        if (!pCtrlDeviceHdl) {
            return ERR_INVALID;
        }
        if (!pName) {
            throwNullArgument("name");
        }
        IDeviceInterface* Device = deviceOfNamed(IControllerInterface::NameServer, std::string(pName));
        *pCtrlDeviceHdl = toHandle(Device);
        // The handle is written even when no device was found.
        return Device ? OK : ERR_NOT_FOUND;
    });
}

long VXC_GetChanName(dev_hdl hChan, char* pNameStringBuf, int StringBufSize)
{
    return onChannel(VXL_CAPI_HERE, hChan, [&](IControllerChannel& Channel) {
        return copyText(Channel.getName(), pNameStringBuf, StringBufSize);
    });
}

long VXC_EnableControlLoop(dev_hdl ChanHdl, int Enable)
{
    return onChannel(VXL_CAPI_HERE, ChanHdl, [&](IControllerChannel& Channel) {
        // Any nonzero Enable switches the loop on.
        Channel.setEnabled(Enable != 0);
        return OK;
    });
}

long VXC_IsControlLoopEnabled(dev_hdl ChanHdl)
{
    return onChannel(VXL_CAPI_HERE, ChanHdl, [&](IControllerChannel& Channel) -> long {
        // Returns 1 or 0 rather than OK, so a caller tells the result from an error code by its
        // value.
        return Channel.isControlLoopEnabled() ? 1 : 0;
    });
}

long VXC_WriteSetPoint(dev_hdl ChanHdl, double fSetPointValue)
{
    return onChannel(VXL_CAPI_HERE, ChanHdl, [&](IControllerChannel& Channel) -> long {
        if (!std::isfinite(fSetPointValue)) {
            return ERR_INVALID;
        }
        Channel.writeSetPoint(fSetPointValue);
        return OK;
    });
}

long VXC_WriteSetPointUnscaled(dev_hdl ChanHdl, double SetPointValueRaw)
{
    return onChannel(VXL_CAPI_HERE, ChanHdl, [&](IControllerChannel& Channel) -> long {
        if (!std::isfinite(SetPointValueRaw)) {
            return ERR_INVALID;
        }
        Channel.writeSetPointUnscaled(SetPointValueRaw);
        return OK;
    });
}

long VXC_GetSetPoint(dev_hdl ChanHdl, double* pfSetPointValue)
{
    return onChannel(VXL_CAPI_HERE, ChanHdl, [&](IControllerChannel& Channel) -> long {
        if (!pfSetPointValue) {
            return ERR_INVALID;
        }
        *pfSetPointValue = Channel.getSetPoint();
        return OK;
    });
}

long VXC_ReadActualValue(dev_hdl ChanHdl, double* pfActualValue)
{
    return onChannel(VXL_CAPI_HERE, ChanHdl, [&](IControllerChannel& Channel) -> long {
        if (!pfActualValue) {
            return ERR_INVALID;
        }
        *pfActualValue = Channel.readActualValue();
        return OK;
    });
}

long VXC_ReadActualValueUnscaled(dev_hdl ChanHdl, double* pfActualValueRaw)
{
    return onChannel(VXL_CAPI_HERE, ChanHdl, [&](IControllerChannel& Channel) -> long {
        if (!pfActualValueRaw) {
            return ERR_INVALID;
        }
        *pfActualValueRaw = Channel.readActualValueUnscaled();
        return OK;
    });
}

long VXC_ReadStatus(dev_hdl ChanHdl, unsigned long* pdwStatus)
{
    return onChannel(VXL_CAPI_HERE, ChanHdl, [&](IControllerChannel& Channel) -> long {
        CControllerChannel* DeviceChannel = dynamic_cast<CControllerChannel*>(&Channel);
        // Only channels of type CControllerChannel have a status; other controller channels give
        // ERR_INVALID.
        if (!DeviceChannel || !pdwStatus) {
            return ERR_INVALID;
        }
        *pdwStatus = 0;
        *pdwStatus = DeviceChannel->readStatus();
        return OK;
    });
}

long VXC_SetSwScalingParam(dev_hdl ChanHdl, double ScalingFactor, double ScalingOffset)
{
    return onChannel(VXL_CAPI_HERE, ChanHdl, [&](IControllerChannel& Channel) -> long {
        CLinearScaling* Scaling = Channel.scalingAs<CLinearScaling>();
        // The scaling type is checked before the numbers, so a channel without linear scaling gets
        // ERR_NOT_SUPPORTED even for invalid arguments.
        if (!Scaling) {
            return ERR_NOT_SUPPORTED;
        }
        // Set points are unscaled by dividing by the factor.
        if (!std::isfinite(ScalingFactor) || !std::isfinite(ScalingOffset) || ScalingFactor == 0.0) {
            return ERR_INVALID;
        }
        Scaling->setScalingFactor(ScalingFactor);
        Scaling->setScalingOffset(ScalingOffset);
        return OK;
    });
}

long VXC_GetSwScalingParam(dev_hdl ChanHdl, double* pScalingFactor, double* pScalingOffset)
{
    return onChannel(VXL_CAPI_HERE, ChanHdl, [&](IControllerChannel& Channel) -> long {
        // Here, unlike the setter, the pointers are checked before the scaling type.
        if (!pScalingFactor || !pScalingOffset) {
            return ERR_INVALID;
        }
        CLinearScaling* Scaling = Channel.scalingAs<CLinearScaling>();
        if (!Scaling) {
            return ERR_NOT_SUPPORTED;
        }
        *pScalingFactor = Scaling->getScalingFactor();
        *pScalingOffset = Scaling->getScalingOffset();
        return OK;
    });
}

long VXC_SetSwScalingOn(dev_hdl ChanHdl, int ScalingOn)
{
    return onChannel(VXL_CAPI_HERE, ChanHdl, [&](IControllerChannel& Channel) {
        // No scaling-type check: any controller channel accepts the switch.
        Channel.setSwScalingOn(ScalingOn != 0);
        return OK;
    });
}

long VXC_SetPIDParameter(dev_hdl ChanHdl, int PIDParamId, double Value)
{
    return onChannel(VXL_CAPI_HERE, ChanHdl, [&](IControllerChannel& Channel) -> long {
        CLocalControllerChannel* Local = dynamic_cast<CLocalControllerChannel*>(&Channel);
        // Only local controller channels are accepted. Ids must lie in [0, PID_PARAM_COUNT), and
        // values must be finite.
        if (!Local || PIDParamId < 0 || PIDParamId >= PID_PARAM_COUNT || !std::isfinite(Value)) {
            return ERR_INVALID;
        }
        const ControlLoopPtr Loop = Local->controlLoop();
        CPIDParameters Copy;
        {
            // The guard on the loop is held only while the current parameters are copied, keeping
            // their name and immutability flag.
            CControlLoopElementGuard Guard(Loop.get());
            const CControlParameters& Current = Local->parameters();
            Copy = CPIDParameters(Current.data(), Current.name());
            Copy.setImmutable(Current.isImmutable());
        }
        // An id within PID_PARAM_COUNT but beyond the copy's data leaves the set unchanged; the
        // call still returns OK.
        if (static_cast<size_t>(PIDParamId) < Copy.data().size()) {
            Copy.setValue(static_cast<size_t>(PIDParamId), Value);
        }
        // The whole copy is passed back, not just the one changed value.
        Local->setParameters(Copy);
        return OK;
    });
}

long VXC_CreatePIDControlChannel(dev_hdl AnalogInput, dev_hdl Output, unsigned int LoopOutType,
                                 dev_hdl* pCreatedChannel)
{
    return guarded(VXL_CAPI_HERE, [&]() -> long {
        CAnalogInChannel* Input = findOn(CAnalogInChannel::NameServer, AnalogInput);
        // The input and the result pointer are checked before any output is built.
        if (!Input || !pCreatedChannel) {
            return ERR_INVALID;
        }
        std::shared_ptr<ILoopOutInterface> LoopOutput = buildOutput(Output, LoopOutType);
        if (!LoopOutput) {
            return ERR_INVALID;
        }
        auto Loop = std::make_shared<CPIDControlLoop>();
        Loop->setInput(std::make_shared<CAnalogChannelLoopIn>(Input));
        Loop->setOutput(LoopOutput);

        auto Channel = std::make_shared<CLocalControllerChannel>(DynamicChannelName, Loop);
        if (!CEnvironment::getInstance()->ioChannelRegistry().put(Channel)) {
            // The new channel would have no owner: it leaves the name
            // servers when this pointer goes.
            Channel.reset();
            const std::string Message =
                std::string("Channel ") + DynamicChannelName + " is already registered in the I/O channel registry";
            logExceptionThrown("CConfigurationException", Message);
            throw CConfigurationException(Message);
        }
        *pCreatedChannel = toHandle(static_cast<IControllerChannel*>(Channel.get()));
        return OK;
    });
}

} // extern "C"
