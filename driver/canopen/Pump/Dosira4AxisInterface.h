#pragma once
// Force monitoring of the Dosira 4 pump drive axis: a force threshold
// output, a force sensor input, safety-stop and emergency-stop inputs and a
// power LED, all I/O channels named by the axis configuration. Shared by
// the real and the simulated axis, which derive from it beside their axis
// base.
#include <common/SiUnits.h>

#include <boost/property_tree/ptree_fwd.hpp>

namespace Vxl {

class CAnalogInChannel;
class CAnalogOutChannel;
class CDigitalInChannel;
class CDigitalOutChannel;
class IAxisInterface;
class IDeviceInterface;
class IDosira4AxisInterface;

class IDosira4AxisInterfacePrivate {
public:
    explicit IDosira4AxisInterfacePrivate(IDosira4AxisInterface* Owner) : _this(Owner) {}
    virtual ~IDosira4AxisInterfacePrivate() = default;
    IDosira4AxisInterfacePrivate(const IDosira4AxisInterfacePrivate&) = delete;
    IDosira4AxisInterfacePrivate& operator=(const IDosira4AxisInterfacePrivate&) = delete;

    IDosira4AxisInterface* _this;
    bool ForceMonitoringEnabled = true;
    // The channels are owned by the environment's channel registry; they are
    // assigned at connect.
    CAnalogOutChannel* ForceThreshold = nullptr;
    CAnalogInChannel* ForceSensor = nullptr;
    CDigitalInChannel* SafetyStopInput = nullptr;
    CDigitalInChannel* EmergencyStop = nullptr;
    CDigitalOutChannel* PowerLED = nullptr;
    double MaxForce_kN = 0.48;
    double ForceLimit_kN = 0.48;
    // The force limit last set: the normal threshold.
    double ForceLimitCache = 0.48;
};

// All forces are in kN.
class IDosira4AxisInterface {
public:
    static constexpr double ElevatedForceOffset_kN = 0.1;

    enum eDeviceProperty {
        PropertyForceMonitoringEnabled = 0
    };

    IDosira4AxisInterface();
    virtual ~IDosira4AxisInterface();
    IDosira4AxisInterface(const IDosira4AxisInterface&) = delete;
    IDosira4AxisInterface& operator=(const IDosira4AxisInterface&) = delete;

    // Under the device lock: writes the normal (on) or elevated (off)
    // threshold, then keeps the flag.
    virtual void enableForceMonitoring(bool Enable);
    virtual bool hasAbsolutEncoderError() const;

    double maxDeviceForce() const;
    double minForceLimit() const;
    double forceLimit() const;
    // forceLimit() + ElevatedForceOffset_kN, at most maxDeviceForce().
    double elevatedForceLimit() const;
    // Clamps the limit to [minForceLimit(), maxDeviceForce()] (a maximum
    // below the minimum wins), keeps it and writes the threshold for the
    // current monitoring state. NaN is refused with COutOfRangeException.
    void writeForceLimit(double ForceLimit_kN);
    void activateElevatedForceLimit(bool Enable);
    // Elevated threshold, 50 ms on the caller's thread, normal threshold.
    void clearForceSafetyStop();
    double getForceLimitActualValue() const;
    double readForceSensor() const;
    bool isForceSafetyStopActive() const;
    SiUnits::CUnit forceUnit() const;
    bool isForceMonitoringEnabled() const;

    // The other sides of the object; std::runtime_error when it has none.
    IDeviceInterface* device() const;
    IAxisInterface* axisInterface() const;
    IDosira4AxisInterfacePrivate* Dosira4AxisInterfacePrivat() const { return d; }

    // Called by the deriving axes from their own overrides.
    void _setProperties(const boost::property_tree::ptree& Properties);
    void _connectToDevice();
    void assignIoChannels();

    // Move guards: with monitoring off only moves toward lower positions
    // (absolute) or in the positive sense (relative, velocity) pass; a
    // refused move throws std::runtime_error.
    void checkMoveToPos(double fPosition, double fVelocity);
    void checkMoveDistance(double fDistance, double fVelocity);
    void checkMoveWithVelocity(double Velocity);

protected:
    // For deriving axes with private data derived from ours; takes ownership.
    explicit IDosira4AxisInterface(IDosira4AxisInterfacePrivate* Private);

    IDosira4AxisInterfacePrivate* const d;

private:
    // The channels; CConfigurationException before connect.
    CAnalogOutChannel* thresholdChannel() const;
    [[noreturn]] void throwChannelsNotAssigned() const;
    [[noreturn]] void refuseMove() const;
};

} // namespace Vxl
