#pragma once
// Private data of the syringe pump on an axis drive.
#include <device/pump/ISyringePumpInterfacePrivate.h>
#include <device/pump/PumpSiUnits.h>

#include <kelvo/EventListener.h>

#include <boost/signals2/connection.hpp>

namespace Vxl {

class IDeviceInterface;

// Listens to the drive's device and re-emits its events through the pump.
class CSyringePumpWithDrivePrivate : public ISyringePumpInterfacePrivate, public Kelvo::IEventListener {
public:
    CSyringePumpWithDrivePrivate() = default;
    ~CSyringePumpWithDrivePrivate() override;

    void deviceEvent(int EventId) override;

    // Owned; created by the pump's constructor.
    CPumpDriveSiUnits* SiUnits = nullptr;
    // The pump's device part, through which drive events are emitted again.
    IDeviceInterface* PumpDevice = nullptr;
    // Forwarding of the drive's emergencies to the pump's device.
    boost::signals2::connection EmergencyForwarding;
    // Whether the pump was added as a listener of the drive's device.
    bool ListensToDrive = false;
};

} // namespace Vxl
