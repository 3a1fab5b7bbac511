/*
 * Keeps a channel's name, its configuration copy and its listener set, and calls listeners with no
 * lock held. Each emission takes the current set and records itself in m_ActiveEmissions under a
 * start number. removeEventListener swaps in a new set, then waits on m_EmissionEnded until the
 * emissions started before it have ended, apart from those on its own thread.
 */
#include <core/IIoChannelInterface.h>

#include <kelvo/EventListener.h>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

namespace Vxl {

// The set starts empty rather than null, so emitEvent and the listener methods can dereference it
// without a check.
IIoChannelInterface::IIoChannelInterface()
    : m_EventListeners(std::make_shared<const tListenerSet>())
{
}

IIoChannelInterface::IIoChannelInterface(const std::string& Name)
    : m_Name(Name), m_EventListeners(std::make_shared<const tListenerSet>())
{
}

IIoChannelInterface::~IIoChannelInterface()
{
    try {
        // The signal is emitted in the destructor body, so members such as the listener set are
        // still intact for the slots. Exceptions are logged and dropped because one leaving a
        // destructor would terminate the program.
        m_DestroyedSignal();
    } catch (const std::exception& e) {
        LOG4CPLUS_ERROR(log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("ExceptionLogger")),
                        "Exception in destroyed() slot of I/O channel " << m_Name << ": " << e.what());
    } catch (...) {
        LOG4CPLUS_ERROR(log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("ExceptionLogger")),
                        "Unknown exception in destroyed() slot of I/O channel " << m_Name);
    }
}

const std::string& IIoChannelInterface::getName() const
{
    return m_Name;
}

void IIoChannelInterface::connectToDevice()
{
}

void IIoChannelInterface::setProperties(const boost::property_tree::ptree& Properties)
{
    m_Properties = Properties;
}

const boost::property_tree::ptree& IIoChannelInterface::properties() const
{
    return m_Properties;
}

void IIoChannelInterface::addEventListener(Kelvo::IEventListener* EventListener)
{
    if (!EventListener) {
        return;
    }
    std::lock_guard<std::mutex> Lock(m_ListenerMutex);
    if (m_EventListeners->count(EventListener) != 0) {
        return;
    }
    // An emission still iterating the old set keeps it alive through its own shared_ptr, and the
    // copy leaves that set untouched.
    auto Changed = std::make_shared<tListenerSet>(*m_EventListeners);
    Changed->insert(EventListener);
    m_EventListeners = std::move(Changed);
}

void IIoChannelInterface::removeEventListener(Kelvo::IEventListener* EventListener)
{
    std::unique_lock<std::mutex> Lock(m_ListenerMutex);
    if (m_EventListeners->count(EventListener) == 0) {
        return;
    }
    auto Changed = std::make_shared<tListenerSet>(*m_EventListeners);
    Changed->erase(EventListener);
    m_EventListeners = std::move(Changed);

    // Emissions begun from now on no longer see the listener; wait for those
    // begun before, other than the caller's own.
    const uint64_t Removal = m_NextEmission;
    const std::thread::id Self = std::this_thread::get_id();
    // Example: emissions 4 and 5 run on other threads, so Removal is 6 and the wait lasts until
    // both end. Emission 6 starts later and already sees the new set. A listener removing itself
    // inside emission 5 skips entry 5, because the thread matches.
    m_EmissionEnded.wait(Lock, [&] {
        for (const auto& Emission : m_ActiveEmissions) {
            if (Emission.first < Removal && Emission.second != Self) {
                return false;
            }
        }
        return true;
    });
}

IIoChannelInterface::tDestroyedSignal& IIoChannelInterface::destroyed()
{
    return m_DestroyedSignal;
}

void IIoChannelInterface::emitEvent(int EventId)
{
    std::shared_ptr<const tListenerSet> Listeners;
    uint64_t Emission;
    {
        std::lock_guard<std::mutex> Lock(m_ListenerMutex);
        Listeners = m_EventListeners;
        Emission = m_NextEmission++;
        m_ActiveEmissions.emplace(Emission, std::this_thread::get_id());
    }
    // This destructor also runs when a listener throws, so the entry is erased and waiting
    // removers are woken. The exception then reaches the caller, and later listeners are skipped.
    struct EndOfEmission {
        IIoChannelInterface& Channel;
        uint64_t Emission;
        ~EndOfEmission()
        {
            {
                std::lock_guard<std::mutex> Lock(Channel.m_ListenerMutex);
                Channel.m_ActiveEmissions.erase(Emission);
            }
            Channel.m_EmissionEnded.notify_all();
        }
    } End{*this, Emission};
    for (auto* Listener : *Listeners) {
        Listener->deviceEvent(EventId);
    }
}

} // namespace Vxl
