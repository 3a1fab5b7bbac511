#pragma once
// A positioning axis whose motor is driven by an ST microstepping driver
// chip (L6470 or powerSTEP01) on an SPI bus of the host board. The chip is
// selected by one GPIO line and has an enable line; both, the chip type, the
// bus name and register presets come from the configuration. The SPI bus is
// looked up by name at connect: the application registers it first.
#include <device/axis/AbstractAxisFactory.h>
#include <device/axis/IAxisInterface.h>

#include <core/IDeviceInterface.h>

#include <cstdint>
#include <memory>
#include <string>

namespace Pinora {
class CSTMicroSteppingMotorDriver;
}

namespace Vxl {

class CEncoderSPICounter48Bit;
class CHomingInterfaceSTMicroStepping;
class CSTMicroSteppingAxisPrivate;

namespace ST_Axis {
namespace EmcyErrCode {

enum eEmcyErrCode {
    NO_EMCY_ERROR = 0,
    THERMAL_ERROR = 0xFF10,
    THERMAL_WARNING = 0xFF11,
    THERMAL_SHUTDOWN = 0xFF12,
    OVER_CURRENT = 0xFF20,
    COMMAND_ERROR = 0xFF30,
    FOLLOWING_ERROR = 0xFF40,
};

} // namespace EmcyErrCode
} // namespace ST_Axis

class CSTMicroSteppingAxis : public IDeviceInterface, public IAxisInterface {
public:
    // Registers on the axis name server (a taken name throws).
    CSTMicroSteppingAxis(const std::string& Name, std::shared_ptr<Pinora::CSTMicroSteppingMotorDriver> STMotorDriver);
    // Ends a homing run first; sends nothing to the chip.
    ~CSTMicroSteppingAxis() override;

    void lockDeviceAccess() const override;
    void unlockDeviceAccess() const override;
    void setProperties(const boost::property_tree::ptree& Properties) override;
    // Looks the SPI bus up, connects and releases the chip-select line,
    // connects the enable line low, resets the chip, writes the presets and
    // reads the encoder keys when an encoder is attached.
    void connectToDevice() override;
    // Ends a homing run (hard stop); nothing else.
    void disconnectFromDevice() override;
    uint32_t readLastDevErr() override;
    std::string getDevErrMsg(uint32_t DevErr) override;
    IObjectDictionaryInterface* getObjectDictionaryInterface() override;
    bool supportsDeviceEvents() const override;

    int32_t readDevicePositionCounter() override;
    IDeviceInterface* device() override;
    void clearFault() override;
    void enable() override;
    void disable() override;
    void setMotionProfile(double Acceleration, double Deceleration) override;
    void setMotionParameter(eMotionParameter ParamId, double Value) override;
    void startMotion(eMotionMode Mode) override;
    // A velocity outside [minAbsoluteVelocity(), maxVelocity()], a position
    // or distance beyond the 32-bit counter.
    void checkMoveToPosValues(double Position, double Velocity) override;
    void moveToPos(double Position, double Velocity) override;
    void checkMoveDistanceValues(double Distance, double Velocity) override;
    void moveDistance(double Distance, double Velocity) override;
    // A velocity beyond +-maxVelocity().
    void checkMoveWithVelocityValue(double Velocity) override;
    void moveWithVelocity(double Velocity) override;
    void stopMove() override;
    void stopQuickly() override;
    double actualVelocity() override;
    bool isEnabled() override;
    bool isInFaultState() override;
    bool isStopped() override;
    bool isTargetPosReached() override;
    // Sets the chip's position counter through a current-position homing.
    void restorePositionCounter(int32_t PositionCounterValue) override;

    // Attaches an encoder (null detaches); the axis owns it and destroys the
    // one it replaces.
    void setEncoder(CEncoderSPICounter48Bit* Encoder);
    CEncoderSPICounter48Bit* encoder() const;
    std::shared_ptr<Pinora::CSTMicroSteppingMotorDriver> motorDriver() const;
    CHomingInterfaceSTMicroStepping* stHomingInterface() const;
    bool followingError();

private:
    CSTMicroSteppingAxisPrivate* priv() const;
    // The driver; throws CConfigurationException before the configuration.
    Pinora::CSTMicroSteppingMotorDriver& drive() const;
    void limitAxisPropertiesToSPIDriveRange();
    void writeMotionProfile();
    void adaptEncoderPosition();
    // Device position of an SI position or distance, refused when it is not
    // a finite signed 32-bit number.
    int32_t checkedDevicePosition(double Position);
    void checkAccelerationRange(double Value, const char* What);
};

class CSTMicroSteppingAxisFactory : public CAbstractAxisFactory {
public:
    std::string getTypeName() const override;
    // A new axis on "LocalBus"; the caller owns it and configures it.
    IDeviceInterface* createObjectImpl(const boost::property_tree::ptree& Properties) override;
    virtual CSTMicroSteppingAxis* createSTMicroSteppingAxis(const std::string& DeviceName);
};

} // namespace Vxl
