/*
 * Presents the two-syringe controller as one pump device: each pump call is checked, tagged with
 * this pump's units and handed to a CFluxanaControlQt that runs on its own worker thread. The
 * constructor creates the controller and the thread but starts neither. startControl, reached
 * through connectToDevice or initialize, starts both, and stopControlAndThread, reached through
 * disconnectFromDevice or the destructor, ends them. The controller uses this object as its access
 * interlock. Settings travel as whole CFluxanaParam copies that are read, changed and written
 * back, while enable, fault and error calls go out to both syringe pumps.
 */
#include "device/pump/FluxanaPump.h"

#include "device/pump/FluxanaControlQt.h"
#include "device/pump/FluxanaPumpPrivate.h"
#include "device/pump/FluxanaValve.h"
#include "device/pump/ISyringePumpInterface.h"

#include <common/Exceptions.h>
#include <core/DeviceAccessInterlock.h>
#include <device/valve/IValve.h>

#include <boost/property_tree/ptree.hpp>

#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace Vxl {

using SiUnits::CValueWithUnit;

// Never destroyed: pumps may outlive static destruction order.
CNameServer<CFluxanaPump*>& CFluxanaPump::NameServer = *new CNameServer<CFluxanaPump*>();

namespace {

// Logs under Kind first, so each refusal is recorded before it reaches the caller.
template <class Exception>
[[noreturn]] void logAndThrow(const std::string& Kind, const std::string& Message)
{
    logExceptionThrown(Kind, Message);
    throw Exception(Message);
}

// Device-access errors carry a numeric code beside the message; the property calls below use 95,
// 522 and 22.
[[noreturn]] void throwDeviceAccess(TErrCode Code, const std::string& Message)
{
    logExceptionThrown("Vxl::CDeviceAccessException", Message);
    throw CDeviceAccessException(Code, Message);
}

} // namespace

CFluxanaPump::CFluxanaPump(const std::string& Name)
    : QObject(nullptr), IPumpInterface(Name, new CFluxanaPumpPrivate()), IDeviceInterface(Name),
      CNameServerRegistrator<CFluxanaPump*>(NameServer, Name, this)
{
    CFluxanaPumpPrivate* d = pumpPrivate();
    // The controller and the thread are held in unique_ptrs until both are set up, so a throw
    // before the releases at the end deletes them.
    std::unique_ptr<CFluxanaControlQt> Control(new CFluxanaControlQt(Name + "_StateMachine"));
    // Because the pump itself is the interlock, the controller's queries and pumping-state updates
    // go through lockDeviceAccess and unlockDeviceAccess.
    Control->setDeviceAccessInterlock(static_cast<const IDeviceInterface*>(this));
    std::unique_ptr<QThread> Thread(new QThread());
    // Only the controller moves to the thread; the thread object stays owned here and is not
    // started until startControl.
    Control->moveToThread(Thread.get());
    // When the thread's loop ends, deleteLater deletes the controller on that thread, and
    // stopControlAndThread relies on this.
    connect(Thread.get(), &QThread::finished, Control.get(), &QObject::deleteLater);
    connect(Control.get(), &QtVorlix::CStateMachine::stateChangedInfo, this, &CFluxanaPump::stateChangedInfo);
    d->FluxanaControl = Control.release();
    d->WorkerThread = Thread.release();
}

CFluxanaPump::~CFluxanaPump()
{
    CFluxanaPumpPrivate* d = pumpPrivate();
    try {
        // Stops the machine and waits for the thread before the thread object is deleted, because
        // a running QThread must not be destroyed.
        stopControlAndThread();
    } catch (...) {
        // A destructor lets nothing escape.
    }
    delete d->WorkerThread;
    d->WorkerThread = nullptr;
    // Only when the thread could not take it along.
    delete d->FluxanaControl.data();
    CNameServerRegistrator<CFluxanaPump*>::removeFromNameServer();
}

void CFluxanaPump::removeFromNameServer()
{
    CNameServerRegistrator<CFluxanaPump*>::removeFromNameServer();
    // Removes the pump from both its own name server and the generic pump name server.
    CNameServerRegistrator<IPumpInterface*, CNameServer<IPumpInterface*>>::removeFromNameServer();
}

