#include <c_api/bus/CApiSupport.h>

#include <common/Event.h>
#include <core/Environment.h>
#include <device/DeviceEvent.h>

#include <memory>

using namespace Vxl;
using namespace Vxl::CApi;

namespace {

// Takes the oldest event; false when the queue is empty.
bool takeEvent(std::shared_ptr<CEvent>& Event)
{
    return CEnvironment::getInstance()->readEventQueue(Event) && Event;
}

} // namespace

extern "C" {

long VXB_ReadEvent(long* pEventId, long* pData1, long* pData2, long* pData3)
{
    // The outputs are checked before an event is taken, so none is lost.
    if (!pEventId || !pData1 || !pData2 || !pData3) {
        return ERR_INVALID;
    }
    return guarded(VXL_CAPI_HERE, [&]() -> long {
        std::shared_ptr<CEvent> Event;
        if (!takeEvent(Event)) {
            return ERR_AGAIN;
        }
        *pEventId = Event->getType();
        *pData1 = static_cast<long>(Event->getData1());
        *pData2 = 0;
        *pData3 = 0;
        return OK;
    });
}

long VXB_ReadEventEx(long* pEventId, dev_hdl* pDeviceHandle, long* pData1, long* pData2, char* pEventString,
                     int EventStringSize)
{
    if (!pEventId || !pDeviceHandle || !pData1 || !pData2 || (pEventString && EventStringSize < 0)) {
        return ERR_INVALID;
    }
    return guarded(VXL_CAPI_HERE, [&]() -> long {
        std::shared_ptr<CEvent> Event;
        if (!takeEvent(Event)) {
            return ERR_AGAIN;
        }
        // Built before anything is written, so a failure leaves the outputs alone.
        const std::string Text = pEventString ? Event->toString() : std::string();
        const long Id = Event->getType();
        // The sender may have gone while the event waited: its handle is the
        // address the event kept, never read from the sender.
        dev_hdl Sender = 0;
        const auto* DeviceEvent = dynamic_cast<const CDeviceEvent*>(Event.get());
        if ((Id == CEvent::COMMUNICATION_STATE || Id == CEvent::DEVICE_EMERGENCY || Id == CEvent::DEVICE_GUARD) &&
            DeviceEvent != nullptr) {
            Sender = toHandle(DeviceEvent->senderDevice());
        }
        *pDeviceHandle = Sender;
        *pEventId = Id;
        *pData1 = static_cast<long>(Event->getData1());
        *pData2 = 0;
        if (pEventString) {
            copyText(Text, pEventString, EventStringSize);
        }
        return OK;
    });
}

} // extern "C"
