/*
 * Builds a slave node on top of the SDO server. The constructor creates the NMT slave, heartbeat
 * producer, error handler, LED indicator and four receive and four transmit PDOs, and registers
 * the identity and manufacturer dictionary entries. Node-state signals from the NMT slave drive
 * the application and communication resets, the heartbeat start and a forced send of every
 * transmit PDO. processingLoop repeats process, either on the device thread or on the caller's
 * thread, and the destructor stops every loop before it frees the parts.
 */
#include <opalio/slave/SlaveDevice.h>

#include <opalio/bus/CANopenBus.h>
#include <opalio/common/OpaloLog.h>
#include <opalio/controller/CANController.h>
#include <opalio/emcy/SlaveErrorHandler.h>
#include <opalio/guard/HeartbeatProducer.h>
#include <opalio/slave/LedIndicator.h>
#include <opalio/slave/NmtSlave.h>

#include <exception>
#include <thread>

#ifndef VXL_CANOPEN_VENDOR_ID
#define VXL_CANOPEN_VENDOR_ID 0
#endif

namespace Kelvo {

namespace {
constexpr uint32_t ABORT_VALUE_RANGE = 0x06090030;
// How long onBusDisconnecting waits for the device thread; past this, the late stop is only
// logged.
constexpr unsigned DEVICE_THREAD_STOP_WAIT_MS = 1000;
// Receive and transmit PDOs of a node.
constexpr uint8_t PDO_COUNT = 4;

void logException(const char* Where, const std::exception* e)
{
    opaloLog(log4cplus::ERROR_LOG_LEVEL, "%s: exception %s", Where, e != nullptr ? e->what() : "(unknown)");
}

// Absolute value of a result, used in logs and manufacturer fields, negated through int64_t; for
// example, -38 gives 38, printed as 0x0026.
uint64_t magnitude(TErrCode Result)
{
    return Result < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(Result)) : static_cast<uint64_t>(Result);
}
} // namespace

// ---------------------------------------------------------------------------
// Device thread

CSlaveDeviceThread::CSlaveDeviceThread(CSlaveDevicePrivate* pDevicePrivate)
    : CThread("Device Thread", 3), m_DevicePrivate(pDevicePrivate)
{
}

CSlaveDeviceThread::~CSlaveDeviceThread()
{
    stopAndJoin();
}

void CSlaveDeviceThread::run()
{
    m_DevicePrivate->q_ptr->processingLoop(nullptr, this);
}

// ---------------------------------------------------------------------------
// Private part

CSlaveDevicePrivate::CSlaveDevicePrivate(CSlaveDevice* q)
    : q_ptr(q), DeviceThread(new CSlaveDeviceThread(this)), CANopenBus(new CCANopenBus)
{
}

CSlaveDevicePrivate::~CSlaveDevicePrivate() = default;

// Runs on the NMT slave's signal, ahead of the LED indicator's slot. Reset results are discarded
// here; the reset methods report their own failures as emergencies.
void CSlaveDevicePrivate::onNodeStateChanged(uint16_t State)
{
    switch (State) {
    case CNmtSlave::NODE_STATE_OPERATIONAL:
        for (auto& Pdo : TxPDOList)
            (void)Pdo->sendEventDrivenPDO(CSlaveTxPDO::SEND_FORCE);
        break;
    case CNmtSlave::NODE_STATE_PREOPERATIONAL:
        // startHeartbeat does nothing if the producer is already running, so entering
        // Pre-operational again does not restart it.
        q_ptr->startHeartbeat();
        break;
    case CNmtSlave::NODE_STATE_APP_RESET:
        (void)q_ptr->resetApplication();
        break;
    // The NMT slave has already sent the boot-up frame with the mirrored node id before this runs.
    case CNmtSlave::NODE_STATE_COMM_RESET:
        (void)q_ptr->resetComm();
        break;
    default:
        break;
    }
}