CFluxanaPumpPrivate* CFluxanaPump::pumpPrivate() const
{
    // This cast holds because the constructor gives IPumpInterface a CFluxanaPumpPrivate as its
    // private data.
    return static_cast<CFluxanaPumpPrivate*>(IPumpInterface::d_ptr);
}

std::string CFluxanaPump::pumpName() const
{
    return getName();
}

CFluxanaControlQt* CFluxanaPump::control() const
{
    return pumpPrivate()->FluxanaControl.data();
}

CFluxanaControlQt* CFluxanaPump::requireControl() const
{
    CFluxanaControlQt* Control = control();
    // Every operation that needs the controller turns a missing controller into a logged
    // CNullPointerException.
    if (!Control) {
        logAndThrow<CNullPointerException>("CNullPointerException",
                                           "Continuous flow pump " + pumpName() + " has no control state machine");
    }
    return Control;
}

void CFluxanaPump::startControl()
{
    CFluxanaPumpPrivate* d = pumpPrivate();
    // StartLock serializes start and stop, and MachineStarted makes repeated calls, such as
    // connectToDevice followed by initialize, start only once.
    std::lock_guard<std::mutex> Lock(d->StartLock);
    CFluxanaControlQt* Control = requireControl();
    if (d->MachineStarted) {
        return;
    }
    // The thread must run first so that the machine, which lives on it, can process its start.
    d->WorkerThread->start(QThread::InheritPriority);
    Control->start();
    QThread::msleep(20);
    // Requests are accepted only once the machine runs; a busy machine
    // thread may need longer than the 20 ms to get there.
    for (int Attempt = 0; Attempt < 1000 && !Control->isRunning(); ++Attempt) {
        // Polls at most 1000 times for 2 ms each, about 2 s beyond the first 20 ms, then marks the
        // machine as started.
        QThread::msleep(2);
    }
    d->MachineStarted = true;
}

void CFluxanaPump::stopControlAndThread()
{
    CFluxanaPumpPrivate* d = pumpPrivate();
    std::lock_guard<std::mutex> Lock(d->StartLock);
    QThread* Thread = d->WorkerThread;
    // A pump whose thread is already gone has nothing to stop.
    if (!Thread) {
        return;
    }
    if (CFluxanaControlQt* Control = control()) {
        // The machine and its do-activities stop from any thread; the end of
        // the thread then deletes the controller on its own thread. A thread
        // that never ran is started for that.
        Control->stop();
        if (!Thread->isRunning()) {
            Thread->start(QThread::InheritPriority);
        }
    }
    Thread->quit();
    // Blocks until the thread's event loop has ended.
    Thread->wait();
    // Clearing the flag lets a later startControl start the thread and the machine again.
    d->MachineStarted = false;
}

// ---------------------------------------------------------------------------
// Pump operations

double CFluxanaPump::dosedVolume()
{
    // The controller counts in the volume unit of its command, and the conversion gives the caller
    // this pump's unit.
    return requireControl()->dosedVolume().convertTo(volumeUnit());
}

double CFluxanaPump::maximumVolume()
{
    // The pair refills while it dispenses, so no syringe limit is reported.
    return std::numeric_limits<double>::max();
}

void CFluxanaPump::generateFlow(double Flow)
{
    const double Maximum = maximumFlow();
    // The negated range test refuses NaN as well; with a maximum of 1.18, a flow of 1.2 throws and
    // 0 stops pumping.
    if (!(Flow >= 0.0 && Flow <= Maximum)) {
        std::ostringstream Message;
        Message << "Flow value " << Flow << " for syringe pump " << pumpName() << " out of range [0 - " << Maximum
                << "]";
        logAndThrow<std::out_of_range>("std::out_of_range", Message.str());
    }
    if (Flow == 0.0) {
        stopPumping();
        return;
    }
    requireControl()->generateFlow(CValueWithUnit(Flow, flowUnit()));
}

void CFluxanaPump::setFlowProfile(double, double)
{
    logAndThrow<std::runtime_error>("std::runtime_error",
                                    "Setting flow profile is not supported for continuous flow pump " + pumpName());
}

