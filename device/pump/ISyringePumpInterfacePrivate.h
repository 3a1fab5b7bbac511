#pragma once
// Private data shared by the syringe pumps.
#include <device/pump/IPumpInterfacePrivate.h>
#include <device/pump/ISyringePumpInterface.h>
#include <device/pump/Syringe.h>

namespace Vxl {

class ISyringePumpInterfacePrivate : public IPumpInterfacePrivate {
public:
    ISyringePumpInterfacePrivate();
    ~ISyringePumpInterfacePrivate() override;

    CSyringe Syringe{1.0, 10.0};
    // Owned: an accessor whose inputs and outputs are all null.
    IDeviceIoInterface* EmptyIoInterface;
    // -1 when none is configured.
    double MaximumForce_N = -1.0;
};

} // namespace Vxl
