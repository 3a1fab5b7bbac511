#pragma once
// A peristaltic pump turned by the axis of a Nanotec SMC stepper drive: the
// axis runs in revolutions per second, the drive's velocity-mode ramps are
// read at connection, and a dosing by time lasts as long as the trapezoidal
// velocity profile with these ramps.
#include <device/pump/AbstractPeristalticPumpFactory.h>
#include <device/pump/PeristalticPump.h>

#include <memory>
#include <string>

namespace Vxl {

class SmcPeristalticPumpPrivate;

class CSmcPeristalticPump : public CPeristalticPump {
public:
    // Sets the drive axis' velocity unit to revolutions per second and its
    // acceleration unit to revolutions per second squared, with 800 device
    // acceleration units per revolution per second squared.
    CSmcPeristalticPump(IAxisInterface* Drive, const std::string& Name);
    ~CSmcPeristalticPump() override;

    // Milliseconds of the trapezoidal profile that moves Volume at Flow with
    // the drive's ramps, less 120 ms; 0 for a profile shorter than that. A
    // duration that is not finite (ramps or flow 0, as before the first
    // connection) raises COutOfRangeException.
    double calcDosageDurationMsecs(double Volume, double Flow) override;
    // Checks that the drive is an axis on an SMC drive (else
    // CConfigurationException), reads the velocity-mode ramps 0x6048 and
    // 0x6049 (a delta time of 0 raises CDeviceAccessException and keeps the
    // ramp) and makes the current position the home position (homing method
    // 35; its result is not evaluated).
    void connectToDevice() override;

    // The ramps read at the last connection, in drive velocity units per
    // second; 0 before.
    double acceleration() const;
    double deceleration() const;

private:
    std::unique_ptr<SmcPeristalticPumpPrivate> d;
};

class CSmcPeristalticPumpFactory : public CAbstractPeristalticPumpFactory {
public:
    std::string getTypeName() const override;
    // Name from the properties, drive from the required DriveDevice key
    // (looked up on the axis name server: the axis must be configured first).
    IDeviceInterface* createObjectImpl(const boost::property_tree::ptree& Properties) override;
};

} // namespace Vxl
