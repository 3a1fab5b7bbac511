#pragma once
// Analog inputs of the host board's A/D converters exposed as value files:
// one file per channel, listed under ADCList of the device's configuration.
// Every read polls its file; nothing is cached.
#include <core/IDeviceInterface.h>
#include <device/io/AbstractIoDeviceFactories.h>
#include <device/io/AnalogInInterface.h>

#include <cstdint>
#include <string>

namespace Vxl {

class CLinuxAnalogInPrivate;

class CLinuxAnalogIn : public IDeviceInterface, public IAnalogInInterface {
public:
    // Registers on the analog-input name server (a taken name throws).
    explicit CLinuxAnalogIn(const std::string& Name);
    ~CLinuxAnalogIn() override;

    void lockDeviceAccess() const override;
    void unlockDeviceAccess() const override;
    // Appends one channel per child of ADCList (the child's text is the
    // file's path); no file is touched. The element is not kept by the
    // device base.
    void setProperties(const boost::property_tree::ptree& Properties) override;
    // Nothing to prepare: the files are read when a channel is read.
    void connectToDevice() override;
    uint32_t readLastDevErr() override;
    std::string getDevErrMsg(uint32_t ErrorCode) override;
    // Throws std::runtime_error: the device has no object dictionary.
    IObjectDictionaryInterface* getObjectDictionaryInterface() override;

    uint16_t getNoOfChannels() const override;
    IDeviceInterface* device() override;
    // The file's value, unscaled. A file that cannot be read or holds no
    // single number throws CDeviceAccessException with the reason's code.
    double readInput(uint8_t Channel) override;

private:
    CLinuxAnalogInPrivate* d;
};

class CLinuxAnalogInFactory : public CAbstractAnalogInFactory {
public:
    std::string getTypeName() const override;
    // A new device on "LocalBus"; the caller owns it and configures it.
    IDeviceInterface* createObjectImpl(const boost::property_tree::ptree& Properties) override;
};

} // namespace Vxl
