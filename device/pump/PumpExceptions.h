#pragma once
// Range errors of the pump model.
#include <common/Exceptions.h>

#include <string>

namespace Vxl {

// A flow outside the pump's range; an empty message becomes
// "Flow rate out of range".
class CFlowOutOfRangeException : public COutOfRangeException {
public:
    CFlowOutOfRangeException(double Min, double Value, double Max, const std::string& Message);
};

// A syringe fill level outside the syringe's range; an empty message becomes
// "Syringe level out of range".
class CSyringeLevelOutOfRangeException : public COutOfRangeException {
public:
    CSyringeLevelOutOfRangeException(double Min, double Value, double Max, const std::string& Message);
};

namespace PumpMath {

// Relative comparison of the pump model: a lies below b when b - a exceeds
// 1e-5 times the larger magnitude of the two, above b when a - b does.
bool liesBelow(double a, double b);
bool liesAbove(double a, double b);
// Equal within the same relative tolerance.
bool nearlyEqual(double a, double b);

} // namespace PumpMath

} // namespace Vxl
