/*
 * Tests the library's free helpers (hashing, float bits, greatest common divisor, prefixes) and
 * how units are interned, compared, hashed and mapped to dimensions. Interning keeps one shared
 * instance per distinct unit in a registry, which UnitProbe reaches, and releases units that
 * nobody holds. Hash codes may collide without merging units. The dimension tests rely on
 * setDimension emptying the dimension and converter caches, so that later lookups see the new
 * mapping while converters made earlier keep their factors.
 */
#include "UnitTestHelpers.h"

#include <dimora/Converter.h>
#include <dimora/SI.h>
#include <dimora/TransformedUnit.h>
#include <dimora/UnitFormat.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

using namespace dimora;
using dimora_test::base;
using dimora_test::elementsOf;
using dimora_test::UnitProbe;

TEST(UnitGlobals, HashFromString)
{
    struct Case
    {
        std::string text;
        std::int32_t hash;
    };
    // The expected values follow h = 31·h + c over the decoded code points, wrapping at 32 bits.
    // "kg" is 107·31 + 103 = 3420, and a lone invalid byte counts as its own value (128 for 0x80).
    // "abcdef" overflows to a negative result, and "Aa" and "BB" both give 2112, a collision the
    // interning tests below reuse.
    const std::vector<Case> cases = {
        {"", 0},
        {"m", 109},
        {"kg", 3420},
        {"abc", 96354},
        {"\xC2\xB0" "C", 5523},
        {"abcdefgh", 782264611},
        {"Aa", 2112},
        {"BB", 2112},
        {"abcdef", -2053929948},
        {"\x80", 128},
        {"\xC3", 195},
        {std::string(1, '\0') + std::string(300, 'a'), 722111584},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.hash, hashFromString(string_t(c.text.data(), c.text.size()))) << c.text;
}

TEST(UnitGlobals, FloatBits)
{
    // NaNs of either kind and either sign map to the single pattern 0x7FC00000, while 0.0 and -0.0
    // keep distinct bits.
    EXPECT_EQ(0x3F800000, floatToIntBits(1.0f));
    EXPECT_EQ(0x7FC00000, floatToIntBits(std::numeric_limits<float>::quiet_NaN()));
    EXPECT_EQ(0x7FC00000, floatToIntBits(std::numeric_limits<float>::signaling_NaN()));
    EXPECT_EQ(0x7FC00000, floatToIntBits(-std::numeric_limits<float>::quiet_NaN()));
    EXPECT_NE(floatToIntBits(0.0f), floatToIntBits(-0.0f));

    const float inf = std::numeric_limits<float>::infinity();
    // Doubles beyond the float range become plus or minus infinity. FLT_MAX·(1 + 1e-12) lies
    // within rounding distance and stays FLT_MAX, while 2^128 lies past it.
    EXPECT_EQ(inf, toSinglePrecision(1e300));
    EXPECT_EQ(-inf, toSinglePrecision(-1e300));
    EXPECT_EQ(std::numeric_limits<float>::max(), toSinglePrecision(static_cast<double>(FLT_MAX) * (1 + 1e-12)));
    EXPECT_EQ(inf, toSinglePrecision(std::ldexp(1.0, 128)));
    EXPECT_EQ(0.5f, toSinglePrecision(0.5));
    EXPECT_TRUE(std::isnan(toSinglePrecision(std::nan(""))));
}

TEST(UnitGlobals, GreatestCommonDivisor)
{
    // When both arguments are nonzero the result takes the sign of the second (4 and -6 give -2);
    // a zero argument returns the other one, and INT32_MIN with 0 returns INT32_MIN unchanged.
    const std::vector<std::tuple<int, int, int>> cases = {
        {12, 18, 6}, {5, 0, 5}, {0, 7, 7}, {-4, 6, 2}, {4, -6, -2}, {0, 0, 0}, {INT32_MIN, -1, -1}, {INT32_MIN, 0, INT32_MIN},
    };
    for (const auto& [m, n, expected] : cases)
        EXPECT_EQ(expected, greatestCommonDivisor(m, n)) << m << "," << n;
}

