// Stack events to system events, and the CAN frame trace.
#include <driver/canopen/Bus/OpalioCANopenBusPrivate.h>

#include <driver/canopen/Bus/CANopenEvents.h>
#include <driver/canopen/CANopenDeviceImpl.h>

#include <common/Event.h>
#include <core/Environment.h>
#include <device/EmergencyEvent.h>

#include <opalio/bus/CANopenBus.h>
#include <opalio/emcy/EmcyMsg.h>
#include <opalio/master/CANopenMaster.h>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <exception>

namespace Vxl {

namespace {

const log4cplus::Logger& eventLogger()
{
    static const log4cplus::Logger Logger = log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("EventLogger"));
    return Logger;
}

// The trace is installed only when a logger of this name already exists and is enabled for TRACE.
const char* const CANLoggerName = "CANLogger";

// Marks the thread as routing an event of the bus for its lifetime.
class RoutingScope {
public:
    // The previous value is saved and restored, so scopes nested on the same thread unwind to the
    // outer bus rather than to null.
    explicit RoutingScope(const OpalioCANopenBusPrivate* pBus) : m_pOuter(OpalioCANopenBusPrivate::RoutingBus)
    {
        OpalioCANopenBusPrivate::RoutingBus = pBus;
    }
    // Routing is declared after Lock in handleStackEvent, so it ends first, also when an exception
    // leaves the try block, and RoutingBus is reset before the map lock is released.
    ~RoutingScope() { OpalioCANopenBusPrivate::RoutingBus = m_pOuter; }
    RoutingScope(const RoutingScope&) = delete;
    RoutingScope& operator=(const RoutingScope&) = delete;

private:
    const OpalioCANopenBusPrivate* m_pOuter;
};

} // namespace

// NMT, EMCY and guarding events name a node in dwData1 and are routed to that node's device. DLL
// and error events belong to the whole bus. The environment's handlers run inside signalEvent
// while the read lock is still held, so removeDevice cannot remove the device in the meantime.
void OpalioCANopenBusPrivate::handleStackEvent(const Kelvo::CStackEventData& Event)
{
    // Runs on the stack's "CAN Event" thread: nothing may escape.
    try {
        // Held until the event is handed on, so that the device it names
        // stays on the bus meanwhile; handlers of the event may read the
        // maps again on this thread.
        const auto Lock = readMaps();
        // With RoutingBus set, a handler that calls readMaps on this thread takes no second shared
        // lock, and writeMaps throws instead of waiting on the lock this thread holds.
        const RoutingScope Routing(this);
        std::shared_ptr<CEvent> SystemEvent;
        switch (Event.Event) {
        case Kelvo::CCANopenBus::STACK_EVENT_NMT:
            SystemEvent = createCommStateEvent(Event);
            break;
        case Kelvo::CCANopenBus::STACK_EVENT_DLL:
            // DLL and error events have the bus itself as source and carry dwData1 unchanged; no
            // node is looked up.
            SystemEvent = std::make_shared<CANopen::CDataLinkLayerEvent>(_this, Event.dwData1());
            break;
        case Kelvo::CCANopenBus::STACK_EVENT_ERR:
            SystemEvent = std::make_shared<CANopen::CErrorEvent>(_this, Event.dwData1());
            break;
        case Kelvo::CCANopenBus::STACK_EVENT_EMCY:
            SystemEvent = createEmergencyEvent(Event);
            break;
        case Kelvo::CCANopenBus::STACK_EVENT_GUARD:
            SystemEvent = createDeviceGuardingEvent(Event);
            break;
        default:
            LOG4CPLUS_WARN(eventLogger(), "Unknown event ID " << unsigned(Event.Event));
            break;
        }
        // Null also when the event's node has no device; such an event is only logged by
        // deviceOfNode.
        if (SystemEvent)
            CEnvironment::getInstance()->signalEvent(SystemEvent);
    } catch (const std::exception& e) {
        // Handler exceptions thrown inside signalEvent end here too. They are logged, so nothing
        // unwinds into the stack's thread.
        LOG4CPLUS_ERROR(eventLogger(), "Stack event " << unsigned(Event.Event) << " of bus " << Name
                                                      << " not handled: " << e.what());
    } catch (...) {
        LOG4CPLUS_ERROR(eventLogger(), "Stack event " << unsigned(Event.Event) << " of bus " << Name
                                                      << " not handled: unknown exception");
    }
}