void CFluxanaPump::checkVolumeDosage(double Volume, double Flow)
{
    const double Minimum = minimumFlow();
    const double Maximum = maximumFlow();
    // Unlike generateFlow, the lower bound here is the pair's minimum flow, so a flow of 0 cannot
    // start a dose.
    if (!(Flow >= Minimum && Flow <= Maximum)) {
        std::ostringstream Message;
        Message << "Flow value " << Flow << " for syringe pump " << pumpName() << " out of range [" << Minimum << " - "
                << Maximum << "]";
        logAndThrow<std::out_of_range>("std::out_of_range", Message.str());
    }
    // The volume must be positive and finite, so 0, negative values, NaN and infinity are all
    // refused.
    if (!(Volume > 0.0 && std::isfinite(Volume))) {
        std::ostringstream Message;
        Message << "Invalid volume value " << Volume << " for syringe pump " << pumpName();
        logAndThrow<std::out_of_range>("std::out_of_range", Message.str());
    }
}

void CFluxanaPump::pumpVolume(double Volume, double Flow)
{
    checkVolumeDosage(Volume, Flow);
    requireControl()->pumpVolume(CValueWithUnit(Volume, volumeUnit()), CValueWithUnit(Flow, flowUnit()));
}

void CFluxanaPump::stopPumping()
{
    requireControl()->stopPumping();
}

void CFluxanaPump::stopPumpingQuickly()
{
    // Asks the controller to stop, then tells each syringe pump to stop quickly by itself, so the
    // hardware is also told to stop directly without going through the machine's thread.
    CFluxanaControlQt* Control = control();
    if (Control) {
        Control->stopPumping();
    }
    // The syringe pumps stop also when the controller is gone.
    for (ePumpId Id : {FirstPump, SecondPump}) {
        if (ISyringePumpInterface* Pump = Control ? Control->syringePump(Id) : nullptr) {
            Pump->stopPumpingQuickly();
        }
    }
    // A missing controller is reported only after the stop attempts, by letting requireControl
    // throw.
    if (!Control) {
        requireControl();
    }
}

double CFluxanaPump::actualFlow(tActualFlowReadMode Mode)
{
    // The cached figure is the controller's target flow while pumping and 0 otherwise; any other
    // mode reads the syringe pumps.
    if (Mode == ACTUAL_FLOW_CACHED) {
        return requireControl()->currentFlow().convertTo(flowUnit());
    }
    return summedPumpsFlow();
}

bool CFluxanaPump::isPumping()
{
    CFluxanaControlQt* Control = control();
    return Control && Control->isPumping();
}

const IPumpContainerInterface* CFluxanaPump::container()
{
    return nullptr;
}

double CFluxanaPump::maximumFlow()
{
    // Each limit is computed from a fresh parameter copy taken under the interlock.
    return fluxanaParameters().maximumFlow(flowUnit());
}

double CFluxanaPump::maximumFlowAcceleration()
{
    return fluxanaParameters().maximumFlowAcceleration(siUnits()->flowAccelerationUnit());
}

double CFluxanaPump::minimumFlowAcceleration()
{
    return fluxanaParameters().minimumFlowAcceleration(siUnits()->flowAccelerationUnit());
}

double CFluxanaPump::minimumFlow()
{
    return fluxanaParameters().minimumFlow(flowUnit());
}

double CFluxanaPump::accumulatedVolume()
{
    return requireControl()->accumulatedVolume().convertTo(volumeUnit());
}

void CFluxanaPump::changeFlow(double Flow)
{
    // Goes through the same checks as generateFlow, including 0 meaning stop.
    generateFlow(Flow);
}

double CFluxanaPump::targetFlow()
{
    return requireControl()->targetFlow().convertTo(flowUnit());
}

CPumpSiUnits* CFluxanaPump::siUnits()
{
    return &pumpPrivate()->SiUnits;
}

bool CFluxanaPump::isEnabled()
{
    // Enabled only when the controller and both syringe pumps exist and both pumps report enabled.
    CFluxanaControlQt* Control = control();
    if (!Control) {
        return false;
    }
    ISyringePumpInterface* First = Control->syringePump(FirstPump);
    if (!First || !First->isEnabled()) {
        return false;
    }
    ISyringePumpInterface* Second = Control->syringePump(SecondPump);
    return Second && Second->isEnabled();
}

