/*
 * Implements GPIO digital inputs as a list of pins in a private part. setProperties fills the list
 * and connectToDevice connects it, in that order. Channel numbers are indexes into the list in
 * LinuxPins order. Reads hold the device mutex for their whole run, and a negative pin result
 * becomes a device access exception. The factory attaches each new device to the local bus before
 * handing it out.
 */
#include <driver/local/DigitalIn/LinuxDigitalIn.h>

#include <driver/local/Bus/LocalBus.h>
#include <driver/local/Common/LocalDeviceSupport.h>

#include <kelvo/LinuxIoPin.h>
#include <kelvo/Mutex.h>

#include <memory>
#include <vector>

namespace Vxl {

class CLinuxDigitalInPrivate {
public:
    explicit CLinuxDigitalInPrivate(CLinuxDigitalIn* Device) : q_ptr(Device) {}

    CLinuxDigitalIn* q_ptr;
    std::vector<Kelvo::CLinuxIoPin> Inputs;
    // Mutable so that the const read methods can lock it. lockDeviceAccess and unlockDeviceAccess
    // give callers the same mutex.
    mutable Kelvo::CMutex DeviceAccessLock;
};

CLinuxDigitalIn::CLinuxDigitalIn(const std::string& Name)
    : IDeviceInterface(Name), IDigitalInInterface(Name), d(new CLinuxDigitalInPrivate(this))
{
}

CLinuxDigitalIn::~CLinuxDigitalIn()
{
    delete d;
}

void CLinuxDigitalIn::lockDeviceAccess() const
{
    d->DeviceAccessLock.lock();
}

void CLinuxDigitalIn::unlockDeviceAccess() const
{
    d->DeviceAccessLock.unlock();
}

void CLinuxDigitalIn::setProperties(const boost::property_tree::ptree& Properties)
{
    // Appends rather than replaces, so a second call adds its lines after those already held.
    LocalDevice::appendPins(Properties, Kelvo::INPUT_PIN, d->Inputs);
}

void CLinuxDigitalIn::connectToDevice()
{
    for (Kelvo::CLinuxIoPin& Pin : d->Inputs) {
        const TErrCode Result = Pin.connect();
        if (Result < 0) {
            LocalDevice::throwDeviceAccessError(Result);
        }
    }
}

uint32_t CLinuxDigitalIn::readLastDevErr()
{
    // The device keeps no error state; each failure is thrown when it happens.
    return 0;
}

std::string CLinuxDigitalIn::getDevErrMsg(uint32_t)
{
    return "No error - error resolved";
}

IObjectDictionaryInterface* CLinuxDigitalIn::getObjectDictionaryInterface()
{
    LocalDevice::throwNoObjectDictionary("CLinuxDigitalIn");
}

uint16_t CLinuxDigitalIn::getNoOfChannels() const
{
    return static_cast<uint16_t>(d->Inputs.size());
}

IDeviceInterface* CLinuxDigitalIn::device()
{
    return this;
}

bool CLinuxDigitalIn::isOn(uint8_t Channel) const
{
    Kelvo::CGuard Guard(d->DeviceAccessLock);
    // With 3 configured lines, channels 0..2 are read and channel 3 throws invalid_argument.
    if (Channel >= d->Inputs.size()) {
        LocalDevice::throwChannelOutOfRange(Channel);
    }
    const int Level = d->Inputs[Channel].read();
    if (Level < 0) {
        LocalDevice::throwDeviceAccessError(Level);
    }
    return Level != 0;
}

uint32_t CLinuxDigitalIn::getInputs() const
{
    Kelvo::CGuard Guard(d->DeviceAccessLock);
    uint32_t Inputs = 0;
    for (size_t i = 0; i < d->Inputs.size(); ++i) {
        const int Level = d->Inputs[i].read();
        if (Level < 0) {
            LocalDevice::throwDeviceAccessError(Level);
        }
        if (i < 32 && Level != 0) {
            Inputs |= uint32_t(1) << i;
        }
    }
    return Inputs;
}

std::string CLinuxDigitalInFactory::getTypeName() const
{
    return "Vxl::CLinuxDigitalIn";
}

IDeviceInterface* CLinuxDigitalInFactory::createObjectImpl(const boost::property_tree::ptree& Properties)
{
    CLocalBus& Bus = LocalDevice::localBus();
    // The unique_ptr deletes the device if addDevice throws. release hands it out only once it is
    // attached.
    std::unique_ptr<CLinuxDigitalIn> Device(new CLinuxDigitalIn(deviceNameFromProperties(Properties)));
    Bus.addDevice(Device.get());
    return Device.release();
}

} // namespace Vxl
