#pragma once
// Private part of the current-firmware syringe-pump proxy.
#include <opalio/profiles/ds434/DS434PumpProxyPrivate.h>

namespace Kelvo {
namespace DS434Pump {

class CIoInterface;
class CSyringePumpDevice;

class CSyringePumpDevicePrivate : public CSyringePumpProxyCore {
public:
    explicit CSyringePumpDevicePrivate(CSyringePumpDevice* q);
    ~CSyringePumpDevicePrivate();
    CSyringePumpDevicePrivate(const CSyringePumpDevicePrivate&) = delete;
    CSyringePumpDevicePrivate& operator=(const CSyringePumpDevicePrivate&) = delete;

    // Received pump status: events 6, 3 and 2.
    void handlePumpStatusChange();

    CSyringePumpDevice* q_ptr;
    CIoInterface* IoInterface;
};

} // namespace DS434Pump
} // namespace Kelvo