void CSlaveDevicePrivate::onBusDisconnecting()
{
    // Set first so that a loop on a caller's thread also ends, even when no device thread is
    // running.
    StopCallerLoop = true;
    if (!DeviceThread || !DeviceThread->isActive())
        return;
    DeviceThread->requestStop();
    if (!DeviceThread->waitForCompletion(DEVICE_THREAD_STOP_WAIT_MS))
        opaloLog(log4cplus::WARN_LOG_LEVEL, "Device thread of node %u did not stop within %u ms",
                 static_cast<unsigned>(q_ptr->getNodeId()), DEVICE_THREAD_STOP_WAIT_MS);
}

// ---------------------------------------------------------------------------
// Node

CSlaveDevice::CSlaveDevice(uint8_t NodeId) : CSDOServer(NodeId), d_ptr(new CSlaveDevicePrivate(this))
{
    d_ptr->CommonObjDic.NodeId = NodeId;
    construct();
}

CSlaveDevice::CSlaveDevice(CSlaveDevicePrivate* d, uint8_t NodeId) : CSDOServer(NodeId), d_ptr(d)
{
    d_ptr->CommonObjDic.NodeId = NodeId;
    construct();
}

void CSlaveDevice::construct()
{
    CSlaveDevicePrivate* d = d_ptr.get();
    d->CommonObjDic.DeviceType = 301;
    d->CommonObjDic.VendorId = VXL_CANOPEN_VENDOR_ID;
    d->CommonObjDic.Baudrate = 1000;
    // NodeIdMirror is the id the node uses through getNodeId. The OD_H2000_NODE_ID entry's value
    // is a separate copy, which writeNodeId and resetApplication copy into the mirror.
    d->NodeIdMirror = d->CommonObjDic.NodeId;

    d->pNMTSlave.reset(new CNmtSlave(this));
    // First connection: the node hears of a state before the LEDs.
    d->NodeStateConnection = d->pNMTSlave->nodeStateChanged.connect([d](unsigned short State) {
        // Exceptions stop here so that none travels back through the NMT slave's signal into the
        // state machine.
        try {
            d->onNodeStateChanged(State);
        } catch (const std::exception& e) {
            logException("Node state change", &e);
        } catch (...) {
            logException("Node state change", nullptr);
        }
    });
    d->pHeartbeatProducer.reset(new CHeartbeatProducer(0, this));
    d->pHeartbeatProducer->registerObjDicEntries(objectDictionary());
    d->ErrorHandler.reset(new CSlaveErrorHandler(this));
    d->ErrorHandler->registerObjDicEntries(objectDictionary());
    // Created after the NMT slave, because its constructor connects to that slave's signal. It
    // also comes after the node's own connection, so the node's slot is called first.
    d->LedIndicator.reset(new CLedIndicator(this));
    // Four PDOs of each kind, numbered 0 to 3, each registering its own dictionary entries.
    for (uint8_t i = 0; i < PDO_COUNT; ++i) {
        d->RxPDOList.emplace_back(new CSlaveRxPDO(this, i));
        d->RxPDOList.back()->registerObjDicEntries(objectDictionary());
    }
    for (uint8_t i = 0; i < PDO_COUNT; ++i) {
        d->TxPDOList.emplace_back(new CSlaveTxPDO(this, i));
        d->TxPDOList.back()->registerObjDicEntries(objectDictionary());
    }

    CSlaveDevicePrivate::CommonObjDicValues& c = d->CommonObjDic;
    // These entries point at CommonObjDic fields, so dictionary reads show the current values.
    // Sub-entry 0 of 0x1018 is the constant 4, the count of sub-entries 1 to 4 below.
    addObjDicEntry(0x1000, 0, &c.DeviceType, 4, CO_UNSIGNED32, CONSIDER_ENDIAN, OD_RO, MAP_NO, nullptr);
    addConstObjDicEntry(0x1018, 0, 4, CO_UNSIGNED8, CONSIDER_ENDIAN, OD_CONST);
    addObjDicEntry(0x1018, 1, &c.VendorId, 4, CO_UNSIGNED32, CONSIDER_ENDIAN, OD_RO, MAP_NO, nullptr);
    addObjDicEntry(0x1018, 2, &c.ProductCode, 4, CO_UNSIGNED32, CONSIDER_ENDIAN, OD_RO, MAP_NO, nullptr);
    addObjDicEntry(0x1018, 3, &c.RevisionNumber, 4, CO_UNSIGNED32, CONSIDER_ENDIAN, OD_RO, MAP_NO, nullptr);
    addObjDicEntry(0x1018, 4, &c.SerialNumber, 4, CO_UNSIGNED32, CONSIDER_ENDIAN, OD_RO, MAP_NO, nullptr);
    // Node id and bitrate writes go through validating callbacks, which abort the SDO on a bad
    // value.
    if (CLocalObjDicEntry* e =
            addObjDicEntry(OD_H2000_NODE_ID, 0, &c.NodeId, 1, CO_UNSIGNED8, CONSIDER_ENDIAN, OD_RW, MAP_NO, nullptr))
        e->setEntryWriteCallback(CLocalObjDicEntry::tWriteCallback(this, &CSlaveDevice::writeNodeId));
    if (CLocalObjDicEntry* e = addObjDicEntry(OD_H2001_CAN_BITRATE, 0, &c.Baudrate, 2, CO_UNSIGNED16, CONSIDER_ENDIAN,
                                              OD_RW, MAP_NO, nullptr))
        e->setEntryWriteCallback(CLocalObjDicEntry::tWriteCallback(this, &CSlaveDevice::writeBaudrate));
    addConstObjDicEntry(OD_H2004_CUSTOM_PERSISTENT_MEMORY, 0, CSlaveDevicePrivate::CUSTOM_PERSISTENT_MEMORY_ENTRY_CNT,
                        CO_UNSIGNED8, CONSIDER_ENDIAN, OD_CONST);
    for (unsigned i = 0; i < CSlaveDevicePrivate::CUSTOM_PERSISTENT_MEMORY_ENTRY_CNT; ++i)
        addObjDicEntry(OD_H2004_CUSTOM_PERSISTENT_MEMORY, static_cast<uint8_t>(i + 1),
                       &d->H2004_CustomPersistentMemory[i], 4, CO_UNSIGNED32, CONSIDER_ENDIAN, OD_RW, MAP_NO, nullptr);
}

