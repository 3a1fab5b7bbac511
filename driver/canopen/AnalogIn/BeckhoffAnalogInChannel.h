#pragma once
// Analog-input channel for the analog inputs of bus couplers on CANopen:
// with UnsignedValues set it takes the device's reading as an unsigned
// 16-bit value (a reading of -1 becomes 65535) before filter and scaling.
#include <device/io/AnalogInChannel.h>

#include <cstdint>
#include <string>

namespace Vxl {

class CBeckhoffAnalogInChannel : public CAnalogInChannel {
public:
    // Registers under Name on the analog-input channel name server (a taken
    // name throws CConfigurationException); UnsignedValues off.
    CBeckhoffAnalogInChannel(const std::string& Name, IAnalogInInterface* pAnalogInDevice, uint16_t ChannelNr);

    // The analog-input channel's settings, then UnsignedValues ("0", "1",
    // "false" or "true", white space around allowed); any other text keeps
    // the current value.
    void setProperties(const boost::property_tree::ptree& Properties) override;
    // The device's reading; with UnsignedValues the nearest integer (halves
    // away from zero) cut to its low 16 bits, 0 to 65535. A channel number
    // above 255, and with UnsignedValues a reading that is not finite or lies
    // outside the 32-bit integers, throw COutOfRangeException.
    double readRawDeviceInput() override;

    bool unsignedValues() const { return m_UnsignedValues; }

private:
    bool m_UnsignedValues;
};

class CBeckhoffAnalogInChannelFactory : public CAnalogInChannelFactory {
public:
    std::string getTypeName() const override;
    CAnalogInChannel* createAnalogInChannel(const std::string& Name, IAnalogInInterface* Device,
                                            uint16_t ChannelNr) override;
};

} // namespace Vxl