bool CFluxanaPump::isInFaultState()
{
    // One faulty syringe pump is enough, and no controller means no fault.
    CFluxanaControlQt* Control = control();
    if (!Control) {
        return false;
    }
    ISyringePumpInterface* First = Control->syringePump(FirstPump);
    if (First && First->isInFaultState()) {
        return true;
    }
    ISyringePumpInterface* Second = Control->syringePump(SecondPump);
    return Second && Second->isInFaultState();
}

void CFluxanaPump::clearFault()
{
    // These calls go out to whichever syringe pumps are set and skip an unset side.
    CFluxanaControlQt* Control = requireControl();
    for (ePumpId Id : {FirstPump, SecondPump}) {
        if (ISyringePumpInterface* Pump = Control->syringePump(Id)) {
            Pump->clearFault();
        }
    }
}

void CFluxanaPump::enable()
{
    CFluxanaControlQt* Control = requireControl();
    for (ePumpId Id : {FirstPump, SecondPump}) {
        if (ISyringePumpInterface* Pump = Control->syringePump(Id)) {
            Pump->enable();
        }
    }
}

void CFluxanaPump::disable()
{
    CFluxanaControlQt* Control = requireControl();
    for (ePumpId Id : {FirstPump, SecondPump}) {
        if (ISyringePumpInterface* Pump = Control->syringePump(Id)) {
            Pump->disable();
        }
    }
}

// ---------------------------------------------------------------------------
// Device operations

void CFluxanaPump::lockDeviceAccess() const
{
    // This is the lock the controller takes through its interlock.
    pumpPrivate()->DeviceAccessLock.lock();
}

void CFluxanaPump::unlockDeviceAccess() const
{
    pumpPrivate()->DeviceAccessLock.unlock();
}

uint32_t CFluxanaPump::readLastDevErr()
{
    CFluxanaControlQt* Control = control();
    if (!Control) {
        return 0;
    }
    // Returns the first non-zero code, checking the first pump before the second, or 0 when
    // neither has one.
    for (ePumpId Id : {FirstPump, SecondPump}) {
        ISyringePumpInterface* Pump = Control->syringePump(Id);
        IDeviceInterface* Device = Pump ? Pump->device() : nullptr;
        if (Device) {
            if (const uint32_t Code = Device->readLastDevErr()) {
                return Code;
            }
        }
    }
    return 0;
}

std::string CFluxanaPump::getDevErrMsg(uint32_t ErrorCode)
{
    CFluxanaControlQt* Control = control();
    // Only the first syringe pump's device decodes messages and supplies the bus; without it, the
    // message is empty or the bus is null.
    ISyringePumpInterface* Pump = Control ? Control->syringePump(FirstPump) : nullptr;
    IDeviceInterface* Device = Pump ? Pump->device() : nullptr;
    return Device ? Device->getDevErrMsg(ErrorCode) : std::string();
}

IObjectDictionaryInterface* CFluxanaPump::getObjectDictionaryInterface()
{
    return nullptr;
}

std::shared_ptr<IBus> CFluxanaPump::getBus() const
{
    CFluxanaControlQt* Control = control();
    ISyringePumpInterface* Pump = Control ? Control->syringePump(FirstPump) : nullptr;
    IDeviceInterface* Device = Pump ? Pump->device() : nullptr;
    return Device ? Device->getBus() : std::shared_ptr<IBus>();
}

void CFluxanaPump::connectToDevice()
{
    CFluxanaControlQt* Control = requireControl();
    // A connect that throws leaves the controller unstarted, since startControl comes after both
    // devices.
    for (ePumpId Id : {FirstPump, SecondPump}) {
        ISyringePumpInterface* Pump = Control->syringePump(Id);
        if (IDeviceInterface* Device = Pump ? Pump->device() : nullptr) {
            Device->connectToDevice();
        }
    }
    startControl();
}

void CFluxanaPump::disconnectFromDevice()
{
    // Ends the machine and its thread only; the syringe pump devices are not disconnected here.
    stopControlAndThread();
}

IDeviceInterface* CFluxanaPump::device()
{
    return this;
}