CSlaveDevice::~CSlaveDevice()
{
    CSlaveDevicePrivate* d = d_ptr.get();
    // No request reaches the node any more, the processing loop has ended
    // and no heartbeat alarm runs before the parts go.
    leaveBus();
    for (auto& Pdo : d->RxPDOList)
        Pdo->detach();
    d->StopCallerLoop = true;
    // Disconnected before the waits so that onBusDisconnecting can no longer run on a private part
    // that is being torn down.
    d->BusDisconnectingConnection.disconnect();
    if (d->DeviceThread)
        d->DeviceThread->join();
    // Waits until every startProcessing call that runs the loop on a caller's thread has returned.
    while (d->CallerLoops.load() != 0)
        CThread::sleep(1);
    if (d->pHeartbeatProducer)
        d->pHeartbeatProducer->shutdown();
    if (d->pNMTSlave)
        d->pNMTSlave->leave();

    // The slot captures d, so it is disconnected before any part is freed. The NMT slave goes
    // first, while the LED indicator connected to it still exists.
    d->NodeStateConnection.disconnect();
    d->pNMTSlave.reset();
    d->pHeartbeatProducer.reset();
    d->DeviceThread.reset();
    d->RxPDOList.clear();
    d->TxPDOList.clear();
    d->ErrorHandler.reset();
    d->LedIndicator.reset();
    d->CANopenBus.reset();
    d->OwnController.reset();
    d_ptr.reset();
}

bool CSlaveDevice::writeNodeId(CLocalObjDicEntry* pEntry, CObjDicWriteParam& Param)
{
    const uint8_t Value = Param.data<uint8_t>();
    // Ids with bit 7 set (128 to 255) are refused with a value-range abort; for example, 0x85 is
    // refused and 0x05 is stored.
    if ((Value & 0x80) != 0) {
        Param.SdoAbortCode = ABORT_VALUE_RANGE;
        return false;
    }
    if (pEntry->m_pData != nullptr)
        *static_cast<uint8_t*>(pEntry->m_pData) = Value;
    // The mirror changes at once, so NMT addressing and getNodeId use the new id before any reset.
    d_ptr->NodeIdMirror = Value;
    return true;
}

