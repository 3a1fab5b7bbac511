/*
 * Inhibit-time control for analog-input drivers that mix in ICANopenAnalogIn. The mixin
 * cross-casts itself to the analog-input interface, follows its device to the CANopen logical
 * device, and changes the inhibit time of the first remote transmit PDO that maps the channel's
 * object.
 */
#include <driver/canopen/AnalogIn/CANopenAnalogIn.h>

#include <common/Exceptions.h>
#include <device/io/AnalogInInterface.h>
#include <driver/canopen/CANopenDeviceImpl.h>

#include <opalio/device/LogicalDevice.h>
#include <opalio/pdo/PdoList.h>
#include <opalio/pdo/RemotePDO.h>

namespace Vxl {

namespace {

[[noreturn]] void throwNoCANopenAnalogIn()
{
    const std::string Message = "Object is no analog input of a CANopen device";
    logExceptionThrown("CConfigurationException", Message);
    throw CConfigurationException(Message);
}

} // namespace

IAnalogInInterface* ICANopenAnalogIn::analogInInterface()
{
    // Cross-cast; null when the object is not also an IAnalogInInterface.
    return dynamic_cast<IAnalogInInterface*>(this);
}

int32_t ICANopenAnalogIn::setChannelInhibitTime_100us(uint8_t Channel, uint16_t InhibitTime_100us)
{
    IAnalogInInterface* pAnalogIn = analogInInterface();
    IDeviceInterface* pDevice = pAnalogIn != nullptr ? pAnalogIn->device() : nullptr;
    ICANopenDeviceInterface* pCANopen = dynamic_cast<ICANopenDeviceInterface*>(pDevice);
    Kelvo::CLogicalDevice* pLogical = pCANopen != nullptr ? pCANopen->getCANopenDevice() : nullptr;
    // Any missing link in the chain ends here with CConfigurationException.
    if (pLogical == nullptr)
        throwNoCANopenAnalogIn();
    Kelvo::CPdoList* pTxPdos = pLogical->pdoList(Kelvo::CLogicalDevice::REMOTE_TX_PDO);
    if (pTxPdos == nullptr)
        return -1;
    const Kelvo::tPdoRefList Found = pTxPdos->findPdosWithObjectMapped(channelObjDicIndex(Channel));
    for (Kelvo::IPDO* pPdo : Found) {
        auto* pTxPdo = dynamic_cast<Kelvo::CRemoteTxPDO*>(pPdo);
        // Entries that are not remote transmit PDOs are skipped.
        if (pTxPdo == nullptr)
            continue;
        const uint16_t Previous = pTxPdo->getInhibitTime();
        pTxPdo->setInhibitTime(InhibitTime_100us);
        // Widened to int32, so every 16-bit previous time stays distinct from the -1 result.
        return Previous;
    }
    return -1;
}

} // namespace Vxl
