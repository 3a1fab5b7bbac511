/*
 * Implements the analog input channel: each reading goes from the device's input, selected by the
 * low 8 bits of the channel number, through an owned, stateful filter and then through the
 * channel's scaling. Properties can replace the filter and the default scaling. The channel
 * listens for the device's events on its input and forwards them, and the factory looks the device
 * up by name and builds channels through an overridable hook.
 */
#include <device/io/AnalogInChannel.h>

#include <common/Exceptions.h>
#include <common/LinearScaling.h>
#include <device/io/AnalogInFilter.h>
#include <device/io/ChannelProperties.h>

namespace Vxl {

tAnalogInNameServer& IAnalogInInterface::NameServer = *new tAnalogInNameServer();
tAnalogInChannelNameServer& CAnalogInChannel::NameServer = *new tAnalogInChannelNameServer();

CAnalogInChannel::CAnalogInChannel(IAnalogInInterface* pAnalogInDevice, uint16_t ChannelNr)
    : IRemoteIoChannel(pAnalogInDevice, ChannelNr)
    , m_Filter(new CAnalogInNullFilter)
    , m_pAnalogInDevice(pAnalogInDevice)
{
    // A throwing constructor runs no destructor, so the filter allocated above is freed here
    // before rethrowing.
    try {
        pAnalogInDevice->setChannelEventListener(ChannelNr, this);
    } catch (...) {
        delete m_Filter;
        throw;
    }
    establish();
}

// The name is registered before the filter is allocated, so a taken name throws with nothing to
// free.
CAnalogInChannel::CAnalogInChannel(const std::string& Name, IAnalogInInterface* pAnalogInDevice, uint16_t ChannelNr)
    : IIoChannelInterface(Name)
    , IRemoteIoChannel(pAnalogInDevice, ChannelNr)
    , CNameServerRegistrator<CAnalogInChannel*, tAnalogInChannelNameServer>(NameServer, Name, this)
    , m_Filter(new CAnalogInNullFilter)
    , m_pAnalogInDevice(pAnalogInDevice)
{
    try {
        pAnalogInDevice->setChannelEventListener(ChannelNr, this);
    } catch (...) {
        delete m_Filter;
        throw;
    }
    establish();
}

CAnalogInChannel::~CAnalogInChannel()
{
    // Stops device callbacks before the filter and the registration go.
    releaseChannelEventListener(this);
    delete m_Filter;
    CNameServerRegistrator<CAnalogInChannel*, tAnalogInChannelNameServer>::removeFromNameServer();
}

void CAnalogInChannel::setProperties(const boost::property_tree::ptree& Properties)
{
    IIoChannelInterface::setProperties(Properties);
    // Each step replaces what the previous one installed: a Scaling child wins over ScalingFactor
    // and ScalingOffset, and only one of those two is ignored.
    if (const auto Filter = Properties.get_child_optional("Filter")) {
        setFilter(IAnalogInFilterInterface::createFilter(*Filter));
    }
    const auto Factor = Properties.get_optional<double>("ScalingFactor");
    const auto Offset = Properties.get_optional<double>("ScalingOffset");
    if (Factor && Offset) {
        setDefaultScaling(new CLinearScaling(*Factor, *Offset));
    }
    if (Properties.get_child_optional("Scaling")) {
        // Gets the whole tree, not only the Scaling child.
        setDefaultScaling(IScalingInterface::createScaling(Properties));
    }
}

IAnalogInInterface* CAnalogInChannel::analogInDevice() const
{
    // Null when there is no device or it is not an analog input device.
    return dynamic_cast<IAnalogInInterface*>(IoInterface());
}

IAnalogInInterface* CAnalogInChannel::requireAnalogInDevice() const
{
    if (!IoInterface()) {
        throw CNullPointerException("Analog input channel " + getName() + " has no device");
    }
    // Returns the pointer kept at construction; only the presence of the interface is checked.
    return m_pAnalogInDevice;
}

double CAnalogInChannel::readRawDeviceInput()
{
    return requireAnalogInDevice()->readInput(deviceChannel());
}

double CAnalogInChannel::readInput()
{
    // Each call feeds one sample into the filter and advances its window; readRawDeviceInput
    // leaves the filter untouched.
    const double Raw = readRawDeviceInput();
    return getScaledValue(m_Filter->filteredValue(Raw));
}

uint32_t CAnalogInChannel::readStatus()
{
    return requireAnalogInDevice()->readStatus(deviceChannel());
}

void CAnalogInChannel::startCalibration()
{
    requireAnalogInDevice()->startCalibration(deviceChannel());
}

void CAnalogInChannel::resetDefaultScaling()
{
    IScalable::resetDefaultScaling();
    // The stored properties configure the restored scaling, so settings from the tree survive a
    // reset.
    scaling()->setProperties(properties());
}

void CAnalogInChannel::deviceEvent(int EventId)
{
    emitEvent(EventId);
}

void CAnalogInChannel::setFilter(IAnalogInFilterInterface* Filter)
{
    CNullPointerException::throwIfNull(Filter, "Null filter set on analog input channel " + getName());
    // Without this check the filter being installed would be deleted; a null Filter has already
    // thrown, keeping the old one.
    if (Filter == m_Filter) {
        return;
    }
    delete m_Filter;
    m_Filter = Filter;
}

void CAnalogInChannel::clearFilter()
{
    // Any window the old filter had gathered is lost.
    setFilter(new CAnalogInNullFilter);
}

IIoChannelInterface* CAnalogInChannelFactory::createObjectImpl(const boost::property_tree::ptree& Properties)
{
    const std::string DeviceName = Properties.get<std::string>("Device");
    const std::string ChannelName = channelNameFromProperties(Properties);
    const uint16_t ChannelNo = ChannelProperties::readChannelNo(Properties);
    IAnalogInInterface* Device = IAnalogInInterface::NameServer.getObject(DeviceName);
    return createAnalogInChannel(ChannelName, Device, ChannelNo);
}

CAnalogInChannel* CAnalogInChannelFactory::createAnalogInChannel(const std::string& Name, IAnalogInInterface* Device,
                                                                 uint16_t ChannelNr)
{
    // Virtual so that a derived factory can build a subclass with the same property handling.
    return new CAnalogInChannel(Name, Device, ChannelNr);
}

} // namespace Vxl
