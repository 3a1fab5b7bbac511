/*
 * Moves a remote node's emergency COB-ID to the default identifier of a new node id through 4-byte
 * SDO transfers of object 0x1014, sub-index 0. setNodeId must be called first, since both ids
 * start at 0. The private object holds the bus, the ids and the last COB-ID read, so the write
 * sequence edits the value the device reported.
 */
#include "EmcyMsgConfig.h"

#include <opalio/bus/CANopenBus.h>
#include <opalio/common/CANMsg.h>
#include <opalio/common/OpaloLog.h>
#include <opalio/emcy/EmcyListener.h>

namespace Kelvo {

class CEmcyMsgConfigPrivate {
public:
    explicit CEmcyMsgConfigPrivate(CEmcyMsgConfig* q) : q_ptr(q) {}

    static constexpr uint16_t OD_EMCY_COBID = 0x1014;

    // One 4-byte transfer of 0x1014 with the current node.
    TErrCode readCobId()
    {
        uint32_t Value = 0;
        const TErrCode Result = Bus->readObjDicEntry(CurrentNodeId, SDO_TRANSFER_TIMEOUT_PREOPERATIONAL, &Value,
                                                     sizeof(Value), OD_EMCY_COBID, 0, true);
        // On a failed read CobId keeps its previous value.
        if (Result == 0)
            CobId = CCobId(Value);
        return Result;
    }
    TErrCode writeCobId()
    {
        const uint32_t Value = CobId.getValue();
        return Bus->writeObjDicEntry(CurrentNodeId, SDO_TRANSFER_TIMEOUT_PREOPERATIONAL, &Value, sizeof(Value),
                                     OD_EMCY_COBID, 0, true);
    }

    CEmcyMsgConfig* q_ptr;
    CCANopenBus* Bus = nullptr;
    uint8_t CurrentNodeId = 0;
    uint8_t FutureNodeId = 0;
    CCobId CobId;
};

CEmcyMsgConfig::CEmcyMsgConfig(CCANopenBus* Bus) : d_ptr(new CEmcyMsgConfigPrivate(this))
{
    d_ptr->Bus = Bus;
}

CEmcyMsgConfig::~CEmcyMsgConfig() = default;

void CEmcyMsgConfig::setNodeId(uint8_t CurrentNodeId, uint8_t FutureNodeId)
{
    d_ptr->CurrentNodeId = CurrentNodeId;
    d_ptr->FutureNodeId = FutureNodeId;
}

TErrCode CEmcyMsgConfig::restoreDefaultCOBID()
{
    if (d_ptr->Bus == nullptr)
        return logIfError(-22);
    TErrCode Result = d_ptr->readCobId();
    if (Result != 0) {
        logReturnCode(Result);
        return Result;
    }
    const bool WasValid = d_ptr->CobId.isValid();
    // CiA 301 lets a COB-ID's identifier change only while it is marked invalid, so the invalid
    // value goes out before the new identifier.
    d_ptr->CobId.setValid(false);
    d_ptr->writeCobId(); // the final write is attempted whatever this gives
    d_ptr->CobId.setValid(WasValid);
    // Both writes address the current node and only the identifier follows the future id: current
    // 5 and future 10 write 128 + 10 = 0x8A to node 5.
    d_ptr->CobId.setCanId(CEmcyListener::COBID_EMCY + d_ptr->FutureNodeId, false);
    Result = d_ptr->writeCobId();
    if (Result != 0) {
        logReturnCode(Result);
        return Result;
    }
    return 0;
}

} // namespace Kelvo
