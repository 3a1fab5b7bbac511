/*
 * Layer setting services over a one-slot message box. Each service takes ServiceMutex and builds
 * its request in TxLSSMsg. It then either only writes the request, or goes through
 * transferMessage: name the expected answer command, drain the box, write, and wait until that
 * answer arrives or the transfer time-out runs out. processRxMsg, on the dispatch thread, lets
 * into the box only frames that match the expected answer. Multi-frame services send their earlier
 * frames without waiting and wait only on the last. Node error codes are mapped to negative
 * results through ErrConvMap.
 */
#include "LSSMaster.h"

#include <opalio/bus/CANopenBus.h>
#include <opalio/common/OpaloLog.h>
#include <opalio/sdo/MsgBox.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>

namespace Kelvo {

class LSSMasterPrivate {
public:
    // Keys are the values CLSSMsg::error() builds: the command byte in the low byte and the first
    // parameter byte in the high one.
    enum eLSSErrors : uint16_t { Error_NodeIdOutOfRange = 0x0111, Error_BitTimingNotSupported = 0x0113 };

    // Only the rates in BitRateConvMap can be configured; any other eBaudRate makes
    // configureBaudRate return -22.
    LSSMasterPrivate(CLSSMaster* q, CCANopenBus* pBus)
        : q_ptr(q),
          Bus(pBus),
          TxLSSMsg(CLSSMaster::LSS_COBID_TX),
          RxLSSMsg(CLSSMaster::LSS_COBID_RX),
          BitRateConvMap{{BAUD_KBIT_10, CiABitRate_KBit_10},   {BAUD_KBIT_20, CiABitRate_KBit_20},
                         {BAUD_KBIT_50, CiABitRate_KBit_50},   {BAUD_KBIT_125, CiABitRate_KBit_125},
                         {BAUD_KBIT_250, CiABitRate_KBit_250}, {BAUD_KBIT_500, CiABitRate_KBit_500},
                         {BAUD_KBIT_800, CiABitRate_KBit_800}, {BAUD_KBIT_1000, CiABitRate_KBit_1000},
                         {BAUD_AUTO, CiABitRate_KBit_Auto}},
          ErrConvMap{{Error_NodeIdOutOfRange, 1282}, {Error_BitTimingNotSupported, 792}},
          TransferTimeout(CLSSMaster::TRANSFER_TIMEOUT_DEFAULT_MS)
    {
    }

    // Every service that waits for an answer starts with it, before the
    // service lock: the answer would arrive on the dispatch thread of the bus
    // the master listens on, which refuses the wait at once (-16).
    TErrCode refuseWait() const
    {
        // The bus the listener is registered on is checked first. Bus, the bus that requests go
        // out on, is used when the listener is on none.
        CCANopenBus* pListening = q_ptr->getBus();
        return CCANopenBus::refuseWaitOnDispatchThread(pListening != nullptr ? pListening : Bus, "LSS transfer");
    }

    // Each service starts from a newly constructed frame rather than from the previous request.
    void clearRequest() { TxLSSMsg = CLSSMsg(CLSSMaster::LSS_COBID_TX); }

    TErrCode write()
    {
        return Bus != nullptr ? Bus->writeMsg(TxLSSMsg) : -22;
    }

    // Names the answer the request expects, drops every answer that is
    // waiting, then writes the request.
    TErrCode sendMessage()
    {
        // Setting ExpectedAnswer first makes processRxMsg filter by the new command. Draining then
        // removes any frame admitted for an earlier service, so only an answer to this write can
        // be read.
        ExpectedAnswer = CLSSMsg::answerCommand(TxLSSMsg.command());
        RxMsgBox.drain();
        return write();
    }

