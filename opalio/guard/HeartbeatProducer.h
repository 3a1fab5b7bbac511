#pragma once
// Heartbeat of the system's own slave node: one frame on 0x700 + node id
// every producer heartbeat time (object 0x1017), carrying the NMT state.
#include <opalio/common/CyclMsgProducer.h>
#include <opalio/objdic/LocalObjDictionary.h>

#include <log4cplus/logger.h>

#include <cstdint>

namespace Kelvo {

// The logger of the heartbeat services, created on first use.
log4cplus::Logger& heartbeatLogger();

class CHeartbeatProducer : public CCyclMsgProducer, public IRemotelyAccessible {
public:
    CHeartbeatProducer(uint16_t wDefaultHeartbeatTime, CSlaveDevice* pOwnerDev);
    ~CHeartbeatProducer() override;

    void start() override;
    // Sends the heartbeat with the node's NMT state; nothing while the node
    // initialises (its boot-up frame is the only one with state 0).
    TErrCode sendMsg() override;

    void finishDataAccess(CSdoTransferData& Transfer) override;
    void registerObjDicEntries(CLocalObjDictionary* pObjDictionary) override;

    // Identifier 0x700 + the node's current id.
    void setDefaultCOBID();
    void setHeartbeatTimeMsecs(uint16_t Msecs);
    uint16_t heartbeatTimeMsecs() const;
    // Interval Msecs; 0 stops the cycle (the producer stays active); a
    // stopped cycle of an active producer sends at once and starts; a
    // running cycle only takes the new interval.
    void setTimer(uint16_t Msecs);

protected:
    CCANMsg m_HeartbeatMsg;
    uint16_t m_wHeartbeatTime; // under the dictionary's access lock

private:
    CLocalObjDictionary* dictionary() const;
};

} // namespace Kelvo
