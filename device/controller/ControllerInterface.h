#pragma once
// Interface of every closed-loop controller device: per channel a set point,
// a manual control value, actual and control values, a status word,
// calibration and the control-loop switches.
#include <common/NameServerRegistrator.h>
#include <device/io/IoDeviceInterface.h>

#include <cstdint>
#include <string>

namespace Vxl {

class IControllerInterface;
typedef CNameServer<IControllerInterface*> tControllerNameServer;

// Private data of a controller device; drivers derive their own from it.
class IControllerInterfacePrivate {
public:
    explicit IControllerInterfacePrivate(IControllerInterface* q = nullptr) : q_ptr(q) {}
    virtual ~IControllerInterfacePrivate() = default;

    IControllerInterface* q_ptr;
};

class IControllerInterface : public CNameServerRegistrator<IControllerInterface*, tControllerNameServer>,
                             public IIoDeviceInterface {
public:
    // All controller devices by name; lives as long as the process.
    static tControllerNameServer& NameServer;

    // Registers the device under Name first (a taken name throws
    // CConfigurationException). Takes ownership of _private; without one a
    // plain private object pointing back at this device is created.
    IControllerInterface(const std::string& Name, IControllerInterfacePrivate* _private = nullptr);
    ~IControllerInterface() override;

    virtual void writeSetPoint(uint8_t Channel, double SetPointValue) = 0;
    virtual void writeManualControlValue(uint8_t Channel, double ControlValue) = 0;
    virtual double readSetpoint(uint8_t Channel) = 0;
    virtual double readActualValue(uint8_t Channel) = 0;
    virtual double readControlValue(uint8_t Channel) = 0;
    virtual uint32_t readStatus(uint8_t Channel) = 0;
    virtual void startCalibration(uint8_t Channel) = 0;
    virtual void enableControlLoop(uint8_t Channel, bool Enable) = 0;
    virtual void setManualMode(uint8_t Channel, bool Manual) = 0;
    virtual bool isControlLoopEnabled(uint8_t Channel) = 0;

protected:
    IControllerInterfacePrivate* d_ptr;
};

} // namespace Vxl