    // Waits for the expected answer; any other frame in the box (one that
    // came in for an earlier request) is skipped until that one comes or the
    // time-out ends.
    TErrCode readAnswer()
    {
        const uint8_t Expected = ExpectedAnswer.load();
        // The deadline is fixed once, so skipped frames do not lengthen the total wait.
        const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TransferTimeout.load());
        for (;;) {
            // Rounding up makes a rest of 0.3 ms wait 1 ms rather than 0. Only a rest that is at
            // least a whole millisecond past the deadline counts as negative.
            const auto Left = std::chrono::ceil<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
            if (Left.count() < 0 || !RxMsgBox.read(RxLSSMsg, static_cast<uint32_t>(Left.count()))) {
                OPALO_TRACE(OPALO_TRACE_LSS, "LSS Transfer timed out");
                return -1281;
            }
            if (RxLSSMsg.isAnswer(Expected))
                break;
        }
        // isSuccessfull accepts inquiry answers whatever byte 1 holds; other answers need 0 there.
        if (RxLSSMsg.isSuccessfull())
            return 0;
        OPALO_TRACE(OPALO_TRACE_LSS, "LSS returned error - code: %x",
                    static_cast<unsigned>(RxLSSMsg[CLSSMsg::Index_ParameterByte1]));
        const auto Found = ErrConvMap.find(RxLSSMsg.error());
        // A node error with no entry in ErrConvMap gives -1284.
        return Found != ErrConvMap.end() ? -Found->second : -1284;
    }

    TErrCode transferMessage()
    {
        TErrCode Result = sendMessage();
        if (Result < 0) {
            logReturnCode(Result);
            return Result;
        }
        Result = readAnswer();
        if (Result < 0) {
            logReturnCode(Result);
            return Result;
        }
        return 0;
    }

    CLSSMaster* q_ptr;
    CCANopenBus* Bus;
    CLSSMsg TxLSSMsg;
    CLSSMsg RxLSSMsg;
    // One slot, written by processRxMsg and read by readAnswer under the service lock.
    CMsgBox<CLSSMsg> RxMsgBox;
    std::map<eBaudRate, eCiABitRate> BitRateConvMap;
    std::map<uint16_t, int> ErrConvMap;
    // Atomic because the time-out setters take no service lock and may run while a service waits.
    std::atomic<uint16_t> TransferTimeout;
    std::atomic<uint8_t> ExpectedAnswer{0}; // command of the awaited answer, 0 none
    std::mutex ServiceMutex; // one service at a time
};

CLSSMaster::CLSSMaster(CCANopenBus* pBus)
    : CCANListener(LSS_COBID_RX, LISTENER_LSS), d_ptr(new LSSMasterPrivate(this, pBus))
{
}

CLSSMaster::~CLSSMaster()
{
    leaveBus();
}

void CLSSMaster::processRxMsg(const CCANMsg& rMsg)
{
    CLSSMsg Answer(LSS_COBID_RX);
    Answer = rMsg;
    // Only the answer the service in progress waits for enters the one-slot
    // box: any other frame would replace it there.
    if (Answer.isAnswer(d_ptr->ExpectedAnswer.load()))
        d_ptr->RxMsgBox.write(Answer);
}

// A global switch expects no answer, so it only writes and skips the dispatch-thread check.
TErrCode CLSSMaster::switchToStateWaitingGlobal()
{
    std::lock_guard<std::mutex> Guard(d_ptr->ServiceMutex);
    d_ptr->clearRequest();
    d_ptr->TxLSSMsg.setSwitchStateGlobalWaiting();
    return d_ptr->write();
}

TErrCode CLSSMaster::switchToStateConfigurationGlobal()
{
    std::lock_guard<std::mutex> Guard(d_ptr->ServiceMutex);
    d_ptr->clearRequest();
    d_ptr->TxLSSMsg.setSwitchStateGlobalConfiguration();
    return d_ptr->write();
}

TErrCode CLSSMaster::switchToStateConfiguration(const CIdentityObject& Identity)
{
    const TErrCode Refused = d_ptr->refuseWait();
    if (Refused != 0)
        return Refused;
    std::lock_guard<std::mutex> Guard(d_ptr->ServiceMutex);
    d_ptr->clearRequest();
    // Every part before the serial number goes out without waiting. Only the serial-number frame
    // is answered, with the selective-acknowledged command.
    for (int Part = CIdentityObject::VENDOR_ID; Part < CIdentityObject::SERIAL_NUMBER; ++Part) {
        d_ptr->TxLSSMsg.setSwitchStateSelectiveToConfiguration(static_cast<CIdentityObject::Index>(Part),
                                                               Identity.m_Data[Part]);
        const TErrCode Result = d_ptr->sendMessage();
        if (Result < 0) {
            logReturnCode(Result);
            return Result;
        }
    }
    d_ptr->TxLSSMsg.setSwitchStateSelectiveToConfiguration(CIdentityObject::SERIAL_NUMBER, Identity.serialNumber());
    const TErrCode Result = d_ptr->transferMessage();
    if (Result == 0)
        return d_ptr->RxLSSMsg.isSlaveSwitchedToConfiguration() ? 0 : -1283;
    // A time-out means no node matched the identity, so it gives -1283, the same code as an answer
    // without the acknowledgement.
    return Result == -1281 ? -1283 : Result;
}

