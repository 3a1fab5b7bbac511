/*
 * Implements GPIO digital outputs as a list of pins in a private part. setProperties fills the
 * list, connectToDevice connects it, and channels index it in LinuxPins order. All writes go
 * through the private write helper, which turns a negative pin result into a device access
 * exception. Each channel access holds the device mutex for its whole run. Output state is read
 * back from the lines, not kept in the object.
 */
#include <driver/local/DigitalOut/LinuxDigitalOut.h>

#include <driver/local/Bus/LocalBus.h>
#include <driver/local/Common/LocalDeviceSupport.h>

#include <kelvo/LinuxIoPin.h>
#include <kelvo/Mutex.h>

#include <memory>
#include <vector>

namespace Vxl {

class CLinuxDigitalOutPrivate {
public:
    explicit CLinuxDigitalOutPrivate(CLinuxDigitalOut* Device) : q_ptr(Device) {}

    // Writes one output; a failure throws.
    void write(size_t Channel, bool On)
    {
        const TErrCode Result = Outputs[Channel].write(On ? Kelvo::HIGH : Kelvo::LOW);
        if (Result < 0) {
            LocalDevice::throwDeviceAccessError(Result);
        }
    }

    CLinuxDigitalOut* q_ptr;
    std::vector<Kelvo::CLinuxIoPin> Outputs;
    // Mutable so that the const isOn can lock it. lockDeviceAccess and unlockDeviceAccess give
    // callers the same mutex.
    mutable Kelvo::CMutex DeviceAccessLock;
};

CLinuxDigitalOut::CLinuxDigitalOut(const std::string& Name)
    : IDeviceInterface(Name), IDigitalOutInterface(Name), d(new CLinuxDigitalOutPrivate(this))
{
}

CLinuxDigitalOut::~CLinuxDigitalOut()
{
    delete d;
}

void CLinuxDigitalOut::lockDeviceAccess() const
{
    d->DeviceAccessLock.lock();
}

void CLinuxDigitalOut::unlockDeviceAccess() const
{
    d->DeviceAccessLock.unlock();
}

void CLinuxDigitalOut::setProperties(const boost::property_tree::ptree& Properties)
{
    // Appends rather than replaces, so a second call adds its lines after those already held.
    LocalDevice::appendPins(Properties, Kelvo::OUTPUT_PIN, d->Outputs);
}

void CLinuxDigitalOut::connectToDevice()
{
    for (Kelvo::CLinuxIoPin& Pin : d->Outputs) {
        const TErrCode Result = Pin.connect();
        if (Result < 0) {
            LocalDevice::throwDeviceAccessError(Result);
        }
    }
}

uint32_t CLinuxDigitalOut::readLastDevErr()
{
    // The device keeps no error state; each failure is thrown when it happens.
    return 0;
}

std::string CLinuxDigitalOut::getDevErrMsg(uint32_t)
{
    return "No error - error resolved";
}

IObjectDictionaryInterface* CLinuxDigitalOut::getObjectDictionaryInterface()
{
    LocalDevice::throwNoObjectDictionary("CLinuxDigitalOut");
}

uint16_t CLinuxDigitalOut::getNoOfChannels() const
{
    return static_cast<uint16_t>(d->Outputs.size());
}

IDeviceInterface* CLinuxDigitalOut::device()
{
    return this;
}

void CLinuxDigitalOut::writeOutput(uint8_t Channel, bool On)
{
    Kelvo::CGuard Guard(d->DeviceAccessLock);
    // With 4 lines, channel 4 throws invalid_argument before any line is written.
    if (Channel >= d->Outputs.size()) {
        LocalDevice::throwChannelOutOfRange(Channel);
    }
    d->write(Channel, On);
}

void CLinuxDigitalOut::writeOutputs(uint32_t OutputMask, uint32_t States)
{
    Kelvo::CGuard Guard(d->DeviceAccessLock);
    // Mask bits above the last line are ignored. For example, 5 lines with mask 0xFF write only
    // outputs 0..4.
    const size_t Count = d->Outputs.size() < 32 ? d->Outputs.size() : 32;
    for (size_t i = 0; i < Count; ++i) {
        const uint32_t Bit = uint32_t(1) << i;
        if (OutputMask & Bit) {
            // Outputs written before a failing one keep their new state; nothing is undone.
            d->write(i, (States & Bit) != 0);
        }
    }
}

uint32_t CLinuxDigitalOut::readOutputs()
{
    Kelvo::CGuard Guard(d->DeviceAccessLock);
    uint32_t Outputs = 0;
    for (size_t i = 0; i < d->Outputs.size(); ++i) {
        // The level comes from reading the line back, not from a remembered value. A line past 31
        // can still throw here, but it sets no bit.
        const int Level = d->Outputs[i].read();
        if (Level < 0) {
            LocalDevice::throwDeviceAccessError(Level);
        }
        if (i < 32 && Level != 0) {
            Outputs |= uint32_t(1) << i;
        }
    }
    return Outputs;
}

bool CLinuxDigitalOut::isOn(uint8_t Channel) const
{
    Kelvo::CGuard Guard(d->DeviceAccessLock);
    if (Channel >= d->Outputs.size()) {
        LocalDevice::throwChannelOutOfRange(Channel);
    }
    const int Level = d->Outputs[Channel].read();
    if (Level < 0) {
        LocalDevice::throwDeviceAccessError(Level);
    }
    return Level != 0;
}

std::string CLinuxDigitalOutFactory::getTypeName() const
{
    return "Vxl::CLinuxDigitalOut";
}

IDeviceInterface* CLinuxDigitalOutFactory::createObjectImpl(const boost::property_tree::ptree& Properties)
{
    CLocalBus& Bus = LocalDevice::localBus();
    std::unique_ptr<CLinuxDigitalOut> Device(new CLinuxDigitalOut(deviceNameFromProperties(Properties)));
    // The unique_ptr deletes the device if addDevice throws. release hands it out only once it is
    // attached.
    Bus.addDevice(Device.get());
    return Device.release();
}

} // namespace Vxl
