#pragma once
// Simulated multi-I/O device whose analog input is buffered. Its parts are
// named after the device ("<name>_AnalogIn", ...) and created for each of
// the elements AnalogIn, AnalogOut, DigitalOut and DigitalIn present in its
// configuration.
#include <driver/sim/IO/SimIoDevice.h>
#include <driver/sim/SimDeviceFactory.h>

namespace Vxl {

class CBufferedSimAnalogIn;

class CBufferedSimIoDevice : public CSimIoDevice {
public:
    explicit CBufferedSimIoDevice(const std::string& Name);
    ~CBufferedSimIoDevice() override;

    void createIoInterfaces() override;
    // Starts the acquisition of the buffered input, if there is one; no
    // connection check.
    void connectToDevice() override;
    void disconnectFromDevice() override;

    // The analog-input part as buffered input; null without one.
    CBufferedSimAnalogIn* bufferedSimAnalogIn();
};

class CBufferedSimIoDeviceFactory : public CSimDeviceFactory {
public:
    std::string getTypeName() const override;
    IDeviceInterface* createSimDevice(const std::string& Name) override;
};

} // namespace Vxl
