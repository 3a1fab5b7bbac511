/*
 * Implements an analog output channel that turns a scaled value into raw device units through its
 * scaling, checks it against raw limits, writes it to the device only while the channel is on, and
 * keeps the last accepted scaled value in an atomic cache. writeOutput and setOn take a device
 * access guard on the owning device before touching the output, while connectToDevice and
 * updateCache refresh the cache from the device side. The factory looks the device up by name
 * among analog output devices and builds the channel, which registers itself on the channel name
 * server.
 */
#include <device/io/AnalogOutChannel.h>

#include <common/Exceptions.h>
#include <core/DeviceAccessInterlock.h>
#include <core/IDeviceInterface.h>
#include <device/io/ChannelProperties.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>

namespace Vxl {

// Both name servers are allocated with new and never deleted, so the references stay valid during
// static destruction.
tAnalogOutNameServer& IAnalogOutInterface::NameServer = *new tAnalogOutNameServer();
tAnalogOutChannelNameServer& CAnalogOutChannel::NameServer = *new tAnalogOutChannelNameServer();

namespace {

// Example: with a raw maximum of 10, the raw value 10.00009 passes (excess 9e-5 against 1e-5 times
// 10.00009, about 1.0e-4), while 10.0002 is refused (excess 2e-4 against about 1.0e-4).
constexpr double RELATIVE_TOLERANCE = 1e-5;

// Reads an optional double; present but not a number is the tree's bad-data error.
double optionalDouble(const boost::property_tree::ptree& Properties, const std::string& Path, double Default)
{
    return Properties.get_child_optional(Path) ? Properties.get<double>(Path) : Default;
}

} // namespace

CAnalogOutChannel::CAnalogOutChannel(const std::string& Name, IAnalogOutInterface* pAnalogOutDevice,
                                     uint16_t ChannelNr)
    : IIoChannelInterface(Name)
    , IRemoteIoChannel(pAnalogOutDevice, ChannelNr)
    , CNameServerRegistrator<CAnalogOutChannel*, tAnalogOutChannelNameServer>(NameServer, Name, this)
    , m_fScaledOutCache(0.0)
    , m_OutputValueMax(std::numeric_limits<float>::max())
    , m_OutputValueMin(0.0)
    , m_On(true)
{
    establish();
}

CAnalogOutChannel::~CAnalogOutChannel()
{
    // Unregisters the channel's name before the object is destroyed.
    removeFromNameServer();
}

IAnalogOutInterface* CAnalogOutChannel::analogOutDevice() const
{
    // dynamic_cast yields null both for a missing IO interface and for one that is no analog
    // output device; requireAnalogOutDevice turns either into CNullPointerException.
    return dynamic_cast<IAnalogOutInterface*>(IoInterface());
}

IAnalogOutInterface* CAnalogOutChannel::requireAnalogOutDevice() const
{
    IAnalogOutInterface* Device = analogOutDevice();
    CNullPointerException::throwIfNull(Device, "Analog output channel " + getName() + " has no device");
    return Device;
}

IDeviceInterface* CAnalogOutChannel::requireDevice() const
{
    IDeviceInterface* Device = requireIoInterface()->device();
    CNullPointerException::throwIfNull(Device, "Analog output channel " + getName() + " has no device");
    return Device;
}

void CAnalogOutChannel::throwOutOfRange(double fValue, const char* Relation) const
{
    std::ostringstream Message;
    Message << "The output value " << fValue << " is " << Relation << " output value of analog channel "
            << getName();
    // Logs the same text the exception carries.
    logExceptionThrown("std::out_of_range", Message.str());
    throw std::out_of_range(Message.str());
}

void CAnalogOutChannel::writeOutput(double fValue)
{
    // The guard spans the range check, the device write, the cache update and the event.
    CDeviceAcessGuard Guard(requireDevice());
    // The limits are in raw units, so the value is unscaled before the checks.
    const double Raw = getUnscaledValue(fValue);
    const double Max = m_OutputValueMax;
    const double Min = m_OutputValueMin;
    // NaN and infinities fail every comparison with a tolerance that grows
    // with the value, so they are refused explicitly.
    if (std::isnan(Raw) || Raw == std::numeric_limits<double>::infinity() ||
        Raw - Max > RELATIVE_TOLERANCE * std::max(std::fabs(Max), std::fabs(Raw))) {
        throwOutOfRange(fValue, "greater than the maximum");
    }
    if (Raw == -std::numeric_limits<double>::infinity() ||
        Min - Raw > RELATIVE_TOLERANCE * std::max(std::fabs(Min), std::fabs(Raw))) {
        throwOutOfRange(fValue, "smaller than the minimum");
    }
    // While the channel is off the value is only cached; setOn(true) writes it later.
    if (isOn()) {
        writeUnscaledOutput(Raw);
    }
    // The cache keeps the scaled value as the caller gave it, not the raw one.
    m_fScaledOutCache = fValue;
    emitEvent(EVENT_VALUE_CHANGED);
}

double CAnalogOutChannel::getOutputValue() const
{
    return m_fScaledOutCache;
}

void CAnalogOutChannel::safeWriteOutput(double fValue)
{
    // Clipping happens in scaled units; example with identity scaling and raw limits 0 to 10: 12
    // becomes 10, -3 becomes 0, 5 stays 5.
    const double Max = maxOutputValue();
    const double Min = minOutputValue();
    double Value = fValue;
    if (fValue > Max) {
        Value = Max;
    } else if (fValue < Min) {
        Value = Min;
    }
    writeOutput(Value);
}

double CAnalogOutChannel::maxOutputValue() const
{
    return getScaledValue(m_OutputValueMax);
}

double CAnalogOutChannel::minOutputValue() const
{
    return getScaledValue(m_OutputValueMin);
}

void CAnalogOutChannel::setOn(bool On)
{
    CDeviceAcessGuard Guard(requireDevice());
    IAnalogOutInterface* Device = requireAnalogOutDevice();
    // writeUnscaledOutput skips the range check; switching on restores the cached value, switching
    // off writes raw 0 before the device output is disabled.
    writeUnscaledOutput(On ? getUnscaledValue(m_fScaledOutCache.load()) : 0.0);
    Device->writeOn(getChannelNr(), On);
    m_On = On;
    emitEvent(EVENT_ON_STATE_CHANGED);
}

bool CAnalogOutChannel::isOn() const
{
    CDeviceAcessGuard Guard(requireDevice());
    return m_On;
}

void CAnalogOutChannel::connectToDevice()
{
    IAnalogOutInterface* Device = requireAnalogOutDevice();
    // Neither locked nor announced: the cache simply adopts the device's raw value, scaled.
    m_fScaledOutCache = getScaledValue(Device->readOutput(getChannelNr()));
    m_On = Device->isOn(getChannelNr());
}

void CAnalogOutChannel::updateCache(bool On, double UnscaledValue, bool EmitChangeEvent)
{
    const double Scaled = getScaledValue(UnscaledValue);
    // Exact comparison; unlike writeOutput, events here fire only on an actual change and only
    // when EmitChangeEvent is set.
    if (Scaled != m_fScaledOutCache) {
        m_fScaledOutCache = Scaled;
        if (EmitChangeEvent) {
            emitEvent(EVENT_VALUE_CHANGED);
        }
    }
    if (On != m_On) {
        m_On = On;
        if (EmitChangeEvent) {
            emitEvent(EVENT_ON_STATE_CHANGED);
        }
    }
}

void CAnalogOutChannel::setProperties(const boost::property_tree::ptree& Properties)
{
    IIoChannelInterface::setProperties(Properties);
    // The base call stores the tree first; the scaling is then configured from the same tree.
    scaling()->setProperties(Properties);
    m_OutputValueMax = optionalDouble(Properties, "OutputValueMax", std::numeric_limits<double>::max());
    m_OutputValueMin = optionalDouble(Properties, "OutputValueMin", 0.0);
}

void CAnalogOutChannel::resetDefaultScaling()
{
    IScalable::resetDefaultScaling();
    // Reapplies the stored configuration to the fresh default scaling, so configured scaling keys
    // survive a reset.
    scaling()->setProperties(properties());
}

void CAnalogOutChannel::writeUnscaledOutput(double UnscaledValue)
{
    // No limit check and no on-state check here; callers do both.
    requireAnalogOutDevice()->writeOutput(getChannelNr(), UnscaledValue);
}

IIoChannelInterface* CAnalogOutChannelFactory::createObjectImpl(const boost::property_tree::ptree& Properties)
{
    // A missing Device or channel number throws before any device lookup is made.
    const std::string DeviceName = Properties.get<std::string>("Device");
    const std::string ChannelName = channelNameFromProperties(Properties);
    const uint16_t ChannelNo = ChannelProperties::readChannelNo(Properties);
    IAnalogOutInterface* Device = IAnalogOutInterface::NameServer.getObject(DeviceName);
    return new CAnalogOutChannel(ChannelName, Device, ChannelNo);
}

} // namespace Vxl
