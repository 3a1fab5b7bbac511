#include <opalio/device/IdentityObject.h>

#include <opalio/bus/CANopenBus.h>
#include <opalio/common/OpaloLog.h>
#include <opalio/lss/LSSMaster.h>
#include <opalio/sdo/SDOClient.h>

namespace Kelvo {

CIdentityObject::CIdentityObject(CSDOClient& Client)
{
    (void)readFromSDOClient(Client);
}

CIdentityObject::CIdentityObject(CLSSMaster& LSSMaster)
{
    (void)readFromLSSDevice(LSSMaster);
}

TErrCode CIdentityObject::readFromLSSDevice(CLSSMaster& LSSMaster)
{
    invalidate();
    for (int Part = VENDOR_ID; Part <= SERIAL_NUMBER; ++Part) {
        uint32_t Value = 0;
        const TErrCode Result = LSSMaster.inquireLSSAddressPart(static_cast<Index>(Part), Value);
        if (Result < 0) {
            logReturnCode(Result);
            return Result;
        }
        m_Data[Part] = Value;
    }
    return 0;
}

namespace {
// Reads sub-indexes 1-4 of the identity object into the fields through
// Read(Value, Sub); stops at the first failure, whose code is logged and
// returned.
template <typename ReadSub>
TErrCode readSubIndexes(uint32_t (&Fields)[4], ReadSub&& Read)
{
    TErrCode Result = 0;
    for (uint8_t Sub = 1; Sub <= 4; ++Sub) {
        uint32_t Value = 0;
        Result = Read(Value, Sub);
        if (Result < 0) {
            logReturnCode(Result);
            return Result;
        }
        Fields[Sub - 1] = Value;
    }
    return Result;
}
} // namespace

TErrCode CIdentityObject::readFromSDOClient(CSDOClient& Client)
{
    invalidate();
    return readSubIndexes(m_Data, [&Client](uint32_t& Value, uint8_t Sub) {
        return Client.readObjDicEntry(&Value, sizeof(Value), OD_H1018_IDENTITY_OBJECT, Sub, true);
    });
}

TErrCode CIdentityObject::readFromNode(uint8_t NodeId, CCANopenBus* pBus)
{
    return readFromNode(NodeId, pBus, CSDOClient::TRANSFER_TIMEOUT_DEFAULT);
}

TErrCode CIdentityObject::readFromNode(uint8_t NodeId, CCANopenBus* pBus, uint32_t TransferTimeout_ms)
{
    if (pBus == nullptr)
        return -22;
    invalidate();
    // By node id: through the node's own client when one is on the bus, so
    // that the node's transfers and process data go on meanwhile.
    return readSubIndexes(m_Data, [&](uint32_t& Value, uint8_t Sub) {
        return pBus->readObjDicEntry(NodeId, TransferTimeout_ms, &Value, sizeof(Value), OD_H1018_IDENTITY_OBJECT, Sub,
                                     true);
    });
}

std::ostream& operator<<(std::ostream& Os, const CIdentityObject& Identity)
{
    return Os << Identity.vendorId() << "-" << Identity.productCode() << "-" << Identity.revisionNumber() << "-"
              << Identity.serialNumber();
}

} // namespace Kelvo
