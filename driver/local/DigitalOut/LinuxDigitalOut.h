#pragma once
// Digital outputs on GPIO lines of the host board: one line per channel,
// listed under LinuxPins of the device's configuration.
#include <core/IDeviceInterface.h>
#include <device/io/AbstractIoDeviceFactories.h>
#include <device/io/DigitalOutInterface.h>

#include <cstdint>
#include <string>

namespace Vxl {

class CLinuxDigitalOutPrivate;

class CLinuxDigitalOut : public IDeviceInterface, public IDigitalOutInterface {
public:
    // Registers on the digital-output name server (a taken name throws).
    explicit CLinuxDigitalOut(const std::string& Name);
    ~CLinuxDigitalOut() override;

    void lockDeviceAccess() const override;
    void unlockDeviceAccess() const override;
    // Appends one output per child of LinuxPins; no line is touched. The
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
    void writeOutput(uint8_t Channel, bool On) override;
    // Outputs 0..31 whose mask bit is set take their state bit, in
    // increasing order; the first failure stops the writing.
    void writeOutputs(uint32_t OutputMask, uint32_t States) override;
    // Reads every line back; outputs 0..31 give bits 0..31.
    uint32_t readOutputs() override;
    bool isOn(uint8_t Channel) const override;

private:
    CLinuxDigitalOutPrivate* d;
};

class CLinuxDigitalOutFactory : public CAbstractDigitalOutFactory {
public:
    std::string getTypeName() const override;
    // A new device on "LocalBus"; the caller owns it and configures it.
    IDeviceInterface* createObjectImpl(const boost::property_tree::ptree& Properties) override;
};

} // namespace Vxl
