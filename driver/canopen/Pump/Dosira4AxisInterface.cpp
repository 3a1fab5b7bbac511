/*
 * Force monitoring of the Dosira 4 pump axis, shared by every axis that derives from the
 * interface. Configuration supplies the maximum force and the names of the I/O channels, and the
 * channels are looked up at connect. The normal threshold is the cached force limit. Turning
 * monitoring off writes an elevated threshold instead, and while it is off the move guards refuse
 * moves in one sense. The device and axis sides are found by casting across the object.
 */
#include <driver/canopen/Pump/Dosira4AxisInterface.h>

#include <common/Exceptions.h>
#include <core/DeviceAccessInterlock.h>
#include <core/IDeviceInterface.h>
#include <device/axis/IAxisInterface.h>
#include <device/io/AnalogInChannel.h>
#include <device/io/AnalogOutChannel.h>
#include <device/io/DigitalInChannel.h>
#include <device/io/DigitalOutChannel.h>

#include <boost/property_tree/ptree.hpp>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <chrono>
#include <cmath>
#include <stdexcept>
#include <string>
#include <thread>

namespace Vxl {

namespace {

// The lowest force limit writeForceLimit keeps.
constexpr double MinForceLimit_kN = 0.11;
constexpr int SafetyStopClearPulse_ms = 50;

// Logs to ExceptionLogger before throwing.
[[noreturn]] void throwRuntimeError(const std::string& Text)
{
    LOG4CPLUS_ERROR(log4cplus::Logger::getInstance("ExceptionLogger"),
                    "Exception std::runtime_error thrown: " << Text);
    throw std::runtime_error(Text);
}

template <class Channel>
Channel* lookUpChannel(CNameServer<Channel*>& Server, const boost::property_tree::ptree& Properties,
                       const char* Key)
{
    // The ptree get throws when the key is missing, so one missing channel name stops the whole
    // assignment.
    return Server.getObject(Properties.get<std::string>(Key));
}

} // namespace

IDosira4AxisInterface::IDosira4AxisInterface() : d(new IDosira4AxisInterfacePrivate(this)) {}

IDosira4AxisInterface::IDosira4AxisInterface(IDosira4AxisInterfacePrivate* Private) : d(Private)
{
    // The private data was built by the deriving class, so its back pointer is set here.
    d->_this = this;
}

IDosira4AxisInterface::~IDosira4AxisInterface()
{
    delete d;
}

void IDosira4AxisInterface::enableForceMonitoring(bool Enable)
{
    CDeviceAcessGuard lock(device());
    // The threshold is written before the flag, so a failed write leaves the flag as it was.
    activateElevatedForceLimit(!Enable);
    d->ForceMonitoringEnabled = Enable;
}

bool IDosira4AxisInterface::hasAbsolutEncoderError() const
{
    return false;
}

double IDosira4AxisInterface::maxDeviceForce() const
{
    return d->MaxForce_kN;
}

double IDosira4AxisInterface::minForceLimit() const
{
    return MinForceLimit_kN;
}

double IDosira4AxisInterface::forceLimit() const
{
    return d->ForceLimitCache;
}

double IDosira4AxisInterface::elevatedForceLimit() const
{
    const double elevated = d->ForceLimitCache + ElevatedForceOffset_kN;
    // Example: a limit of 0.45 kN plus 0.1 gives 0.55, which is capped to a maximum of 0.48.
    return elevated > maxDeviceForce() ? maxDeviceForce() : elevated;
}

void IDosira4AxisInterface::writeForceLimit(double ForceLimit_kN)
{
    if (std::isnan(ForceLimit_kN)) {
        // Both clamps let NaN through; it would become the threshold.
        logOutOfRangeThrown("COutOfRangeException", ForceLimit_kN, minForceLimit(), maxDeviceForce(),
                            "Force limit out of range.");
        throw COutOfRangeException(minForceLimit(), ForceLimit_kN, maxDeviceForce(), "Force limit out of range.");
    }
    double limit = ForceLimit_kN;
    // Example with maximum 0.48: 0.05 becomes 0.11 and 0.9 becomes 0.48.
    if (limit < minForceLimit()) {
        limit = minForceLimit();
    } else if (limit > maxDeviceForce()) {
        limit = maxDeviceForce();
    }
    d->ForceLimitCache = limit;
    // Rewrites the threshold at once: the normal threshold while monitoring is on, the elevated
    // one from the new limit while it is off.
    activateElevatedForceLimit(!isForceMonitoringEnabled());
}

void IDosira4AxisInterface::activateElevatedForceLimit(bool Enable)
{
    thresholdChannel()->writeOutput(Enable ? elevatedForceLimit() : d->ForceLimitCache);
}

void IDosira4AxisInterface::clearForceSafetyStop()
{
    // Raises the threshold for the pulse, then writes the normal threshold whatever the monitoring
    // state is.
    activateElevatedForceLimit(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(SafetyStopClearPulse_ms));
    activateElevatedForceLimit(false);
}

double IDosira4AxisInterface::getForceLimitActualValue() const
{
    // Reads the channel itself, which can differ from the cached limit.
    return thresholdChannel()->getOutputValue();
}

double IDosira4AxisInterface::readForceSensor() const
{
    // The channels stay null until a connect has assigned them.
    if (d->ForceSensor == nullptr) {
        throwChannelsNotAssigned();
    }
    return d->ForceSensor->readInput();
}

bool IDosira4AxisInterface::isForceSafetyStopActive() const
{
    if (d->SafetyStopInput == nullptr) {
        throwChannelsNotAssigned();
    }
    return d->SafetyStopInput->isOn();
}

SiUnits::CUnit IDosira4AxisInterface::forceUnit() const
{
    return SiUnits::CUnit(SiUnits::KILO, SiUnits::NEWTON, 1);
}

bool IDosira4AxisInterface::isForceMonitoringEnabled() const
{
    CDeviceAcessGuard lock(device());
    return d->ForceMonitoringEnabled;
}

IDeviceInterface* IDosira4AxisInterface::device() const
{
    // A cross-cast to the other base of the complete object.
    auto* result = dynamic_cast<IDeviceInterface*>(const_cast<IDosira4AxisInterface*>(this));
    if (result == nullptr) {
        throwRuntimeError("Cannot cast IDosira4AxisInterface interface  to a valid IDeviceInterface");
    }
    return result;
}

IAxisInterface* IDosira4AxisInterface::axisInterface() const
{
    auto* result = dynamic_cast<IAxisInterface*>(const_cast<IDosira4AxisInterface*>(this));
    if (result == nullptr) {
        throwRuntimeError("Cannot cast IDosira4AxisInterface interface  to a valid IAxisInterface");
    }
    return result;
}

void IDosira4AxisInterface::_setProperties(const boost::property_tree::ptree& Properties)
{
    // Only the maximum is read; the cached limit keeps its value until writeForceLimit.
    d->MaxForce_kN = Properties.get<double>("ForceLimitOutput.<xmlattr>.Max_kN");
}

void IDosira4AxisInterface::_connectToDevice()
{
    assignIoChannels();
    // The LED is switched on only after every channel lookup has succeeded.
    d->PowerLED->writeOn(true);
}

void IDosira4AxisInterface::assignIoChannels()
{
    const boost::property_tree::ptree& properties = device()->properties();
    d->ForceThreshold = lookUpChannel(CAnalogOutChannel::NameServer, properties, "ForceLimitOutput.<xmlattr>.Channel");
    d->ForceSensor = lookUpChannel(CAnalogInChannel::NameServer, properties, "ForceSensor.<xmlattr>.Channel");
    d->SafetyStopInput =
        lookUpChannel(CDigitalInChannel::NameServer, properties, "SafetyStopInput.<xmlattr>.Channel");
    d->EmergencyStop =
        lookUpChannel(CDigitalInChannel::NameServer, properties, "EmergencyStopInput.<xmlattr>.Channel");
    d->PowerLED = lookUpChannel(CDigitalOutChannel::NameServer, properties, "LedOutput.<xmlattr>.Channel");
}

void IDosira4AxisInterface::checkMoveToPos(double fPosition, double /*fVelocity*/)
{
    IAxisInterface* axis = axisInterface();
    // With monitoring on any target passes. With it off the target must lie strictly below the
    // actual position: at actual 10, a target of 12, 10 or NaN is refused.
    if (d->ForceMonitoringEnabled) {
        return;
    }
    if (!(axis->actualPosition() > fPosition)) {
        refuseMove();
    }
}

void IDosira4AxisInterface::checkMoveDistance(double fDistance, double /*fVelocity*/)
{
    // With monitoring off, 0 and NaN are refused along with negative distances.
    if (!d->ForceMonitoringEnabled && !(fDistance > 0)) {
        refuseMove();
    }
}

void IDosira4AxisInterface::checkMoveWithVelocity(double Velocity)
{
    if (!d->ForceMonitoringEnabled && !(Velocity > 0)) {
        refuseMove();
    }
}

CAnalogOutChannel* IDosira4AxisInterface::thresholdChannel() const
{
    // Throws before the first connect.
    if (d->ForceThreshold == nullptr) {
        throwChannelsNotAssigned();
    }
    return d->ForceThreshold;
}

void IDosira4AxisInterface::throwChannelsNotAssigned() const
{
    const std::string text = device()->getName() + ": force-monitoring channels are not assigned";
    logExceptionThrown("CConfigurationException", text);
    throw CConfigurationException(text);
}

void IDosira4AxisInterface::refuseMove() const
{
    throwRuntimeError("Force monitoring disabled for " + axisInterface()->device()->getName() +
                      " - moving axis in positive direction is therefore now allowed.");
}

} // namespace Vxl
