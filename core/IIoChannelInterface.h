#pragma once
// Base of every I/O channel object: a named object with a configuration
// subtree, a set of event listeners and a signal announcing its destruction.
#include <common/NamedObject.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/signals2/signal.hpp>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <set>
#include <string>

namespace Kelvo {
class IEventListener;
}

namespace Vxl {

class IIoChannelInterface : public INamedObject {
public:
    using tDestroyedSignal = boost::signals2::signal<void()>;
    using tListenerSet = std::set<Kelvo::IEventListener*>;

    IIoChannelInterface();
    explicit IIoChannelInterface(const std::string& Name);
    // Emits destroyed() before anything else is released.
    virtual ~IIoChannelInterface();

    IIoChannelInterface(const IIoChannelInterface&) = delete;
    IIoChannelInterface& operator=(const IIoChannelInterface&) = delete;

    const std::string& getName() const override;
    virtual void connectToDevice();
    // Stores a copy of the configuration; derived channels call it first.
    virtual void setProperties(const boost::property_tree::ptree& Properties);

    const boost::property_tree::ptree& properties() const;
    // A listener already present and a null listener are ignored.
    void addEventListener(Kelvo::IEventListener* EventListener);
    // Once it returns, no delivery to the listener is running, except one on
    // the calling thread (a listener may remove itself from its callback).
    void removeEventListener(Kelvo::IEventListener* EventListener);
    tDestroyedSignal& destroyed();

    // Calls every listener registered when the emission starts, with no lock
    // held; listeners may add or remove listeners meanwhile.
    void emitEvent(int EventId);

protected:
    std::string m_Name;
    boost::property_tree::ptree m_Properties;
    // Copy-on-write, replaced under m_ListenerMutex.
    std::shared_ptr<const tListenerSet> m_EventListeners;
    tDestroyedSignal m_DestroyedSignal;

private:
    mutable std::mutex m_ListenerMutex;
    // Emissions under way, by start number, with their threads.
    std::map<uint64_t, std::thread::id> m_ActiveEmissions;
    uint64_t m_NextEmission = 0;
    std::condition_variable m_EmissionEnded;
};

} // namespace Vxl
