#pragma once
// Per-interface map from names to plain object pointers. Objects enter on
// construction and leave on destruction; there is no lock: registration and
// removal happen on the thread that creates and destroys the objects.
#include <common/Exceptions.h>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

namespace Vxl {

template <class T>
class CNameServer {
public:
    typedef T ValueType;
    typedef std::string NameType;
    typedef std::map<NameType, ValueType> Rep;
    typedef std::map<ValueType, NameType> NameRep;
    typedef typename Rep::const_iterator name_iterator;
    typedef typename NameRep::const_iterator value_iterator;

    CNameServer() = default;
    CNameServer(const CNameServer&) = delete;
    CNameServer& operator=(const CNameServer&) = delete;

    bool registerObject(ValueType Object, const NameType& Name)
    {
        if (m_Objects.count(Name) != 0) {
            const std::string Message = "Object " + Name + " is already registered on this name server";
            logExceptionThrown("CConfigurationException", Message);
            throw CConfigurationException(Message);
        }
        m_Objects.emplace(Name, Object);
        m_Names.emplace(Object, Name); // an object keeps its first name here
        m_AllNames[Object].insert(Name);
        std::ostringstream Text;
        Text << "Named object " << Name << " registered on name server " << std::hex
             << reinterpret_cast<std::uintptr_t>(this);
        LOG4CPLUS_INFO(log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("CfgLogger")), Text.str());
        return true;
    }

    // Removes the object under every name it holds; unknown pointers are ignored.
    void unregisterObject(ValueType Object)
    {
        const auto It = m_Names.find(Object);
        if (It == m_Names.end()) {
            return;
        }
        m_Names.erase(It);
        const auto Held = m_AllNames.find(Object);
        if (Held == m_AllNames.end()) {
            return;
        }
        for (const NameType& Name : Held->second) {
            m_Objects.erase(Name);
        }
        m_AllNames.erase(Held);
    }

    // Removes one name. If it was the object's recorded name and the object
    // has another one, that one is recorded instead.
    void unregisterName(const NameType& Name)
    {
        const auto It = m_Objects.find(Name);
        if (It == m_Objects.end()) {
            return;
        }
        const ValueType Object = It->second;
        m_Objects.erase(It);
        const auto Held = m_AllNames.find(Object);
        if (Held != m_AllNames.end()) {
            Held->second.erase(Name);
            if (Held->second.empty()) {
                m_AllNames.erase(Held);
            }
        }
        const auto Recorded = m_Names.find(Object);
        if (Recorded == m_Names.end() || Recorded->second != Name) {
            return;
        }
        // The object's remaining name that comes first in name order.
        const auto Remaining = m_AllNames.find(Object);
        if (Remaining != m_AllNames.end()) {
            Recorded->second = *Remaining->second.begin();
            return;
        }
        m_Names.erase(Recorded);
    }

    ValueType getObject(const NameType& Name) const
    {
        const auto It = m_Objects.find(Name);
        if (It == m_Objects.end()) {
            std::ostringstream Message;
            Message << "Object " << Name << " is not registered on this name server "
                    << static_cast<const void*>(this);
            logExceptionThrown("CConfigurationException", Message.str());
            throw CConfigurationException(Message.str());
        }
        return It->second;
    }

    ValueType getObjectOrDefault(const NameType& Name, ValueType Default) const
    {
        const auto It = m_Objects.find(Name);
        return It == m_Objects.end() ? Default : It->second;
    }

    // The Index-th object in name order; std::out_of_range outside 0..size()-1.
    ValueType getObjectAt(std::ptrdiff_t Index) const
    {
        if (Index < 0 || static_cast<size_t>(Index) >= m_Objects.size()) {
            throw std::out_of_range("Name server index " + std::to_string(Index) + " out of range");
        }
        return std::next(m_Objects.begin(), Index)->second;
    }

    // The recorded name of Object; empty when it is not registered.
    NameType getName(ValueType Object) const
    {
        const auto It = m_Names.find(Object);
        return It == m_Names.end() ? NameType() : It->second;
    }

    size_t size() const { return m_Objects.size(); }
    bool isEmpty() const { return m_Objects.empty(); }
    bool isNameRegistered(const NameType& Name) const { return m_Objects.count(Name) != 0; }
    bool isObjectRegistered(ValueType Object) const { return m_Names.count(Object) != 0; }
    const Rep& registeredObjects() const { return m_Objects; }

    // (name, object) pairs in name order.
    name_iterator namesBegin() const { return m_Objects.begin(); }
    name_iterator namesEnd() const { return m_Objects.end(); }
    // (object, recorded name) pairs in pointer order.
    value_iterator valuesBegin() const { return m_Names.begin(); }
    value_iterator valuesEnd() const { return m_Names.end(); }

private:
    Rep m_Objects;
    NameRep m_Names;
    // Every name of each object, so that an object leaves in O(log n).
    std::map<ValueType, std::set<NameType>> m_AllNames;
};

// An object that leaves its name server on request or when destroyed.
class INameServedObject {
public:
    virtual void removeFromNameServer() = 0;

protected:
    virtual ~INameServedObject() = default;
};

} // namespace Vxl
