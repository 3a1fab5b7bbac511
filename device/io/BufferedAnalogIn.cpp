/*
 * Implements the buffered analog input channel, which does not apply its scaling itself but hands
 * it to the buffered device for its device channel. A signal connection to the current scaling
 * forwards every change of that scaling to the device again through onScalingChanged. Each scaling
 * operation (set, remove, reset) moves this connection to the resulting scaling and passes that
 * scaling to the device. Readings arrive from the device already scaled and go only through the
 * channel's filter. The factory looks the device up among buffered devices.
 */
#include <device/io/BufferedAnalogIn.h>

#include <common/Exceptions.h>
#include <device/io/AnalogInFilter.h>
#include <device/io/ChannelProperties.h>

namespace Vxl {

tBufferedAnalogInNameServer& IBufferedAnalogInInterface::NameServer = *new tBufferedAnalogInNameServer();
tBufferedAnalogInChannelNameServer& CBufferedAnalogInChannel::NameServer =
    *new tBufferedAnalogInChannelNameServer();

CBufferedAnalogInChannel::CBufferedAnalogInChannel(IBufferedAnalogInInterface* pAnalogInDevice, uint16_t ChannelNr)
    : CAnalogInChannel(pAnalogInDevice, ChannelNr)
{
    // Follows the scaling the base constructor installed, so later edits to it reach the device.
    followScaling(scaling());
}

CBufferedAnalogInChannel::CBufferedAnalogInChannel(const std::string& Name,
                                                   IBufferedAnalogInInterface* pAnalogInDevice, uint16_t ChannelNr)
    : CAnalogInChannel(Name, pAnalogInDevice, ChannelNr)
    , CNameServerRegistrator<CBufferedAnalogInChannel*, tBufferedAnalogInChannelNameServer>(NameServer, Name, this)
{
    followScaling(scaling());
}

CBufferedAnalogInChannel::~CBufferedAnalogInChannel()
{
    // The connected lambda captures this, so the connection must go before the object does, or a
    // later change signal would call into a destroyed channel.
    m_ScalingConnection.disconnect();
    releaseChannelEventListener(this);
    CNameServerRegistrator<CBufferedAnalogInChannel*, tBufferedAnalogInChannelNameServer>::removeFromNameServer();
}

void CBufferedAnalogInChannel::followScaling(IScalingInterface* Scaling)
{
    // Dropping the previous connection keeps exactly one scaling wired to onScalingChanged.
    m_ScalingConnection.disconnect();
    m_ScalingConnection = Scaling->changedSignal().connect([this] { onScalingChanged(); });
}

IBufferedAnalogInInterface* CBufferedAnalogInChannel::bufferedAnalogInDevice() const
{
    return dynamic_cast<IBufferedAnalogInInterface*>(IoInterface());
}

IBufferedAnalogInInterface* CBufferedAnalogInChannel::requireBufferedDevice() const
{
    IBufferedAnalogInInterface* Device = bufferedAnalogInDevice();
    CNullPointerException::throwIfNull(Device, "Buffered analog input channel " + getName() + " has no device");
    return Device;
}

double CBufferedAnalogInChannel::readInput()
{
    return m_Filter->filteredValue(readRawDeviceInput());
}

void CBufferedAnalogInChannel::setScaling(IScalingInterface* Scaling)
{
    CNullPointerException::throwIfNull(Scaling, "Null scaling set on buffered analog input channel " + getName());
    m_ScalingConnection.disconnect();
    IScalingInterface* Installed = Scaling;
    // A CUserScaling is unwrapped; ownership is released only after the null check passes, so a
    // refused call leaves the user scaling's ownership as it was.
    if (auto* User = dynamic_cast<CUserScaling*>(Scaling)) {
        Installed = User->deviceScaling();
        CNullPointerException::throwIfNull(Installed, "User scaling without device scaling set on buffered analog "
                                                      "input channel " + getName());
        // The channel owns the scaling it installs.
        User->releaseDeviceScalingOwnership();
    }
    // The connection moves first, then the base installs the scaling, then the device receives it.
    followScaling(Installed);
    IScalable::setScaling(Installed);
    requireBufferedDevice()->setInputScaling(deviceChannel(), Installed);
}

IScalingInterface* CBufferedAnalogInChannel::removeScaling()
{
    // The device is switched to the default scaling before the current one is detached and
    // returned, so the device no longer refers to the scaling the caller now gets back.
    requireBufferedDevice()->setInputScaling(deviceChannel(), defaultScaling());
    IScalingInterface* Removed = IScalable::removeScaling();
    followScaling(scaling());
    return Removed;
}

void CBufferedAnalogInChannel::resetDefaultScaling()
{
    // Disconnecting first keeps the old scaling's signal from firing onScalingChanged during the
    // reset.
    m_ScalingConnection.disconnect();
    CAnalogInChannel::resetDefaultScaling();
    followScaling(scaling());
    requireBufferedDevice()->setInputScaling(deviceChannel(), defaultScaling());
}

void CBufferedAnalogInChannel::onScalingChanged()
{
    // Called from the scaling's changed signal; the same pointer is handed over again so the
    // device takes up its new settings.
    requireBufferedDevice()->setInputScaling(deviceChannel(), scaling());
}

void CBufferedAnalogInChannel::setBuffer(std::shared_ptr<ISampleBufferInterface> Buffer)
{
    // The buffer is shared with the device, which keeps it for this channel.
    requireBufferedDevice()->setBuffer(std::move(Buffer), deviceChannel());
}

std::shared_ptr<ISampleBufferInterface> CBufferedAnalogInChannel::sampleBuffer() const
{
    return requireBufferedDevice()->buffer(deviceChannel());
}

void CBufferedAnalogInChannel::setInputRangeRaw(double Min, double Max)
{
    // The range is raw device units, untouched by any scaling.
    requireBufferedDevice()->setChannelRange(deviceChannel(), CDoubleRange(Min, Max));
}

IIoChannelInterface* CBufferedAnalogInChannelFactory::createObjectImpl(const boost::property_tree::ptree& Properties)
{
    const std::string DeviceName = Properties.get<std::string>("Device");
    const std::string ChannelName = channelNameFromProperties(Properties);
    const uint16_t ChannelNo = ChannelProperties::readChannelNo(Properties);
    IBufferedAnalogInInterface* Device = IBufferedAnalogInInterface::NameServer.getObject(DeviceName);
    // Builds the channel through the virtual createAnalogInChannel, so a derived factory can
    // return a derived channel type.
    return createAnalogInChannel(ChannelName, Device, ChannelNo);
}

CBufferedAnalogInChannel* CBufferedAnalogInChannelFactory::createAnalogInChannel(const std::string& Name,
                                                                                 IBufferedAnalogInInterface* Device,
                                                                                 uint16_t ChannelNr)
{
    return new CBufferedAnalogInChannel(Name, Device, ChannelNr);
}

} // namespace Vxl
