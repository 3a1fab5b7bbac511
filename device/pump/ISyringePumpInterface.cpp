/*
 * Implements the syringe-pump layer on top of IPumpInterface. It keeps the syringe geometry and an
 * empty I/O accessor in ISyringePumpInterfacePrivate, checks geometries read from the
 * configuration before storing them, and gives the fill level as the negated accumulated volume.
 * canPumpVolume, emptySyringe and refillSyringe compare that fill level with minimumVolume and
 * maximumVolume from the concrete pump, and the last two hand the move to setSyringeFillLevel.
 */
#include "device/pump/ISyringePumpInterface.h"

#include "device/pump/ISyringePumpInterfacePrivate.h"
#include "device/pump/PumpSiUnits.h"

#include <core/IDeviceInterface.h>
#include <core/IDeviceIoInterface.h>

#include <common/Exceptions.h>

#include <boost/property_tree/ptree.hpp>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <cmath>
#include <sstream>
#include <string>

namespace Vxl {

ISyringePumpInterfacePrivate::ISyringePumpInterfacePrivate() : EmptyIoInterface(new IDeviceIoInterface())
{
}

ISyringePumpInterfacePrivate::~ISyringePumpInterfacePrivate()
{
    delete EmptyIoInterface;
}

// A null Private is replaced by the syringe private data, so the static_casts in syringePrivate
// hold as long as subclasses pass a class derived from it.
ISyringePumpInterface::ISyringePumpInterface(const std::string& Name, ISyringePumpInterfacePrivate* Private)
    : IPumpInterface(Name, Private ? Private : new ISyringePumpInterfacePrivate())
{
}

ISyringePumpInterfacePrivate* ISyringePumpInterface::syringePrivate()
{
    return static_cast<ISyringePumpInterfacePrivate*>(d_ptr);
}

const ISyringePumpInterfacePrivate* ISyringePumpInterface::syringePrivate() const
{
    return static_cast<const ISyringePumpInterfacePrivate*>(d_ptr);
}

const IPumpContainerInterface* ISyringePumpInterface::container()
{
    CPumpDeviceLock Lock(this);
    // The lock covers only taking the address; the pointer stays valid as long as the pump, but
    // reads through it are not locked.
    return &syringePrivate()->Syringe;
}

void ISyringePumpInterface::setSyringe(const CSyringe& Syringe)
{
    CPumpDeviceLock Lock(this);
    syringePrivate()->Syringe = Syringe;
}

IDeviceIoInterface* ISyringePumpInterface::ioInterface()
{
    return syringePrivate()->EmptyIoInterface;
}

namespace {

bool isPositiveFinite(double Value)
{
    return std::isfinite(Value) && Value > 0.0;
}

// Limits that are not finite in the pump's volume unit.
bool hasFiniteLimits(const CSyringe& Syringe, const CPumpSiUnits* Units)
{
    // Without units nothing can be converted, so only the geometry decides.
    if (Units == nullptr) {
        return true;
    }
    const SiUnits::CUnit Unit = Units->volumeUnit();
    return std::isfinite(Syringe.maximumDosableVolume(Unit)) && std::isfinite(Syringe.minimumVolume(Unit));
}

std::string figure(const char* Name, double Value)
{
    std::ostringstream Text;
    Text << Name << " " << Value;
    return Text.str();
}

} // namespace

bool ISyringePumpInterface::isUsableSyringe(const CSyringe& Syringe)
{
    return Syringe.hasUsableGeometry() && hasFiniteLimits(Syringe, siUnits());
}

void ISyringePumpInterface::requireUsableSyringe(const CSyringe& Syringe, const std::string& Geometry)
{
    const bool Usable = Syringe.hasUsableGeometry();
    if (Usable && hasFiniteLimits(Syringe, siUnits())) {
        return;
    }
    // A geometry every dosage would divide by zero or overflow with.
    const IDeviceInterface* Device = device();
    // Example: a usable geometry whose maximum volume overflows in the volume unit gets the second
    // text, and a zero or negative value gets the first.
    const std::string Message = "Syringe of pump " + (Device ? Device->getName() : std::string()) +
                                " is not usable (" + Geometry + "): " +
                                (Usable ? "its volume is not finite in the pump's volume unit."
                                        : "each value must be finite and positive.");
    logExceptionThrown("CConfigurationException", Message);
    throw CConfigurationException(Message);
}

void ISyringePumpInterface::setProperties(const boost::property_tree::ptree& Properties)
{
    IPumpInterface::setProperties(Properties);
    if (Properties.get_child_optional("Syringe")) {
        // Inside a Syringe element both attributes are required: get without a default throws when
        // one is missing or not a number, before anything of the syringe changes.
        const double Stroke = Properties.get<double>("Syringe.<xmlattr>.PistonStroke_mm");
        const double Diameter = Properties.get<double>("Syringe.<xmlattr>.InnerDiameter_mm");
        // The diameter is squared: its sign must be checked before.
        const std::string Geometry = figure("InnerDiameter_mm", Diameter) + ", " + figure("PistonStroke_mm", Stroke);
        if (!isPositiveFinite(Diameter) || !isPositiveFinite(Stroke)) {
            // Hands a syringe marked invalid to the check, so that the refusal carries the same
            // message form with the figures that were read.
            requireUsableSyringe(CSyringe::invalid(), Geometry);
        }
        const CSyringe Syringe = CSyringe::fromInnerDiameter_mm(Diameter, Stroke);
        requireUsableSyringe(Syringe, Geometry);
        setSyringe(Syringe);
    } else {
        // Without a Syringe element, each legacy key falls back to its own default, 1.0 and 10.0.
        const double MilliLiters = Properties.get<double>("SyringeMillilitersPerMillimeter", 1.0);
        const double Stroke = Properties.get<double>("SyringeMaxPistonStroke_mm", 10.0);
        const CSyringe Syringe = CSyringe::fromMillilitersPerMillimeter(MilliLiters, Stroke);
        requireUsableSyringe(Syringe, figure("SyringeMillilitersPerMillimeter", MilliLiters) + ", " +
                                          figure("SyringeMaxPistonStroke_mm", Stroke));
        setSyringe(Syringe);
    }
    // Only a present key overwrites the force; otherwise the earlier value, -1 at first, stays.
    if (const auto Force = Properties.get_optional<double>("MaximumForce_N")) {
        syringePrivate()->MaximumForce_N = *Force;
    }
}

const CSyringe& ISyringePumpInterface::syringe() const
{
    return syringePrivate()->Syringe;
}

double ISyringePumpInterface::syringeFillLevel()
{
    CPumpDeviceLock Lock(this);
    // Dispensing raises the accumulated volume, so the fill level falls: an accumulated volume of
    // -3 reads as a fill of 3.
    return -accumulatedVolume();
}

ISyringePumpInterface::CValueWithUnit ISyringePumpInterface::syringeFillLevelWithUnit(const CUnit& Unit)
{
    return CValueWithUnit(syringeFillLevel(), volumeUnit()).convertToUnit(Unit);
}

void ISyringePumpInterface::setSyringeFillLevel(const CValueWithUnit& Volume, const CValueWithUnit& Flow)
{
    setSyringeFillLevel(Volume.convertTo(volumeUnit()), Flow.convertTo(flowUnit()));
}

bool ISyringePumpInterface::canPumpVolume(double Volume)
{
    if (!std::isfinite(Volume)) {
        return false;
    }
    const double Rest = syringeFillLevel() - Volume;
    const double Maximum = maximumVolume();
    const double Minimum = minimumVolume();
    // Example: a maximum of 10 gives a tolerance of 0.01. With fill 5 and minimum 0, Volume 5.005
    // leaves -0.005, which is within tolerance, so the result is true; Volume 5.02 leaves -0.02
    // and gives false.
    const double Tolerance = Maximum * 0.001;
    if (PumpMath::liesBelow(Rest, Minimum) && std::fabs(Rest - Minimum) > Tolerance) {
        return false;
    }
    if (PumpMath::liesAbove(Rest, Maximum)) {
        // A rest over the maximum still counts when it exceeds it by no more than the tolerance.
        return std::fabs(Rest - Maximum) <= Tolerance;
    }
    return true;
}

namespace {

void logSyringeCall(IPumpInterface* Pump, const char* Operation, double Flow, double Fill)
{
    const IDeviceInterface* Device = Pump->device();
    std::ostringstream Text;
    Text << (Device ? Device->getName() : std::string()) << "->" << Operation << "(Flow = " << Flow
         << "); Actual SyringeFillLevel = " << Fill;
    LOG4CPLUS_DEBUG(log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("VxlDeviceLogger")), Text.str());
}

} // namespace

void ISyringePumpInterface::emptySyringe(double Flow)
{
    // The fill level is read under the lock, which is released before setSyringeFillLevel runs; no
    // move is requested when the syringe is already at or below the minimum.
    const double Fill = syringeFillLevel();
    logSyringeCall(this, "emptySyringe", Flow, Fill);
    const double Minimum = minimumVolume();
    if (Fill > Minimum) {
        setSyringeFillLevel(Minimum, Flow);
    }
}

void ISyringePumpInterface::refillSyringe(double Flow)
{
    const double Fill = syringeFillLevel();
    logSyringeCall(this, "refillSyringe", Flow, Fill);
    const double Maximum = maximumVolume();
    if (Maximum > Fill) {
        setSyringeFillLevel(Maximum, Flow);
    }
}

} // namespace Vxl
