#pragma once
// State of the SPI stepper axis.
#include <driver/local/Axis/EncoderSPICounter48Bit.h>
#include <driver/local/Axis/HomingInterfaceSTMicroStepping.h>

#include <device/axis/IAxisInterface.h>

#include <kelvo/LinuxIoPin.h>
#include <kelvo/Mutex.h>
#include <pinora/chips/STMicroSteppingMotorDriver.h>
#include <pinora/common/LinuxSpiDevice.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace Vxl {

class CSTMicroSteppingAxisPrivate : public IAxisInterfacePrivate {
public:
    explicit CSTMicroSteppingAxisPrivate(IAxisInterface* Axis) : IAxisInterfacePrivate(Axis) {}

    Pinora::CGpioPinChipSelector SPIDriveChipSelector;
    Kelvo::CLinuxIoPin SPIDriveEnable;
    std::string SpiBusName;
    std::shared_ptr<Pinora::CSTMicroSteppingMotorDriver> SPIDrive;
    std::unique_ptr<CEncoderSPICounter48Bit> Encoder;
    // The motion profile written at the start of every move, steps/s^2. The
    // base's integer fields of the same name report it. Until the first
    // setMotionProfile both follow the axis's acceleration limit.
    float DeviceAcceleration = Pinora::CSTMicroSteppingMotorDriver::MAXIMUM_ACCELERATION;
    float DeviceDeceleration = Pinora::CSTMicroSteppingMotorDriver::MAXIMUM_ACCELERATION;
    bool MotionProfileSet = false;
    // Register presets by address, written at connect in ascending order.
    std::map<uint8_t, uint32_t> SPIDriveConfiguration;
    double MaximumFollowingError_Rev = 0.0;
    mutable Kelvo::CMutex DeviceAccessLock;
    std::unique_ptr<CHomingInterfaceSTMicroStepping> Homing;
};

} // namespace Vxl
