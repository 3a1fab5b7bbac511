#pragma once
// A digital-I/O valve for a rotary valve that reports its position on the
// inputs of a digital input device.
#include <device/valve/DigitalIoValve.h>

#include <string>

namespace Vxl {

class IDigitalInInterface;

class CRotationValvePrivate : public CDigitalIoValvePrivate {
public:
    explicit CRotationValvePrivate(IValve* Valve) : CDigitalIoValvePrivate(Valve) {}

    // Not owned.
    IDigitalInInterface* FeedbackInputDevice = nullptr;
};

class CRotationValve : public CDigitalIoValve {
public:
    explicit CRotationValve(const std::string& Name);

    // Reads the starting position from the inputs, once.
    void initializePositionCache() override;
    void setProperties(const boost::property_tree::ptree& Properties) override;

    // Puts the factory into the environment's device factory registry; a
    // factory already registered under the type name stays.
    static void registerDeviceFactory();

protected:
    CRotationValvePrivate* d_func() { return static_cast<CRotationValvePrivate*>(d_ptr); }
    const CRotationValvePrivate* d_func() const { return static_cast<const CRotationValvePrivate*>(d_ptr); }
};

class CRotationValveFactory : public IDeviceFactory {
public:
    std::string getTypeName() const override;
    IDeviceInterface* createObjectImpl(const boost::property_tree::ptree& Properties) override;
};

} // namespace Vxl