TErrCode CLSSMaster::inquireNodeId(uint8_t& rNodeId)
{
    const TErrCode Refused = d_ptr->refuseWait();
    if (Refused != 0)
        return Refused;
    std::lock_guard<std::mutex> Guard(d_ptr->ServiceMutex);
    d_ptr->clearRequest();
    d_ptr->TxLSSMsg.setInquireNodeId();
    const TErrCode Result = d_ptr->transferMessage();
    if (Result == 0)
        rNodeId = d_ptr->RxLSSMsg.inquiredNodeId();
    return Result;
}

TErrCode CLSSMaster::inquireLSSAddress(CIdentityObject& rIdentity)
{
    return rIdentity.readFromLSSDevice(*this);
}

TErrCode CLSSMaster::inquireLSSAddressPart(CIdentityObject::Index Part, uint32_t& rValue)
{
    const TErrCode Refused = d_ptr->refuseWait();
    if (Refused != 0)
        return Refused;
    std::lock_guard<std::mutex> Guard(d_ptr->ServiceMutex);
    // An out-of-range part is rejected with -22 before anything is built or sent.
    if (static_cast<unsigned>(Part) > CIdentityObject::SERIAL_NUMBER) {
        logReturnCode(-22);
        return -22;
    }
    d_ptr->clearRequest();
    d_ptr->TxLSSMsg.setInquireLSSAddress(Part);
    const TErrCode Result = d_ptr->transferMessage();
    if (Result == 0)
        rValue = d_ptr->RxLSSMsg.inquiredLSSAddress();
    return Result;
}

TErrCode CLSSMaster::configureNodeId(int8_t NodeId)
{
    const TErrCode Refused = d_ptr->refuseWait();
    if (Refused != 0)
        return Refused;
    std::lock_guard<std::mutex> Guard(d_ptr->ServiceMutex);
    d_ptr->clearRequest();
    d_ptr->TxLSSMsg.setConfigureNodeId(NodeId);
    return d_ptr->transferMessage();
}

TErrCode CLSSMaster::configureBaudRate(eBaudRate BaudRate)
{
    const TErrCode Refused = d_ptr->refuseWait();
    if (Refused != 0)
        return Refused;
    std::lock_guard<std::mutex> Guard(d_ptr->ServiceMutex);
    const auto Found = d_ptr->BitRateConvMap.find(BaudRate);
    if (Found == d_ptr->BitRateConvMap.end()) {
        logReturnCode(-22);
        return -22;
    }
    d_ptr->clearRequest();
    d_ptr->TxLSSMsg.setConfigureBitRate(Found->second);
    return d_ptr->transferMessage();
}

TErrCode CLSSMaster::activateBaudRate()
{
    std::lock_guard<std::mutex> Guard(d_ptr->ServiceMutex);
    d_ptr->clearRequest();
    d_ptr->TxLSSMsg.setActivateBitRate(SWITCH_DELAY_MS);
    // sendMessage rather than write: answerCommand returns 0 for activate, so processRxMsg admits
    // no frame afterwards. Nothing is awaited, which is why the dispatch-thread check is skipped.
    return d_ptr->sendMessage();
}

