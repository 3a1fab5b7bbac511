/*
 * Drives a CiA 434 syringe pump through its CANopen proxy: CDS434SyringePump is the device facade
 * and forwards most calls to CDS434SyringePumpPrivate, which holds the proxy, the unit converter,
 * the cached device limits and the three I/O parts. The constructor binds the private part to the
 * proxy and then creates the I/O parts; the destructor unbinds and releases them, detaching the
 * proxy's input listeners first. connectToDevice reads units, limits and the syringe from the
 * module, starts the input events and passes the syringe to setSyringe. State changes go through
 * fsaChange with a command and the status expected after it.
 */
#include <driver/canopen/Pump/DS434SyringePump.h>

#include <driver/canopen/CANopenDeviceCreation.h>
#include <driver/canopen/Pump/DS434SyringePumpPrivate.h>

#include <common/Exceptions.h>

#include <opalio/device/RemoteDevice.h>
#include <opalio/profiles/ds434/DS434PumpIoInterface.h>
#include <opalio/profiles/ds434/DS434SyringePumpDevice.h>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <exception>
#include <mutex>
#include <string>
#include <utility>

namespace Vxl {

namespace DS434 = Kelvo::DS434;
namespace DS434Pump = Kelvo::DS434Pump;

namespace {

const char* const PRODUCT_TYPE_NAMES[] = {"Product type 0", "Product type 1", "Product type 2", "Product type 3",
                                          "Product type 4", "Product type 5", "Product type 6", "Product type 7"};

} // namespace

const char* dosiraProductTypeName(int ProductType)
{
    // The bound is the array's element count, 8. Example: 3 gives "Product type 3"; -1 or 8 give
    // "invalid product type".
    if (ProductType < 0 || ProductType >= static_cast<int>(sizeof(PRODUCT_TYPE_NAMES) / sizeof(PRODUCT_TYPE_NAMES[0])))
        return "invalid product type";
    return PRODUCT_TYPE_NAMES[ProductType];
}

// ---------------------------------------------------------------------------
// Private part

TErrCode CDS434SyringePumpPrivate::proxyDoseRelative(int32_t Volume, int32_t Flow)
{
    // The proxy's code is returned unchecked; the caller decides whether it raises.
    return CANopenPump->doseRelative(Volume, Flow);
}

TErrCode CDS434SyringePumpPrivate::proxyDoseAbsolute(int32_t Volume, int32_t Flow)
{
    return CANopenPump->doseAbsolute(Volume, Flow);
}

TErrCode CDS434SyringePumpPrivate::proxyChangeFlow(int32_t Flow)
{
    return CANopenPump->continueDosingChangeFlow(Flow);
}

TErrCode CDS434SyringePumpPrivate::proxyStopDosage()
{
    return CANopenPump->stopDosage();
}

bool CDS434SyringePumpPrivate::proxyIsPumping()
{
    // Read from the pump's status word, not from a cached state.
    return pumpStatusBit(DS434Pump::CStatusWord::BIT_PUMPING);
}

double CDS434SyringePumpPrivate::deviceMaximumFlowAcceleration()
{
    // The value cached by readLimitsFromDevice; the module is not read here.
    return static_cast<double>(DeviceMaximumFlowAcceleration);
}

void CDS434SyringePumpPrivate::readSiUnitsFromDevice()
{
    using SiUnits::CUnit;
    uint32_t Word = 0;
    // The same Word receives both unit objects; each is turned into a derived unit before the next
    // read overwrites it.
    Device->readObjDicEntry(&Word, sizeof(Word), DS434Pump::ObjDicEntry::H6033_FLOW_ACCELERATION_SI_UNIT, 0, true);
    const CUnit Acceleration(Kelvo::CCANopenSiUnit(Word), CUnit::DERIVED);
    Device->readObjDicEntry(&Word, sizeof(Word), DS434Pump::ObjDicEntry::H6035_FLOW_DECELERATION_SI_UNIT, 0, true);
    const CUnit Deceleration(Kelvo::CCANopenSiUnit(Word), CUnit::DERIVED);
    SiUnitConversion->setDeviceFlowAccelerationUnit(Acceleration);
    SiUnitConversion->setDeviceFlowDecelerationUnit(Deceleration);
    // Flow and volume units are read after the ramp units have been set.
    readFlowAndVolumeUnits();
}

void CDS434SyringePumpPrivate::readLimitsFromDevice()
{
    uint32_t Value = 0;
    check(CANopenPump->readMaximumFlowAcceleration(Value));
    // Each limit is stored only after its read passed check; a failing minimum read leaves the new
    // maximum in place.
    DeviceMaximumFlowAcceleration = Value;
    // Reset so the second read does not start from the first value.
    Value = 0;
    check(CANopenPump->readMinimumFlowAcceleration(Value));
    DeviceMinimumFlowAcceleration = Value;
    readFlowAndVolumeLimits();
}

void CDS434SyringePumpPrivate::reenterDirectExecution()
{
    // Used to put the module back into direct execution after a refused position counter.
    fsaChange(DS434::FSA_CMD_ENTER_DIRECT_EXEC, DS434::FSA_STATUS_DIRECT_EXEC);
}

void CDS434SyringePumpPrivate::releaseIo()
{
    // The proxy calls the input devices on the event thread: it lets go of
    // them before they go.
    if (CANopenPump != nullptr) {
        CANopenPump->ioInterface()->setDigitalInEventListener(nullptr);
        CANopenPump->ioInterface()->setAnalogInEventListener(nullptr);
    }
    // Each input device closes its gate in its destructor, so a callback still in flight ends
    // before the device goes.
    AnalogIn.reset();
    DigOut.reset();
    DigIn.reset();
}

// ---------------------------------------------------------------------------
// Pump

CDS434SyringePump::CDS434SyringePump(DS434Pump::CSyringePumpDevice* Proxy,
                                     const boost::property_tree::ptree& Properties)
    : ISyringePumpInterface(IDeviceFactory::deviceNameFromProperties(Properties),
                            new CDS434SyringePumpPrivate(Proxy)),
      CCANopenDeviceImpl(IDeviceFactory::deviceNameFromProperties(Properties))
{
    CDS434SyringePumpPrivate* const d = d_func();
    // The base part was already built with Proxy; a null proxy raises before bind uses it.
    CNullPointerException::throwIfNull(Proxy, "CiA 434 syringe pump without proxy");
    // Bound before the parts are created, because ioInterfaceOf reaches the proxy through
    // getCANopenDevice, which returns the private part's CANopenPump.
    d->bind(this, this, Proxy);
    try {
        d->DigIn = std::make_shared<CDS434PumpDigitalIn>(this);
        d->DigOut = std::make_shared<CDS434PumpDigitalOut>(this);
        d->AnalogIn = std::make_shared<CDS434PumpAnalogIn>(this);
    } catch (...) {
        // The destructor does not run when the constructor raises, so the binding and any parts
        // already created are undone here.
        d->unbind();
        d->releaseIo();
        throw;
    }
}

CDS434SyringePump::~CDS434SyringePump()
{
    CDS434SyringePumpPrivate* const d = d_func();
    d->unbind();
    d->releaseIo();
}

CDS434SyringePumpPrivate* CDS434SyringePump::d_func()
{
    return static_cast<CDS434SyringePumpPrivate*>(d_ptr);
}

const CDS434SyringePumpPrivate* CDS434SyringePump::d_func() const
{
    return static_cast<const CDS434SyringePumpPrivate*>(d_ptr);
}

IDeviceInterface* CDS434SyringePump::device()
{
    return this;
}

void CDS434SyringePump::setFlowProfile(double FlowAcceleration, double FlowDeceleration)
{
    d_func()->setFlowProfile(FlowAcceleration, FlowDeceleration);
}

void CDS434SyringePump::checkVolumeDosage(double Volume, double Flow)
{
    d_func()->checkDoseRelative(Volume, Flow);
}

void CDS434SyringePump::pumpVolume(double Volume, double Flow)
{
    d_func()->doseRelative(Volume, Flow);
}

void CDS434SyringePump::generateFlow(double Flow)
{
    d_func()->generateFlow(Flow);
}

void CDS434SyringePump::stopPumping()
{
    d_func()->stopPumping();
}

void CDS434SyringePump::stopPumpingQuickly()
{
    d_func()->stopPumpingQuickly();
}

double CDS434SyringePump::actualFlow(tActualFlowReadMode ReadMode)
{
    return d_func()->actualFlow(ReadMode);
}

double CDS434SyringePump::targetFlow()
{
    return d_func()->targetFlow();
}

bool CDS434SyringePump::isPumping()
{
    return d_func()->proxyIsPumping();
}

double CDS434SyringePump::maximumFlow()
{
    CDS434SyringePumpPrivate* d = d_func();
    // Makes sure the cached limits are present before they are converted with the current device
    // unit.
    d->requireLimits();
    return d->SiUnitConversion->deviceToFlowUnit(static_cast<double>(d->DeviceMaximumFlow));
}

double CDS434SyringePump::maximumFlowAcceleration()
{
    CDS434SyringePumpPrivate* d = d_func();
    d->requireLimits();
    return d->SiUnitConversion->deviceToFlowAccelerationUnit(static_cast<double>(d->DeviceMaximumFlowAcceleration));
}

double CDS434SyringePump::minimumFlowAcceleration()
{
    CDS434SyringePumpPrivate* d = d_func();
    d->requireLimits();
    return d->SiUnitConversion->deviceToFlowAccelerationUnit(static_cast<double>(d->DeviceMinimumFlowAcceleration));
}

double CDS434SyringePump::minimumFlow()
{
    CDS434SyringePumpPrivate* d = d_func();
    d->requireLimits();
    return d->SiUnitConversion->deviceToFlowUnit(static_cast<double>(d->DeviceMinimumAbsoluteFlow));
}

double CDS434SyringePump::maximumVolume()
{
    CDS434SyringePumpPrivate* d = d_func();
    d->requireLimits();
    return d->SiUnitConversion->deviceToVolumeUnit(static_cast<double>(d->DeviceMaximumVolume));
}

double CDS434SyringePump::accumulatedVolume()
{
    return d_func()->accumulatedVolume();
}

void CDS434SyringePump::changeFlow(double Flow)
{
    d_func()->changeFlow(Flow);
}

CPumpSiUnits* CDS434SyringePump::siUnits()
{
    return d_func()->SiUnitConversion;
}

bool CDS434SyringePump::isEnabled()
{
    // Only direct execution counts as enabled; idle and error states give false.
    return d_func()->fsaStatus() == DS434::FSA_STATUS_DIRECT_EXEC;
}

bool CDS434SyringePump::isInFaultState()
{
    return d_func()->fsaStatus() == DS434::FSA_STATUS_ERROR;
}

void CDS434SyringePump::clearFault()
{
    CDS434SyringePumpPrivate* d = d_func();
    // Outside the error state nothing is sent.
    if (d->fsaStatus() != DS434::FSA_STATUS_ERROR)
        return;
    // A cleared fault leaves the module idle; enable must be called to pump again.
    d->fsaChange(DS434::FSA_CMD_ENTER_IDLE, DS434::FSA_STATUS_IDLE);
}

void CDS434SyringePump::enable()
{
    CDS434SyringePumpPrivate* d = d_func();
    d->fsaChange(DS434::FSA_CMD_ENTER_DIRECT_EXEC, DS434::FSA_STATUS_DIRECT_EXEC);
    // Entering direct execution comes first; then the limits not yet known, such as those cleared
    // by setSyringe, are fetched.
    d->readUnknownLimits();
}

void CDS434SyringePump::disable()
{
    d_func()->fsaChange(DS434::FSA_CMD_ENTER_IDLE, DS434::FSA_STATUS_IDLE);
}

void CDS434SyringePump::calibrate(double /*Flow*/)
{
    // The flow argument is not used; completion is seen through isCalibrationFinished.
    CDS434SyringePumpPrivate::check(d_func()->CANopenPump->initPump());
}

bool CDS434SyringePump::isCalibrationFinished()
{
    return d_func()->pumpStatusBit(DS434Pump::CStatusWord::BIT_CALIBRATION_FINISHED);
}

void CDS434SyringePump::setSyringe(const CSyringe& Syringe)
{
    CDS434SyringePumpPrivate* d = d_func();
    // Without a bus connection the syringe is only stored by the base class.
    if (d->busConnected()) {
        // Checked before the module leaves direct execution.
        const uint32_t Volume = CDS434SyringePumpPrivate::toDeviceUint32(
            Syringe.maximumDosableVolume(d->SiUnitConversion->deviceVolumeUnit()));
        // A syringe the module cannot take leaves the module and its limits
        // as they were.
        CDS434SyringePumpPrivate::check(d->CANopenPump->checkSyringeFactor(Syringe.milliLitersPerPositionUnit()));
        std::exception_ptr Failure;
        bool Written = false;
        {
            // The scope surrounds the idle, write and re-enable steps; recovery after a failure
            // runs while it is still open.
            const CDS434SyringePumpCommonPrivate::CChangeScope Change(*d);
            try {
                d->fsaChange(DS434::FSA_CMD_ENTER_IDLE, DS434::FSA_STATUS_IDLE);
                // The module's limits may change with its syringe from the
                // first write on: unknown until they are read again.
                d->LimitsKnown = false;
                CDS434SyringePumpPrivate::check(
                    d->CANopenPump->writeSyringeParameters(Syringe.milliLitersPerPositionUnit(), Volume));
                // Set only once the module has taken the parameters, so a failure in the next step
                // still leaves the syringe stored.
                Written = true;
                d->fsaChange(DS434::FSA_CMD_ENTER_DIRECT_EXEC, DS434::FSA_STATUS_DIRECT_EXEC);
            } catch (...) {
                Failure = std::current_exception();
                d->recoverFromFailedChange();
            }
        }
        // Runs after the change scope has ended, on success and on failure alike. Example: the
        // write succeeds but direct execution cannot be re-entered: the limits are handled here,
        // the syringe is stored, and the failure is then raised.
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

void CDS434SyringePump::setSyringeFillLevel(double SyringeFillLevel, double Flow)
{
    d_func()->doseAbsolute(SyringeFillLevel, Flow);
}

bool CDS434SyringePump::isReferencedToHome()
{
    return d_func()->pumpStatusBit(DS434Pump::CStatusWord::BIT_REFERENCED_TO_HOME);
}

void CDS434SyringePump::restorePositionCounter(int32_t PositionCounterValue)
{
    CDS434SyringePumpPrivate* d = d_func();
    // Refused while pumping, by raising through check with a fixed code.
    if (isPumping())
        CDS434SyringePumpPrivate::check(-517);
    // The counter is written only in the idle state.
    d->fsaChange(DS434::FSA_CMD_ENTER_IDLE, DS434::FSA_STATUS_IDLE);
    try {
        CDS434SyringePumpPrivate::check(d->CANopenPump->writeActuatorPositionCounter(PositionCounterValue));
    } catch (...) {
        // A counter the module refused leaves it enabled all the same.
        try {
            d->reenterDirectExecution();
        } catch (const std::exception& e) {
            LOG4CPLUS_WARN(deviceLogger(), "Pump " << d->Device->getName()
                                                   << " could not return to direct execution: " << e.what());
        }
        // The failure of the counter write is raised, not the failure of the re-enable, which is
        // only logged.
        throw;
    }
    // Reached only after a successful write.
    d->fsaChange(DS434::FSA_CMD_ENTER_DIRECT_EXEC, DS434::FSA_STATUS_DIRECT_EXEC);
}

int64_t CDS434SyringePump::readPositionCounter()
{
    return d_func()->readPositionCounter();
}

double CDS434SyringePump::minimumVolume()
{
    // Taken from the stored syringe, in the application volume unit, not from the module.
    return syringe().minimumVolume(volumeUnit());
}

double CDS434SyringePump::travelRange_mm()
{
    CDS434SyringePumpPrivate* d = d_func();
    // Makes sure the cached limits, which include the travel range, are present.
    d->requireLimits();
    return d->ActuatorTravelRange_mm;
}

void CDS434SyringePump::setProperties(const boost::property_tree::ptree& Properties)
{
    // The pump units are set before both base classes apply the properties.
    d_func()->setPumpUnits();
    IDeviceInterface::setProperties(Properties);
    ISyringePumpInterface::setProperties(Properties);
}

void CDS434SyringePump::connectToDevice()
{
    CDS434SyringePumpPrivate* d = d_func();
    // Units come first, then the limits and the syringe that the module reports.
    d->readSiUnitsFromDevice();
    d->readLimits();
    std::string Reported;
    // Reported receives the module's own description of its syringe, used by the check below.
    const CSyringe ModuleSyringe = d->readSyringe(DS434Pump::ObjDicEntry::H6028_MAX_CONTAINER_VOL, &Reported);
    // Checked as a configured one before the pump takes it.
    requireUsableSyringe(ModuleSyringe, Reported);
    {
        // The syringe field is written under the pump's device lock.
        CPumpDeviceLock Lock(this);
        d->Syringe = ModuleSyringe;
    }
    d->writeUnitObjects();
    // Input events start only after the unit objects have been written.
    d->DigIn->connectToDevice();
    d->AnalogIn->connectToDevice();
    // With a bus connection this writes the syringe back to the module and handles the limits
    // afresh, as in setSyringe.
    setSyringe(ModuleSyringe);
}

void CDS434SyringePump::setEventListener(Kelvo::IEventListener* EventListener)
{
    IDeviceInterface::setEventListener(EventListener);
    // Without a forwarder only the base class keeps the listener.
    if (CDriveEventForwarder* Forwarder = d_func()->EventForwarder.get())
        Forwarder->setTarget(EventListener);
}

double CDS434SyringePump::deviceProperty(int PropertyId) const
{
    // Only the maximum force is answered here; every other property goes to the base class.
    if (PropertyId == PropertyMaximumForce_N)
        return d_func()->MaximumForce_N;
    return IDeviceInterface::deviceProperty(PropertyId);
}

Kelvo::CLogicalDevice* CDS434SyringePump::getCANopenDevice()
{
    return d_func()->CANopenPump;
}

IDeviceInterface* CDS434SyringePump::deviceInterface()
{
    return device();
}

void CDS434SyringePump::setCachedFlow(double Flow)
{
    d_func()->setCachedFlow(Flow);
}

double CDS434SyringePump::cachedFlow()
{
    return d_func()->cachedFlow();
}

void CDS434SyringePump::prepareFlowMode(double Flow)
{
    d_func()->prepareFlowMode(Flow);
}

void CDS434SyringePump::keepCANopenNode(std::shared_ptr<Kelvo::CRemoteDevice> Node)
{
    // The pump keeps the shared node alive for as long as its private part holds it.
    d_func()->Node = std::move(Node);
}

// ---------------------------------------------------------------------------
// Factory

std::string CDS434SyringePumpFactory::getTypeName() const
{
    return "Vxl::CDS434SyringePump";
}

IDeviceInterface* CDS434SyringePumpFactory::createObjectImpl(const boost::property_tree::ptree& Properties)
{
    return createCANopenDeviceWith<DS434Pump::CSyringePumpDevice>(
        Properties, "Kelvo::DS434Pump::CSyringePumpDevice",
        [&Properties](const std::string&, DS434Pump::CSyringePumpDevice* pProxy,
                      std::shared_ptr<Kelvo::CRemoteDevice> Node) {
            // The unique_ptr frees the pump if keepCANopenNode raises; the name argument of the
            // callback is not used.
            std::unique_ptr<CDS434SyringePump> Pump(new CDS434SyringePump(pProxy, Properties));
            Pump->keepCANopenNode(std::move(Node));
            return Pump;
        });
}

} // namespace Vxl