bool CSlaveDevice::writeBaudrate(CLocalObjDicEntry* pEntry, CObjDicWriteParam& Param)
{
    const uint16_t Value = Param.data<uint16_t>();
    // Accepted values are rates in kbit/s, so 100, for example, is refused. The new rate is only
    // stored here and takes effect in resetApplication.
    switch (Value) {
    case 10:
    case 20:
    case 50:
    case 125:
    case 250:
    case 500:
    case 800:
    case 1000:
        break;
    default:
        Param.SdoAbortCode = ABORT_VALUE_RANGE;
        return false;
    }
    if (pEntry->m_pData != nullptr)
        *static_cast<uint16_t*>(pEntry->m_pData) = Value;
    return true;
}

void CSlaveDevice::setBus(CCANopenBus* pBus)
{
    CCANopenBus* pOld = getBus();
    CSDOServer::setBus(pBus);
    CSlaveDevicePrivate* d = d_ptr.get();
    if (d == nullptr)
        return;
    // After the SDO server's own rebind, setting the same bus again is a no-op once the NMT slave
    // already listens on it.
    if (pBus == pOld && pBus != nullptr && d->pNMTSlave && d->pNMTSlave->getBus() == pBus)
        return;
    // Any earlier disconnect slot is removed first. On a real change, the NMT slave and receive
    // PDOs then leave the old bus, and a null bus ends the method with nothing attached.
    d->BusDisconnectingConnection.disconnect();
    if (pOld != nullptr && pOld != pBus && d->pNMTSlave)
        d->pNMTSlave->leave();
    if (pOld != nullptr && pOld != pBus) {
        for (auto& Pdo : d->RxPDOList)
            Pdo->detach();
    }
    if (pBus == nullptr)
        return;
    if (d->pNMTSlave)
        pBus->addListener(*d->pNMTSlave);
    // A receive PDO listens on the bus only while it is valid.
    for (auto& Pdo : d->RxPDOList)
        Pdo->attach(pBus);
    d->BusDisconnectingConnection = pBus->signalDisconnecting.connect([d]() {
        try {
            d->onBusDisconnecting();
        } catch (const std::exception& e) {
            logException("Bus disconnecting", &e);
        } catch (...) {
            logException("Bus disconnecting", nullptr);
        }
    });
}

bool CSlaveDevice::controllerOpen() const
{
    CCANopenBus* pBus = getBus();
    ICANController* pController = pBus != nullptr ? pBus->CANController() : nullptr;
    return pController != nullptr && pController->isOpen();
}

TErrCode CSlaveDevice::writeCANMsg(const CCANMsg& rMsg)
{
    CCANopenBus* pBus = getBus();
    ICANController* pController = pBus != nullptr ? pBus->CANController() : nullptr;
    // With no open controller nothing is sent and 0 is returned, so callers see success.
    if (pController == nullptr || !pController->isOpen())
        return 0;
    const TErrCode Result = pBus->writeMsg(rMsg);
    // Failures are reported as emergencies with the communication bit; -770 gets its own error
    // code.
    if (Result == -770)
        reportErrorOccurred(0x8110, ERR_REG_COMM_ERR, 0);
    else if (Result != 0)
        reportErrorOccurred(0x8100, ERR_REG_COMM_ERR, 0);
    return Result;
}

