#include <driver/canopen/Axis/EposAxisFactories.h>

#include <driver/canopen/Axis/EposAxis.h>
#include <driver/canopen/CANopenDeviceCreation.h>

#include <opalio/driver/ds402/EposDrive.h>

#include <memory>

namespace Vxl {

// ---------------------------------------------------------------------------
// CEposAxisFactory

std::string CEposAxisFactory::getTypeName() const
{
    return "Vxl::CEposAxis";
}

IDeviceInterface* CEposAxisFactory::createObjectImpl(const boost::property_tree::ptree& Properties)
{
    return createCANopenDeviceWith<Kelvo::Epos::CEposDrive>(
        Properties, "Kelvo::Epos::CEposDrive",
        [](const std::string& Name, Kelvo::Epos::CEposDrive* pDrive, std::shared_ptr<Kelvo::CRemoteDevice> Node) {
            std::unique_ptr<CEposAxis> Axis(new CEposAxis(pDrive, Name));
            Axis->keepCANopenNode(std::move(Node));
            return Axis;
        });
}

} // namespace Vxl
