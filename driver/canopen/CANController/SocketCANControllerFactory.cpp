/*
 * Returns a new SocketCAN controller with its defaults for each request from the CAN-controller
 * registry, without reading the configuration subtree.
 */
#include "SocketCANControllerFactory.h"

#include <opalio/controller/socketcan/SocketCanController.h>

namespace Vxl {

CSocketCANControllerFactory::~CSocketCANControllerFactory() = default;

std::string CSocketCANControllerFactory::getTypeName() const
{
    // Must equal the CANController element's <xmlattr>.Type for the bus to use this factory.
    static const std::string TypeName("Kelvo::CSocketCanController");
    return TypeName;
}

Kelvo::ICANController* CSocketCANControllerFactory::createObjectImpl(const boost::property_tree::ptree&)
{
    return new Kelvo::CSocketCanController();
}

} // namespace Vxl
