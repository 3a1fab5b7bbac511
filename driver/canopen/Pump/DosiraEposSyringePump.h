#pragma once
// The syringe pump of the first-generation Dosira on its EPOS drive axis:
// the pump model's syringe pump on a named axis, whose I/O is the drive's
// and which takes over the drive's product type when it has none itself.
#include <core/IDeviceFactory.h>
#include <device/pump/SyringePumpWithDrive.h>

#include <string>

namespace Vxl {

class DosiraEposSyringePumpPrivate;
class IDeviceIoInterface;

class CDosiraEposSyringePump : public CSyringePumpWithDrive {
public:
    // Registers the pump under Name on the pump name server.
    CDosiraEposSyringePump(IAxisInterface* Drive, const std::string& Name);
    ~CDosiraEposSyringePump() override;

    // The drive axis's inputs and outputs; null without a drive or when the
    // drive has no I/O accessor.
    IDeviceIoInterface* ioInterface() override;
    // The syringe pump's connect (both flow ramps at the maximum flow
    // acceleration), then the drive device's product type when the pump's
    // own is unknown.
    void connectToDevice() override;

private:
    DosiraEposSyringePumpPrivate* d;
};

// "Vxl::CDosiraEposSyringePump": the pump under its name on the axis named
// by the required key DriveDevice, which must be configured before it.
// "Simulated" is not looked at: the pump is always built on that axis.
class CDosiraEposSyringePumpFactory : public IDeviceFactory {
public:
    std::string getTypeName() const override;
    IDeviceInterface* createObjectImpl(const boost::property_tree::ptree& Properties) override;
};

} // namespace Vxl
