/*
 * Test doubles for the core's tests. The device counts its access locks and can run a hook on
 * connect. The bus can run a hook with its name on connect, and records request ids and shutdowns.
 * The channel only marks itself connected, and the listener counts events and can append tagged
 * entries to a journal.
 */
#pragma once
// Small devices, buses, channels and listeners for the core's tests.
#include <core/IBus.h>
#include <core/IDeviceInterface.h>
#include <core/IIoChannelInterface.h>

#include <kelvo/EventListener.h>
#include <kelvo/Mutex.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace VxlCoreTest {

class CTestDevice : public Vxl::IDeviceInterface {
public:
    explicit CTestDevice(const std::string& Name) : IDeviceInterface(Name) {}

    void lockDeviceAccess() const override
    {
        // The count rises only once the mutex is held, and unlockDeviceAccess counts before it
        // releases the mutex, so both counters change under the lock; they are mutable because the
        // locking methods are const.
        m_Mutex.lock();
        ++m_Locks;
    }
    void unlockDeviceAccess() const override
    {
        ++m_Unlocks;
        m_Mutex.unlock();
    }
    void connectToDevice() override
    {
        // The hook runs before the flag is set, so it still sees the device disconnected, and if
        // the hook throws the device stays disconnected.
        if (m_OnConnect) {
            m_OnConnect();
        }
        m_Connected = true;
    }
    void disconnectFromDevice() override { m_Connected = false; }
    uint32_t readLastDevErr() override { return 0; }
    // Every error code gives the same configured text, and readLastDevErr always reports 0.
    std::string getDevErrMsg(uint32_t) override { return m_ErrText; }
    Vxl::IObjectDictionaryInterface* getObjectDictionaryInterface() override { return nullptr; }

    mutable Kelvo::CMutex m_Mutex;
    mutable int m_Locks = 0;
    mutable int m_Unlocks = 0;
    bool m_Connected = false;
    std::string m_ErrText;
    std::function<void()> m_OnConnect;
};

class CTestBus : public Vxl::IBus {
public:
    explicit CTestBus(const std::string& Name) : m_Name(Name) {}

    const std::string& getName() const override { return m_Name; }
    void setProperties(const boost::property_tree::ptree&) override {}
    void init() override {}
    void connect() override
    {
        if (m_OnConnect) {
            m_OnConnect(m_Name);
        }
        m_Connected = true;
    }
    void disconnect() override { m_Connected = false; }
    void requestCommunicationStateChange(const Vxl::CCommunicationStateRequest& Request) override
    {
        // Only the request's id is kept, in the order the requests arrive.
        m_Requests.push_back(Request.getId());
    }
    bool isConnected() const override { return m_Connected; }
    const std::string& getBusTypeName() const override { return m_TypeName; }
    // Shutdown only counts and leaves the connected flag as it was.
    void shutdown() override { ++m_Shutdowns; }

    std::string m_Name;
    std::string m_TypeName = "TestBus";
    bool m_Connected = false;
    int m_Shutdowns = 0;
    std::vector<Vxl::CCommunicationStateRequest::Id> m_Requests;
    std::function<void(const std::string&)> m_OnConnect;
};

class CTestChannel : public Vxl::IIoChannelInterface {
public:
    explicit CTestChannel(const std::string& Name) : IIoChannelInterface(Name) {}
    void connectToDevice() override { m_Connected = true; }
    bool m_Connected = false;
};

// Records the events it receives, tagged with its own name.
class CRecordingListener : public Kelvo::IEventListener {
public:
    CRecordingListener(const std::string& Tag, std::vector<std::string>* Journal)
        : m_Tag(Tag), m_Journal(Journal)
    {
    }
    void deviceEvent(int EventId) override
    {
        ++m_Count;
        if (m_Journal) {
            // The journal may be null, in which case only the count rises; tag "a" with event 5
            // gives the entry "a:5".
            m_Journal->push_back(m_Tag + ":" + std::to_string(EventId));
        }
    }
    std::string m_Tag;
    std::vector<std::string>* m_Journal;
    std::atomic<int> m_Count{0};
};

} // namespace VxlCoreTest
