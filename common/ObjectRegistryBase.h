#pragma once
// Thread-safe registry that owns objects by shared pointer under their names.
#include <common/Exceptions.h>

#include <kelvo/Mutex.h>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace Vxl {

template <class T>
class CObjectRegistryBase {
public:
    typedef std::shared_ptr<T> tObjPtr;
    typedef std::map<std::string, tObjPtr> tObjectMap;
    typedef std::vector<std::string> tNamesList;

    CObjectRegistryBase() : m_pCriticalSection(new Kelvo::CMutex) { traceLifetime("CTOR"); }

    virtual ~CObjectRegistryBase()
    {
        delete m_pCriticalSection;
        m_pCriticalSection = nullptr;
        traceLifetime("DTOR");
    }

    CObjectRegistryBase(const CObjectRegistryBase&) = delete;
    CObjectRegistryBase& operator=(const CObjectRegistryBase&) = delete;

    // Inserts Object under Name unless the name is taken; the first
    // registration under a name stays.
    bool putVal(const std::string& Name, tObjPtr Object)
    {
        if (Name.empty()) {
            const std::string Message = "Registration of device with empty name not possible";
            logExceptionThrown("CConfigurationException", Message);
            throw CConfigurationException(Message);
        }
        Kelvo::CGuard Guard(m_pCriticalSection);
        return m_ObjectMap.emplace(Name, std::move(Object)).second;
    }

    // Empty pointer when Name is not registered.
    tObjPtr getVal(const std::string& Name) const
    {
        Kelvo::CGuard Guard(m_pCriticalSection);
        const auto It = m_ObjectMap.find(Name);
        return It == m_ObjectMap.end() ? tObjPtr() : It->second;
    }

    bool exists(const std::string& Name) const
    {
        Kelvo::CGuard Guard(m_pCriticalSection);
        return m_ObjectMap.count(Name) != 0;
    }

    // Names in ascending order.
    tNamesList getAllNames() const
    {
        Kelvo::CGuard Guard(m_pCriticalSection);
        tNamesList Names;
        Names.reserve(m_ObjectMap.size());
        for (const auto& Entry : m_ObjectMap) {
            Names.push_back(Entry.first);
        }
        return Names;
    }

    // Objects in the order of their names.
    std::vector<tObjPtr> getAllObjects() const
    {
        Kelvo::CGuard Guard(m_pCriticalSection);
        std::vector<tObjPtr> Objects;
        Objects.reserve(m_ObjectMap.size());
        for (const auto& Entry : m_ObjectMap) {
            Objects.push_back(Entry.second);
        }
        return Objects;
    }

    // True when Object is held under some name; compares addresses only, so
    // a caller can check a pointer it got from outside before using it.
    bool containsObject(const T* Object) const
    {
        Kelvo::CGuard Guard(m_pCriticalSection);
        for (const auto& Entry : m_ObjectMap) {
            if (Entry.second.get() == Object) {
                return true;
            }
        }
        return false;
    }

    size_t count() const
    {
        Kelvo::CGuard Guard(m_pCriticalSection);
        return m_ObjectMap.size();
    }

    bool isEmpty() const
    {
        Kelvo::CGuard Guard(m_pCriticalSection);
        return m_ObjectMap.empty();
    }

    virtual void clear()
    {
        // The objects are released after the lock is given up, so that their
        // destructors never run under it.
        tObjectMap Dropped;
        {
            Kelvo::CGuard Guard(m_pCriticalSection);
            Dropped.swap(m_ObjectMap);
        }
    }

protected:
    tObjectMap m_ObjectMap;
    Kelvo::CMutex* m_pCriticalSection;

private:
    void traceLifetime(const char* What) const
    {
        log4cplus::Logger Logger = log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("CtorDtorLogger"));
        if (Logger.isEnabledFor(log4cplus::TRACE_LOG_LEVEL)) {
            std::ostringstream Text;
            Text << What << " CObjectRegistryBase " << static_cast<const void*>(this);
            LOG4CPLUS_TRACE(Logger, Text.str());
        }
    }
};

} // namespace Vxl
