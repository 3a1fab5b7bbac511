/*
 * Simulates a controller with 32 channels kept in memory, each a record of set point, actual
 * value, control value, status and two flags. Every channel operation goes through channel(),
 * which first makes the device's connection check and then refuses an index of 32 or more, so no
 * field is read or written without both checks. Writing a set point copies it into the actual and
 * control values at once; the other setters change only their own field. The factory builds the
 * device by name for the simulated device factory base, which configures it and attaches it to the
 * bus.
 */
#include <driver/sim/Controller/SimControllerDevice.h>

#include <common/Exceptions.h>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <sstream>
#include <stdexcept>

namespace Vxl {

namespace {

// Sizes the channel vector, bounds channel() and is what getNoOfChannels reports, so all three
// stay in step.
const uint16_t CHANNEL_COUNT = 32;

log4cplus::Logger simLogger()
{
    return log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("SimLogger"));
}

} // namespace

// The vector starts with 32 default channels: values 0, status 0, loop enabled, manual mode off.
CSimControllerDevice::CSimControllerDevice(const std::string& Name)
    : CSimDeviceInterface(Name), IControllerInterface(Name, nullptr), m_SimControllerChannels(CHANNEL_COUNT)
{
}

CSimControllerDevice::~CSimControllerDevice() = default;

CSimControllerChannel& CSimControllerDevice::channel(uint8_t Channel)
{
    checkConnection();
    // Example: Channel 32 gives "Controller channel 32 out of range (32)", logged and thrown; the
    // unsigned cast prints the uint8_t as a number rather than a character.
    if (Channel >= CHANNEL_COUNT) {
        std::ostringstream Message;
        Message << "Controller channel " << unsigned(Channel) << " out of range (" << CHANNEL_COUNT << ")";
        logExceptionThrown("std::out_of_range", Message.str());
        throw std::out_of_range(Message.str());
    }
    return m_SimControllerChannels[Channel];
}

uint16_t CSimControllerDevice::getNoOfChannels() const
{
    LOG4CPLUS_TRACE(simLogger(), "CSimControllerDevice " << getName() << " getNoOfChannels() returns " << CHANNEL_COUNT);
    return CHANNEL_COUNT;
}

IDeviceInterface* CSimControllerDevice::device()
{
    return this;
}

void CSimControllerDevice::writeSetPoint(uint8_t Channel, double SetPointValue)
{
    CSimControllerChannel& Data = channel(Channel);
    LOG4CPLUS_TRACE(simLogger(), "CSimControllerDevice " << getName() << " writeSetPoint(Channel " << unsigned(Channel)
                                                         << ", SetPointValue " << SetPointValue << ")");
    // All three fields take the same value, so a later readActualValue or readControlValue returns
    // exactly this set point.
    Data.m_SetPoint = SetPointValue;
    Data.m_ActualValue = SetPointValue;
    Data.m_ControlValue = SetPointValue;
}

double CSimControllerDevice::readSetpoint(uint8_t Channel)
{
    const double SetPoint = channel(Channel).m_SetPoint;
    LOG4CPLUS_TRACE(simLogger(), "CSimControllerDevice " << getName() << " readSetpoint(Channel " << unsigned(Channel)
                                                         << ") returns " << SetPoint);
    return SetPoint;
}

double CSimControllerDevice::readActualValue(uint8_t Channel)
{
    return channel(Channel).m_ActualValue;
}

uint32_t CSimControllerDevice::readStatus(uint8_t Channel)
{
    return channel(Channel).m_Status;
}

void CSimControllerDevice::startCalibration(uint8_t Channel)
{
    // Called only for its checks: a missing connection or a bad channel still throws, otherwise
    // calibration is just a trace line.
    channel(Channel);
    LOG4CPLUS_TRACE(simLogger(),
                    "CSimControllerDevice " << getName() << " startCalibration(Channel " << unsigned(Channel) << ")");
}

void CSimControllerDevice::enableControlLoop(uint8_t Channel, bool Enable)
{
    // The flag is stored only; it changes no other value of the channel.
    channel(Channel).m_Enabled = Enable;
    LOG4CPLUS_TRACE(simLogger(), "CSimControllerDevice " << getName() << " enableControlLoop(Channel "
                                                         << unsigned(Channel) << " Enable " << (Enable ? "true" : "false"));
}

bool CSimControllerDevice::isControlLoopEnabled(uint8_t Channel)
{
    return channel(Channel).m_Enabled;
}

void CSimControllerDevice::writeManualControlValue(uint8_t Channel, double ControlValue)
{
    // Stored whatever the manual-mode and loop flags are; a later writeSetPoint overwrites it.
    channel(Channel).m_ControlValue = ControlValue;
}

double CSimControllerDevice::readControlValue(uint8_t Channel)
{
    return channel(Channel).m_ControlValue;
}

void CSimControllerDevice::setManualMode(uint8_t Channel, bool Manual)
{
    channel(Channel).m_ManualMode = Manual;
}

std::string CSimControllerDeviceFactory::getTypeName() const
{
    return "Vxl::CSimControllerDevice";
}

IDeviceInterface* CSimControllerDeviceFactory::createSimDevice(const std::string& Name)
{
    // The caller owns the new device.
    return new CSimControllerDevice(Name);
}

} // namespace Vxl
