/*
 * Holds the name server shared by all digital output devices and registers each such device under
 * its name when constructed.
 */
#include <device/io/DigitalOutInterface.h>

namespace Vxl {

tDigitalOutNameServer& IDigitalOutInterface::NameServer = *new tDigitalOutNameServer();

IDigitalOutInterface::IDigitalOutInterface(const std::string& Name)
    : CNameServerRegistrator<IDigitalOutInterface*, tDigitalOutNameServer>(NameServer, Name, this)
{
}

IDigitalOutInterface::~IDigitalOutInterface() = default;

} // namespace Vxl
