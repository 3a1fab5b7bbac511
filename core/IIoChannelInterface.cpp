#include <core/IIoChannelInterface.h>

#include <kelvo/EventListener.h>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

namespace Vxl {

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
    auto Changed = std::make_shared<tListenerSet>(*m_EventListeners);
    Changed->insert(EventListener);
    m_EventListeners = std::move(Changed);
}

void IIoChannelInterface::removeEventListener(Kelvo::IEventListener* EventListener)
{
    std::lock_guard<std::mutex> Lock(m_ListenerMutex);
    if (m_EventListeners->count(EventListener) == 0) {
        return;
    }
    auto Changed = std::make_shared<tListenerSet>(*m_EventListeners);
    Changed->erase(EventListener);
    m_EventListeners = std::move(Changed);
}

IIoChannelInterface::tDestroyedSignal& IIoChannelInterface::destroyed()
{
    return m_DestroyedSignal;
}

void IIoChannelInterface::emitEvent(int EventId)
{
    std::shared_ptr<const tListenerSet> Listeners;
    {
        std::lock_guard<std::mutex> Lock(m_ListenerMutex);
        Listeners = m_EventListeners;
    }
    for (auto* Listener : *Listeners) {
        Listener->deviceEvent(EventId);
    }
}

} // namespace Vxl
