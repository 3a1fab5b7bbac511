#pragma once
// Digital inputs on GPIO lines of the host board: one line per channel,
// listed under LinuxPins of the device's configuration.
#include <core/IDeviceInterface.h>
#include <device/io/AbstractIoDeviceFactories.h>
#include <device/io/DigitalInInterface.h>

#include <cstdint>
#include <string>

namespace Vxl {

class CLinuxDigitalInPrivate;

class CLinuxDigitalIn : public IDeviceInterface, public IDigitalInInterface {
public:
    // Registers on the digital-input name server (a taken name throws).
    explicit CLinuxDigitalIn(const std::string& Name);
    ~CLinuxDigitalIn() override;

    void lockDeviceAccess() const override;
    void unlockDeviceAccess() const override;
    // Appends one input per child of LinuxPins; no line is touched. The
    // element is not kept by the device base.
    void setProperties(const boost::property_tree::ptree& Properties) override;
    // Connects the lines in list order; the first failure throws and the
    // later lines stay unconnected.
    void connectToDevice() override;
    uint32_t readLastDevErr() override;
    std::string getDevErrMsg(uint32_t ErrorCode) override;
    // Throws std::runtime_error: the device has no object dictionary.
    IObjectDictionaryInterface* getObjectDictionaryInterface() override;

    uint16_t getNoOfChannels() const override;
    IDeviceInterface* device() override;
    bool isOn(uint8_t Channel) const override;
    // Reads every line; inputs 0..31 give bits 0..31.
    uint32_t getInputs() const override;

private:
    CLinuxDigitalInPrivate* d;
};

class CLinuxDigitalInFactory : public CAbstractDigitalInFactory {
public:
    std::string getTypeName() const override;
    // A new device on "LocalBus"; the caller owns it and configures it.
    IDeviceInterface* createObjectImpl(const boost::property_tree::ptree& Properties) override;
};

} // namespace Vxl
