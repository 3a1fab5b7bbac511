#pragma once
// Factory of the stack's Linux SocketCAN controller, filed in the registry of
// CAN-controller factories under "Kelvo::CSocketCanController".
#include <core/ICANControllerFactory.h>

#include <string>

namespace Vxl {

class CSocketCANControllerFactory : public ICANControllerFactory {
public:
    ~CSocketCANControllerFactory() override;

    std::string getTypeName() const override;
    // A new controller with its defaults (interface "can0", closed); the
    // subtree is not read: the bus sets device name and time-outs itself.
    Kelvo::ICANController* createObjectImpl(const boost::property_tree::ptree& Properties) override;
};

} // namespace Vxl
