/*
 * Builds, logs and throws the failures of the local devices, turns the LinuxPins list into
 * configured pins, and finds the local bus in the environment.
 */
#include <driver/local/Common/LocalDeviceSupport.h>

#include <driver/local/Bus/LocalBus.h>

#include <common/Exceptions.h>
#include <core/Environment.h>

#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/ptree.hpp>

#include <stdexcept>
#include <typeinfo>

namespace Vxl {

namespace LocalDevice {

void throwChannelOutOfRange(unsigned Channel)
{
    const std::string Message = "Channel " + std::to_string(Channel) + " out of range.";
    logExceptionThrown("std::invalid_argument", Message);
    throw std::invalid_argument(Message);
}

void throwDeviceAccessError(TErrCode Code)
{
    // The message is built only for the log; the exception itself is constructed from the code
    // alone.
    const std::string Message = CDeviceAccessException::buildErrorMessage(Code, defaultErrorToString);
    logExceptionThrown("Vxl::CDeviceAccessException", Message);
    throw CDeviceAccessException(Code);
}

void throwNoObjectDictionary(const std::string& ClassName)
{
    const std::string Message = ClassName + " does not support object dictionary access";
    logExceptionThrown("std::runtime_error", Message);
    throw std::runtime_error(Message);
}

void appendPins(const boost::property_tree::ptree& Properties, Kelvo::ePinDirection Direction,
                std::vector<Kelvo::CLinuxIoPin>& Pins)
{
    const boost::property_tree::ptree& PinList = Properties.get_child("LinuxPins");
    for (const auto& Child : PinList) {
        // An empty path makes readInteger read the child's own text, so each child must hold a
        // bare line number.
        const uint16_t Line = readInteger<uint16_t>(Child.second, "");
        Kelvo::CLinuxIoPin Pin(0, Kelvo::INPUT_PIN, Kelvo::PIN_MODE_HW);
        Pin.configure(Line, Direction, Kelvo::PIN_MODE_HW);
        // push_back stores a copy of the configured pin. No line is connected here;
        // connectToDevice does that later.
        Pins.push_back(Pin);
    }
}

CLocalBus& localBus()
{
    IBus* Bus = CEnvironment::getInstance()->getBusPtr("LocalBus");
    // The reference form of dynamic_cast makes a bus of the wrong type end in an exception, not a
    // null reference.
    return dynamic_cast<CLocalBus&>(*Bus);
}

} // namespace LocalDevice

} // namespace Vxl