TEST(UnitGlobals, Prefixes)
{
    // There are 20 prefixes indexed by ePrefix, so the value 20 is one past the end and prefix
    // throws std::out_of_range. MICRO's symbol is one code point held in two bytes.
    ASSERT_EQ(20u, prefixes().size());
    EXPECT_EQ(string_t("k"), prefix(KILO).Symbol);
    EXPECT_EQ(1000.0, prefix(KILO).Factor);
    EXPECT_EQ(1u, prefix(MICRO).Symbol.length());
    EXPECT_EQ(2u, prefix(MICRO).Symbol.size());
    EXPECT_EQ(string_t("da"), prefix(DECA).Symbol);
    EXPECT_EQ(1e-24, prefix(YOCTO).Factor);
    EXPECT_THROW(prefix(static_cast<ePrefix>(20)), std::out_of_range);
    EXPECT_EQ(std::string("\xC2\xB5"), toStdString(prefix(MICRO).Symbol));
}

TEST(UnitInterning, BaseUnitsAreRegisteredOnce)
{
    const CBaseUnitPtr first = base("tint_a");
    const std::int32_t id = first->getId();
    const std::size_t registered = UnitProbe::registeredCount();
    // Asking again for the same symbol must return the same instance with the same id and leave
    // the registry size unchanged.
    EXPECT_EQ(first, base("tint_a"));
    EXPECT_EQ(id, first->getId());
    EXPECT_EQ(registered, UnitProbe::registeredCount());
    EXPECT_EQ(first, CUnit::searchSymbol("tint_a"));

    const CBaseUnitPtr second = base("tint_b");
    const CBaseUnitPtr third = base("tint_c");
    // Successive registrations get consecutive ids.
    EXPECT_EQ(second->getId() + 1, third->getId());
    EXPECT_GE(second->getId(), 2);
}

TEST(UnitInterning, DiscardedTemplateKeepsIdZero)
{
    // intern registers the first instance. A second instance with the same symbol is answered with
    // the registered one, and because it is discarded it keeps id 0.
    const auto registered = UnitProbe::intern(std::make_shared<UnitProbe>("tint_probe"));
    const auto templateUnit = std::make_shared<UnitProbe>("tint_probe");
    EXPECT_EQ(registered, UnitProbe::intern(templateUnit));
    EXPECT_EQ(0, templateUnit->getId());
    EXPECT_NE(0, registered->getId());
}

// Units nobody holds any more are released: parsing ever new texts leaves
// the registry and the dimension caches bounded, while held units keep their
// identity and ids are never reused.
TEST(UnitInterning, TransientUnitsAreReleased)
{
    const auto parse = [](int k) {
        // Each k gives a new text m^k:(k+1), whose power and root are units not seen before.
        const std::string text = "m^" + std::to_string(k) + ":" + std::to_string(k + 1);
        return CUnitFormat::parseUnit(string_t(text.data(), text.size()));
    };
    // held stays alive through the loop, while dropped is only a weak reference, so the unit for k
    // = 4 may be released.
    const CUnitPtr held = parse(3);
    const std::int32_t heldId = held->getId();
    std::weak_ptr<CUnit> dropped = parse(4);
    const std::int32_t droppedId = dropped.lock()->getId();

    const std::size_t registered = UnitProbe::registeredCount();
    const std::size_t dimensions = UnitProbe::dimensionCount();
    // Each text makes two units (the power and its root).
    for (int k = 100; k < 8100; ++k)
        parse(k)->getDimension();
    // The 8000 texts would add 16000 units if none were freed, so staying under 8000 new entries
    // shows that most are released; the dimension cache must likewise stay under 4000 new entries.
    EXPECT_LT(UnitProbe::registeredCount(), registered + 8000) << registered;
    EXPECT_LT(UnitProbe::dimensionCount(), dimensions + 4000) << dimensions;

    EXPECT_TRUE(dropped.expired());
    // The held unit is still the one found by parsing its text and keeps its id. The re-created k
    // = 4 unit gets a new, larger id, so ids are not reused.
    EXPECT_EQ(held, parse(3));
    EXPECT_EQ(heldId, held->getId());
    const CUnitPtr again = parse(4);
    EXPECT_EQ((std::vector<dimora_test::Element>{{SI::Meter(), 4, 5}}), elementsOf(again));
    EXPECT_GT(again->getId(), droppedId);
}

TEST(UnitInterning, DimensionlessUnit)
{
    const CUnitPtr one = CProductUnit::one();
    // The dimensionless unit has id 0 and hash code 0, has the symbol "One" without being in the
    // symbol registry, and has no elements.
    EXPECT_EQ(0, one->getId());
    EXPECT_EQ(0, one->getHashCode());
    EXPECT_EQ(string_t("One"), one->getSymbol());
    EXPECT_FALSE(CUnit::searchSymbol("One"));
    EXPECT_FALSE(CUnit::searchSymbol("tint_never_registered"));
    EXPECT_TRUE(elementsOf(one).empty());
}

