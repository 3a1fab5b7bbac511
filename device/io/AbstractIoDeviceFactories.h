#pragma once
// Bases of the device factories of I/O devices: a device configured with
// Simulated true is built as the simulated twin these name.
#include <device/DeviceFactory.h>

namespace Vxl {

class CAbstractDigitalInFactory : public CDeviceFactory {
public:
    const char* simulatedTypeName() const override { return "Vxl::CSimDigitalInDevice"; }
};

class CAbstractDigitalOutFactory : public CDeviceFactory {
public:
    const char* simulatedTypeName() const override { return "Vxl::CSimDigitalOutDevice"; }
};

class CAbstractMultiIoFactory : public CDeviceFactory {
public:
    const char* simulatedTypeName() const override { return "Vxl::CSimIoDevice"; }
};

class CAbstractAnalogInFactory : public CDeviceFactory {
public:
    const char* simulatedTypeName() const override { return "Vxl::CSimAnalogInDevice"; }
};

class CAbstractAnalogOutFactory : public CDeviceFactory {
public:
    const char* simulatedTypeName() const override { return "Vxl::CSimAnalogOutDevice"; }
};

} // namespace Vxl
