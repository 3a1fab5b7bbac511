/*
 * Holds the controller logic shared by concrete controllers. readCANEvent and writeCANMessage wrap
 * the subclass's readEvent and writeMsg with a software self-reception queue. The receive-filter
 * methods keep m_RxFilters in step with what the device hooks accepted. The factory builds the
 * SocketCAN controller. CStdCanIdFilter is a 2048-bit acceptance map held in 64 atomic words, plus
 * a mode that can bypass the map.
 */
#include <opalio/controller/CANController.h>

#include <opalio/common/OpaloLog.h>
#include <opalio/controller/socketcan/SocketCanController.h>

namespace Kelvo {

namespace {
constexpr uint16_t SelfRxQueueSize = 128;
}

ICANController::ICANController()
    : m_pBus(nullptr),
      m_SelfRxMessagQueue(new CMsgQueue<CCANMsg>(SelfRxQueueSize)),
      m_SoftwareSelfReception(false),
      m_dwTimeoutRead_ms(100),
      m_dwTimeoutWrite_ms(500),
      m_CtrlStatus(0),
      m_RxFilters(),
      m_Open(false)
{
}

ICANController::~ICANController() = default;

TErrCode ICANController::addDeviceRxFilterID(uint32_t)
{
    return 0;
}

TErrCode ICANController::removeDeviceRxFilterID(uint32_t)
{
    return 0;
}

void ICANController::setBus(ICANBus* pBus)
{
    m_pBus = pBus;
}

TErrCode ICANController::setTimeouts(uint32_t TimeoutRead_ms, uint32_t TimeoutWrite_ms)
{
    m_dwTimeoutRead_ms = TimeoutRead_ms;
    m_dwTimeoutWrite_ms = TimeoutWrite_ms;
    return 0;
}

TErrCode ICANController::getTimeouts(uint32_t& TimeoutRead_ms, uint32_t& TimeoutWrite_ms)
{
    TimeoutRead_ms = m_dwTimeoutRead_ms;
    TimeoutWrite_ms = m_dwTimeoutWrite_ms;
    return 0;
}

TErrCode ICANController::readCANEvent(CCANMsg& rMsg, uint32_t* pDevErrData)
{
    // Frames this controller wrote are returned first, without waiting (time-out 0); the device
    // read with its own time-out runs only when none is queued.
    if (m_SoftwareSelfReception && m_SelfRxMessagQueue->read(rMsg, 0))
        return 0;
    return readEvent(rMsg, pDevErrData);
}

void ICANController::setAppData(void*)
{
}

void ICANController::setInitMsgListener(IProgressMsgListener*)
{
}

uint32_t ICANController::getState()
{
    return m_CtrlStatus;
}

TErrCode ICANController::writeCANMessage(const CCANMsg& rMsg)
{
    TErrCode Result = writeMsg(rMsg);
    // A frame is looped back only if software self-reception is on, the write succeeded and the
    // frame carries the self-reception flag.
    if (m_SoftwareSelfReception && Result == 0 && rMsg.isSelfReceptionFlagSet()) {
        OPALO_TRACE(OPALO_TRACE_CAN, "m_SelfRxMessagQueue->write() ID %x", rMsg.getID());
        m_SelfRxMessagQueue->write(rMsg, 0);
    }
    return Result;
}

TErrCode ICANController::addRxFilter(uint32_t Id)
{
    // A known identifier returns 0 without calling the device, so a duplicate never reaches the
    // hook twice.
    if (m_RxFilters.count(Id) != 0)
        return 0;
    TErrCode Result = addDeviceRxFilterID(Id);
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    // The set grows only after the device accepted the identifier, so it records the device's
    // filters.
    m_RxFilters.insert(Id);
    return 0;
}

TErrCode ICANController::removeRxFilter(uint32_t Id)
{
    if (m_RxFilters.count(Id) == 0)
        return 0;
    TErrCode Result = removeDeviceRxFilterID(Id);
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    m_RxFilters.erase(Id);
    return 0;
}

TErrCode ICANController::clearRxFilters()
{
    if (m_RxFilters.empty())
        return 0;
    // The first device failure stops the loop and is returned; m_RxFilters is cleared only when
    // every removal succeeded.
    for (uint32_t Id : m_RxFilters) {
        TErrCode Result = removeDeviceRxFilterID(Id);
        if (Result < 0) {
            logReturnCode(Result);
            return Result;
        }
    }
    m_RxFilters.clear();
    return 0;
}

// The set arrives as a copy, so passing rxFilters() itself still works while the member is
// cleared.
TErrCode ICANController::setRxFilters(tCANIdSet Filters)
{
    TErrCode Result = clearRxFilters();
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    // Every identifier is tried; only those the device took enter the set,
    // and the first failure is what the caller learns.
    TErrCode FirstFailure = 0;
    for (uint32_t Id : Filters) {
        TErrCode Added = addDeviceRxFilterID(Id);
        if (Added < 0) {
            logReturnCode(Added);
            if (FirstFailure == 0)
                FirstFailure = Added;
            continue;
        }
        m_RxFilters.insert(Id);
    }
    return FirstFailure;
}

TErrCode ICANController::changeBaudRate(TBaudRate BaudRate)
{
    if (!isOpen())
        return CAN_ERR_NOT_OPEN;
    // Asking for the current rate returns 0 without closing the controller.
    if (BaudRate == getBaudRate())
        return 0;
    TErrCode Result = close();
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    // A failed close is returned as it is; otherwise the result is whatever open with the new rate
    // returns.
    return open(BaudRate);
}

std::string ICANController::getDeviceInfo()
{
    return "Reading device info not supported for this CAN controller";
}

ICANController* ICANController::createController(const std::string& TypeName)
{
    if (TypeName.empty() || TypeName == "CSocketCanController")
        return new CSocketCanController();
    return nullptr;
}

// Names is replaced, not appended to.
void ICANController::platformDefaultControllers(tStringVector& Names)
{
    Names.clear();
    Names.push_back("CSocketCanController");
    Names.push_back("CEciUsbToCanController");
    Names.push_back("CEciUsbToCanV2Controller");
}

bool ICANEventFilter::filterEvent(CCANMsg& rMsg)
{
    // With no next filter, the frame is accepted.
    return m_pNext != nullptr ? m_pNext->filterEvent(rMsg) : true;
}

CStdCanIdFilter::CStdCanIdFilter() : ICANEventFilter(), m_RxLevel(RX_LEVEL_ALL)
{
    clearFilterMap();
}

void CStdCanIdFilter::setAcceptAll()
{
    m_RxLevel.store(RX_LEVEL_ALL, std::memory_order_relaxed);
    clearFilterMap();
}

void CStdCanIdFilter::setAcceptNone()
{
    m_RxLevel.store(RX_LEVEL_NONE, std::memory_order_relaxed);
    clearFilterMap();
}

void CStdCanIdFilter::setMsgAccept(uint16_t Id, bool Accept)
{
    m_RxLevel.store(RX_LEVEL_SELECTIVE, std::memory_order_relaxed);
    // The mode still switches to selective when the identifier is out of range.
    if (Id >= 0x800)
        return;
    // Identifier 0x181 (385) lands in word 12 (385 / 32) at bit 1 (385 & 31).
    const uint32_t Bit = 1u << (Id & 31u);
    if (Accept)
        m_FilterMap[Id / 32].fetch_or(Bit, std::memory_order_relaxed);
    else
        m_FilterMap[Id / 32].fetch_and(~Bit, std::memory_order_relaxed);
}

void CStdCanIdFilter::clearFilterMap()
{
    // Relaxed stores make each word's update atomic on its own, with no ordering against the other
    // words or the mode.
    for (auto& Word : m_FilterMap)
        Word.store(0, std::memory_order_relaxed);
}

bool CStdCanIdFilter::filterEvent(CCANMsg& rMsg)
{
    switch (m_RxLevel.load(std::memory_order_relaxed)) {
    case RX_LEVEL_ALL:
        return true;
    case RX_LEVEL_NONE:
        return false;
    case RX_LEVEL_SELECTIVE:
        break;
    }
    // In selective mode, extended frames and identifiers beyond the map are rejected, and this
    // filter never asks a next filter.
    if (rMsg.isExtended())
        return false;
    const uint32_t Id = rMsg.getID();
    if (Id >= 0x800)
        return false;
    return (m_FilterMap[Id / 32].load(std::memory_order_relaxed) & (1u << (Id & 31u))) != 0;
}

} // namespace Kelvo
