/*
 * Simulates a multi-I/O device that owns up to four parts, each created when its name key is set
 * in the configuration. It holds a mutex for lockDeviceAccess and answers the object-dictionary
 * and error calls with trace lines and fixed values. The factory builds the device and attaches it
 * to "SimulatedBus"; the parts come later with setProperties.
 */
#include <driver/sim/IO/SimIoDevice.h>

#include <driver/sim/AnalogIn/SimAnalogIn.h>
#include <driver/sim/AnalogOut/SimAnalogOut.h>
#include <driver/sim/DigitalIn/SimDigitalIn.h>
#include <driver/sim/DigitalOut/SimDigitalOut.h>

#include <core/Environment.h>
#include <core/IBus.h>

#include <boost/property_tree/ptree.hpp>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

namespace Vxl {

namespace {

log4cplus::Logger simLogger()
{
    return log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("SimLogger"));
}

} // namespace

// The mutex sits behind a pointer, so the const lock and unlock methods can still lock it.
CSimIoDevice::CSimIoDevice(const std::string& Name)
    : IMultiIoInterface(Name), m_CriticalSection(std::make_unique<Kelvo::CMutex>())
{
}

CSimIoDevice::~CSimIoDevice()
{
    // Members are destroyed in reverse order, which would destroy the mutex before the parts;
    // destroying the parts here first keeps the lock alive while they go.
    destroyParts();
}

void CSimIoDevice::destroyParts()
{
    // The parts go before the lock: an analog input may use it until it is
    // destroyed.
    m_pAnalogIn.reset();
    m_pAnalogOut.reset();
    m_pDigIn.reset();
    m_pDigOut.reset();
}

void CSimIoDevice::lockDeviceAccess() const
{
    m_CriticalSection->lock();
}

void CSimIoDevice::unlockDeviceAccess() const
{
    m_CriticalSection->unlock();
}

void CSimIoDevice::setProperties(const boost::property_tree::ptree& Properties)
{
    // A second call replaces the stored tree, but createIoInterfaces only adds missing parts; the
    // existing ones keep their earlier configuration.
    m_Properties = Properties;
    createIoInterfaces();
}

void CSimIoDevice::createIoInterfaces()
{
    // An absent key gives the empty default and so no part.
    const std::string AnalogInName = m_Properties.get<std::string>("AnalogInName", "");
    const std::string AnalogOutName = m_Properties.get<std::string>("AnalogOutName", "");
    const std::string DigitalInName = m_Properties.get<std::string>("DigitalInName", "");
    const std::string DigitalOutName = m_Properties.get<std::string>("DigitalOutName", "");

    if (!AnalogInName.empty() && !m_pAnalogIn) {
        // Built and initialised in a local pointer first, so a throwing setInputsFromProperties
        // leaves the member empty.
        auto Part = std::make_unique<CSimAnalogIn>(AnalogInName, this);
        Part->setInputsFromProperties(m_Properties);
        m_pAnalogIn = std::move(Part);
    }
    if (!AnalogOutName.empty() && !m_pAnalogOut) {
        m_pAnalogOut = std::make_unique<CSimAnalogOut>(AnalogOutName, this);
    }
    if (!DigitalOutName.empty() && !m_pDigOut) {
        m_pDigOut = std::make_unique<CSimDigitalOut>(DigitalOutName, this);
    }
    if (!DigitalInName.empty() && !m_pDigIn) {
        auto Part = std::make_unique<CSimDigitalIn>(DigitalInName, this);
        Part->setInputsFromProperties(m_Properties);
        m_pDigIn = std::move(Part);
    }
}

void CSimIoDevice::connectToDevice()
{
    // No connection check: connecting always succeeds.
    LOG4CPLUS_TRACE(simLogger(), "CSimIoDevice " << getName() << "init");
}

uint32_t CSimIoDevice::readLastDevErr()
{
    LOG4CPLUS_TRACE(simLogger(), "CSimIoDevice " << getName() << "readLastDevErr()");
    // Always 0: the simulation has no device error.
    return 0;
}

std::string CSimIoDevice::getDevErrMsg(uint32_t)
{
    return "unknown";
}

IObjectDictionaryInterface* CSimIoDevice::getObjectDictionaryInterface()
{
    return this;
}

IAnalogInInterface* CSimIoDevice::AnalogIn()
{
    return m_pAnalogIn.get();
}

IAnalogOutInterface* CSimIoDevice::AnalogOut()
{
    return m_pAnalogOut.get();
}

IDigitalInInterface* CSimIoDevice::DigIn()
{
    return m_pDigIn.get();
}

IDigitalOutInterface* CSimIoDevice::DigOut()
{
    return m_pDigOut.get();
}

uint32_t CSimIoDevice::readObjDicEntry(void*, uint32_t rBufSize, uint16_t ObjDicIndex, uint8_t ObjDicSub,
                                       bool AdjustEndian)
{
    LOG4CPLUS_TRACE(simLogger(), "CSimIoDevice " << getName() << "readObjDicEntry BufSize " << rBufSize
                                                 << " ObjDicIndex " << ObjDicIndex << " ObjDicSub "
                                                 << unsigned(ObjDicSub) << " AdjustEndian " << (AdjustEndian ? 1 : 0));
    // The buffer is left untouched; returning rBufSize reports the whole size as transferred.
    return rBufSize;
}

uint32_t CSimIoDevice::writeObjDicEntry(const void*, uint32_t rBufSize, uint16_t ObjDicIndex, uint8_t ObjDicSub,
                                        bool AdjustEndian)
{
    LOG4CPLUS_TRACE(simLogger(), "CSimIoDevice " << getName() << "writeObjDicEntry BufSize " << rBufSize
                                                 << " ObjDicIndex " << ObjDicIndex << " ObjDicSub "
                                                 << unsigned(ObjDicSub) << " AdjustEndian " << (AdjustEndian ? 1 : 0));
    return rBufSize;
}

void CSimIoDevice::setCommState(const CCommunicationStateRequest& Request)
{
    LOG4CPLUS_TRACE(simLogger(), "CSimIoDevice " << getName() << " Communication state request: " << Request);
}

std::string CSimIoDeviceFactory::getTypeName() const
{
    return "Vxl::CSimIoDevice";
}

IDeviceInterface* CSimIoDeviceFactory::createObjectImpl(const boost::property_tree::ptree& Properties)
{
    // Held by a unique_ptr until attached, so a throw from the name, the bus lookup or addDevice
    // frees the device.
    auto Device = std::make_unique<CSimIoDevice>(deviceNameFromProperties(Properties));
    CEnvironment::getInstance()->getBusPtr("SimulatedBus")->addDevice(Device.get());
    return Device.release();
}

} // namespace Vxl
