#pragma once
// Device factories of the axes on maxon EPOS-family drives.
#include <device/axis/AbstractAxisFactory.h>

#include <string>

namespace Vxl {

// "Vxl::CEposAxis": the axis on logical device 0 of an EPOS node.
class CEposAxisFactory : public CAbstractAxisFactory {
public:
    std::string getTypeName() const override;
    IDeviceInterface* createObjectImpl(const boost::property_tree::ptree& Properties) override;
};

// "Vxl::CEpos4Axis": the axis on logical device 0 of an EPOS4 node.
class CEpos4AxisFactory : public CAbstractAxisFactory {
public:
    std::string getTypeName() const override;
    IDeviceInterface* createObjectImpl(const boost::property_tree::ptree& Properties) override;
};

} // namespace Vxl
