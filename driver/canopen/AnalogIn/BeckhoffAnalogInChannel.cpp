/*
 * Analog-input channel that can reinterpret a device's reading as an unsigned 16-bit value.
 * setProperties reads the UnsignedValues flag after the base channel's settings.
 * readRawDeviceInput checks the channel number, takes the base class's reading and, with the flag
 * set, rounds and wraps it into 0 to 65535.
 */
#include <driver/canopen/AnalogIn/BeckhoffAnalogInChannel.h>

#include <common/Exceptions.h>

#include <boost/property_tree/ptree.hpp>

#include <cmath>
#include <limits>

namespace Vxl {

namespace {

// Largest channel number the device's 8-bit channel parameter can carry.
constexpr double MaxDeviceChannel = 255;

[[noreturn]] void throwOutOfRange(double Min, double Value, double Max, const std::string& Message)
{
    logOutOfRangeThrown("COutOfRangeException", Value, Min, Max, Message);
    throw COutOfRangeException(Min, Value, Max, Message);
}

// "0", "1", "false" or "true" with white space around; nothing else.
bool readBoolean(std::string Text, bool& rValue)
{
    // Empty or all-white-space text is rejected, leaving rValue unchanged.
    const auto First = Text.find_first_not_of(" \t\r\n");
    if (First == std::string::npos)
        return false;
    // Cuts to the span from the first to the last non-white character: a padded ' true ' becomes
    // 'true'.
    Text = Text.substr(First, Text.find_last_not_of(" \t\r\n") - First + 1);
    if (Text == "1" || Text == "true") {
        rValue = true;
        return true;
    }
    if (Text == "0" || Text == "false") {
        rValue = false;
        return true;
    }
    return false;
}

} // namespace

CBeckhoffAnalogInChannel::CBeckhoffAnalogInChannel(const std::string& Name, IAnalogInInterface* pAnalogInDevice,
                                                   uint16_t ChannelNr)
    : CAnalogInChannel(Name, pAnalogInDevice, ChannelNr), m_UnsignedValues(false)
{
}

void CBeckhoffAnalogInChannel::setProperties(const boost::property_tree::ptree& Properties)
{
    CAnalogInChannel::setProperties(Properties);
    // The parse result is ignored: unreadable text leaves the flag as it was, and a missing key
    // does nothing.
    if (const auto Text = Properties.get_optional<std::string>("UnsignedValues"))
        readBoolean(*Text, m_UnsignedValues);
}

double CBeckhoffAnalogInChannel::readRawDeviceInput()
{
    // The device takes 8-bit channel numbers: a larger one would read
    // another channel.
    if (getChannelNr() > MaxDeviceChannel)
        throwOutOfRange(0, getChannelNr(), MaxDeviceChannel, "Analog input channel out of range.");
    const double Reading = CAnalogInChannel::readRawDeviceInput();
    if (!m_UnsignedValues)
        return Reading;
    const double Min = std::numeric_limits<int32_t>::min();
    const double Max = std::numeric_limits<int32_t>::max();
    const double Nearest = std::round(Reading);
    // Written as a negated range test so that NaN, which fails every comparison, also throws.
    if (!(Nearest >= Min && Nearest <= Max))
        throwOutOfRange(Min, Reading, Max, "Analog input value out of range.");
    // Going through int32 and uint32 to uint16 keeps the low 16 bits: -1 becomes 65535, and 70000
    // becomes 4464 (70000 - 65536).
    return static_cast<double>(static_cast<uint16_t>(static_cast<uint32_t>(static_cast<int32_t>(Nearest))));
}

std::string CBeckhoffAnalogInChannelFactory::getTypeName() const
{
    return "Vxl::CBeckhoffAnalogInChannel";
}

CAnalogInChannel* CBeckhoffAnalogInChannelFactory::createAnalogInChannel(const std::string& Name,
                                                                         IAnalogInInterface* Device,
                                                                         uint16_t ChannelNr)
{
    return new CBeckhoffAnalogInChannel(Name, Device, ChannelNr);
}

} // namespace Vxl
