/*
 * Builds the two EPOS axis types from device properties: each createObjectImpl passes the
 * properties and the drive's type name to createCANopenDeviceWith, which calls back with the
 * device name, the typed drive and the shared CANopen node, and gets the new axis back.
 */
#include <driver/canopen/Axis/EposAxisFactories.h>

#include <driver/canopen/Axis/Epos4Axis.h>
#include <driver/canopen/Axis/EposAxis.h>
#include <driver/canopen/CANopenDeviceCreation.h>

#include <opalio/driver/ds402/Epos4Drive.h>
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
            // The shared node is moved into the axis before the axis is returned, so the callback
            // itself keeps no reference to it.
            Axis->keepCANopenNode(std::move(Node));
            return Axis;
        });
}

// ---------------------------------------------------------------------------
// CEpos4AxisFactory

std::string CEpos4AxisFactory::getTypeName() const
{
    return "Vxl::CEpos4Axis";
}

IDeviceInterface* CEpos4AxisFactory::createObjectImpl(const boost::property_tree::ptree& Properties)
{
    return createCANopenDeviceWith<Kelvo::Epos4::CEpos4Drive>(
        Properties, "Kelvo::Epos4::CEpos4Drive",
        [](const std::string& Name, Kelvo::Epos4::CEpos4Drive* pDrive, std::shared_ptr<Kelvo::CRemoteDevice> Node) {
            // Same construction as the EPOS axis, with the EPOS4 drive type.
            std::unique_ptr<CEpos4Axis> Axis(new CEpos4Axis(pDrive, Name));
            Axis->keepCANopenNode(std::move(Node));
            return Axis;
        });
}

} // namespace Vxl
