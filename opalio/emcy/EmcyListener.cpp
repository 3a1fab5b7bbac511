/*
 * Subscribes to identifier 128 plus the owner's node id (node 3 gives 131), records each received
 * emergency frame as the node's last one under the device's data lock, and forwards a copy to the
 * device. getLastErrCode reads the stored frame under the same lock.
 */
#include "EmcyListener.h"

#include <opalio/bus/CANopenBus.h>
#include <opalio/device/RemoteDevice.h>

namespace Kelvo {

CEmcyListener::CEmcyListener(CRemoteDevice* pDevice)
    : CAsyncCANListener(COBID_EMCY + pDevice->getNodeId(), LISTENER_EMCY),
      m_pOwnerDevice(pDevice),
      m_EmergencyMsg(0)
{
}

CEmcyListener::~CEmcyListener()
{
    leaveBusAndCancelEvents();
}

void CEmcyListener::handleAsyncEvent(const CStackEventData& Event)
{
    // Bytes past the frame's length were not received: they count as 0.
    CCANMsg Msg = Event.canMsg();
    tCANMsgData Data = Msg.readData();
    for (unsigned i = Msg.getDataLen(); i < CAN_MAX_DLC; ++i)
        Data.bytes[i] = 0;
    Msg.setData(Data);
    m_pOwnerDevice->lockDataAccess();
    m_EmergencyMsg = Msg;
    m_pOwnerDevice->unlockDataAccess();
    CEmcyMsg Received;
    Received = Msg;
    // Runs after the lock is released, so the device's handler can take that lock itself.
    m_pOwnerDevice->handleEmcy(Received);
}

uint16_t CEmcyListener::getLastErrCode()
{
    m_pOwnerDevice->lockDataAccess();
    const uint16_t Code = m_EmergencyMsg.emergencyErrorCode();
    m_pOwnerDevice->unlockDataAccess();
    return Code;
}

void CEmcyListener::setDefaultCOBID()
{
    setCanId(COBID_EMCY + m_pOwnerDevice->getNodeId());
}

} // namespace Kelvo
