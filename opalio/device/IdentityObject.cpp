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

TErrCode CIdentityObject::readFromSDOClient(CSDOClient& Client)
{
    invalidate();
    TErrCode Result = 0;
    for (uint8_t Sub = 1; Sub <= 4; ++Sub) {
        uint32_t Value = 0;
        Result = Client.readObjDicEntry(&Value, sizeof(Value), OD_H1018_IDENTITY_OBJECT, Sub, true);
        if (Result < 0) {
            logReturnCode(Result);
            return Result;
        }
        m_Data[Sub - 1] = Value;
    }
    return Result;
}

TErrCode CIdentityObject::readFromNode(uint8_t NodeId, CCANopenBus* pBus)
{
    return readFromNode(NodeId, pBus, CSDOClient::TRANSFER_TIMEOUT_DEFAULT);
}

TErrCode CIdentityObject::readFromNode(uint8_t NodeId, CCANopenBus* pBus, uint32_t TransferTimeout_ms)
{
    if (pBus == nullptr)
        return -22;
    CSDOClient Client(NodeId, TransferTimeout_ms);
    CCANListener* pKept = pBus->removeListener(Client.getCanId());
    pBus->addListener(Client);
    const TErrCode Result = readFromSDOClient(Client);
    pBus->removeListener(Client);
    if (pKept != nullptr)
        pBus->addListener(*pKept);
    return Result;
}

std::ostream& operator<<(std::ostream& Os, const CIdentityObject& Identity)
{
    return Os << Identity.vendorId() << "-" << Identity.productCode() << "-" << Identity.revisionNumber() << "-"
              << Identity.serialNumber();
}

} // namespace Kelvo
