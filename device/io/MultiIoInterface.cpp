/*
 * Gives each multi-I/O device an entry in the shared name server under its name, and withdraws
 * that entry in the destructor.
 */
#include <device/io/MultiIoInterface.h>

namespace Vxl {

tMultiIoNameServer& IMultiIoInterface::NameServer = *new tMultiIoNameServer();

IMultiIoInterface::IMultiIoInterface(const std::string& Name)
    : IDeviceInterface(Name)
    , CNameServerRegistrator<IMultiIoInterface*, tMultiIoNameServer>(NameServer, Name, this)
{
}

IMultiIoInterface::~IMultiIoInterface()
{
    removeFromNameServer();
}

} // namespace Vxl
