/*
 * Holds the name server shared by all digital input devices and registers each such device under
 * its name when constructed.
 */
#include <device/io/DigitalInInterface.h>

namespace Vxl {

tDigitalInNameServer& IDigitalInInterface::NameServer = *new tDigitalInNameServer();

IDigitalInInterface::IDigitalInInterface(const std::string& Name)
    : CNameServerRegistrator<IDigitalInInterface*, tDigitalInNameServer>(NameServer, Name, this)
{
}

IDigitalInInterface::~IDigitalInInterface() = default;

} // namespace Vxl
