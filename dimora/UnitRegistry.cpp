// Initialised after every other source file of the library (it is the last
// one linked), so all other static data are ready when registration starts.
#include <dimora/UnitRegistry.h>

#include <dimora/NonSI.h>
#include <dimora/SI.h>
#include <dimora/UnitFormat.h>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <exception>
#include <iostream>
#include <string>

namespace dimora
{

namespace
{
// PREFIXES and FACTORS are parallel arrays: entry j of PREFIXES is the symbol whose multiplier is
// entry j of FACTORS, running from 1e24 down to 1e-24, with 'k' at index 7.
constexpr int NumberOfPrefixes = 20;

const string_t PREFIXES[NumberOfPrefixes] = {"Y", "Z", "E", "P", "T", "G", "M", "k",         "h", "da",
                                             "d", "c", "m", "\xC2\xB5", "n", "p", "f", "a", "z", "y"};

const double FACTORS[NumberOfPrefixes] = {1e24, 1e21, 1e18, 1e15, 1e12,  1e9,   1e6,   1e3,   1e2,   1e1,
                                          1e-1, 1e-2, 1e-3, 1e-6, 1e-9, 1e-12, 1e-15, 1e-18, 1e-21, 1e-24};

// The label is the prefix symbol followed by the unit text. label() throws if that text is already
// a symbol or another unit's label, and the exception reaches the caller's catch.
void labelPrefixed(const CUnitPtr& scaledParent, double factor, int j, const string_t& unitText)
{
    string_t text = unitText;
    text.raw_insert(0, PREFIXES[j]);
    CUnitFormat::label(scaledParent->multiply(factor), text);
}

// The twenty prefixed labels of a unit that has a symbol.
void labelPrefixedUnit(const CUnitPtr& unit)
{
    for (int j = 0; j < NumberOfPrefixes; ++j)
        labelPrefixed(unit, FACTORS[j], j, unit->getSymbol());
}

// "kg" is skipped: it is the kilogram's symbol.
void labelPrefixedGRAM()
{
    // The gram has no symbol, so its label is the text that gets prefixed.
    const string_t gram = CUnitFormat::labelFor(SI::Gram());
    for (int j = 0; j < NumberOfPrefixes; ++j)
    {
        // Both sides come from the literal 1e3, so this equality matches exactly index 7.
        if (FACTORS[j] == 1000.0)
            continue;
        labelPrefixed(SI::Gram(), FACTORS[j], j, gram);
    }
}

void labelPrefixedCelsius()
{
    // All twenty prefixes apply to the Celsius label, 'k' included.
    const string_t celsius = CUnitFormat::labelFor(SI::Celsius());
    for (int j = 0; j < NumberOfPrefixes; ++j)
        labelPrefixed(SI::Celsius(), FACTORS[j], j, celsius);
}

void labelLiterPrefixes()
{
    // Only these six sizes and the plain 'l' are labelled, so 'kl' and 'hl' find nothing.
    const CUnitPtr liter = NonSI::Liter();
    CUnitFormat::label(liter->multiply(1e-12), "pl");
    CUnitFormat::label(liter->multiply(1e-9), "nl");
    CUnitFormat::label(liter->multiply(1e-6), "\xC2\xB5l");
    CUnitFormat::label(liter->multiply(0.001), "ml");
    CUnitFormat::label(liter->multiply(0.01), "cl");
    CUnitFormat::label(liter->multiply(0.1), "dl");
}

log4cplus::Logger registryLogger()
{
    return log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("StdCoutLogger"));
}

void logError(const std::string& text)
{
    try
    {
        const log4cplus::Logger logger = registryLogger();
        if (logger.isEnabledFor(log4cplus::ERROR_LOG_LEVEL))
            LOG4CPLUS_ERROR(logger, LOG4CPLUS_STRING_TO_TSTRING(text));
    }
    catch (...)
    {
        // Registration runs while the library loads: nothing may leave it.
    }
}

void registerSiUnits()
{
    // One try block covers all steps, so a throw stops the remaining SI labels, while
    // registerNonSiUnits still runs afterwards.
    try
    {
        labelPrefixedUnit(SI::Ampere());
        labelPrefixedUnit(SI::Candela());
        labelPrefixedUnit(SI::Kelvin());
        labelPrefixedUnit(SI::Meter());
        labelPrefixedUnit(SI::Mole());
        labelPrefixedUnit(SI::Second());
        labelPrefixedUnit(SI::Radian());
        labelPrefixedUnit(SI::Steradian());
        labelPrefixedUnit(SI::Hertz());
        labelPrefixedUnit(SI::Newton());
        labelPrefixedUnit(SI::Pascal());
        labelPrefixedUnit(SI::Joule());
        labelPrefixedUnit(SI::Watt());
        labelPrefixedUnit(SI::Coulomb());
        labelPrefixedUnit(SI::Volt());
        labelPrefixedUnit(SI::Farad());
        labelPrefixedUnit(SI::Ohm());
        labelPrefixedUnit(SI::Siemens());
        labelPrefixedUnit(SI::Weber());
        labelPrefixedUnit(SI::Tesla());
        labelPrefixedUnit(SI::Henry());
        labelPrefixedUnit(SI::Lumen());
        labelPrefixedUnit(SI::Lux());
        labelPrefixedUnit(SI::Becquerel());
        labelPrefixedUnit(SI::Gray());
        labelPrefixedUnit(SI::Sievert());
        labelPrefixedUnit(SI::Katal());
        labelPrefixedGRAM();
        labelPrefixedCelsius();
    }
    catch (const std::exception& e)
    {
        std::cerr << "registerSiUnits() exception" << std::endl;
        logError(std::string("Exception: ") + e.what());
    }
    catch (...)
    {
        std::cerr << "registerSiUnits() exception" << std::endl;
        logError("Unknown Exception: ");
    }
}

void registerNonSiUnits()
{
    try
    {
        // Each result is discarded; the calls are made only for what they do.
        NonSI::Percent();
        NonSI::G();
        NonSI::Grade();
        NonSI::Byte();
        NonSI::Octet();
        NonSI::Minute();
        NonSI::Hour();
        NonSI::Day();
        NonSI::Week();
        NonSI::Year();
        NonSI::Month();
        NonSI::DaySidereal();
        NonSI::YearSidereal();
        NonSI::YearCalendar();
        NonSI::Aeon();
        NonSI::MillimeterOfMercury();
        NonSI::InchOfMercury();
        labelLiterPrefixes();
        NonSI::Atmosphere();
        NonSI::Bar();
        NonSI::MilliBar();
        NonSI::Revolution();
        NonSI::DegreeAngle();
        NonSI::MinuteAngle();
        NonSI::SecondAngle();
        // The tests expect this unit, the same object as the SI centi-radian, to end up labelled
        // 'centiradian' with 'crad' finding nothing. label() gives that result because it drops a
        // unit's earlier label.
        NonSI::CentiRadian();
    }
    catch (const std::exception& e)
    {
        logError(std::string("Exception: ") + e.what());
    }
    catch (...)
    {
        logError("Unknown Exception: ");
    }
}
} // namespace

// Order matters: a label given here to an already-prefixed SI unit replaces the prefixed label set
// first.
CUnitRegistry::CUnitRegistry()
{
    registerSiUnits();
    registerNonSiUnits();
}

namespace
{
// The elaborated 'class' keyword is needed because the object takes the class's own name. Its
// constructor runs during static initialisation.
const class CUnitRegistry CUnitRegistry;
} // namespace

} // namespace dimora