TErrCode CLSSMaster::storeConfiguration()
{
    const TErrCode Refused = d_ptr->refuseWait();
    if (Refused != 0)
        return Refused;
    std::lock_guard<std::mutex> Guard(d_ptr->ServiceMutex);
    // The wait is raised to at least STORE_TIMEOUT_DEFAULT_MS for this one transfer and restored
    // afterwards, on failure too; a longer configured time-out is kept. Example: 200 ms becomes
    // 1000 ms, then 200 ms again.
    const uint16_t Previous = d_ptr->TransferTimeout.load();
    if (Previous < STORE_TIMEOUT_DEFAULT_MS)
        d_ptr->TransferTimeout = STORE_TIMEOUT_DEFAULT_MS;
    d_ptr->clearRequest();
    d_ptr->TxLSSMsg.setStoreConfiguration();
    const TErrCode Result = d_ptr->transferMessage();
    d_ptr->TransferTimeout = Previous;
    return Result;
}

TErrCode CLSSMaster::identifyNonConfigured(bool& rIdentified)
{
    const TErrCode Refused = d_ptr->refuseWait();
    if (Refused != 0)
        return Refused;
    std::lock_guard<std::mutex> Guard(d_ptr->ServiceMutex);
    d_ptr->clearRequest();
    d_ptr->TxLSSMsg.setIdentifyNonConfigured();
    TErrCode Result = d_ptr->sendMessage();
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    Result = d_ptr->readAnswer();
    if (Result == -1281) {
        rIdentified = false;
        return 0;
    }
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    rIdentified = d_ptr->RxLSSMsg.isNonConfiguredIdentfied();
    return 0;
}

TErrCode CLSSMaster::identify(const CLSSAddressRange& Range, bool& rIdentified)
{
    const TErrCode Refused = d_ptr->refuseWait();
    if (Refused != 0)
        return Refused;
    std::lock_guard<std::mutex> Guard(d_ptr->ServiceMutex);
    CLSSMsg& Tx = d_ptr->TxLSSMsg;
    d_ptr->clearRequest();
    // The five range bounds go out in this fixed order without waiting. Only the upper serial
    // bound, sent last, is answered.
    typedef void (CLSSMsg::*tSetter)(uint32_t);
    const std::pair<tSetter, uint32_t> Steps[] = {
        {&CLSSMsg::setIdentifyVendorId, Range.vendorId()},
        {&CLSSMsg::setIdentifyProductCode, Range.productCode()},
        {&CLSSMsg::setIdentifyRevisionLower, Range.revisionMin()},
        {&CLSSMsg::setIdentifyRevisionUpper, Range.revisionMax()},
        {&CLSSMsg::setIdentifySerialLower, Range.serialMin()},
    };
    for (const auto& Step : Steps) {
        (Tx.*Step.first)(Step.second);
        const TErrCode Result = d_ptr->sendMessage();
        if (Result < 0) {
            logReturnCode(Result);
            return Result;
        }
    }
    Tx.setIdentifySerialUpper(Range.serialMax());
    const TErrCode Result = d_ptr->transferMessage();
    // As in identifyNonConfigured, a time-out means no node in the range answered, so the result
    // is false with 0.
    if (Result == -1281) {
        rIdentified = false;
        return 0;
    }
    if (Result == 0)
        rIdentified = d_ptr->RxLSSMsg.isLSSAddressIdentified();
    return Result;
}

TErrCode CLSSMaster::selectBaudRate(eBaudRate BaudRate)
{
    std::lock_guard<std::mutex> Guard(d_ptr->ServiceMutex);
    if (d_ptr->Bus == nullptr)
        return logIfError(-22);
    // A close error is returned without reconnecting. After a successful close, the result of
    // connectToNetwork is returned without logging.
    const TErrCode Result = d_ptr->Bus->close();
    if (Result != 0) {
        logReturnCode(Result);
        return Result;
    }
    return d_ptr->Bus->connectToNetwork(BaudRate);
}

void CLSSMaster::setDefaultTransferTimeout()
{
    // Takes effect from the next wait, since readAnswer reads the time-out once when it starts.
    d_ptr->TransferTimeout = TRANSFER_TIMEOUT_DEFAULT_MS;
}

void CLSSMaster::setTransferTimeout(uint16_t Timeout_ms)
{
    d_ptr->TransferTimeout = Timeout_ms;
}

uint16_t CLSSMaster::transferTimeout() const
{
    return d_ptr->TransferTimeout.load();
}

} // namespace Kelvo
