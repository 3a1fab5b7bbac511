/*
 * Syringe pump on a named drive axis that takes its I/O from the drive and, when its own is
 * unknown, the drive's product type. The factory looks the axis up by DriveDevice. Connect runs
 * the pump's own connect first and copies the product type after it.
 */
#include <driver/canopen/Pump/DosiraEposSyringePump.h>

#include <core/IDeviceInterface.h>
#include <core/IDeviceIoInterface.h>
#include <device/axis/IAxisInterface.h>

#include <boost/property_tree/ptree.hpp>

namespace Vxl {

class DosiraEposSyringePumpPrivate {
public:
    // Holds only a back pointer to its pump. The pump deletes it in its destructor.
    explicit DosiraEposSyringePumpPrivate(CDosiraEposSyringePump* Pump) : _this(Pump) {}

    CDosiraEposSyringePump* _this;
};

CDosiraEposSyringePump::CDosiraEposSyringePump(IAxisInterface* Drive, const std::string& Name)
    : CSyringePumpWithDrive(Drive, Name), d(new DosiraEposSyringePumpPrivate(this))
{
}

CDosiraEposSyringePump::~CDosiraEposSyringePump()
{
    delete d;
}

IDeviceIoInterface* CDosiraEposSyringePump::ioInterface()
{
    // dynamic_cast gives null for a null drive and for a drive that is not an IDeviceIoInterface.
    return dynamic_cast<IDeviceIoInterface*>(drive());
}

void CDosiraEposSyringePump::connectToDevice()
{
    CSyringePumpWithDrive::connectToDevice();
    IAxisInterface* const Drive = drive();
    IDeviceInterface* const DriveDevice = Drive ? Drive->device() : nullptr;
    // With no drive or no drive device, the product type stays as it is.
    if (DriveDevice == nullptr)
        return;
    const uint8_t DriveProductType = DriveDevice->productType();
    // A pump product type that is already known is never overwritten.
    if (DriveProductType != PRODUCT_TYPE_UNDEFINED && productType() == PRODUCT_TYPE_UNDEFINED)
        setProductType(DriveProductType);
}

std::string CDosiraEposSyringePumpFactory::getTypeName() const
{
    return "Vxl::CDosiraEposSyringePump";
}

IDeviceInterface* CDosiraEposSyringePumpFactory::createObjectImpl(const boost::property_tree::ptree& Properties)
{
    const std::string Name = deviceNameFromProperties(Properties);
    // get<std::string> throws when DriveDevice is absent, so no pump is built.
    IAxisInterface* const Drive = IAxisInterface::NameServer.getObject(Properties.get<std::string>("DriveDevice"));
    return new CDosiraEposSyringePump(Drive, Name);
}

} // namespace Vxl
