/*
 * Drives a CiA 434 syringe-pump module of the older firmware through its V0 proxy: the private
 * part maps the shared dosing logic of CDS434SyringePumpCommonPrivate onto the proxy's calls on
 * channel 0 and derives the ramp limits locally from the configured axis accelerations. The pump
 * class forwards most calls to that private part, reached through d_func(), and walks the module's
 * FSA states for enable, disable, fault clearing and syringe changes. The limits getters call
 * requireLimits first, so they may read the module and raise. A syringe change runs inside a
 * CChangeScope, and the limits are read again only after that scope ends. The factory builds the
 * pump on its node and hands it the node to keep.
 */
#include <driver/canopen/Pump/DS434SyringePumpV0.h>

#include <driver/canopen/CANopenDeviceCreation.h>
#include <driver/canopen/Pump/DS434SyringePumpV0Private.h>

#include <common/Exceptions.h>
#include <common/PropertyTree.h>

#include <opalio/device/RemoteDevice.h>
#include <opalio/profiles/ds434/DS434SyringePumpDeviceV0.h>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <boost/optional.hpp>
#include <boost/property_tree/ptree.hpp>

#include <exception>
#include <mutex>
#include <string>
#include <utility>

namespace Vxl {

namespace DS434 = Kelvo::DS434;
namespace DS434Pump = Kelvo::DS434Pump;
using SiUnits::CUnit;

namespace {

// The firmware doses on channel 0 only.
const int16_t PUMP_CHANNEL = 0;

// An axis acceleration key: an unsigned number, Present when absent; a
// negative number is bad data.
double readAxisAcceleration(const boost::property_tree::ptree& Properties, const char* Key, double Present)
{
    // The current value is the default, cast to a whole unsigned 32-bit number; the result is that
    // unsigned value widened back to double.
    return PropertyTree::getUnsigned<uint32_t>(Properties, Key, static_cast<uint32_t>(Present));
}

} // namespace

// ---------------------------------------------------------------------------
// Private part

TErrCode CDS434SyringePumpV0Private::proxyDoseRelative(int32_t Volume, int32_t Flow)
{
    // Both values are already device integers, converted and range-checked by the common part.
    return CANopenPump->doseRelative(Volume, Flow, PUMP_CHANNEL);
}

TErrCode CDS434SyringePumpV0Private::proxyDoseAbsolute(int32_t Volume, int32_t Flow)
{
    return CANopenPump->doseAbsolute(Volume, Flow, PUMP_CHANNEL);
}

TErrCode CDS434SyringePumpV0Private::proxyChangeFlow(int32_t Flow)
{
    // Takes no channel, unlike the two dose calls.
    return CANopenPump->continueDosingChangeFlow(Flow);
}

TErrCode CDS434SyringePumpV0Private::proxyStopDosage()
{
    return CANopenPump->stopDosage();
}

bool CDS434SyringePumpV0Private::proxyIsPumping()
{
    bool Pumping = false;
    // check turns a negative result into CDeviceAccessException, so a failed read raises instead
    // of reporting not pumping.
    check(CANopenPump->readPumpingState(Pumping));
    return Pumping;
}

double CDS434SyringePumpV0Private::deviceToFlowAccelerationUnits(double AxisAcceleration_mmPerMinS)
{
    // mm/(min s) / 60 = mm/s², times ml per mm = ml/s², the device unit.
    return AxisAcceleration_mmPerMinS / 60.0 * Syringe.milliLitersPerPositionUnit();
}

double CDS434SyringePumpV0Private::deviceMaximumFlowAcceleration()
{
    // Derived on every call from the configured axis acceleration and the current syringe; the
    // module is not asked.
    return deviceToFlowAccelerationUnits(MaxAxisAcceleration_mmPerMinS);
}

double CDS434SyringePumpV0Private::deviceMinimumFlowAcceleration()
{
    return deviceToFlowAccelerationUnits(MinAxisAcceleration_mmPerMinS);
}

void CDS434SyringePumpV0Private::readSiUnitsFromDevice()
{
    // The ramp unit is fixed for this firmware rather than read from the module; only the flow and
    // volume units come from SDO.
    SiUnitConversion->setDeviceFlowChangeRateUnit(CUnit(SiUnits::MILLI, SiUnits::LITRES, SiUnits::PER_SECOND2));
    readFlowAndVolumeUnits();
}

void CDS434SyringePumpV0Private::readLimitsFromDevice()
{
    // Only the flow and volume limits are read; the ramp limits come from the properties instead.
    readFlowAndVolumeLimits();
}

void CDS434SyringePumpV0Private::enterDirectExecution()
{
    fsaChange(DS434::FSA_CMD_ENTER_NON_OPERATING, DS434::FSA_STATUS_NON_OPERATING);
    // Direct execution is entered from non-operating. Each change waits up to 1000 ms for its
    // status.
    fsaChange(DS434::FSA_CMD_ENTER_DIRECT_EXEC, DS434::FSA_STATUS_DIRECT_EXEC);
}

void CDS434SyringePumpV0Private::reenterDirectExecution()
{
    // Direct execution is reached from idle only; the module takes the idle
    // command from every state but direct execution, and stays idle on it.
    // Sent whatever the status shows: the status may not yet show the
    // configuration that a refused write left the module in.
    fsaChange(DS434::FSA_CMD_ENTER_IDLE, DS434::FSA_STATUS_IDLE);
    enterDirectExecution();
}

// ---------------------------------------------------------------------------
// Pump

CDS434SyringePumpV0::CDS434SyringePumpV0(DS434Pump::CSyringePumpDeviceV0* Proxy,
                                         const boost::property_tree::ptree& Properties)
    : ISyringePumpInterface(IDeviceFactory::deviceNameFromProperties(Properties),
                            new CDS434SyringePumpV0Private(Proxy)),
      CCANopenDeviceImpl(IDeviceFactory::deviceNameFromProperties(Properties))
{
    // A null proxy raises here, before bind connects anything to it.
    CNullPointerException::throwIfNull(Proxy, "CiA 434 syringe pump without proxy");
    // Both faces are this object, which is the syringe pump and the CANopen device at once.
    d_func()->bind(this, this, Proxy);
}

CDS434SyringePumpV0::~CDS434SyringePumpV0()
{
    // Stops the proxy's emergencies and events before the members they would reach are destroyed.
    d_func()->unbind();
}

CDS434SyringePumpV0Private* CDS434SyringePumpV0::d_func()
{
    // d_ptr was created as a CDS434SyringePumpV0Private in the constructor.
    return static_cast<CDS434SyringePumpV0Private*>(d_ptr);
}

const CDS434SyringePumpV0Private* CDS434SyringePumpV0::d_func() const
{
    return static_cast<const CDS434SyringePumpV0Private*>(d_ptr);
}

IDeviceInterface* CDS434SyringePumpV0::device()
{
    return this;
}

void CDS434SyringePumpV0::setFlowProfile(double FlowAcceleration, double FlowDeceleration)
{
    LOG4CPLUS_WARN(deviceLogger(), "Setting flow profile does not take any effect for CDS434SyringePumpV0");
    // The ramps are still handed to the common part after the warning.
    d_func()->setFlowProfile(FlowAcceleration, FlowDeceleration);
}

void CDS434SyringePumpV0::checkVolumeDosage(double Volume, double Flow)
{
    d_func()->checkDoseRelative(Volume, Flow);
}

void CDS434SyringePumpV0::pumpVolume(double Volume, double Flow)
{
    d_func()->doseRelative(Volume, Flow);
}

void CDS434SyringePumpV0::generateFlow(double Flow)
{
    d_func()->generateFlow(Flow);
}

void CDS434SyringePumpV0::stopPumping()
{
    d_func()->stopPumping();
}

void CDS434SyringePumpV0::stopPumpingQuickly()
{
    d_func()->stopPumpingQuickly();
}

double CDS434SyringePumpV0::actualFlow(tActualFlowReadMode ReadMode)
{
    return d_func()->actualFlow(ReadMode);
}

double CDS434SyringePumpV0::targetFlow()
{
    return d_func()->targetFlow();
}

bool CDS434SyringePumpV0::isPumping()
{
    // Asks the module on every call; a failed read raises.
    return d_func()->proxyIsPumping();
}

double CDS434SyringePumpV0::maximumFlow()
{
    CDS434SyringePumpV0Private* d = d_func();
    // May read the limits from the module, and raises when they cannot be read or a syringe change
    // is under way.
    d->requireLimits();
    return d->SiUnitConversion->deviceToFlowUnit(static_cast<double>(d->DeviceMaximumFlow));
}

double CDS434SyringePumpV0::maximumFlowAcceleration()
{
    CDS434SyringePumpV0Private* d = d_func();
    // No requireLimits here: this limit is derived locally and never read from the module.
    return d->SiUnitConversion->deviceToFlowAccelerationUnit(d->deviceMaximumFlowAcceleration());
}

double CDS434SyringePumpV0::minimumFlowAcceleration()
{
    CDS434SyringePumpV0Private* d = d_func();
    return d->SiUnitConversion->deviceToFlowAccelerationUnit(d->deviceMinimumFlowAcceleration());
}

double CDS434SyringePumpV0::minimumFlow()
{
    CDS434SyringePumpV0Private* d = d_func();
    d->requireLimits();
    return d->SiUnitConversion->deviceToFlowUnit(static_cast<double>(d->DeviceMinimumAbsoluteFlow));
}

double CDS434SyringePumpV0::maximumVolume()
{
    CDS434SyringePumpV0Private* d = d_func();
    d->requireLimits();
    return d->SiUnitConversion->deviceToVolumeUnit(static_cast<double>(d->DeviceMaximumVolume));
}

double CDS434SyringePumpV0::accumulatedVolume()
{
    return d_func()->accumulatedVolume();
}

void CDS434SyringePumpV0::changeFlow(double Flow)
{
    d_func()->changeFlow(Flow);
}

CPumpSiUnits* CDS434SyringePumpV0::siUnits()
{
    return d_func()->SiUnitConversion;
}

bool CDS434SyringePumpV0::isEnabled()
{
    // Any state other than direct execution counts as not enabled, idle included.
    return d_func()->fsaStatus() == DS434::FSA_STATUS_DIRECT_EXEC;
}

bool CDS434SyringePumpV0::isInFaultState()
{
    return d_func()->fsaStatus() == DS434::FSA_STATUS_ERROR;
}

void CDS434SyringePumpV0::clearFault()
{
    CDS434SyringePumpV0Private* d = d_func();
    // Only the error state is left; in any other state nothing is sent.
    if (d->fsaStatus() != DS434::FSA_STATUS_ERROR)
        return;
    d->fsaChange(DS434::FSA_CMD_ENTER_IDLE, DS434::FSA_STATUS_IDLE);
    // enable then goes through non-operating to direct execution and reads unknown limits.
    enable();
}

void CDS434SyringePumpV0::enable()
{
    CDS434SyringePumpV0Private* d = d_func();
    d->enterDirectExecution();
    // Logs a failed limits read instead of raising, so enable succeeds with the limits left
    // unknown.
    d->readUnknownLimits();
}

void CDS434SyringePumpV0::disable()
{
    CDS434SyringePumpV0Private* d = d_func();
    // Nothing is sent when the module is already idle; otherwise it goes through interrupted to
    // idle.
    if (d->fsaStatus() == DS434::FSA_STATUS_IDLE)
        return;
    d->fsaChange(DS434::FSA_CMD_ENTER_INTERRUPTED, DS434::FSA_STATUS_INTERRUPTED);
    d->fsaChange(DS434::FSA_CMD_ENTER_IDLE, DS434::FSA_STATUS_IDLE);
}

void CDS434SyringePumpV0::calibrate(double /*Flow*/)
{
    // The flow argument is ignored; a negative result of the proxy raises CDeviceAccessException.
    CDS434SyringePumpV0Private::check(d_func()->CANopenPump->initPump());
}

bool CDS434SyringePumpV0::isCalibrationFinished()
{
    return d_func()->CANopenPump->isPumpInitialized();
}

void CDS434SyringePumpV0::setSyringe(const CSyringe& Syringe)
{
    CDS434SyringePumpV0Private* d = d_func();
    // Without a bus connection the syringe is only stored locally, at the end.
    if (d->busConnected()) {
        // The volume is converted before anything is sent; one that does not fit raises
        // COutOfRangeException with the module untouched.
        const uint32_t Volume = CDS434SyringePumpV0Private::toDeviceUint32(
            Syringe.maximumDosableVolume(d->SiUnitConversion->deviceVolumeUnit()));
        // A syringe the module cannot take leaves the module and its limits
        // as they were.
        CDS434SyringePumpV0Private::check(d->CANopenPump->checkSyringeFactor(Syringe.milliLitersPerPositionUnit()));
        std::exception_ptr Failure;
        bool Written = false;
        {
            // The scope counts the change, so a concurrent limits read that overlaps it leaves the
            // limits unknown. It ends before readLimitsAfterChange, whose read would otherwise
            // overlap the change itself.
            const CDS434SyringePumpCommonPrivate::CChangeScope Change(*d);
            try {
                // Takes the module to idle, the state from which configuration is entered.
                disable();
                CDS434SyringePumpV0Private::check(
                    d->CANopenPump->executeFSACommand(DS434::FSA_CMD_ENTER_CONFIGURATION));
                // The module's limits may change with its syringe from the
                // first write on: unknown until they are read again.
                d->LimitsKnown = false;
                CDS434SyringePumpV0Private::check(
                    d->CANopenPump->writeSyringeParameters(Syringe.milliLitersPerPositionUnit(), Volume));
                // Set once the module accepted the parameters, so a later failure in the FSA steps
                // still stores the syringe.
                Written = true;
                CDS434SyringePumpV0Private::check(d->CANopenPump->executeFSACommand(DS434::FSA_CMD_ENTER_IDLE));
                d->enterDirectExecution();
            } catch (...) {
                // The module stays in configuration after a write it
                // refused: it is brought back from there.
                Failure = std::current_exception();
                // Best effort back to direct execution; what fails here is logged, and the first
                // failure is the one kept.
                d->recoverFromFailedChange();
            }
        }
        // A limits read that fails becomes the failure only when the change itself had none.
        d->readLimitsAfterChange(Failure);
        // The module holds the syringe once it took all of it.
        if (Written)
            ISyringePumpInterface::setSyringe(Syringe);
        if (Failure)
            std::rethrow_exception(Failure);
        return;
    }
    ISyringePumpInterface::setSyringe(Syringe);
}

void CDS434SyringePumpV0::setSyringeFillLevel(double SyringeFillLevel, double Flow)
{
    d_func()->doseAbsolute(SyringeFillLevel, Flow);
}

bool CDS434SyringePumpV0::isReferencedToHome()
{
    // Same as the calibration state kept by the proxy.
    return isCalibrationFinished();
}

void CDS434SyringePumpV0::restorePositionCounter(int32_t /*PositionCounterValue*/)
{
    LOG4CPLUS_WARN(deviceLogger(), "Restoring position counter not possible for CDS434SyringePumpV0 instance");
}

int64_t CDS434SyringePumpV0::readPositionCounter()
{
    LOG4CPLUS_WARN(deviceLogger(), "Reading position counter not possible for CDS434SyringePumpV0 instance");
    // The 0 is a fixed value; the module is not read.
    return 0;
}

double CDS434SyringePumpV0::minimumVolume()
{
    // Taken from the stored syringe in the pump's volume unit; the module is not asked.
    return syringe().minimumVolume(volumeUnit());
}

double CDS434SyringePumpV0::travelRange_mm()
{
    CDS434SyringePumpV0Private* d = d_func();
    d->requireLimits();
    // May read the limits first, as maximumFlow does.
    return d->ActuatorTravelRange_mm;
}

void CDS434SyringePumpV0::setProperties(const boost::property_tree::ptree& Properties)
{
    CDS434SyringePumpV0Private* d = d_func();
    // The pump units are set before the configuration below is applied.
    d->setPumpUnits();
    // Both read before either is kept.
    const double Min =
        readAxisAcceleration(Properties, "MinAxisAcceleration_mmPerMinS", d->MinAxisAcceleration_mmPerMinS);
    const double Max =
        readAxisAcceleration(Properties, "MaxAxisAcceleration_mmPerMinS", d->MaxAxisAcceleration_mmPerMinS);
    d->MinAxisAcceleration_mmPerMinS = Min;
    d->MaxAxisAcceleration_mmPerMinS = Max;
    // The device configuration is applied before the syringe-pump configuration.
    IDeviceInterface::setProperties(Properties);
    ISyringePumpInterface::setProperties(Properties);
}

void CDS434SyringePumpV0::connectToDevice()
{
    CDS434SyringePumpV0Private* d = d_func();
    // Units, then limits, then the syringe, all read from the module in this order.
    d->readSiUnitsFromDevice();
    d->readLimits();
    std::string Reported;
    // The maximum-volume object supplies the container volume; Reported gets the module's values
    // as text for the check's message.
    const CSyringe ModuleSyringe = d->readSyringe(DS434Pump::ObjDicEntry::H602A_MAX_VOLUME, &Reported);
    // Checked as a configured one before the pump takes it.
    requireUsableSyringe(ModuleSyringe, Reported);
    {
        CPumpDeviceLock Lock(this);
        // Stored under the device lock before the unit objects and the write-back below.
        d->Syringe = ModuleSyringe;
    }
    // The unit objects are written before setSyringe runs its configuration cycle.
    d->writeUnitObjects();
    // Writes the module's own syringe back through the full configuration cycle when the bus is
    // connected.
    setSyringe(ModuleSyringe);
}

void CDS434SyringePumpV0::setEventListener(Kelvo::IEventListener* EventListener)
{
    IDeviceInterface::setEventListener(EventListener);
    // The forwarder may be absent; the listener is then only set on the device.
    if (CDriveEventForwarder* Forwarder = d_func()->EventForwarder.get())
        Forwarder->setTarget(EventListener);
}

double CDS434SyringePumpV0::deviceProperty(int PropertyId) const
{
    // Only the maximum force is answered here; every other property goes to the base.
    if (PropertyId == PropertyMaximumForce_N)
        return d_func()->MaximumForce_N;
    return IDeviceInterface::deviceProperty(PropertyId);
}

Kelvo::CLogicalDevice* CDS434SyringePumpV0::getCANopenDevice()
{
    // The proxy is the logical device that the CANopen layer works with.
    return d_func()->CANopenPump;
}

IDeviceInterface* CDS434SyringePumpV0::deviceInterface()
{
    return device();
}

void CDS434SyringePumpV0::setCachedFlow(double Flow)
{
    d_func()->setCachedFlow(Flow);
}

double CDS434SyringePumpV0::cachedFlow()
{
    return d_func()->cachedFlow();
}

void CDS434SyringePumpV0::prepareFlowMode(double Flow)
{
    d_func()->prepareFlowMode(Flow);
}

void CDS434SyringePumpV0::keepCANopenNode(std::shared_ptr<Kelvo::CRemoteDevice> Node)
{
    // The node is shared among the drivers on it; the pump holds its share until it is destroyed.
    d_func()->Node = std::move(Node);
}

// ---------------------------------------------------------------------------
// Factory

std::string CDS434SyringePumpV0Factory::getTypeName() const
{
    return "Vxl::CDS434SyringePumpV0";
}

IDeviceInterface* CDS434SyringePumpV0Factory::createObjectImpl(const boost::property_tree::ptree& Properties)
{
    // The lambda gets the node's proxy and the node itself, builds the pump and hands it the node
    // to keep.
    return createCANopenDeviceWith<DS434Pump::CSyringePumpDeviceV0>(
        Properties, "Kelvo::DS434Pump::CSyringePumpDeviceV0",
        [&Properties](const std::string&, DS434Pump::CSyringePumpDeviceV0* pProxy,
                      std::shared_ptr<Kelvo::CRemoteDevice> Node) {
            std::unique_ptr<CDS434SyringePumpV0> Pump(new CDS434SyringePumpV0(pProxy, Properties));
            Pump->keepCANopenNode(std::move(Node));
            return Pump;
        });
}

} // namespace Vxl
