/*
 * Implements the host-board analog-input device. Configuration builds one polling reader per
 * listed file, and each read takes the device lock, checks the channel index and polls that
 * channel's reader. The private object holds the readers, whose order under ADCList gives the
 * channel numbers. It also holds the lock that lockDeviceAccess and unlockDeviceAccess hand to
 * callers. The factory creates the device and adds it to the local bus before returning it.
 */
#include <driver/local/AnalogIn/LinuxAnalogIn.h>

#include <driver/local/Bus/LocalBus.h>
#include <driver/local/Common/LocalDeviceSupport.h>

#include <kelvo/LinuxPollingADC.h>
#include <kelvo/Mutex.h>

#include <boost/property_tree/ptree.hpp>

#include <memory>
#include <vector>

namespace Vxl {

// Holds the device's state behind the public class; the owning device deletes it in its
// destructor.
class CLinuxAnalogInPrivate {
public:
    explicit CLinuxAnalogInPrivate(CLinuxAnalogIn* Device) : q_ptr(Device) {}

    CLinuxAnalogIn* q_ptr;
    // The index in this vector is the channel number; only setProperties appends and nothing
    // removes.
    std::vector<Kelvo::CLinuxPollingADC> Inputs;
    // Mutable so the const lock and unlock methods can take it; readInput holds it for the whole
    // read.
    mutable Kelvo::CMutex DeviceAccessLock;
};

CLinuxAnalogIn::CLinuxAnalogIn(const std::string& Name)
    : IDeviceInterface(Name), IAnalogInInterface(Name), d(new CLinuxAnalogInPrivate(this))
{
}

CLinuxAnalogIn::~CLinuxAnalogIn()
{
    delete d;
}

void CLinuxAnalogIn::lockDeviceAccess() const
{
    d->DeviceAccessLock.lock();
}

void CLinuxAnalogIn::unlockDeviceAccess() const
{
    d->DeviceAccessLock.unlock();
}

void CLinuxAnalogIn::setProperties(const boost::property_tree::ptree& Properties)
{
    // A second call appends further channels after the existing ones; a missing ADCList child
    // makes get_child throw before anything is added.
    for (const auto& Child : Properties.get_child("ADCList")) {
        d->Inputs.emplace_back(Child.second.data());
    }
}

void CLinuxAnalogIn::connectToDevice() {}

uint32_t CLinuxAnalogIn::readLastDevErr()
{
    return 0;
}

std::string CLinuxAnalogIn::getDevErrMsg(uint32_t)
{
    return "No error - error resolved";
}

IObjectDictionaryInterface* CLinuxAnalogIn::getObjectDictionaryInterface()
{
    LocalDevice::throwNoObjectDictionary("CLinuxAnalogIn");
}

uint16_t CLinuxAnalogIn::getNoOfChannels() const
{
    return static_cast<uint16_t>(d->Inputs.size());
}

IDeviceInterface* CLinuxAnalogIn::device()
{
    return this;
}

double CLinuxAnalogIn::readInput(uint8_t Channel)
{
    Kelvo::CGuard Guard(d->DeviceAccessLock);
    // Channels run from 0 to getNoOfChannels()-1; with no channels configured every read throws.
    if (Channel >= d->Inputs.size()) {
        LocalDevice::throwChannelOutOfRange(Channel);
    }
    float Value = 0.0f;
    const TErrCode Result = d->Inputs[Channel].tryRead(Value);
    // Only a negative result code counts as a failure.
    if (Result < 0) {
        LocalDevice::throwDeviceAccessError(Result);
    }
    return static_cast<double>(Value);
}

std::string CLinuxAnalogInFactory::getTypeName() const
{
    return "Vxl::CLinuxAnalogIn";
}

IDeviceInterface* CLinuxAnalogInFactory::createObjectImpl(const boost::property_tree::ptree& Properties)
{
    CLocalBus& Bus = LocalDevice::localBus();
    std::unique_ptr<CLinuxAnalogIn> Device(new CLinuxAnalogIn(deviceNameFromProperties(Properties)));
    // The unique_ptr deletes the device if addDevice throws; ownership passes to the caller only
    // after registration succeeded.
    Bus.addDevice(Device.get());
    return Device.release();
}

} // namespace Vxl