namespace {

// The device of the node; logs and gives null for a node without one. The
// caller holds MapLock.
IDeviceInterface* deviceOfNode(const std::map<uint8_t, IDeviceInterface*>& NodeMap, uint32_t NodeId)
{
    // Ids above 0xFF are treated as unknown, not narrowed: 0x105 would otherwise become 0x05 and
    // reach node 5's device.
    const auto It = NodeId <= 0xFF ? NodeMap.find(static_cast<uint8_t>(NodeId)) : NodeMap.end();
    if (It == NodeMap.end()) {
        LOG4CPLUS_WARN(eventLogger(), "Unknown node ID " << NodeId);
        return nullptr;
    }
    return It->second;
}

} // namespace

std::shared_ptr<CEvent> OpalioCANopenBusPrivate::createCommStateEvent(const Kelvo::CStackEventData& Event)
{
    IDeviceInterface* pDevice = deviceOfNode(NodeMap, Event.dwData1());
    if (pDevice == nullptr)
        return nullptr;
    // The second data word goes into the event unchanged as the node's communication state.
    return std::make_shared<CANopen::CCommStateEvent>(pDevice, Event.dwData2());
}

std::shared_ptr<CEvent> OpalioCANopenBusPrivate::createDeviceGuardingEvent(const Kelvo::CStackEventData& Event)
{
    IDeviceInterface* pDevice = deviceOfNode(NodeMap, Event.dwData1());
    if (pDevice == nullptr)
        return nullptr;
    return std::make_shared<CANopen::CDeviceGuardingEvent>(pDevice, Event.dwData2());
}

std::shared_ptr<CEvent> OpalioCANopenBusPrivate::createEmergencyEvent(const Kelvo::CStackEventData& Event)
{
    IDeviceInterface* pDevice = deviceOfNode(NodeMap, Event.dwData1());
    if (pDevice == nullptr)
        return nullptr;
    Kelvo::CEmcyMsg Emcy;
    // The EMCY message is filled from the event's CAN frame; the error code and the driver's text
    // both come from it.
    Emcy = Event.canMsg();
    ICANopenDeviceInterface* pCANopen = dynamic_cast<ICANopenDeviceInterface*>(pDevice);
    // A device that is not a CANopen device interface still gets its event, with an empty text.
    const std::string Text = pCANopen != nullptr ? pCANopen->getDevErrMsgEx(Emcy) : std::string();
    return std::make_shared<CEmergencyEvent>(pDevice, Emcy.emergencyErrorCode(), Text);
}

// ---------------------------------------------------------------------------
// CAN frame trace

void OpalioCANopenBusPrivate::initCANLogger()
{
    // exists() does not create the logger, unlike getInstance. Without a CANLogger configuration
    // no callbacks are installed, and frames cost nothing. The level is checked only here, so
    // raising it to TRACE later does not install the trace.
    if (!log4cplus::Logger::exists(LOG4CPLUS_TEXT(CANLoggerName)))
        return;
    log4cplus::Logger Logger = log4cplus::Logger::getInstance(LOG4CPLUS_TEXT(CANLoggerName));
    if (!Logger.isEnabledFor(log4cplus::TRACE_LOG_LEVEL))
        return;
    Kelvo::CCANopenBus* pBus = pCANopenMaster->Bus();
    // Dereferences pCANopenMaster, so the master must exist before this call. Both callbacks keep
    // this object's address.
    pBus->setCANRxCallback(Kelvo::tCANMsgCallback(this, &OpalioCANopenBusPrivate::canMsgRxCallback));
    pBus->setCANTxCallback(Kelvo::tCANMsgCallback(this, &OpalioCANopenBusPrivate::canMsgTxCallback));
    LOG4CPLUS_INFO(Logger, "CAN logger initialized - TRACE active");
}

void OpalioCANopenBusPrivate::canMsgRxCallback(const Kelvo::CCANMsg& Msg)
{
    // One logger is shared by every bus, looked up on the first received frame. The prefix tells
    // received frames from sent ones in the same output.
    static const log4cplus::Logger Logger = log4cplus::Logger::getInstance(LOG4CPLUS_TEXT(CANLoggerName));
    if (Logger.isEnabledFor(log4cplus::TRACE_LOG_LEVEL))
        LOG4CPLUS_TRACE(Logger, "RX<---: " << Msg.toString());
}

void OpalioCANopenBusPrivate::canMsgTxCallback(const Kelvo::CCANMsg& Msg)
{
    static const log4cplus::Logger Logger = log4cplus::Logger::getInstance(LOG4CPLUS_TEXT(CANLoggerName));
    if (Logger.isEnabledFor(log4cplus::TRACE_LOG_LEVEL))
        LOG4CPLUS_TRACE(Logger, "TX--->: " << Msg.toString());
}

} // namespace Vxl
