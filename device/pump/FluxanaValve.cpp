/*
 * Maps a logical position of one syringe pump's valve onto up to two real valves, each with its
 * own index per position. The logical position is kept in an atomic cache, which the position
 * query and toggle read instead of the hardware. Entries without a real valve are skipped when
 * switching.
 */
#include "device/pump/FluxanaValve.h"

#include "device/pump/FluxanaValvePrivate.h"

#include <common/Exceptions.h>

#include <cfloat>
#include <stdexcept>

namespace Vxl {

namespace {

const int LOGICAL_POSITIONS = 3;

[[noreturn]] void throwOutOfRange(const std::string& Message)
{
    logExceptionThrown("std::out_of_range", Message);
    throw std::out_of_range(Message);
}

} // namespace

// The private data gets no owning valve; the constructor then sets an unlimited maximum pressure,
// two ports and no valve flags.
CFluxanaValve::CFluxanaValve(const std::string& Name) : IValve(Name, new CFluxanaValvePrivate(nullptr, Name))
{
    d_ptr->MaximumPressure_bar = DBL_MAX;
    d_ptr->PortCount = 2;
    d_ptr->ValveFlags = CValveFlags(0);
}

CFluxanaValve::~CFluxanaValve() = default;

CFluxanaValvePrivate* CFluxanaValve::valvePrivate() const
{
    return static_cast<CFluxanaValvePrivate*>(d_ptr);
}

void CFluxanaValve::setConfig(int ValveIndex, const stValveConfig& Config)
{
    if (ValveIndex < 0 || ValveIndex > 1) {
        throwOutOfRange(valvePrivate()->Name + ": Valve index " + std::to_string(ValveIndex) + " out of range [0-1].");
    }
    valvePrivate()->ValveConfigs[ValveIndex] = Config;
}

void CFluxanaValve::switchToPosition(int Position)
{
    const int Count = numberOfValvePositions();
    // POS_UNKNOWN passes this check but switches no real valve; only the cache takes it.
    if (Position >= Count || Position < IValve::POS_UNKNOWN) {
        throwOutOfRange(valvePrivate()->Name + ": Valve position index " + std::to_string(Position) +
                        " out of range [0-" + std::to_string(Count) + "].");
    }
    if (Position != IValve::POS_UNKNOWN) {
        for (const stValveConfig& Config : valvePrivate()->ValveConfigs) {
            if (Config.Valve) {
                Config.Valve->switchToPosition(Config.PosIndex[Position]);
            }
        }
    }
    valvePrivate()->CurrentPosIndexCache = Position;
}

void CFluxanaValve::toggle()
{
    // Steps through the cached logical positions modulo 3, so 2 goes to 0 and POS_UNKNOWN (-1)
    // goes to 0.
    switchToPosition((actualValvePosition() + 1) % numberOfValvePositions());
}

int CFluxanaValve::namedPositionIndex(eNamedValvePosition NamedValvePosition) const
{
    switch (NamedValvePosition) {
    case ValvePositionIn:
    case ValvePositionReservoir:
        return Fluxana::ValvePosAspirating;
    case ValvePositionOut:
    case ValvePositionApplication:
        return Fluxana::ValvePosDispensing;
    case ValvePositionClosed:
        return Fluxana::ValvePosClosed;
    // Any other named position has no logical index and gives -1.
    default:
        return -1;
    }
}

int CFluxanaValve::actualValvePosition()
{
    return valvePrivate()->CurrentPosIndexCache;
}

int CFluxanaValve::numberOfValvePositions() const
{
    return LOGICAL_POSITIONS;
}

} // namespace Vxl
