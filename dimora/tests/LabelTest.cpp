// Tests that change the process-wide labels: kept apart from the tests that
// rely on the vocabulary attached at load.
#include "UnitTestHelpers.h"

#include <dimora/Converter.h>
#include <dimora/NonSI.h>
#include <dimora/SI.h>
#include <dimora/UnitFormat.h>
#include <dimora/UnitRegistry.h>

#include <testsupport/LogCapture.h>

#include <cstdlib>
#include <iostream>

using namespace dimora;
using dimora_test::base;

namespace
{
// Runs f and returns the what() text of any std::exception it throws, or "no exception" if it
// returns normally. Other exception types are not caught.
std::string failureText(const std::function<void()>& f)
{
    try
    {
        f();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "no exception";
}

// Registry re-runs cannot be undone: they run in child processes, which
// exit 0 when every check held.
#define CHILD_CHECK(condition)                                                                                   \
    if (!(condition))                                                                                            \
    {                                                                                                            \
        std::cerr << "failed: " #condition << std::endl;                                                         \
        std::_Exit(1);                                                                                            \
    }
} // namespace

TEST(Labels, LabelBeatsAliasBeatsSymbol)
{
    const CUnitPtr a = base("tlab_a");
    const CUnitPtr b = base("tlab_b");
    const CUnitPtr c = base("tlab_c");
    // A fresh base unit is found by its own symbol until an alias claims that text. The first
    // alias then wins over the symbol, and a second alias for the same text is ignored.
    EXPECT_EQ(a, CUnitFormat::unitFor("tlab_a"));
    CUnitFormat::alias(b, "tlab_a");
    EXPECT_EQ(b, CUnitFormat::unitFor("tlab_a"));
    CUnitFormat::alias(c, "tlab_a");
    EXPECT_EQ(b, CUnitFormat::unitFor("tlab_a"));
    // A label outranks an alias on the same text, for both unitFor and parseUnit.
    CUnitFormat::label(c, "tlab_x");
    CUnitFormat::alias(a, "tlab_x");
    EXPECT_EQ(c, CUnitFormat::unitFor("tlab_x"));
    EXPECT_EQ(c, CUnitFormat::parseUnit("tlab_x"));
    EXPECT_EQ(b, CUnitFormat::parseUnit("tlab_a"));
    // With no label attached, labelFor falls back to the unit's symbol, even though b now answers
    // to that text.
    EXPECT_EQ(string_t("tlab_a"), CUnitFormat::labelFor(a));
    EXPECT_EQ("Empty unit", failureText([] { CUnitFormat::alias(CUnitPtr(), "tlab_z"); }));
}

TEST(Labels, AttachingAndMoving)
{
    const CUnitPtr m = SI::Meter();
    // A label may not reuse a known symbol, not even the unit's own. After the failed attempt,
    // labelFor still reports the symbol.
    EXPECT_EQ("Label: m is a known symbol", failureText([&] { CUnitFormat::label(m, "m"); }));
    const CUnitPtr d = base("tlab_d");
    EXPECT_EQ("Label: tlab_d is a known symbol", failureText([&] { CUnitFormat::label(d, "tlab_d"); }));
    EXPECT_EQ(string_t("tlab_d"), CUnitFormat::labelFor(d));

    const CUnitPtr first = m->multiply(11.0);
    const CUnitPtr second = m->multiply(13.0);
    // label returns the unit it was given. While one unit holds a label, another cannot take it,
    // and the refused unit is left with no label.
    EXPECT_EQ(first, CUnitFormat::label(first, "tlab_one"));
    EXPECT_EQ("Label: tlab_one is attached to a different unit (must be detached first)",
              failureText([&] { CUnitFormat::label(second, "tlab_one"); }));
    EXPECT_EQ(string_t("tlab_one"), CUnitFormat::labelFor(first));
    EXPECT_EQ(string_t(), CUnitFormat::labelFor(second));

    // The same label again changes nothing; a new label frees the old one.
    CUnitFormat::label(first, "tlab_one");
    EXPECT_EQ(first, CUnitFormat::unitFor("tlab_one"));
    CUnitFormat::label(first, "tlab_two");
    EXPECT_FALSE(CUnitFormat::unitFor("tlab_one"));
    EXPECT_EQ(first, CUnitFormat::unitFor("tlab_two"));
    CUnitFormat::label(second, "tlab_one");
    EXPECT_EQ(second, CUnitFormat::unitFor("tlab_one"));
    EXPECT_EQ(string_t("tlab_one"), second->toString());

    // The empty label is a label and moves between units.
    CUnitFormat::label(first, "");
    // Taking the empty label frees tlab_two, and toString then fails with the same message as for
    // an unlabelled scaled unit.
    EXPECT_EQ(first, CUnitFormat::unitFor(""));
    EXPECT_FALSE(CUnitFormat::unitFor("tlab_two"));
    EXPECT_EQ("Cannot format given Object as a Unit", failureText([&] { first->toString(); }));
    // When the empty label moves to second, first keeps no label at all and second gives up
    // tlab_one.
    CUnitFormat::label(second, "");
    EXPECT_EQ(second, CUnitFormat::unitFor(""));
    EXPECT_EQ(string_t(), CUnitFormat::labelFor(first));
    EXPECT_FALSE(CUnitFormat::unitFor("tlab_one"));
    EXPECT_EQ("Empty unit", failureText([] { CUnitFormat::label(CUnitPtr(), "tlab_z"); }));
}

TEST(Labels, LabelledUnitsWriteTheirLabel)
{
    const CUnitPtr scaled = SI::Meter()->multiply(17.0);
    // An unlabelled scaled unit cannot be written. Once labelled, both formats, products
    // containing it, parsing and getConverterTo by text all use the label.
    EXPECT_EQ("Cannot format given Object as a Unit", failureText([&] { scaled->toString(); }));
    CUnitFormat::label(scaled, "tlab_span");
    EXPECT_EQ(string_t("tlab_span"), CStandardUnitFormat::instance()->format(scaled, ""));
    EXPECT_EQ(string_t("tlab_span"), CASCIIUnitFormat::instance()->format(scaled, ""));
    EXPECT_EQ(string_t("tlab_span/s"), scaled->divide(SI::Second())->toString());
    EXPECT_EQ(scaled->divide(SI::Second()), CUnit::fromString("tlab_span/s"));
    // The conversion is looked up by the label text: 289 m is 289 / 17 = 17 tlab_span.
    EXPECT_DOUBLE_EQ(17.0, SI::Meter()->getConverterTo("tlab_span")->convert(289.0));
}

TEST(Labels, PrefixedFamily)
{
    const CUnitPtr unit = base("tlab_u");
    // Each prefixed multiple is labelled as the prefix text followed by the unit's symbol; KILO,
    // for example, gives ktlab_u for 1000 times the unit.
    CUnitFormat::labelPrefixedUnit({KILO, MILLI, MICRO}, unit);
    EXPECT_EQ(unit->multiply(1000.0), CUnitFormat::unitFor("ktlab_u"));
    EXPECT_EQ(unit->multiply(0.001), CUnitFormat::unitFor("mtlab_u"));
    EXPECT_EQ(unit->multiply(1e-6), CUnitFormat::unitFor("\xC2\xB5tlab_u"));
    // The first failing label ends the family; earlier labels stay.
    const CUnitPtr other = base("tlab_v");
    // Holding Mtlab_v in advance makes the MEGA step throw, so ktlab_v is labelled and mtlab_v
    // never is.
    CUnitFormat::label(SI::Meter()->multiply(19.0), "Mtlab_v");
    EXPECT_THROW(CUnitFormat::labelPrefixedUnit({KILO, MEGA, MILLI}, other), std::invalid_argument);
    EXPECT_EQ(other->multiply(1000.0), CUnitFormat::unitFor("ktlab_v"));
    EXPECT_FALSE(CUnitFormat::unitFor("mtlab_v"));
}

TEST(Labels, PsiWaitsForItsLabel)
{
    const CUnitPtr holder = SI::Meter()->multiply(23.0);
    // NonSI::Psi throws while another unit holds the psi text. Once the holder is relabelled, Psi
    // attaches the label, converts 1 psi to 6894.76 Pa, and returns the same unit when called
    // again.
    CUnitFormat::label(holder, "psi");
    EXPECT_EQ("Label: psi is attached to a different unit (must be detached first)", failureText([] { NonSI::Psi(); }));
    CUnitFormat::label(holder, "tlab_psi_holder");
    const CUnitPtr psi = NonSI::Psi();
    EXPECT_EQ(psi, CUnitFormat::unitFor("psi"));
    EXPECT_DOUBLE_EQ(6894.76, psi->convertValueToUnit(1.0, SI::Pascal()));
    EXPECT_EQ(psi, NonSI::Psi());
}

TEST(Labels, NoneCarriesTheEmptyLabel)
{
    // The unit returned by NonSI::None is the one found under the empty label, and it converts
    // one-to-one to the dimensionless unit, 5 to 5.
    const CUnitPtr none = NonSI::None();
    EXPECT_EQ(none, CUnitFormat::unitFor(""));
    EXPECT_DOUBLE_EQ(5.0, none->convertValueToUnit(5.0, CProductUnit::one()));
}

TEST(RegistryDeathTest, SecondRegistryRelabelsCentiRadian)
{
    // The threadsafe style re-executes the test binary for the child, so the labels the second
    // registry changes are never seen by the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In the child, building another CUnitRegistry moves the centiradian unit from its centiradian
    // text to crad, while km still names a kilo of metres.
    EXPECT_EXIT(
        {
        const CUnitPtr centiRadian = CUnitFormat::unitFor("centiradian");
        CHILD_CHECK(centiRadian);
        CHILD_CHECK(!CUnitFormat::unitFor("crad"));
        CUnitRegistry again;
        CHILD_CHECK(CUnitFormat::unitFor("crad") == centiRadian);
        CHILD_CHECK(!CUnitFormat::unitFor("centiradian"));
        CHILD_CHECK(CUnitFormat::unitFor("km") == SI::Kilo(SI::Meter()));
        std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(RegistryDeathTest, FailingSiStepIsReportedAndNonSiStillRuns)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child passes only with exit code 0 from every CHILD_CHECK, exactly one captured log
    // record, and the single stderr line registerSiUnits() exception.
    EXPECT_EXIT(
        {
            // "Mg" moves to another unit, so the gram labels fail there.
            const CUnitPtr megagram = CUnitFormat::unitFor("Mg");
            CUnitFormat::label(megagram, "tlab_megagram");
            CUnitFormat::label(SI::Meter()->multiply(29.0), "Mg");
            const CUnitPtr milliLitre = CUnitFormat::unitFor("ml");
            const CUnitPtr milliCelsius = CUnitFormat::unitFor("m\xC2\xB0" "C");
            CUnitFormat::label(milliLitre, "tlab_ml");
            CUnitFormat::label(milliCelsius, "tlab_mdegc");
            VxlTest::LogCapture capture({"StdCoutLogger"});
            CUnitRegistry again;
            const auto records = capture.records();
            CHILD_CHECK(records.size() == 1);
            CHILD_CHECK(records[0].text == "Exception: Label: Mg is attached to a different unit (must be detached first)");
            // Celsius labels come after the grams: skipped.
            CHILD_CHECK(CUnitFormat::labelFor(milliCelsius) == string_t("tlab_mdegc"));
            // The non-SI step ran: it attaches the litre sizes again.
            CHILD_CHECK(CUnitFormat::labelFor(milliLitre) == string_t("ml"));
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), ::testing::Eq(std::string("registerSiUnits() exception\n")));
}
