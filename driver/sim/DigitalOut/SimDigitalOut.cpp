/*
 * Simulates digital outputs as one atomic 32-bit word, bit n being channel n. Every write goes
 * through writeOutputs, which makes the connection check of the simulated bus and then merges the
 * masked states in a compare-and-swap loop; writeOutput adds a single-bit mask and an event. Reads
 * do not check the connection. CSimDigitalOutDevice is device and outputs in one object.
 */
#include <driver/sim/DigitalOut/SimDigitalOut.h>

#include <driver/sim/Bus/SimBus.h>

#include <common/Exceptions.h>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <sstream>
#include <stdexcept>

namespace Vxl {

namespace {

log4cplus::Logger simLogger()
{
    return log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("SimLogger"));
}

} // namespace

CSimDigitalOut::CSimDigitalOut(const std::string& Name, IDeviceInterface* Device)
    : IDigitalOutInterface(Name), m_Device(Device), m_SimulatedOutputs(0)
{
}

CSimDigitalOut::~CSimDigitalOut() = default;

void CSimDigitalOut::writeOutput(uint8_t Channel, bool On)
{
    LOG4CPLUS_TRACE(simLogger(), "Digital out channel[" << unsigned(Channel) << "] " << (On ? " 1" : " 0"));
    // Channels of 32 or more get an empty mask: the write changes nothing, yet the connection
    // check and the event still happen.
    const uint32_t Bit = Channel < 32 ? (uint32_t(1) << Channel) : 0;
    // Example: channel 2 on gives mask 0x4 and states 0x4; off gives mask 0x4 and states 0.
    writeOutputs(Bit, On ? Bit : 0);
    emitChannelEvent(Channel, IRemoteIoChannel::EVENT_ON_STATE_CHANGED);
}

void CSimDigitalOut::writeOutputs(uint32_t OutputMask, uint32_t States)
{
    // Checked before any change, so a failing check leaves the word as it was.
    CSimBus::checkConnection(simBus(), m_Device ? m_Device->getName() : std::string());
    uint32_t Old = m_SimulatedOutputs.load();
    uint32_t New;
    // Example: Old 0b1010, mask 0b0110, states 0b0100 give (0b1010 & 0b1001) | 0b0100 = 0b1100. On
    // failure, spurious or not, compare_exchange_weak reloads Old and New is recomputed from it.
    do {
        New = (Old & ~OutputMask) | (States & OutputMask);
    } while (!m_SimulatedOutputs.compare_exchange_weak(Old, New));
    LOG4CPLUS_TRACE(simLogger(), "m_SimulatedOutputs " << std::hex << New);
}

uint32_t CSimDigitalOut::readOutputs()
{
    return m_SimulatedOutputs.load();
}

bool CSimDigitalOut::isOn(uint8_t Channel) const
{
    const uint16_t Count = getNoOfChannels();
    // The bound also keeps the shift below 32, where it is defined.
    if (Channel >= Count) {
        std::ostringstream Message;
        Message << "Digital output channel " << unsigned(Channel) << " out of range (" << Count << ")";
        logExceptionThrown("std::out_of_range", Message.str());
        throw std::out_of_range(Message.str());
    }
    return (m_SimulatedOutputs.load() & (uint32_t(1) << Channel)) != 0;
}

uint16_t CSimDigitalOut::getNoOfChannels() const
{
    return 32;
}

IDeviceInterface* CSimDigitalOut::device()
{
    return m_Device;
}

uint32_t CSimDigitalOut::outputStates() const
{
    return m_SimulatedOutputs.load();
}

CSimBus* CSimDigitalOut::simBus()
{
    // Null when there is no device or its bus is not a CSimBus.
    IDeviceInterface* Device = device();
    return Device ? dynamic_cast<CSimBus*>(Device->getBus().get()) : nullptr;
}

CSimDigitalOutDevice::CSimDigitalOutDevice(const std::string& Name)
    : CSimDeviceInterface(Name), CSimDigitalOut(Name, this)
{
}

CSimDigitalOutDevice::~CSimDigitalOutDevice() = default;

std::string CSimDigitalOutDeviceFactory::getTypeName() const
{
    return "Vxl::CSimDigitalOutDevice";
}

IDeviceInterface* CSimDigitalOutDeviceFactory::createSimDevice(const std::string& Name)
{
    return new CSimDigitalOutDevice(Name);
}

} // namespace Vxl