TErrCode CSlaveDevice::resetApplication()
{
    CSlaveDevicePrivate* d = d_ptr.get();
    // Stopped here; entering Pre-operational starts it again.
    d->pHeartbeatProducer->stop();

    const TErrCode Restored = objectDictionary()->restoreParameters();
    // A missing restore is only warned about and other failures are logged; the reset goes on in
    // both cases.
    if (Restored == -38) {
        opaloLog(log4cplus::WARN_LOG_LEVEL, "%s %d 0x%04x - %s",
                 "objectDictionary()->restoreParameters() not implemented", static_cast<int>(Restored),
                 static_cast<unsigned>(magnitude(Restored)), ErrorToString(Restored));
    } else if (Restored < 0) {
        opaloLog(log4cplus::ERROR_LOG_LEVEL, "%s %d 0x%04x - %s", "objectDictionary()->restoreParameters() returned error",
                 static_cast<int>(Restored), static_cast<unsigned>(magnitude(Restored)), ErrorToString(Restored));
    }
    // The restored node id is the one the node uses from its next
    // communication reset on.
    {
        CObjDicAccessGuard Guard(objectDictionary());
        // Only the low 7 bits are kept, so a restored 0x85 becomes 0x05.
        d->NodeIdMirror = static_cast<uint8_t>(d->CommonObjDic.NodeId & 0x7F);
    }

    TErrCode Result = 0;
    // Each init overwrites Result, and the controller step below may replace it again. If the open
    // controller already runs at the rate, the last transmit PDO's init result is the one checked.
    for (auto& Pdo : d->RxPDOList)
        Result = Pdo->init();
    for (auto& Pdo : d->TxPDOList)
        Result = Pdo->init();

    CCANopenBus* pBus = getBus();
    ICANController* pController = pBus != nullptr ? pBus->CANController() : nullptr;
    if (pController != nullptr) {
        TBaudRate Rate;
        {
            CObjDicAccessGuard Guard(objectDictionary());
            Rate = CANBaudRate::fromKBitInteger(d->CommonObjDic.Baudrate, BAUD_KBIT_1000);
        }
        // An open controller is switched only when its rate differs; a closed one is connected at
        // the stored rate.
        if (pController->isOpen()) {
            if (pController->getBaudRate() != Rate)
                Result = pController->changeBaudRate(Rate);
        } else {
            Result = pBus->connectToNetwork(Rate);
        }
    }
    if (Result != 0)
        reportErrorOccurred(0x6000, ERR_REG_GENERIC_ERR, magnitude(Result));
    return Result;
}

TErrCode CSlaveDevice::resetComm()
{
    const uint8_t NodeId = getNodeId();
    // The server moves to the new identifiers in the bus's table, so the
    // node answers on 0x600 | id only. The listener moves first, without the
    // server lock: the bus lock comes before it.
    setCanId(DEFAULT_COBID_SRV_SDO1_RX | NodeId);
    setDefaultCOBIDs(NodeId);
    d_ptr->pHeartbeatProducer->setDefaultCOBID();
    // No transmission deferred from before the reset goes out after it.
    for (auto& Pdo : d_ptr->TxPDOList)
        Pdo->dropPendingSend();
    // With no open controller, the receive filters are left as they are.
    if (!controllerOpen())
        return 0;
    const TErrCode Result = getBus()->updateRxFilters();
    if (Result != 0)
        reportErrorOccurred(0x6000, ERR_REG_GENERIC_ERR, magnitude(Result));
    return Result;
}

TErrCode CSlaveDevice::init()
{
    return 0;
}

TErrCode CSlaveDevice::processApplication()
{
    return 0;
}

TErrCode CSlaveDevice::processTPDOs()
{
    TErrCode Result = 0;
    // Every transmit PDO is processed even after one fails, and the first nonzero result is
    // returned; for example, 0, -5, -7 gives -5.
    for (auto& Pdo : d_ptr->TxPDOList) {
        const TErrCode PdoResult = Pdo->process();
        if (Result == 0)
            Result = PdoResult;
    }
    return Result;
}

CSlaveRxPDO* CSlaveDevice::RxPDO(unsigned i) const
{
    return i < d_ptr->RxPDOList.size() ? d_ptr->RxPDOList[i].get() : nullptr;
}

CSlaveTxPDO* CSlaveDevice::TxPDO(unsigned i) const
{
    return i < d_ptr->TxPDOList.size() ? d_ptr->TxPDOList[i].get() : nullptr;
}

