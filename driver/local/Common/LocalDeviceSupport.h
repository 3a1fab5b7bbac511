#pragma once
// Pieces shared by the local devices: the failures they throw (each logged on
// "ExceptionLogger" first), the GPIO line list of their configuration and the
// attachment of a new device to the bus "LocalBus".
#include <kelvo/ErrorCodes.h>
#include <kelvo/LinuxIoPin.h>

#include <boost/property_tree/ptree_fwd.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace Vxl {

class CLocalBus;
class IDeviceInterface;

namespace LocalDevice {

// std::invalid_argument "Channel <Channel> out of range.".
[[noreturn]] void throwChannelOutOfRange(unsigned Channel);
// CDeviceAccessException built from the (negative) code.
[[noreturn]] void throwDeviceAccessError(TErrCode Code);
// std::runtime_error "<ClassName> does not support object dictionary access".
[[noreturn]] void throwNoObjectDictionary(const std::string& ClassName);

// Appends one pin per child of LinuxPins (required) to Pins, in document
// order: constructed for line 0, then configured with the child's line
// number, the direction and PIN_MODE_HW. A child whose text is not a line
// number 0..65535 throws the property tree's data error; pins appended
// before it stay.
void appendPins(const boost::property_tree::ptree& Properties, Kelvo::ePinDirection Direction,
                std::vector<Kelvo::CLinuxIoPin>& Pins);

// The bus "LocalBus": the environment's configuration error when none is
// registered, std::bad_cast when it is no local bus.
CLocalBus& localBus();

} // namespace LocalDevice

} // namespace Vxl
