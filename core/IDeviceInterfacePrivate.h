#pragma once
// Private data of IDeviceInterface.
#include <core/IDeviceInterface.h>

#include <mutex>
#include <vector>

namespace Vxl {

class IDeviceInterfacePrivate {
public:
    using tListenerList = std::vector<Kelvo::IEventListener*>;

    IDeviceInterfacePrivate(IDeviceInterface* q, const std::string& DeviceName);
    virtual ~IDeviceInterfacePrivate();

    IDeviceInterface* q_ptr;
    CDeviceEventFlags SupportedDeviceEvents;
    std::string Name;
    std::shared_ptr<IBus> Bus;
    // Copy-on-write: changes replace the list under ListenerMutex; an
    // emission takes the current list and calls it without the lock.
    std::shared_ptr<const tListenerList> EventListeners;
    log4cplus::Logger Logger;
    uint8_t ProductType;
    tEmergencyOccuredSignal EmergencyOccuredSignal;
    mutable std::mutex ListenerMutex;
};

} // namespace Vxl
