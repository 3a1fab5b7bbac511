#pragma once
// Private part of the Dosira 4 pump axis: the module's configuration word,
// the drive side of force monitoring and the threshold clamp run when the
// environment has connected.
#include <driver/canopen/Axis/Epos4AxisPrivate.h>
#include <driver/canopen/Pump/Dosira4Axis.h>

#include <boost/signals2/connection.hpp>

#include <functional>
#include <memory>

namespace Vxl {

class CDosira4ThresholdGate;

class CDosira4AxisPrivate : public CEpos4AxisPrivate {
public:
    // Waits the given milliseconds (the pause of the encoder check).
    typedef std::function<void(unsigned Milliseconds)> tWaitFunction;

    explicit CDosira4AxisPrivate(CDosira4Axis* Axis);
    ~CDosira4AxisPrivate() override;

    // Reads 0x210C sub 3 by SDO and keeps it under the device lock.
    void readDeviceConfig();
    // Polarity bit 0 of 0x3141 sub 2, read and written back by SDO: cleared
    // when enabling, set when disabling. Takes no device lock.
    void enableForceMonitoring(bool Enable);
    // The environment has connected: a threshold output above the
    // configured maximum force is lowered to it. Without a threshold channel
    // (the axis did not connect) nothing happens.
    void initializeForceThreshold();
    CDosira4DigOut* digOut() const;
    // Follows the environment's connected signal until closeThresholdHandler.
    void openThresholdHandler();
    // Cuts the connection and waits for a handler in flight.
    void closeThresholdHandler();

    CDosira4Axis* const Axis;
    CDosira4CfgBitfield DeviceConfig{0};
    // The one-second pause of the encoder check; tests replace it.
    tWaitFunction EncoderWait;
    std::shared_ptr<CDosira4ThresholdGate> ThresholdGate;
    boost::signals2::scoped_connection ConnectedConnection;
};

} // namespace Vxl
