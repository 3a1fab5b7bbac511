/*
 * Base of all valves: it registers each valve by name in a process-wide name server, owns the
 * private data that a derived class hands in, and holds the generic settings for maximum pressure
 * and port count. It also supplies default role indices, a reached-always answer, and static
 * helpers that validate position and role indices, throwing COutOfRangeException, and that wrap to
 * the next position.
 */
#include "device/valve/IValve.h"

#include <common/Exceptions.h>

#include <boost/optional.hpp>

namespace Vxl {

// Never destroyed: valves may outlive static destruction order.
CNameServer<IValve*>& IValve::NameServer = *new CNameServer<IValve*>();

// In this function-try-block, if registration or allocation throws, the handler deletes pimpl, and
// the language rethrows the exception afterwards.
IValve::IValve(const std::string& Name, IValvePrivate* pimpl) try
    : CNameServerRegistrator<IValve*, CNameServer<IValve*> >(NameServer, Name, this),
      d_ptr(pimpl ? pimpl : new IValvePrivate(nullptr))
{
    // The back pointer lets the private data reach its valve.
    d_ptr->q_ptr = this;
} catch (...) {
    // The valve owns its private data from the call on, also when it is not built.
    delete pimpl;
}

IValve::~IValve()
{
    // Deleting here also frees a derived private block passed in, so derived destructors must not
    // delete it again.
    delete d_ptr;
}

int IValve::namedPositionIndex(eNamedValvePosition NamedValvePosition) const
{
    switch (NamedValvePosition) {
    case ValvePositionIn:
        return 1;
    case ValvePositionOut:
        return 0;
    case ValvePositionReservoir:
        return 1;
    case ValvePositionApplication:
        return 0;
    default:
        return -1;
    }
}

bool IValve::isSwitchingPositionReached() const
{
    // The base has no feedback, so a switch counts as reached at once.
    return true;
}

// The second argument is ignored.
void IValve::initializeHardware(int InitialPosition, int)
{
    switchToPosition(InitialPosition);
}

int IValve::portCount() const
{
    return d_ptr->PortCount;
}

double IValve::maximumPressure_bar() const
{
    return d_ptr->MaximumPressure_bar;
}

void IValve::setMaximumPressure_bar(double MaximumPressure)
{
    d_ptr->MaximumPressure_bar = MaximumPressure;
}

void IValve::setProperties(const boost::property_tree::ptree& Properties)
{
    // Only keys that are present change the fields; missing keys keep the current values.
    if (const boost::optional<double> Pressure = Properties.get_optional<double>("MaximumPressure_bar")) {
        d_ptr->MaximumPressure_bar = *Pressure;
    }
    const boost::optional<double> Ports = Properties.get_optional<double>("PortCount");
    // Only values that fit the field are taken; the integer part counts.
    if (Ports && *Ports > -2147483649.0 && *Ports < 2147483648.0) {
        d_ptr->PortCount = static_cast<int32_t>(*Ports);
    }
}

const CValveFlags& IValve::valveFlags() const
{
    return d_ptr->ValveFlags;
}

tSwitchingPositionReachedSignal& IValve::switchingPositionReached()
{
    return d_ptr->SwitchingPositionReachedSignal;
}

void IValve::throwPositionOutOfRange(int Index, int PositionCount)
{
    const std::string Message = "Valve position index out of range.";
    logOutOfRangeThrown("COutOfRangeException", Index, 0, PositionCount, Message);
    throw COutOfRangeException(0, Index, PositionCount, Message);
}

void IValve::checkPositionIndex(int Index, int PositionCount)
{
    if (Index < 0 || Index >= PositionCount) {
        throwPositionOutOfRange(Index, PositionCount);
    }
}

int IValve::nextPosition(int Position, int PositionCount)
{
    // Position+1 is truncated to eight bits and wraps when it is not below the count. With 3
    // positions, 2 gives 0, and -1 gives 0.
    const int Next = static_cast<uint8_t>(static_cast<unsigned>(Position) + 1u);
    return Next < PositionCount ? Next : 0;
}

void IValve::checkNamedPosition(int NamedPosition)
{
    // The bound is ValvePositionCnt, the size of each NamedPositionIndex array.
    if (NamedPosition < 0 || NamedPosition >= ValvePositionCnt) {
        const std::string Message = "Named valve position out of range.";
        logOutOfRangeThrown("COutOfRangeException", NamedPosition, 0, ValvePositionCnt, Message);
        throw COutOfRangeException(0, NamedPosition, ValvePositionCnt, Message);
    }
}

} // namespace Vxl
