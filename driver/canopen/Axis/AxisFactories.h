#pragma once
// Device factories of the CiA 402 axes: the generic axis, whose factory lets
// several axes share one node (one per logical drive of a multi-axis
// module), and the stepper axes of the drive makers.
#include <device/axis/AbstractAxisFactory.h>

#include <string>

namespace Kelvo {
namespace DS402 {
class CDriveDevice;
}
} // namespace Kelvo

namespace Vxl {

class CAxisCANopenDS402;

// "Vxl::CAxisCANopenDS402". Keys: Name or DeviceName, Bus, NodeId (or the
// CANopenDevice attribute NodeId), LogicalDevice (0 to 255, default 0) and
// CANopenDevice, read only when no device of the bus uses the node id yet:
// further axes on that id become further logical drives of the same node.
class CAxisCANopenDS402Factory : public CAbstractAxisFactory {
public:
    std::string getTypeName() const override;
    IDeviceInterface* createObjectImpl(const boost::property_tree::ptree& Properties) override;
    // The axis on the drive; the caller owns it.
    virtual CAxisCANopenDS402* createAxisCANopenDS402(Kelvo::DS402::CDriveDevice* pDrive, const std::string& Name);
};

// "Vxl::CTmcmAxis": one motor (LogicalDevice 0 to 2) of a TMCM module.
class CTmcmAxisFactory : public CAxisCANopenDS402Factory {
public:
    std::string getTypeName() const override;
    CAxisCANopenDS402* createAxisCANopenDS402(Kelvo::DS402::CDriveDevice* pDrive, const std::string& Name) override;
};

// "Vxl::CSmcAxis": the axis on logical device 0 of an SMC drive node.
class CSmcAxisFactory : public CAbstractAxisFactory {
public:
    std::string getTypeName() const override;
    IDeviceInterface* createObjectImpl(const boost::property_tree::ptree& Properties) override;
};

} // namespace Vxl
