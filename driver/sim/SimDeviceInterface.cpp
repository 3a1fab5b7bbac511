/*
 * Base of the simulated devices: a lock, a connection check through the simulated bus and an
 * object dictionary kept in memory. The connection is checked on connect, error, object-dictionary
 * and communication-state calls; addObjDicEntry skips it so the dictionary can be filled before
 * connecting. The error calls return fixed values.
 */
#include <driver/sim/SimDeviceInterface.h>

#include <driver/sim/Bus/SimBus.h>

#include <common/Exceptions.h>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

namespace Vxl {

namespace {

log4cplus::Logger simLogger()
{
    return log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("SimLogger"));
}

// A null buffer is allowed only with size 0, where nothing is copied.
void requireBuffer(const void* Buffer, uint32_t Size, const std::string& DeviceName)
{
    if (Size != 0) {
        CNullPointerException::throwIfNull(Buffer, "Null object dictionary buffer passed to device " + DeviceName);
    }
}

} // namespace

CSimDeviceInterface::CSimDeviceInterface(const std::string& Name) : IDeviceInterface(Name)
{
}

CSimDeviceInterface::~CSimDeviceInterface() = default;

void CSimDeviceInterface::lockDeviceAccess() const
{
    // Each lock must be paired with unlockDeviceAccess by the caller.
    m_CriticalSection.lock();
}

void CSimDeviceInterface::unlockDeviceAccess() const
{
    m_CriticalSection.unlock();
}

void CSimDeviceInterface::connectToDevice()
{
    // Connecting only checks the simulated bus; the device holds no other connection state.
    checkConnection();
}

uint32_t CSimDeviceInterface::readLastDevErr()
{
    checkConnection();
    return 0;
}

std::string CSimDeviceInterface::getDevErrMsg(uint32_t)
{
    return "unknown error";
}

IObjectDictionaryInterface* CSimDeviceInterface::getObjectDictionaryInterface()
{
    return this;
}

uint32_t CSimDeviceInterface::readObjDicEntry(void* pReadBuf, uint32_t rBufSize, uint16_t ObjDicIndex,
                                              uint8_t ObjDicSub, bool AdjustEndian)
{
    // Connection, then buffer, then the dictionary: a failing check leaves the dictionary
    // untouched.
    checkConnection();
    requireBuffer(pReadBuf, rBufSize, getName());
    LOG4CPLUS_TRACE(simLogger(), "CSimDeviceInterface " << getName() << "readObjDicEntry BufSize " << rBufSize
                                                        << " ObjDicIndex " << ObjDicIndex << " ObjDicSub "
                                                        << unsigned(ObjDicSub) << " AdjustEndian "
                                                        << (AdjustEndian ? 1 : 0));
    m_ObjectDictionary.readObjDicEntry(pReadBuf, rBufSize, ObjDicIndex, ObjDicSub);
    // Returns the requested size as the number of bytes transferred.
    return rBufSize;
}

uint32_t CSimDeviceInterface::writeObjDicEntry(const void* pWriteBuf, uint32_t rBufSize, uint16_t ObjDicIndex,
                                               uint8_t ObjDicSub, bool AdjustEndian)
{
    checkConnection();
    requireBuffer(pWriteBuf, rBufSize, getName());
    LOG4CPLUS_TRACE(simLogger(), "CSimDeviceInterface " << getName() << "writeObjDicEntry BufSize " << rBufSize
                                                        << " ObjDicIndex " << ObjDicIndex << " ObjDicSub "
                                                        << unsigned(ObjDicSub) << " AdjustEndian "
                                                        << (AdjustEndian ? 1 : 0));
    m_ObjectDictionary.writeObjDicEntry(pWriteBuf, rBufSize, ObjDicIndex, ObjDicSub);
    return rBufSize;
}

void CSimDeviceInterface::setCommState(const CCommunicationStateRequest& Request)
{
    checkConnection();
    LOG4CPLUS_TRACE(simLogger(), "CSimDeviceInterface " << getName() << " Communication state request: " << Request);
}

CSimBus* CSimDeviceInterface::simBus() const
{
    // Null when the device has no bus or it is not a CSimBus.
    return dynamic_cast<CSimBus*>(getBus().get());
}

void CSimDeviceInterface::addObjDicEntry(const void* WriteBuf, uint32_t BufSize, Kelvo::CObjDicIndex ObjDicIndex)
{
    // No connection check here, unlike writeObjDicEntry.
    requireBuffer(WriteBuf, BufSize, getName());
    m_ObjectDictionary.writeObjDicEntry(WriteBuf, BufSize, ObjDicIndex);
}

void CSimDeviceInterface::checkConnection() const
{
    CSimBus::checkConnection(simBus(), getName());
}

} // namespace Vxl