TErrCode CSlaveDevice::process()
{
    CSlaveDevicePrivate* d = d_ptr.get();
    // While a fatal error is reported, a step only drives the LEDs, with the device-profile error
    // LED lit; NMT, PDOs and error handling are skipped.
    if (d->ErrorHandler->hasFatalError()) {
        d->LedIndicator->indicateDeviceProfileError(true);
        d->LedIndicator->process();
        return 0;
    }
    // A receive PDO's COB-ID written by SDO (only possible in
    // Pre-operational) is in force before a command can make the node
    // operational, the only state in which it takes frames.
    for (auto& Pdo : d->RxPDOList)
        Pdo->listenOnCOBID();
    (void)d->pNMTSlave->process();
    TErrCode Result = processApplication();
    // Transmit PDOs and the error handler step only with an open controller. The error handler's
    // result then replaces the application's, and the transmit result is discarded.
    if (controllerOpen()) {
        (void)processTPDOs();
        Result = d->ErrorHandler->process();
    }
    d->LedIndicator->process();
    return Result;
}

void CSlaveDevice::processingLoop(const std::atomic<bool>* pStop, CThread* pThread)
{
    // A stop comes from the thread no longer being active or from the caller's flag, whichever one
    // is given.
    auto stopRequested = [&]() {
        return (pThread != nullptr && !pThread->isActive()) || (pStop != nullptr && pStop->load());
    };
    while (!stopRequested()) {
        try {
            (void)process();
        } catch (const std::exception& e) {
            logException("Slave device processing", &e);
        } catch (...) {
            logException("Slave device processing", nullptr);
        }
        // Sleeps the cycle in short slices so that a stop is seen soon.
        const uint32_t Cycle = d_ptr->ProcessCycleTime_ms.load();
        for (uint32_t Slept = 0; Slept < Cycle && !stopRequested();) {
            // For example, a 25 ms cycle sleeps 10, 10 and 5 ms, checking for a stop between
            // slices; a cycle of 0 does not sleep at all.
            const uint32_t Slice = Cycle - Slept < 10 ? Cycle - Slept : 10;
            CThread::sleep(Slice);
            Slept += Slice;
        }
    }
}

void CSlaveDevice::startProcessing(eProcessingThread Mode)
{
    CSlaveDevicePrivate* d = d_ptr.get();
    // Thread mode returns at once. Otherwise the loop runs on the calling thread and blocks until
    // onBusDisconnecting or the destructor sets StopCallerLoop.
    if (Mode == PROCESS_IN_DEVICE_THREAD) {
        if (!d->DeviceThread->isActive())
            (void)d->DeviceThread->start();
        return;
    }
    const auto Id = std::hash<std::thread::id>()(std::this_thread::get_id());
    OPALO_TRACE(OPALO_TRACE_BUS_THREADS, "THREAD: ID: %llud %s start\n", static_cast<unsigned long long>(Id),
                "CANopen main thread");
    // Cleared so that a loop stopped earlier can run again; CallerLoops lets the destructor wait
    // for the return.
    d->StopCallerLoop = false;
    ++d->CallerLoops;
    processingLoop(&d->StopCallerLoop, nullptr);
    --d->CallerLoops;
}

void CSlaveDevice::reportErrorOccurred(uint16_t ErrorCode, eErrRegBit Bit, uint64_t ManufacturerField)
{
    if (d_ptr && d_ptr->ErrorHandler)
        d_ptr->ErrorHandler->reportErrorOccurred(ErrorCode, Bit, ManufacturerField);
}

void CSlaveDevice::reportErrorResult(TErrCode Result, uint16_t ErrorCode, eErrRegBit Bit)
{
    // Only negative results count as errors, and their magnitude becomes the manufacturer field.
    if (Result < 0)
        reportErrorOccurred(ErrorCode, Bit, magnitude(Result));
}

void CSlaveDevice::reportFatalError(TErrCode Result)
{
    if (Result >= 0)
        return;
    opaloLog(log4cplus::ERROR_LOG_LEVEL, "%s %d 0x%04x - %s", "Fatal error reported!", static_cast<int>(Result),
             static_cast<unsigned>(magnitude(Result)), ErrorToString(Result));
    d_ptr->ErrorHandler->reportFatalError();
}

