/*
 * Implements a digital output channel that binds to one output of a digital output device,
 * optionally inverts it and drives it as a software PWM. Construction binds to the device and
 * enters the channel into its channel table, registers the name, creates the PWM timer, makes the
 * channel its number's event listener, and only then calls establish(). writeOn and isOn go
 * straight to the device with the inversion applied. Every PWM call goes through underDeviceLock
 * to the PWM timer, and the timer writes back through writeOn. The factory builds channels from a
 * property tree.
 */
#include <device/io/DigitalOutChannel.h>

#include <common/Exceptions.h>
#include <core/DeviceAccessInterlock.h>
#include <core/IDeviceInterface.h>
#include <device/io/ChannelProperties.h>
#include <device/io/DigitalOutInterface.h>
#include <device/io/DigitalOutPWMTimer.h>

namespace Vxl {

tDigitalOutChannelNameServer& CDigitalOutChannel::NameServer = *new tDigitalOutChannelNameServer();

CDigitalOutChannel::CDigitalOutChannel(const std::string& Name, IDigitalOutInterface* pDigOutDevice,
                                       uint16_t ChannelNr, bool bInvert)
    : IIoChannelInterface(Name)
    , IRemoteIoChannel(pDigOutDevice, ChannelNr)
    , CNameServerRegistrator<CDigitalOutChannel*, tDigitalOutChannelNameServer>(NameServer, Name, this)
    , m_bInvert(bInvert)
    , m_PWMTimer(new CDigitalOutPWMTimer(this))
{
    // The constructor body has not finished, so this object's destructor will not run if the
    // listener call throws; the timer must be freed here. The base destructors then run, and
    // because establish() has not been called yet, the replaced channel-table entry is put back.
    try {
        pDigOutDevice->setChannelEventListener(ChannelNr, this);
    } catch (...) {
        delete m_PWMTimer;
        throw;
    }
    // This is the last step, so any earlier failure still restores the channel this one displaced.
    establish();
}

// The unnamed form builds the same way; IIoChannelInterface and the registrator base are
// default-constructed instead of being given a name.
CDigitalOutChannel::CDigitalOutChannel(IDigitalOutInterface* pDigOutDevice, uint16_t ChannelNr, bool bInvert)
    : IRemoteIoChannel(pDigOutDevice, ChannelNr)
    , m_bInvert(bInvert)
    , m_PWMTimer(new CDigitalOutPWMTimer(this))
{
    try {
        pDigOutDevice->setChannelEventListener(ChannelNr, this);
    } catch (...) {
        delete m_PWMTimer;
        throw;
    }
    establish();
}

CDigitalOutChannel::~CDigitalOutChannel()
{
    // The listener slot is cleared first so that new device emissions stop reaching this object
    // while it is being torn down.
    releaseChannelEventListener(this);
    // The timer is deleted while the channel is still whole, because a switch it waits for calls
    // writeOn on this channel.
    delete m_PWMTimer;
    removeFromNameServer();
}

void CDigitalOutChannel::setProperties(const boost::property_tree::ptree& Properties)
{
    // Each setter takes the device lock and, in PWM mode, reapplies the PWM at once. With the
    // defaults (100 ms cycle, 0 ms on) and PWM active, the output is forced off.
    setPWMCycleDuration(ChannelProperties::readOptionalUnsigned32(Properties, "PWMCycleDuration_ms", 100));
    setPWMOnDuration(ChannelProperties::readOptionalUnsigned32(Properties, "PWMOnDuration_ms", 0));
    // The base receives the tree only after both PWM values have been applied.
    IIoChannelInterface::setProperties(Properties);
}

IDigitalOutInterface* CDigitalOutChannel::digitalOutInterface() const
{
    // The result is null when the device pointer is null (no device, or the device was destroyed)
    // or when the device is not a digital output device.
    return dynamic_cast<IDigitalOutInterface*>(IRemoteIoChannel::IoInterface());
}

// Covariant override that narrows the base's device pointer to the digital output type.
IDigitalOutInterface* CDigitalOutChannel::IoInterface() const
{
    return digitalOutInterface();
}

void CDigitalOutChannel::writeOn(bool On)
{
    IDigitalOutInterface* Device = digitalOutInterface();
    CNullPointerException::throwIfNull(Device, "Digital output channel " + getName() + " has no device");
    // Only the low 8 bits of the channel number reach the device, so channel 258 writes output 2.
    // With inversion, On=true writes false.
    Device->writeOutput(static_cast<uint8_t>(getChannelNr() & 0xFF), On != m_bInvert);
}

bool CDigitalOutChannel::isOn() const
{
    IDigitalOutInterface* Device = digitalOutInterface();
    CNullPointerException::throwIfNull(Device, "Digital output channel " + getName() + " has no device");
    // The same exclusive-or is applied on read-back: if the device reports on and the channel is
    // inverted, the channel reports off.
    return Device->isOn(static_cast<uint8_t>(getChannelNr() & 0xFF)) != m_bInvert;
}

void CDigitalOutChannel::deviceEvent(int EventId)
{
    // Called by the device's emission with no table lock held.
    emitEvent(EventId);
}

template <class Operation>
auto CDigitalOutChannel::underDeviceLock(Operation Op) const -> decltype(Op())
{
    // requireIoInterface throws once the device is gone. The device() result is checked separately
    // because it may itself be null.
    IDeviceInterface* Device = requireIoInterface()->device();
    CNullPointerException::throwIfNull(Device, "Digital output channel " + getName() + " has no device");
    // The guard holds the device-access lock while Op runs. Returning Op() also covers void
    // operations.
    CDeviceAcessGuard Guard(Device);
    return Op();
}

void CDigitalOutChannel::setPWMCycleDuration(uint32_t PWMCycleDuration_ms)
{
    // In PWM mode the timer reapplies the PWM right away with the new value.
    underDeviceLock([&] { m_PWMTimer->setCycleDuration(PWMCycleDuration_ms); });
}

void CDigitalOutChannel::setPWMOnDuration(uint32_t PWMOnDuration_ms)
{
    underDeviceLock([&] { m_PWMTimer->setOnDuration(PWMOnDuration_ms); });
}

void CDigitalOutChannel::setPWMDutyCycle(uint32_t DutyCycle)
{
    underDeviceLock([&] { m_PWMTimer->setPWMDutyCycle(DutyCycle); });
}

void CDigitalOutChannel::safeWritePWMDutyCycle(uint32_t DutyCycle)
{
    underDeviceLock([&] { m_PWMTimer->safeSetPWMDutyCycle(DutyCycle); });
}

// Starting applies the stored durations at once. Stopping always writes the output off.
void CDigitalOutChannel::setPWMMode(bool Enabled)
{
    underDeviceLock([&] {
        if (Enabled) {
            m_PWMTimer->start();
        } else {
            m_PWMTimer->stop();
        }
    });
}

bool CDigitalOutChannel::pwmModeActive() const
{
    // The flag is read under the same lock that the other PWM calls take when they change it.
    return underDeviceLock([&] { return m_PWMTimer->isPWMActive(); });
}

void CDigitalOutChannel::pulse(uint32_t Duration_ms, uint32_t PulseCount, uint32_t Distance_ms)
{
    // Pulses are started whether or not PWM mode is on.
    underDeviceLock([&] { m_PWMTimer->triggerPulse(Duration_ms, PulseCount, Distance_ms); });
}

IIoChannelInterface* CDigitalOutChannelFactory::createObjectImpl(const boost::property_tree::ptree& Properties)
{
    // get<std::string> throws boost::property_tree::ptree_bad_path when "Device" is missing.
    const std::string DeviceName = Properties.get<std::string>("Device");
    const std::string ChannelName = channelNameFromProperties(Properties);
    const uint16_t ChannelNo = ChannelProperties::readChannelNo(Properties);
    const bool Inverted = ChannelProperties::readFlag(Properties, "Inverted");
    IDigitalOutInterface* Device = IDigitalOutInterface::NameServer.getObject(DeviceName);
    // If the lookup yields null, the IRemoteIoChannel base throws CNullPointerException and
    // nothing is registered.
    return new CDigitalOutChannel(ChannelName, Device, ChannelNo, Inverted);
}

} // namespace Vxl
