// Fuzz target: bytes as a unit text (first byte even) or as a value with
// unit, "<number> <unit text>" (first byte odd).
// Invariants: a text gives a unit or an invalid-argument or out-of-range
// error; a unit's text parses back to the same unit; a value's text parses
// back to the same unit and, but for the six decimals written, the same
// number; the unit tables stay bounded however many texts were parsed.
#include <dimora/Unit.h>
#include <dimora/ValueWithUnit.h>

#include <testsupport/fuzz/FuzzCheck.h>
#include <testsupport/fuzz/QuietLog.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

using namespace dimora;

namespace {

// Sizes of the process-wide unit tables.
struct Tables : CBaseUnit {
    static std::size_t size()
    {
        std::lock_guard<CUnit::UnitsMutex> Lock(CUnit::mutex());
        return instances().size() + symbols().size() + dimensions().size() + toDimensions().size();
    }
};

// Transient units are released; what stays is the catalogue, the symbols
// and labels the inputs named, and entries a sweep has not reached yet.
constexpr std::size_t TableGrowthBound = 20000;

void checkUnit(const CUnitPtr& Unit)
{
    FUZZ_CHECK(Unit != nullptr, "a parsed text gives a unit");
    const string_t Text = Unit->toString();
    CUnitPtr Again;
    try {
        Again = CUnit::fromString(Text);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "\"%s\": %s\n", Unit->toStdString().c_str(), e.what());
        FUZZ_CHECK(false, "a unit's text parses");
    }
    FUZZ_CHECK(Again == Unit, "a unit's text parses back to the same unit");
    (void)Unit->getDimension();
}

void checkValue(const CValueWithUnit& Value)
{
    checkUnit(Value.unit());
    const CValueWithUnit Again = CValueWithUnit::fromString(Value.toString());
    FUZZ_CHECK(Again.unit() == Value.unit(), "a value's text parses back to the same unit");
    const double a = Value.value();
    const double b = Again.value();
    if (std::isnan(a))
        FUZZ_CHECK(std::isnan(b), "a NaN reads back as NaN");
    else if (std::isinf(a))
        FUZZ_CHECK(a == b, "an infinity reads back as itself");
    else
        FUZZ_CHECK(std::fabs(a - b) <= 1e-6 + 1e-12 * std::fabs(a), "a value's text parses back to its number");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    VxlFuzz::quietLog();
    static const std::size_t Baseline = Tables::size();
    if (Size == 0)
        return 0;
    const std::string Text(reinterpret_cast<const char*>(Data + 1), Size - 1);
    try {
        if ((Data[0] & 1) == 0)
            checkUnit(CUnit::fromString(string_t(Text.data(), Text.size())));
        else
            checkValue(CValueWithUnit::fromString(Text));
    } catch (const std::invalid_argument&) {
    } catch (const std::out_of_range&) {
    } catch (const std::exception& e) {
        std::fprintf(stderr, "unexpected exception: %s\n", e.what());
        FUZZ_CHECK(false, "a bad text is an invalid-argument or out-of-range error");
    }
    FUZZ_CHECK(Tables::size() <= Baseline + TableGrowthBound, "the unit tables stay bounded");
    return 0;
}
