/*
 * Gives the simulated drivers' tests thread-safe event recording and a fixture with a known bus
 * and timer setup. RecordingListener keeps every event id under one mutex, and ChannelRecorder
 * hands out one Listener per channel, each forwarding its fixed channel number into the recorder's
 * shared vectors. SimFixture::SetUp shuts the environment down, installs its own timer manager and
 * registers a freshly created simulated bus. TearDown shuts down again before unsetting the
 * manager. create() turns a factory's raw device into an owned pointer of the expected type.
 */
#pragma once
// Fixture of the simulated drivers' tests: a fresh environment with the bus
// "SimulatedBus" in its registry, a manually stepped default timer manager
// and recording event listeners.
#include <driver/sim/Bus/SimBus.h>

#include <core/Environment.h>
#include <core/IDeviceFactory.h>
#include <core/IDeviceInterface.h>

#include <kelvo/AlarmTimer.h>
#include <kelvo/EventListener.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace VxlSimTest {

// Records the event ids it receives, from any thread.
class RecordingListener : public Kelvo::IEventListener {
public:
    void deviceEvent(int EventId) override
    {
        std::lock_guard<std::mutex> Lock(m_Mutex);
        m_Events.push_back(EventId);
    }
    // Returns a copy taken under the lock, so a test can inspect it while another thread is still
    // delivering events.
    std::vector<int> events() const
    {
        std::lock_guard<std::mutex> Lock(m_Mutex);
        return m_Events;
    }
    // Takes one locked snapshot and counts it; the count may already be stale when it returns.
    std::size_t count() const { return events().size(); }
    void clear()
    {
        std::lock_guard<std::mutex> Lock(m_Mutex);
        m_Events.clear();
    }

private:
    mutable std::mutex m_Mutex;
    std::vector<int> m_Events;
};

// Records the channel number of every event, in order.
class ChannelRecorder {
public:
    class Listener : public Kelvo::IEventListener {
    public:
        // Owner must outlive the listener; listeners made by listener() are owned by that
        // recorder, so this holds for them.
        Listener(ChannelRecorder* Owner, int Channel) : m_Owner(Owner), m_Channel(Channel) {}
        void deviceEvent(int EventId) override { m_Owner->record(m_Channel, EventId); }

    private:
        ChannelRecorder* m_Owner;
        int m_Channel;
    };

    // The returned pointer stays valid until the recorder is destroyed; clear() does not remove
    // listeners. m_Listeners is appended without the mutex, unlike the recorded vectors.
    Listener* listener(int Channel)
    {
        m_Listeners.push_back(std::make_unique<Listener>(this, Channel));
        return m_Listeners.back().get();
    }
    // Both vectors grow under one lock, so position i of channels() and eventIds() always
    // describes the same event; e.g. event 5 on channel 2 then event 7 on channel 0 give channels
    // {2, 0} and ids {5, 7}.
    void record(int Channel, int EventId)
    {
        std::lock_guard<std::mutex> Lock(m_Mutex);
        m_Channels.push_back(Channel);
        m_EventIds.push_back(EventId);
    }
    std::vector<int> channels() const
    {
        std::lock_guard<std::mutex> Lock(m_Mutex);
        return m_Channels;
    }
    std::vector<int> eventIds() const
    {
        std::lock_guard<std::mutex> Lock(m_Mutex);
        return m_EventIds;
    }
    void clear()
    {
        std::lock_guard<std::mutex> Lock(m_Mutex);
        m_Channels.clear();
        m_EventIds.clear();
    }

private:
    mutable std::mutex m_Mutex;
    std::vector<std::unique_ptr<Listener>> m_Listeners;
    std::vector<int> m_Channels;
    std::vector<int> m_EventIds;
};

// Returns 0 to Count-1, e.g. ascending(3) is {0, 1, 2}; a zero or negative Count gives an empty
// vector.
inline std::vector<int> ascending(int Count)
{
    std::vector<int> Result;
    for (int i = 0; i < Count; ++i) {
        Result.push_back(i);
    }
    return Result;
}

// trim_whitespace drops whitespace-only text between elements and trims values; malformed XML
// throws the property tree's XML parser error.
inline boost::property_tree::ptree parseXml(const std::string& Xml)
{
    std::istringstream Stream(Xml);
    boost::property_tree::ptree Tree;
    boost::property_tree::read_xml(Stream, Tree, boost::property_tree::xml_parser::trim_whitespace);
    return Tree;
}

// A device subtree: <Device Name="Name">Body</Device>.
inline boost::property_tree::ptree deviceTree(const std::string& Name, const std::string& Body = std::string())
{
    // Name and Body are pasted into the markup unescaped, so quotes or angle brackets change the
    // document. get_child drops the Device wrapper, leaving the name under the child
    // "<xmlattr>.Name".
    return parseXml("<Device Name=\"" + Name + "\">" + Body + "</Device>").get_child("Device");
}

class SimFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Shutting down first clears whatever registries were left before this test started.
        Vxl::CEnvironment::getInstance()->shutdown();
        // The manual manager is a fixture member, so TearDown must unset it before the fixture is
        // destroyed.
        Kelvo::CAlarmTimerManager::setDefaultManager(&m_Timers);
        Vxl::CSimBusFactory Factory;
        boost::property_tree::ptree Properties;
        Properties.put("BusName", "SimulatedBus");
        // The factory returns a raw object; the shared_ptr takes ownership and shares it with the
        // bus registry.
        m_Bus = std::shared_ptr<Vxl::IBus>(Factory.createObject(Properties));
        env()->busRegistry().put(m_Bus);
    }
    void TearDown() override
    {
        // Registries are emptied while m_Timers still exists, and only then is the default manager
        // cleared.
        Vxl::CEnvironment::getInstance()->shutdown();
        Kelvo::CAlarmTimerManager::setDefaultManager(nullptr);
    }

    static Vxl::CEnvironment* env() { return Vxl::CEnvironment::getInstance(); }
    // The cast is unchecked; it relies on CSimBusFactory having created a CSimBus.
    Vxl::CSimBus& bus() { return static_cast<Vxl::CSimBus&>(*m_Bus); }

    // Creates a device through the factory and owns it for the test.
    template <class D>
    std::unique_ptr<D> create(Vxl::IDeviceFactory& Factory, const boost::property_tree::ptree& Properties)
    {
        Vxl::IDeviceInterface* Device = Factory.createObject(Properties);
        // A null result also fails the cast and ends in logic_error. A device of another type is
        // deleted before the throw, so it does not leak.
        D* Typed = dynamic_cast<D*>(Device);
        if (!Typed) {
            delete Device;
            throw std::logic_error("factory created a device of another type");
        }
        return std::unique_ptr<D>(Typed);
    }

    Kelvo::CManualAlarmTimerManager m_Timers;
    std::shared_ptr<Vxl::IBus> m_Bus;
};

} // namespace VxlSimTest