void CFluxanaPump::setProperties(const boost::property_tree::ptree& Properties)
{
    IDeviceInterface::setProperties(Properties);
    // Starts from the current settings, so settings not in the tree, such as cross-flow duration
    // or switching mode, are kept.
    CFluxanaParam Parameters = fluxanaParameters();
    const char* PumpKeys[2] = {"Pump1", "Pump2"};
    const char* ValveKeys[2] = {"Valve1", "Valve2"};
    const char* PositionKeys[3] = {"<xmlattr>.AspiratingPos", "<xmlattr>.DispensingPos", "<xmlattr>.ClosedPos"};
    for (uint8_t PumpIndex = 0; PumpIndex < 2; ++PumpIndex) {
        // Both Pump1 and Pump2 are required, and get_child throws when one is missing.
        const boost::property_tree::ptree& PumpTree = Properties.get_child(PumpKeys[PumpIndex]);
        const std::string PumpName = PumpTree.get<std::string>("<xmlattr>.Device");
        IPumpInterface* Pump = IPumpInterface::NameServer.getObject(PumpName);
        // The name must resolve to a syringe pump; any other kind of pump is refused with a logged
        // CConfigurationException.
        auto* SyringePump = dynamic_cast<ISyringePumpInterface*>(Pump);
        if (!SyringePump) {
            const CConfigurationException Error(static_cast<IDeviceInterface*>(this),
                                                "Pump " + PumpName + " is not a syringe pump");
            logExceptionThrown("CConfigurationException", Error.what());
            throw Error;
        }
        Parameters.setPump(PumpIndex, SyringePump);
        for (int ValveIndex = 0; ValveIndex < 2; ++ValveIndex) {
            const auto ValveTree = PumpTree.get_child_optional(ValveKeys[ValveIndex]);
            // Valve entries are optional, and a missing one keeps that side's current valve
            // configuration.
            if (!ValveTree) {
                continue;
            }
            stValveConfig& Config = Parameters.m_Config[PumpIndex].ValveConfig[ValveIndex];
            // The valve is assigned directly, not through setValve, so the indices below are not
            // checked against the valve's positions.
            Config.Valve = IValve::NameServer.getObject(ValveTree->get<std::string>("<xmlattr>.Device"));
            for (int Position = 0; Position < 3; ++Position) {
                // Only positions given as attributes are overwritten; the others keep their
                // current index, which is -1 if never set.
                if (const boost::optional<int> Index = ValveTree->get_optional<int>(PositionKeys[Position])) {
                    Config.PosIndex[Position] = *Index;
                }
            }
        }
    }
    // Written back in one piece only after every look-up has succeeded, so a failing entry changes
    // nothing.
    setFluxanaParameters(Parameters);
}

double CFluxanaPump::deviceProperty(int PropertyId) const
{
    // The unsigned cast folds negative ids into the same check: -1 becomes a huge value and gets
    // code 95.
    if (static_cast<unsigned>(PropertyId) > PropertySwitchingMode) {
        throwDeviceAccess(95, "Unknown property " + std::to_string(PropertyId) + " of device " + pumpName());
    }
    const CFluxanaParam Parameters = fluxanaParameters();
    const SiUnits::CUnit FlowUnit = pumpPrivate()->SiUnits.flowUnit();
    switch (PropertyId) {
    case PropertyCrossFlowDuration_s:
        // Reports the effective duration, which is the derived one when 0 is configured, while
        // setting it stores the raw value.
        return Parameters.realCrossFlowDuration_s();
    case PropertyOverlapDuration_s:
        return Parameters.overlapDuration_s();
    case PropertyMinPumpFlow:
        return Parameters.minimumSyringePumpFlow(FlowUnit);
    case PropertyMaxPumpFlow:
        return Parameters.maximumSyringePumpFlow(FlowUnit);
    case PropertyRefillFlow:
        return Parameters.refillFlow().convertTo(FlowUnit);
    // Ids not matched above, such as PropertySwitchingMode, return the mode as this class's own
    // constant.
    default:
        return Parameters.switchingMode() == Fluxana::SwitchingCrossFlow ? SwitchingCrossFlow
                                                                          : SwitchingPressureControlled;
    }
}