TErrCode CSlaveDevice::createAndSetupBusObject(const std::string& DeviceName)
{
    CSlaveDevicePrivate* d = d_ptr.get();
    CCANopenBus* pBus = d->CANopenBus.get();
    if (d->OwnController)
        return -16; // the own bus has its controller already
    std::unique_ptr<ICANController> Controller(ICANController::createController(""));
    if (!Controller)
        return -95;
    // The node joins its own bus as a listener. The bus gets the raw controller pointer, while
    // OwnController keeps ownership.
    pBus->addListener(*this);
    Controller->setDeviceName(DeviceName);
    pBus->setController(Controller.get());
    d->OwnController = std::move(Controller);
    pBus->enableCANRxFilterSupport(true);
    return 0;
}

uint8_t CSlaveDevice::getNodeId() const
{
    // Reads the atomic mirror, or returns 0 once d_ptr has been cleared.
    return d_ptr ? d_ptr->NodeIdMirror.load() : 0;
}

uint8_t CSlaveDevice::getNmtState() const
{
    return d_ptr && d_ptr->pNMTSlave ? d_ptr->pNMTSlave->getNmtState() : 0;
}

CNmtSlave* CSlaveDevice::NMTSlave() const
{
    return d_ptr->pNMTSlave.get();
}

CSlaveErrorHandler* CSlaveDevice::errorHandler() const
{
    return d_ptr->ErrorHandler.get();
}

CLedIndicator* CSlaveDevice::LEDIndicator() const
{
    return d_ptr->LedIndicator.get();
}

CHeartbeatProducer* CSlaveDevice::heartbeatProducer() const
{
    return d_ptr->pHeartbeatProducer.get();
}

CSlaveDeviceThread* CSlaveDevice::deviceThread() const
{
    return d_ptr->DeviceThread.get();
}

CCANopenBus* CSlaveDevice::ownBus() const
{
    return d_ptr->CANopenBus.get();
}

void CSlaveDevice::setProcessCycleTime(uint32_t Msecs)
{
    // Read on each loop pass, so a change applies from the next sleep.
    d_ptr->ProcessCycleTime_ms = Msecs;
}

void CSlaveDevice::setHeartbeatTimeMsecs(uint16_t Msecs)
{
    d_ptr->pHeartbeatProducer->setHeartbeatTimeMsecs(Msecs);
}

void CSlaveDevice::startHeartbeat()
{
    if (!d_ptr->pHeartbeatProducer->isActive())
        d_ptr->pHeartbeatProducer->start();
}

void CSlaveDevice::stopHeartbeat()
{
    d_ptr->pHeartbeatProducer->stop();
}

void CSlaveDevice::lockDataAccess()
{
    d_ptr->csDeviceAccessLock.lock();
}

void CSlaveDevice::unlockDataAccess()
{
    d_ptr->csDeviceAccessLock.unlock();
}

std::string CSlaveDevice::H100A_manufacturerSoftwareVersion() const
{
    CObjDicAccessGuard Guard(objectDictionary());
    return d_ptr->CommonObjDic.ManufacturerSoftwareVersion;
}

void CSlaveDevice::set_H100A_ManfacturerSoftwareVersion(const std::string& Text)
{
    CLocalObjDicEntry* pEntry = nullptr;
    {
        CObjDicAccessGuard Guard(objectDictionary());
        // The text is set only once: if 0x100A is already registered, the call does nothing.
        if (findObjDicEntry(0x100A, 0) != nullptr)
            return; // the entry keeps the text it was made with
        d_ptr->CommonObjDic.ManufacturerSoftwareVersion = Text;
    }
    std::string& Stored = d_ptr->CommonObjDic.ManufacturerSoftwareVersion;
    // The entry points into the stored string's buffer with its length; an empty text gives a null
    // pointer and size 0.
    pEntry = addObjDicEntry(0x100A, 0, Stored.empty() ? nullptr : &Stored[0], static_cast<uint32_t>(Stored.size()),
                            CO_VISIBLE_STRING, CONSIDER_ENDIAN, OD_CONST, MAP_NO, nullptr);
    (void)pEntry;
}

} // namespace Kelvo
