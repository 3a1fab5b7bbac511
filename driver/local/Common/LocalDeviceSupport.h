#pragma once
// Pieces shared by the local devices: the failures they throw (each logged on
// "ExceptionLogger" first), the GPIO line list of their configuration and the
// attachment of a new device to the bus "LocalBus".
#include <common/PropertyTree.h>
#include <kelvo/ErrorCodes.h>
#include <kelvo/LinuxIoPin.h>

#include <boost/optional.hpp>
#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/ptree.hpp>

#include <limits>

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

// An integer of type T at Path: a missing path throws the property tree's
// path error; text that is not a number, or one outside T, its data error
// naming T.
// (Read wide, so that "-1" is not taken as the largest unsigned value.)
template <typename T>
T readInteger(const boost::property_tree::ptree& Properties, const std::string& Path);
// As readInteger, but Default when the path is missing or its text is not a
// number of type T.
template <typename T>
T readInteger(const boost::property_tree::ptree& Properties, const std::string& Path, T Default);

// The bus "LocalBus": the environment's configuration error when none is
// registered, std::bad_cast when it is no local bus.
CLocalBus& localBus();

template <typename T>
T readInteger(const boost::property_tree::ptree& Properties, const std::string& Path)
{
    const boost::property_tree::ptree& Node = Properties.get_child(Path);
    const boost::optional<long long> Value = Node.get_value_optional<long long>();
    if (!Value || *Value < static_cast<long long>(std::numeric_limits<T>::min()) ||
        *Value > static_cast<long long>(std::numeric_limits<T>::max())) {
        throw PropertyTree::conversionError<T>(Node.data());
    }
    return static_cast<T>(*Value);
}

template <typename T>
T readInteger(const boost::property_tree::ptree& Properties, const std::string& Path, T Default)
{
    const auto Value = Properties.get_optional<long long>(Path);
    if (!Value || *Value < static_cast<long long>(std::numeric_limits<T>::min()) ||
        *Value > static_cast<long long>(std::numeric_limits<T>::max())) {
        return Default;
    }
    return static_cast<T>(*Value);
}

} // namespace LocalDevice

} // namespace Vxl
