/*
 * Implements the shared parts of every pump: registration on the pump name server, the dosing
 * bookkeeping in the private data, unit conversions through siUnits() and the valve lookup. Dosing
 * state is read under CPumpDeviceLock, which locks the pump's device when it has one. Dispense and
 * aspirate both end in pumpVolume with opposite volume signs, and CTimeTriggeredDosage calls the
 * same pumpVolume later from the action scheduler.
 */
#include "device/pump/IPumpInterface.h"

#include "device/pump/IPumpInterfacePrivate.h"
#include "device/pump/PumpSiUnits.h"

#include <core/IDeviceInterface.h>
#include <device/valve/IValve.h>

#include <boost/property_tree/ptree.hpp>

namespace Vxl {

// Never destroyed: pumps may outlive static destruction order.
CNameServer<IPumpInterface*>& IPumpInterface::NameServer = *new CNameServer<IPumpInterface*>();

double IPumpContainerInterface::maximumFlow_ml_s() const
{
    // The base container sets no limit: UNLIMITED is -1, so both limits read -1.0 unless a
    // container overrides them.
    return static_cast<double>(IPumpInterface::UNLIMITED);
}

double IPumpContainerInterface::maximumVolume_ml() const
{
    return static_cast<double>(IPumpInterface::UNLIMITED);
}

// Function-try-block: registration throws on a taken name before d_ptr exists, so the handler
// deletes Private itself; as with every constructor try block, the exception is rethrown after the
// handler.
IPumpInterface::IPumpInterface(const std::string& Name, IPumpInterfacePrivate* Private) try
    : CNameServerRegistrator<IPumpInterface*, CNameServer<IPumpInterface*> >(NameServer, Name, this),
      d_ptr(Private ? Private : new IPumpInterfacePrivate())
{
    d_ptr->q_ptr = this;
} catch (...) {
    // The pump owns its private data from the call on, also when it is not built.
    delete Private;
}

IPumpInterface::~IPumpInterface()
{
    delete d_ptr;
    removeFromNameServer();
}

const IPumpContainerInterface* IPumpInterface::container()
{
    return nullptr;
}

void IPumpInterface::checkVolumeDosage(double, double)
{
}

void IPumpInterface::dispense(double Volume, double Flow)
{
    pumpVolume(Volume, Flow);
}

void IPumpInterface::aspirate(double Volume, double Flow)
{
    pumpVolume(-Volume, Flow);
}

double IPumpInterface::targetVolume()
{
    CPumpDeviceLock Lock(this);
    // Signed: a dosing begun at 5 with target 8 gives 3, one aimed at 2 gives -3, and equal values
    // give 0.
    return d_ptr->AccumulatedVolumeTarget - d_ptr->AccumulatedVolumeStart;
}

double IPumpInterface::dosedVolume()
{
    CPumpDeviceLock Lock(this);
    // Before any dosing the accumulated volume may already be nonzero, and that must not count as
    // dosed.
    if (!d_ptr->DosingBegun) {
        return 0.0;
    }
    return accumulatedVolume() - d_ptr->AccumulatedVolumeStart;
}

double IPumpInterface::adjustSiFlowRate(double SiFlowRate, const CUnit&)
{
    return SiFlowRate;
}

double IPumpInterface::adjustSiFlowAcceleration(double SiFlowAcceleration, const CUnit&)
{
    return SiFlowAcceleration;
}

bool IPumpInterface::hasValve() const
{
    return d_ptr->Valve != nullptr;
}

IValve* IPumpInterface::valve() const
{
    return d_ptr->Valve;
}

const IDeviceInterface* IPumpInterface::constDevice() const
{
    // Cross-cast: it succeeds only when the dynamic type also derives from IDeviceInterface, as
    // CPeristalticPump does.
    return dynamic_cast<const IDeviceInterface*>(this);
}

void IPumpInterface::generateFlow(const CValueWithUnit& Flow)
{
    generateFlow(Flow.convertTo(flowUnit()));
}

IPumpInterface::CValueWithUnit IPumpInterface::currentFlowWithUnit(const CUnit& Unit, tActualFlowReadMode Mode)
{
    return CValueWithUnit(actualFlow(Mode), flowUnit()).convertToUnit(Unit);
}

bool IPumpInterface::isFlowMode()
{
    CPumpDeviceLock Lock(this);
    return d_ptr->AccumulatedVolumeStart == d_ptr->AccumulatedVolumeTarget;
}

IPumpInterface::CUnit IPumpInterface::volumeUnit()
{
    return siUnits()->volumeUnit();
}

IPumpInterface::CUnit IPumpInterface::flowUnit()
{
    return siUnits()->flowUnit();
}

void IPumpInterface::setProperties(const boost::property_tree::ptree& Properties)
{
    const std::string ValveName = Properties.get<std::string>("Valve", std::string());
    // Cleared first, so properties without a Valve key detach a valve that was set before.
    d_ptr->Valve = nullptr;
    if (!ValveName.empty()) {
        d_ptr->Valve = IValve::NameServer.getObject(ValveName);
    }
}

CPumpDeviceLock::CPumpDeviceLock(IPumpInterface* Pump) : m_Device(Pump->device())
{
    // A pump without a device runs unlocked; the destructor unlocks only what was locked here.
    if (m_Device) {
        m_Device->lockDeviceAccess();
    }
}

CPumpDeviceLock::~CPumpDeviceLock()
{
    if (m_Device) {
        m_Device->unlockDeviceAccess();
    }
}

CTimeTriggeredDosage::CTimeTriggeredDosage(IPumpInterface* Pump, double Volume, double Flow)
    : m_Pump(Pump), m_Volume(Volume), m_Flow(Flow)
{
}

void CTimeTriggeredDosage::executeTimeTriggeredAction()
{
    CNullPointerException::throwIfNull(m_Pump, "Time-triggered dosage without pump");
    m_Pump->pumpVolume(m_Volume, m_Flow);
}

} // namespace Vxl
