/*
 * Builds the pump range exceptions with a default message for an empty one, and holds the relative
 * comparisons the pump model uses for volumes and syringe fields.
 */
#include "device/pump/PumpExceptions.h"

#include <algorithm>
#include <cmath>

namespace Vxl {

CFlowOutOfRangeException::CFlowOutOfRangeException(double Min, double Value, double Max, const std::string& Message)
    : COutOfRangeException(Min, Value, Max, Message.empty() ? std::string("Flow rate out of range") : Message)
{
}

CSyringeLevelOutOfRangeException::CSyringeLevelOutOfRangeException(double Min, double Value, double Max,
                                                                   const std::string& Message)
    : COutOfRangeException(Min, Value, Max, Message.empty() ? std::string("Syringe level out of range") : Message)
{
}

namespace PumpMath {

namespace {
const double RELATIVE_TOLERANCE = 1e-5;

// Scales with the larger magnitude. For 100 and 100.0005 it is about 0.001, so the two are nearly
// equal. When both are 0 it is 0, and only exact equality passes.
double tolerance(double a, double b)
{
    return RELATIVE_TOLERANCE * std::max(std::fabs(a), std::fabs(b));
}
} // namespace

// With a NaN operand, liesBelow, liesAbove and nearlyEqual all return false.
bool liesBelow(double a, double b)
{
    return b - a > tolerance(a, b);
}

bool liesAbove(double a, double b)
{
    return a - b > tolerance(a, b);
}

bool nearlyEqual(double a, double b)
{
    return std::fabs(a - b) <= tolerance(a, b);
}

} // namespace PumpMath

} // namespace Vxl
