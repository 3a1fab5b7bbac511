/*
 * Implements the control channel: set points in user units are converted to device units, clamped
 * to the stored range and passed to a controller device. CControllerChannel fronts one channel of
 * that device through the low 8 bits of its number and caches the last set point it wrote or
 * loaded, so getSetPoint needs no device access. Each device call resolves the controller anew
 * from the channel's I/O interface. The factory builds a channel from a property tree whose Device
 * entry names a registered controller.
 */
#include <device/controller/ControllerChannel.h>

#include <common/Exceptions.h>
#include <device/controller/ControllerInterface.h>
#include <device/io/ChannelProperties.h>

#include <cmath>
#include <limits>
#include <sstream>

namespace Vxl {

// Allocated once and never freed, so both name servers stay usable by destructors that run at any
// point until the process ends.
tControlChannelNameServer& IControllerChannel::NameServer = *new tControlChannelNameServer();
tControllerChannelNameServer& CControllerChannel::NameServer = *new tControllerChannelNameServer();

namespace {
// The default range covers every finite double, so no set point is limited until setSetpointRange
// is called.
constexpr double LARGEST = std::numeric_limits<double>::max();
}

IControllerChannel::IControllerChannel(const std::string& Name)
    : IIoChannelInterface(Name)
    , CNameServerRegistrator<IControllerChannel*, tControlChannelNameServer>(NameServer, Name, this)
    , m_SetpointRangeUnscaled(-LARGEST, LARGEST)
{
}

IControllerChannel::IControllerChannel()
    : m_SetpointRangeUnscaled(-LARGEST, LARGEST)
{
}

IControllerChannel::~IControllerChannel()
{
    CNameServerRegistrator<IControllerChannel*, tControlChannelNameServer>::removeFromNameServer();
}

void IControllerChannel::writeSetPoint(double SetPointValue)
{
    safeWriteSetPointUnscaled(getUnscaledValue(SetPointValue));
}

double IControllerChannel::readActualValue()
{
    return getScaledValue(readActualValueUnscaled());
}

void IControllerChannel::setSetpointRange(double Minimum, double Maximum)
{
    if (!(Minimum <= Maximum)) { // a NaN included
        std::ostringstream Message;
        Message << "Set point range of channel " << getName() << " is not a range: minimum " << Minimum
                << ", maximum " << Maximum;
        logExceptionThrown("CConfigurationException", Message.str());
        throw CConfigurationException(Message.str());
    }
    // Both bounds are converted before either is stored, so a throwing conversion leaves the old
    // range whole.
    const double Max = getUnscaledValue(Maximum);
    const double Min = getUnscaledValue(Minimum);
    m_SetpointRangeUnscaled.m_Max = Max;
    m_SetpointRangeUnscaled.m_Min = Min;
}

double IControllerChannel::minimumSetpoint() const
{
    // Converted back to user units on every call, so a change of scaling shows in the returned
    // bounds.
    return getScaledValue(m_SetpointRangeUnscaled.m_Min);
}

double IControllerChannel::maximumSetpoint() const
{
    return getScaledValue(m_SetpointRangeUnscaled.m_Max);
}

void IControllerChannel::safeWriteSetPointUnscaled(double SetPointValueRaw)
{
    double Value;
    // Example with a range of 0 to 100 in device units: 150 and infinity give 100, -5 gives 0, and
    // 40 is written as is.
    if (!(SetPointValueRaw < m_SetpointRangeUnscaled.m_Max)) { // a NaN included
        Value = m_SetpointRangeUnscaled.m_Max;
    } else if (SetPointValueRaw > m_SetpointRangeUnscaled.m_Min) {
        Value = SetPointValueRaw;
    } else {
        Value = m_SetpointRangeUnscaled.m_Min;
    }
    writeSetPointUnscaled(Value);
}

CControllerChannel::CControllerChannel(const std::string& Name, IControllerInterface* pCtrlDevice,
                                       uint16_t ChannelNr)
    : IControllerChannel(Name)
    , IRemoteIoChannel(pCtrlDevice, ChannelNr)
    , CNameServerRegistrator<CControllerChannel*, tControllerChannelNameServer>(NameServer, Name, this)
    , m_fSetpointRawCache(0.0)
{
    // Makes the device report events of ChannelNr to deviceEvent.
    pCtrlDevice->setChannelEventListener(ChannelNr, this);
    establish();
}

CControllerChannel::CControllerChannel(IControllerInterface* pCtrlDevice, uint16_t ChannelNr)
    : IRemoteIoChannel(pCtrlDevice, ChannelNr)
    , m_fSetpointRawCache(0.0)
{
    pCtrlDevice->setChannelEventListener(ChannelNr, this);
    establish();
}

CControllerChannel::~CControllerChannel()
{
    // Stops device callbacks before the registration and the rest of the object are torn down.
    releaseChannelEventListener(this);
    CNameServerRegistrator<CControllerChannel*, tControllerChannelNameServer>::removeFromNameServer();
}

IControllerInterface* CControllerChannel::controller() const
{
    // A null from the cast, when the interface is no controller device, throws
    // CNullPointerException naming the channel.
    auto* Device = dynamic_cast<IControllerInterface*>(requireIoInterface());
    CNullPointerException::throwIfNull(Device, "Controller channel " + getName() + " has no controller device");
    return Device;
}

void CControllerChannel::connectToDevice()
{
    // Seeds the cache with the device's set point, so getSetPoint reports it before any write.
    m_fSetpointRawCache = controller()->readSetpoint(deviceChannel());
}

void CControllerChannel::writeSetPointUnscaled(double SetPointValueRaw)
{
    // Device first, cache second: an exception from the write leaves the cache at the last
    // accepted value.
    controller()->writeSetPoint(deviceChannel(), SetPointValueRaw);
    m_fSetpointRawCache = SetPointValueRaw;
}

double CControllerChannel::getSetPoint()
{
    return getScaledValue(m_fSetpointRawCache);
}

double CControllerChannel::readControlValue()
{
    // Device units, unscaled; the channel number is cut to 8 bits, so channel 260 addresses device
    // channel 4.
    return controller()->readControlValue(deviceChannel());
}

void CControllerChannel::writeManualControlValue(double ControlValue)
{
    controller()->writeManualControlValue(deviceChannel(), ControlValue);
}

double CControllerChannel::readActualValueUnscaled()
{
    return controller()->readActualValue(deviceChannel());
}

void CControllerChannel::setEnabled(bool Enable)
{
    controller()->enableControlLoop(deviceChannel(), Enable);
}

void CControllerChannel::setManualMode(bool Manual)
{
    controller()->setManualMode(deviceChannel(), Manual);
}

bool CControllerChannel::isControlLoopEnabled()
{
    return controller()->isControlLoopEnabled(deviceChannel());
}

uint32_t CControllerChannel::readStatus()
{
    return controller()->readStatus(deviceChannel());
}

void CControllerChannel::startCalibration()
{
    controller()->startCalibration(deviceChannel());
}

void CControllerChannel::deviceEvent(int EventId)
{
    emitEvent(EventId);
}

IIoChannelInterface* CControllerChannelFactory::createObjectImpl(const boost::property_tree::ptree& Properties)
{
    // A missing Device entry throws from the tree lookup before any channel is built.
    const std::string DeviceName = Properties.get<std::string>("Device");
    const std::string ChannelName = channelNameFromProperties(Properties);
    const uint16_t ChannelNo = ChannelProperties::readChannelNo(Properties);
    IControllerInterface* Device = IControllerInterface::NameServer.getObject(DeviceName);
    return new CControllerChannel(ChannelName, Device, ChannelNo);
}

} // namespace Vxl
