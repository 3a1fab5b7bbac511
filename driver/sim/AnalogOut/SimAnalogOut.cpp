/*
 * Simulates an analog output that keeps the last value written to each channel in a table and
 * returns it unchanged. Writes and checked reads first require a connected simulated bus, while
 * getSimulatedOutput skips that check. The table starts with 32 channels at 0.0, grows when
 * channel objects with higher numbers are added and never shrinks. m_OutputMutex guards every
 * access to the table.
 */
#include <driver/sim/AnalogOut/SimAnalogOut.h>

#include <driver/sim/Bus/SimBus.h>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <algorithm>
#include <limits>

namespace Vxl {

namespace {

const std::size_t INITIAL_CHANNEL_COUNT = 32;
// Channel numbers are 16-bit: the table never needs more entries.
const std::size_t MAX_CHANNEL_COUNT = std::size_t(std::numeric_limits<uint16_t>::max()) + 1;

} // namespace

CSimAnalogOut::CSimAnalogOut(const std::string& Name, IDeviceInterface* Device)
    : IAnalogOutInterface(Name), m_Device(Device), m_SimulatedOutputs(INITIAL_CHANNEL_COUNT, 0.0)
{
}

CSimAnalogOut::~CSimAnalogOut() = default;

void CSimAnalogOut::writeOutput(uint32_t Channel, double AnalogOutValue)
{
    CSimBus::checkConnection(simBus(), m_Device ? m_Device->getName() : std::string());
    // The trace line comes before the channel check, so an out-of-range channel is still logged
    // before at() throws.
    LOG4CPLUS_TRACE(log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("SimLogger")),
                    "Analog out channel[" << Channel << "] = " << AnalogOutValue);
    std::lock_guard<std::mutex> Lock(m_OutputMutex);
    m_SimulatedOutputs.at(Channel) = AnalogOutValue;
}

double CSimAnalogOut::readOutput(uint32_t Channel)
{
    CSimBus::checkConnection(simBus(), m_Device ? m_Device->getName() : std::string());
    return storedValue(Channel);
}

uint16_t CSimAnalogOut::getNoOfChannels() const
{
    std::lock_guard<std::mutex> Lock(m_OutputMutex);
    // The table can reach 65536 entries, one more than uint16_t holds, so the count is clamped to
    // 65535.
    return static_cast<uint16_t>(std::min<std::size_t>(m_SimulatedOutputs.size(), std::numeric_limits<uint16_t>::max()));
}

IDeviceInterface* CSimAnalogOut::device()
{
    return m_Device;
}

void CSimAnalogOut::addChannel(IRemoteIoChannel* Channel)
{
    // The base registration runs first; if it throws, the table is not grown.
    IAnalogOutInterface::addChannel(Channel);
    const std::size_t Number = Channel->getChannelNr();
    std::lock_guard<std::mutex> Lock(m_OutputMutex);
    const std::size_t Count = m_SimulatedOutputs.size();
    if (Number < Count) {
        return;
    }
    // Worked: with 32 entries, channel 40 grows the table to 64, and channel 100 grows it to 200
    // because twice 32 is not enough; either size is capped at 65536.
    std::size_t NewCount = 2 * Count;
    if (Number >= NewCount) {
        NewCount = 2 * Number;
    }
    m_SimulatedOutputs.resize(std::min(NewCount, MAX_CHANNEL_COUNT), 0.0);
}

double CSimAnalogOut::getSimulatedOutput(uint8_t Channel) const
{
    return storedValue(Channel);
}

CSimBus* CSimAnalogOut::simBus()
{
    IDeviceInterface* Device = device();
    return Device ? dynamic_cast<CSimBus*>(Device->getBus().get()) : nullptr;
}

double CSimAnalogOut::storedValue(uint32_t Channel) const
{
    std::lock_guard<std::mutex> Lock(m_OutputMutex);
    return m_SimulatedOutputs.at(Channel);
}

CSimAnalogOutDevice::CSimAnalogOutDevice(const std::string& Name)
    : CSimDeviceInterface(Name), CSimAnalogOut(Name, this)
{
}

CSimAnalogOutDevice::~CSimAnalogOutDevice() = default;

std::string CSimAnalogOutDeviceFactory::getTypeName() const
{
    return "Vxl::CSimAnalogOutDevice";
}

IDeviceInterface* CSimAnalogOutDeviceFactory::createSimDevice(const std::string& Name)
{
    return new CSimAnalogOutDevice(Name);
}

} // namespace Vxl