TEST(UnitInterning, EqualHashCodesStayDistinctUnits)
{
    const CBaseUnitPtr aa = base("Aa");
    const CBaseUnitPtr bb = base("BB");
    // "Aa" and "BB" hash alike (see HashFromString) yet stay separate units and separate symbol
    // lookups.
    EXPECT_EQ(aa->getHashCode(), bb->getHashCode());
    EXPECT_NE(aa, bb);
    EXPECT_EQ(CUnitPtr(bb), CUnit::searchSymbol("BB"));

    const CUnitPtr m = base("m");
    // m^(3/4) shares m's hash code and m^(6/7) shares m squared's, yet each keeps its own
    // elements, so equality must compare content and not hash codes.
    const CUnitPtr m34 = m->pow(3)->root(4);
    EXPECT_EQ(m->getHashCode(), m34->getHashCode());
    EXPECT_NE(m, m34);
    EXPECT_EQ((std::vector<dimora_test::Element>{{m, 3, 4}}), elementsOf(m34));

    const CUnitPtr m67 = m->pow(6)->root(7);
    EXPECT_EQ(m->pow(2)->getHashCode(), m67->getHashCode());
    EXPECT_NE(m->pow(2), m67);
    EXPECT_EQ((std::vector<dimora_test::Element>{{m, 6, 7}}), elementsOf(m67));

    // A product whose weights sum to 0 shares the dimensionless unit's hash code.
    const CUnitPtr m23 = m->pow(2)->root(3);
    EXPECT_EQ(0, m23->getHashCode());
    EXPECT_NE(CProductUnit::one(), m23);

    const CUnitPtr kelvin = base("K");
    // milliCelsius adds 273.15 and then scales by 0.001, so 1 of it is 0.001 of the offset unit,
    // which is 0.001 + 273.15 = 273.151 K. It hashes like milliKelvin, but the offset keeps the
    // two unequal, and building it again returns the same instance.
    const CUnitPtr milliCelsius = kelvin->add(273.15)->multiply(0.001);
    const CUnitPtr milliKelvin = kelvin->multiply(0.001);
    EXPECT_EQ(milliKelvin->getHashCode(), milliCelsius->getHashCode());
    EXPECT_NE(milliKelvin, milliCelsius);
    EXPECT_NEAR(273.151, milliCelsius->convertValueToUnit(1.0, kelvin), 1e-9);
    EXPECT_DOUBLE_EQ(0.001, milliKelvin->convertValueToUnit(1.0, kelvin));
    EXPECT_EQ(milliCelsius, kelvin->add(273.15)->multiply(0.001));
}

TEST(UnitInterning, SymbolOfAnotherUnitIsRefused)
{
    const CUnitPtr x = base("tint_X");
    try
    {
        // Giving a unit an alternate symbol that the registry already holds, even the unit's own
        // symbol, throws std::logic_error with this message.
        x->alternate("tint_X");
        FAIL() << "no exception";
    }
    catch (const std::logic_error& e)
    {
        EXPECT_STREQ("The symbol: tint_X is currently associated to another unit.", e.what());
    }
    // An alternate unit first, then a base unit of that symbol.
    const CUnitPtr y = base("tint_Y")->alternate("tint_Z");
    EXPECT_THROW(base("tint_Z"), std::logic_error);
    EXPECT_EQ(y, CUnit::searchSymbol("tint_Z"));
}

TEST(UnitInterning, EqualityOfLeafUnits)
{
    const CBaseUnitPtr q = base("tint_q");
    const auto unregistered = std::make_shared<CAlternateUnit>("tint_q", CProductUnit::one());
    // As the cases show, a base unit and an unregistered alternate unit over one with the same
    // symbol compare equal, and no unit equals an empty pointer. For an alternate unit the parent
    // takes part as well: the same symbol over q alone is unequal.
    EXPECT_TRUE(q->equals(unregistered));
    EXPECT_TRUE(q->equals(q));
    EXPECT_FALSE(q->equals(base("tint_r")));
    EXPECT_FALSE(q->equals(CUnitPtr()));

    const CUnitPtr n = q->multiply(base("tint_r"))->alternate("tint_N");
    EXPECT_TRUE(n->equals(n));
    EXPECT_FALSE(n->equals(CUnitPtr()));
    EXPECT_TRUE(n->equals(std::make_shared<CAlternateUnit>("tint_N", n->baseUnits())));
    EXPECT_FALSE(n->equals(std::make_shared<CAlternateUnit>("tint_N", q)));
    EXPECT_EQ(n->baseUnits(), q->multiply(base("tint_r")));
    EXPECT_EQ(n, n->getSystemUnit());
    // A null parent is rejected with std::invalid_argument.
    EXPECT_THROW(CAlternateUnit("tint_bad", CUnitPtr()), std::invalid_argument);
}

