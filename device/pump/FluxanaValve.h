#pragma once
// The valve of one syringe pump of a continuous-flow pump: three logical
// positions (aspirating 0, dispensing 1, closed 2), each switching up to two
// real valves to their configured indices.
#include <device/pump/FluxanaParam.h>
#include <device/valve/IValve.h>

#include <string>

namespace Vxl {

class CFluxanaValvePrivate;

class CFluxanaValve : public IValve {
public:
    // Registers the valve under Name on the valve name server.
    explicit CFluxanaValve(const std::string& Name);
    ~CFluxanaValve() override;

    // Entry 0 or 1; other indices throw std::out_of_range.
    void setConfig(int ValveIndex, const stValveConfig& Config);

    // Positions -1 (switches nothing) to 2; others throw std::out_of_range.
    void switchToPosition(int Position) override;
    void toggle() override;
    int namedPositionIndex(eNamedValvePosition NamedValvePosition) const override;
    // The last logical position switched to; the real valves are not asked.
    int actualValvePosition() override;
    int numberOfValvePositions() const override;

private:
    CFluxanaValvePrivate* valvePrivate() const;
};

} // namespace Vxl