void CFluxanaPump::setDeviceProperty(int PropertyId, double Value)
{
    if (static_cast<unsigned>(PropertyId) > PropertySwitchingMode) {
        throwDeviceAccess(95, "Unknown property " + std::to_string(PropertyId) + " of device " + pumpName());
    }
    // The pump flow limits come from the syringe pumps and cannot be set, so they get code 522.
    if (PropertyId == PropertyMinPumpFlow || PropertyId == PropertyMaxPumpFlow) {
        throwDeviceAccess(522, "Device property " + std::to_string(PropertyId) + " is a read-only property of device " +
                                   pumpName());
    }
    CFluxanaParam Parameters = fluxanaParameters();
    switch (PropertyId) {
    case PropertyCrossFlowDuration_s:
        Parameters.setCrossFlowDuration_s(Value);
        break;
    case PropertyOverlapDuration_s:
        Parameters.setOverlapDuration_s(Value);
        break;
    case PropertyRefillFlow:
        // Taken in this pump's flow unit.
        Parameters.setRefillFlow(CValueWithUnit(Value, flowUnit()));
        break;
    default:
        // The value must equal one of the two mode constants exactly; anything else gets code 22
        // and nothing is stored.
        if (Value == SwitchingCrossFlow) {
            Parameters.setSwitchingMode(Fluxana::SwitchingCrossFlow);
        } else if (Value == SwitchingPressureControlled) {
            Parameters.setSwitchingMode(Fluxana::SwitchingPressureControlled);
        } else {
            std::ostringstream Message;
            Message << "Invalid value " << Value << " of property " << PropertyId << " of device " << pumpName();
            throwDeviceAccess(22, Message.str());
        }
        break;
    }
    setFluxanaParameters(Parameters);
}

// ---------------------------------------------------------------------------
// Own operations

void CFluxanaPump::initialize()
{
    CFluxanaControlQt* Control = requireControl();
    for (ePumpId Id : {FirstPump, SecondPump}) {
        // Both syringe pumps must be configured before the machine is started.
        if (!Control->syringePump(Id)) {
            logAndThrow<CConfigurationException>("CConfigurationException",
                                                 "Syringe pump " + std::to_string(Id + 1) +
                                                     " of continuous flow pump " + pumpName() + " is not set");
        }
    }
    // The machine must run first, since a machine that does not run drops posted events and the
    // initialize request would be lost.
    startControl();
    Control->initialize();
}

bool CFluxanaPump::isInitializing()
{
    CFluxanaControlQt* Control = control();
    return Control && Control->isInitializing();
}

bool CFluxanaPump::isInitialized()
{
    CFluxanaControlQt* Control = control();
    return Control && Control->isInitialized();
}

CFluxanaParam CFluxanaPump::fluxanaParameters() const
{
    // A copy, so the caller can change it freely and write it back with setFluxanaParameters.
    return requireControl()->copyOfParameters();
}

void CFluxanaPump::setFluxanaParameters(const CFluxanaParam& Parameters)
{
    requireControl()->setParameters(Parameters);
}

ISyringePumpInterface* CFluxanaPump::syringePump(ePumpId Id)
{
    return requireControl()->syringePump(static_cast<uint8_t>(Id));
}

CFluxanaValve* CFluxanaPump::fluxanaValve(ePumpId Id)
{
    return requireControl()->fluxanaValve(static_cast<uint8_t>(Id));
}

double CFluxanaPump::summedPumpsFlow()
{
    CFluxanaControlQt* Control = requireControl();
    double Sum = 0.0;
    for (ePumpId Id : {FirstPump, SecondPump}) {
        ISyringePumpInterface* Pump = Control->syringePump(Id);
        if (!Pump) {
            continue;
        }
        const double Flow = Pump->actualFlow(ACTUAL_FLOW_REAL);
        // Only positive readings count, so a pump that reads zero or a negative flow adds nothing;
        // each reading is converted from its pump's unit first.
        if (Flow > 0.0) {
            Sum += CValueWithUnit(Flow, Pump->flowUnit()).convertTo(flowUnit());
        }
    }
    return Sum;
}

// ---------------------------------------------------------------------------
// Factory

std::string CFluxanaPumpFactory::getTypeName() const
{
    return "Vxl::CFluxanaPump";
}

IDeviceInterface* CFluxanaPumpFactory::createObjectImpl(const boost::property_tree::ptree& Properties)
{
    // The new pump has its controller and thread, but neither runs until connectToDevice or
    // initialize.
    return new CFluxanaPump(deviceNameFromProperties(Properties));
}

} // namespace Vxl
