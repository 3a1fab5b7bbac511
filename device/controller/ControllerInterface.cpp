#include <device/controller/ControllerInterface.h>

namespace Vxl {

tControllerNameServer& IControllerInterface::NameServer = *new tControllerNameServer();

IControllerInterface::IControllerInterface(const std::string& Name, IControllerInterfacePrivate* _private) try
    : CNameServerRegistrator<IControllerInterface*, tControllerNameServer>(NameServer, Name, this),
      d_ptr(_private ? _private : new IControllerInterfacePrivate(this))
{
} catch (...) {
    // The private object was handed over; nobody else frees it now.
    delete _private;
}

IControllerInterface::~IControllerInterface()
{
    delete d_ptr;
}

} // namespace Vxl
