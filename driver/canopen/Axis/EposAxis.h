#pragma once
// Axis driver of a maxon EPOS drive: the EPOS axis base with the axis
// configuration read from the drive, the enable input, a holding brake on a
// drive output, the drive's I/O as devices and its position marker.
#include <driver/canopen/Axis/EposAxisBase.h>

#include <core/IDeviceIoInterface.h>

#include <cstdint>
#include <string>

namespace Kelvo {
namespace Epos {
class CEposDrive;
}
} // namespace Kelvo

namespace Vxl {

class CEposAxisPrivate;
class CEposAxisPositionMarker;

namespace EposAxisConfig {
// The brake output channel of the configuration's
// "Brake.<xmlattr>.DigitalOutChannel": 0 to 15 a channel; absent, negative
// or no integer: -1 (no brake); any other integer raises
// CConfigurationException "BrakeOutputChannel <text> out of range.Maximum
// channel number is 15.".
int8_t brakeOutputChannel(const boost::property_tree::ptree& Properties);
} // namespace EposAxisConfig

class CEposAxis : public CEposAxisBase, public IDeviceIoInterface {
public:
    // Without a private part the axis makes its own; it owns what it gets.
    // Creates the position marker and the digital input, digital output and
    // analog input devices ("<Name>DigitalIn", "<Name>DigitalOut",
    // "<Name>AnalogIn").
    CEposAxis(Kelvo::Epos::CEposDrive* CANopenDrive, const std::string& Name, CEposAxisPrivate* d = nullptr);
    // Ends a running tick first, then the marker and the I/O devices go.
    ~CEposAxis() override;

    // Under the device lock: refused while the enable input is configured
    // and inactive; after enabling the brake is released.
    void enable() override;
    // Under the device lock: brake, end of a long move, then disabling.
    void disable() override;
    // The CiA 402 connection, the configuration read when
    // "ReadAxisConfigFromDevice" is true, the input functions, the brake and
    // minimum-velocity keys, then the input devices' event connection.
    void connectToDevice() override;
    virtual void adjustPosPolarityToHomingMethod();
    virtual void readAxisCfgFromDevice();
    virtual uint32_t getEncoderResolution();
    // Under the device lock: writes the brake output (inverted when so
    // configured); nothing without a brake channel.
    virtual void setBrakeOn(bool DoBrake);

    IDigitalInInterface* digitalIn() const override;
    IDigitalOutInterface* digitalOut() const override;
    IAnalogInInterface* analogIn() const override;

    CEposAxisPositionMarker* positionMarker() const;
    Kelvo::Epos::CEposDrive* eposCANopenDrive() const;
    bool isEnableInputMaskEnabled() const;
    bool isEnableInputActive();

protected:
    CEposAxisPrivate* d_func();
    const CEposAxisPrivate* d_func() const;

private:
    void privConstr();
};

} // namespace Vxl