TEST(UnitInterning, AlternateUnitsShareTheirParentsBaseUnits)
{
    const CUnitPtr s = base("s");
    // Two alternates of the same 1/s are distinct units with one set of base units, so converting
    // between them is the identity and 5 stays 5.
    const CUnitPtr hz = CProductUnit::one()->divide(s)->alternate("tint_Hz");
    const CUnitPtr bq = CProductUnit::one()->divide(s)->alternate("tint_Bq");
    EXPECT_NE(hz, bq);
    EXPECT_EQ(hz->baseUnits(), bq->baseUnits());
    EXPECT_TRUE(hz->isCompatible(bq));
    EXPECT_DOUBLE_EQ(5.0, hz->convertValueToUnit(5.0, bq));
    // Made from an alternate unit: the base units, not the parent.
    const CUnitPtr other = hz->alternate("tint_Hz2");
    EXPECT_EQ(hz->baseUnits(), other->baseUnits());
    // A unit that is not a system unit has no base units.
    EXPECT_THROW(s->multiply(1000.0)->alternate("tint_ks"), std::logic_error);
}

TEST(UnitDimensions, FreshBaseUnitIsItsOwnDimension)
{
    const CBaseUnitPtr unit = base("tdim0");
    // A base unit without setDimension maps to itself with the identity converter, both as its
    // context dimension and as its plain dimension and base units.
    EXPECT_EQ(CUnitPtr(unit), unit->getCtxDimension());
    EXPECT_EQ(CConverter::identity(), unit->getCtxToDimension());
    EXPECT_EQ(CUnitPtr(unit), unit->getDimension());
    EXPECT_EQ(CUnitPtr(unit), unit->getBaseUnits());
}

TEST(UnitDimensions, SetDimensionRedirectsLaterLookups)
{
    const CBaseUnitPtr first = base("tdim1");
    const CBaseUnitPtr second = base("tdim2");
    const CUnitPtr kiloFirst = first->multiply(1000.0);
    EXPECT_FALSE(first->isCompatible(second));
    // before is made under the default mapping, so the test can show below that setDimension
    // leaves it unaffected.
    const CConverterPtr before = kiloFirst->getConverterTo(first);
    EXPECT_DOUBLE_EQ(1000.0, before->convert(1.0));

    const CConverterPtr doubling = std::make_shared<CMultiplyConverter>(2.0);
    // setDimension empties the dimension and to-dimension caches, so every later lookup is
    // recomputed with the new mapping.
    first->setDimension(second, doubling);
    EXPECT_EQ(0u, UnitProbe::dimensionCount());
    EXPECT_EQ(0u, UnitProbe::toDimensionCount());
    EXPECT_EQ(CUnitPtr(second), first->getCtxDimension());
    EXPECT_EQ(doubling, first->getCtxToDimension());

    EXPECT_TRUE(first->isCompatible(second));
    // With first mapped to second by doubling, 3 of first is 6 of second and 3 of second is 1.5 of
    // first. 1 of kiloFirst is 1000 of first and so 2000 of second, while the converter made
    // earlier still gives 1000.
    EXPECT_DOUBLE_EQ(6.0, first->convertValueToUnit(3.0, second));
    EXPECT_DOUBLE_EQ(1.5, second->convertValueToUnit(3.0, first));
    EXPECT_DOUBLE_EQ(2000.0, kiloFirst->convertValueToUnit(1.0, second));
    EXPECT_DOUBLE_EQ(1000.0, before->convert(1.0));

    // Empty pointers fall back to the defaults on next use.
    first->setDimension(CUnitPtr(), CConverterPtr());
    EXPECT_EQ(CUnitPtr(first), first->getCtxDimension());
    EXPECT_EQ(CConverter::identity(), first->getCtxToDimension());
    EXPECT_FALSE(first->isCompatible(second));
}
