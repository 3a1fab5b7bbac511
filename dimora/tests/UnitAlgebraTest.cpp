/*
 * Tests the algebra of units built from test base units. Products and powers are interned, so
 * equal results are the same object, and exponents are rational with root orders. Also covered are
 * element order, conversion lookup through scaled and shifted units, and the errors for empty
 * units, zero root orders and exponent overflow. The UnitAlgebra fixture supplies m, s, kg, K and
 * the dimensionless one. Tests that need an element order of their own create fresh base units
 * named talg_. failureText turns a thrown std::exception into its message so the exact error texts
 * can be compared.
 */
#include "UnitTestHelpers.h"

#include <dimora/Converter.h>
#include <dimora/TransformedUnit.h>

#include <climits>

using namespace dimora;
using dimora_test::base;
using dimora_test::Element;
using dimora_test::elementsOf;

namespace
{
template <typename F>
std::string failureText(F f)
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

class UnitAlgebra : public ::testing::Test
{
protected:
    CUnitPtr m = base("m");
    CUnitPtr s = base("s");
    CUnitPtr kg = base("kg");
    CUnitPtr kelvin = base("K");
    CUnitPtr one = CProductUnit::one();
};
} // namespace

TEST_F(UnitAlgebra, ProductsAreInternedAndCached)
{
    // Every route to m squared (multiply, pow, operator* and operator^) yields one object, stored
    // as the single element m with exponent 2 over root 1.
    const CUnitPtr square = m->multiply(m);
    EXPECT_EQ(square, m->multiply(m));
    EXPECT_EQ(square, m->pow(2));
    EXPECT_EQ(square, m * m);
    EXPECT_EQ(square, m ^ 2);
    EXPECT_EQ((std::vector<Element>{{m, 2, 1}}), elementsOf(square));
    // The hash of m squared is pinned at 436.
    EXPECT_EQ(436, square->getHashCode());
    // Dividing a unit by itself cancels to the dimensionless one.
    EXPECT_EQ(one, m->divide(m));
    EXPECT_EQ(one, m / m);
}

TEST_F(UnitAlgebra, PowersAndRoots)
{
    const CUnitPtr square = m->pow(2);
    EXPECT_EQ(m, square->root(2));
    const CUnitPtr half = m->root(2);
    // Exponents are kept as a reduced fraction: m^(1/2) * m^(1/3) = m^(5/6), and the 2nd root of
    // m^3 is m^(3/2). Negative orders move the sign into the numerator, so root(-2) gives -1/2.
    EXPECT_EQ((std::vector<Element>{{m, 1, 2}}), elementsOf(half));
    EXPECT_EQ(m, half->pow(2));
    EXPECT_EQ((std::vector<Element>{{m, 5, 6}}), elementsOf(half->multiply(m->root(3))));
    // pow(0) gives one, while pow(1) and root(1) return m itself.
    EXPECT_EQ(one, m->pow(0));
    EXPECT_EQ(m, m->pow(1));
    EXPECT_EQ(m, m->root(1));
    EXPECT_EQ((std::vector<Element>{{m, -2, 1}}), elementsOf(m->pow(-2)));
    EXPECT_EQ((std::vector<Element>{{m, -1, 2}}), elementsOf(m->root(-2)));
    EXPECT_EQ((std::vector<Element>{{m, 3, 2}}), elementsOf(m->pow(3)->root(2)));
    EXPECT_EQ("Root's order of zero", failureText([&] { m->root(0); }));
    // Beyond the cached range the result is the same registered unit.
    EXPECT_EQ(m->pow(100), m->pow(100));
    // The 100th root of m^100 reduces 100/100 back to m.
    EXPECT_EQ(m->pow(100)->root(100), m);
}

TEST_F(UnitAlgebra, ElementOrderFollowsConstruction)
{
    // Units of their own: the catalogues built at load already made kg·m/s².
    const CUnitPtr mass = base("talg_kg");
    const CUnitPtr length = base("talg_m");
    const CUnitPtr time = base("talg_s");
    // Elements keep the order in which the product was first built, mass before length. Building
    // it as length times mass still returns that same object.
    const CUnitPtr force = mass->multiply(length)->divide(time->pow(2));
    EXPECT_EQ((std::vector<Element>{{mass, 1, 1}, {length, 1, 1}, {time, -2, 1}}), elementsOf(force));
    EXPECT_EQ(force, length->multiply(mass)->divide(time->pow(2)));
    EXPECT_EQ(force, mass * length / (time ^ 2));
    EXPECT_TRUE(std::dynamic_pointer_cast<CProductUnit>(force)->equals(length->multiply(mass)->divide(time->pow(2))));
    // A product first created in another order keeps that order: m/s times kg lists length, time
    // and then mass.
    EXPECT_EQ((std::vector<Element>{{length, 1, 1}, {time, -1, 1}, {mass, 1, 1}}),
              elementsOf(length->divide(time)->multiply(mass)));
}

TEST_F(UnitAlgebra, ConversionLookup)
{
    // Incompatible units fail with a message naming both symbols. A unit, or a product, converts
    // to itself through the shared identity.
    EXPECT_EQ("m is not compatible with s in current context", failureText([&] { m->getConverterTo(s); }));
    EXPECT_EQ(CConverter::identity(), m->getConverterTo(m));
    EXPECT_DOUBLE_EQ(42.5, m->convertValueToUnit(42.5, m));
    EXPECT_EQ(CConverter::identity(), m->divide(s)->getConverterTo(m->divide(s)));
    EXPECT_TRUE(m->isCompatible(m));
    EXPECT_FALSE(m->isCompatible(s));
    EXPECT_TRUE(m->pow(2)->isCompatible(m->multiply(m)));

    // km is 1000 m, so 2.5 km is 2500 m and 2.5 m is 0.0025 km. Likewise 2.5 km² is 2.5e6 m², and
    // 1 m/s is 3600 / 1000 = 3.6 km per 3600 s.
    const CUnitPtr km = m->multiply(1000.0);
    EXPECT_DOUBLE_EQ(2500.0, km->convertValueToUnit(2.5, m));
    EXPECT_DOUBLE_EQ(0.0025, m->convertValueToUnit(2.5, km));
    EXPECT_DOUBLE_EQ(2.5e6, km->pow(2)->convertValueToUnit(2.5, m->pow(2)));
    EXPECT_DOUBLE_EQ(3.6, m->divide(s)->convertValueToUnit(1.0, km->divide(s->multiply(3600.0))));
    // The dimension of a scaled unit is the system unit it scales.
    EXPECT_EQ(m, km->getDimension());
}

TEST_F(UnitAlgebra, TransformedUnitsAreNotSystemUnits)
{
    // baseUnits throws for a scaled unit, and for a product containing one, naming the unit's id
    // and its empty symbol.
    const CUnitPtr scaled = base("talg_u")->multiply(7.0);
    const std::string expected =
        "Unit with Id[ " + std::to_string(scaled->getId()) + "] and Symbol [] is not a system unit";
    EXPECT_EQ(expected, failureText([&] { scaled->baseUnits(); }));
    EXPECT_EQ(expected, failureText([&] { scaled->multiply(m)->baseUnits(); }));
}

TEST_F(UnitAlgebra, ProductConvertersToDimension)
{
    // For a product of system units getCtxToDimension is the identity. With a scaled element it is
    // a multiply by that element's factor: kg * 0.001 per m gives 0.001.
    EXPECT_EQ(CConverter::identity(), kg->multiply(m)->getCtxToDimension());

    const CUnitPtr gramPerMetre = kg->multiply(0.001)->divide(m);
    const auto multiply = std::dynamic_pointer_cast<CMultiplyConverter>(gramPerMetre->getCtxToDimension());
    ASSERT_TRUE(multiply);
    EXPECT_DOUBLE_EQ(0.001, multiply->factor());

    const CUnitPtr almostOne = m->multiply(1.0 + 1e-10)->divide(s);
    // A factor of 1 + 1e-10 is treated as 1 and yields the shared identity.
    EXPECT_EQ(CConverter::identity(), almostOne->getCtxToDimension());

    const CUnitPtr celsiusPerMetre = kelvin->add(273.15)->divide(m);
    // A shifted element inside a product has no linear factor, so getCtxToDimension fails, and so
    // does getConverterTo in either direction. The element's empty symbol leaves a double space in
    // the message.
    const std::string nonLinear = "Unit element  is non-linear, cannot convert";
    EXPECT_EQ(nonLinear, failureText([&] { celsiusPerMetre->getCtxToDimension(); }));
    EXPECT_EQ(nonLinear, failureText([&] { celsiusPerMetre->getConverterTo(kelvin->divide(m)); }));
    EXPECT_EQ(nonLinear, failureText([&] { kelvin->divide(m)->getConverterTo(celsiusPerMetre); }));
}

TEST_F(UnitAlgebra, ProductEquality)
{
    const auto ms = std::dynamic_pointer_cast<CProductUnit>(m->multiply(s));
    ASSERT_TRUE(ms);
    // Product equality ignores element order, so m·s equals s·m. On an empty unit, equals throws
    // "Empty unit" instead of returning false.
    EXPECT_TRUE(ms->equals(s->multiply(m)));
    EXPECT_TRUE(ms->equals(ms));
    EXPECT_FALSE(ms->equals(m));
    EXPECT_EQ("Empty unit", failureText([&] { ms->equals(CUnitPtr()); }));

    // Right-hand elements enter unchanged, so an unreduced exponent survives.
    const CUnitPtr a = base("talg_a");
    const CUnitPtr b = base("talg_b");
    const CUnitPtr unreduced = CProductUnit::getInstance({}, {{a, 2, 2}, {b, 1, 1}});
    EXPECT_EQ((std::vector<Element>{{a, 2, 2}, {b, 1, 1}}), elementsOf(unreduced));
    // The unreduced 2/2 exponent makes the unit unequal to a·b. CUnitRationalPower == compares the
    // stored pair, so 2/2 differs from 1/1.
    EXPECT_FALSE(unreduced->equals(a->multiply(b)));
    EXPECT_FALSE(CUnitRationalPower(a, 2, 2) == CUnitRationalPower(a, 1, 1));
    EXPECT_TRUE(CUnitRationalPower(a, 1, 1) == CUnitRationalPower(a, 1, 1));

    const auto product = std::dynamic_pointer_cast<CProductUnit>(a->multiply(b));
    // get checks its index against size(): with two elements, 1 is the last valid index, and 2 and
    // -1 throw std::out_of_range. A product of system units is its own system unit and its own
    // base units.
    EXPECT_EQ(2, product->size());
    EXPECT_TRUE(product->get(1) == CUnitRationalPower(b, 1, 1));
    EXPECT_THROW(product->get(2), std::out_of_range);
    EXPECT_THROW(product->get(-1), std::out_of_range);
    EXPECT_EQ(CUnitPtr(product), product->getSystemUnit());
    EXPECT_EQ(CUnitPtr(product), product->baseUnits());
}

TEST_F(UnitAlgebra, BadElementListsAreRejected)
{
    const CUnitPtr a = base("talg_c");
    // getInstance validates its elements: an empty unit or a zero root order throws. A negative
    // root order moves its sign to the exponent, so 1 over -2 becomes -1 over 2.
    EXPECT_EQ("Empty unit", failureText([&] { CProductUnit::getInstance({{CUnitPtr(), 1, 1}}, {}); }));
    EXPECT_EQ("Root's order of zero", failureText([&] { CProductUnit::getInstance({{a, 1, 0}}, {}); }));
    EXPECT_EQ((std::vector<Element>{{a, -1, 2}}), elementsOf(CProductUnit::getInstance({{a, 1, -2}}, {})));
}

TEST_F(UnitAlgebra, ExponentOverflowIsRejected)
{
    const std::string outOfRange = "Exponent out of range";
    // Exponents are checked for int overflow: m^65536 raised to 65536 would need 65536 * 65536,
    // and INT_MIN is refused for both pow and root. Combining 1/INT_MAX with 1/2 needs the common
    // root 2 * INT_MAX, and -INT_MAX - 2 also overflows. INT_MAX itself is allowed as an exponent
    // or a root order.
    const CUnitPtr big = m->pow(65536);
    EXPECT_EQ(outOfRange, failureText([&] { big->pow(65536); }));
    EXPECT_EQ(outOfRange, failureText([&] { m->pow(INT_MIN); }));
    EXPECT_EQ(outOfRange, failureText([&] { m->root(INT_MIN); }));
    EXPECT_EQ(outOfRange, failureText([&] { m->pow(INT_MAX)->multiply(m); }));
    EXPECT_EQ(outOfRange, failureText([&] { m->root(INT_MAX)->multiply(m->root(2)); }));
    EXPECT_EQ(outOfRange, failureText([&] { m->pow(-INT_MAX)->divide(m->pow(2)); }));
    EXPECT_EQ((std::vector<Element>{{m, INT_MAX, 1}}), elementsOf(m->pow(INT_MAX)));
    EXPECT_EQ((std::vector<Element>{{m, 1, INT_MAX}}), elementsOf(m->root(INT_MAX)));
}

TEST_F(UnitAlgebra, EmptyUnitsAreRejected)
{
    // Each listed operation, conversion, operator and factory rejects an empty unit, on whichever
    // side it is passed, with the message "Empty unit".
    const CUnitPtr none;
    for (const auto& f : std::vector<std::function<void()>>{
             [&] { m->multiply(none); },
             [&] { m->divide(none); },
             [&] { m->isCompatible(none); },
             [&] { m->getConverterTo(none); },
             [&] { m->convertValueToUnit(1.0, none); },
             [&] { Convert(1.0, none).to(m); },
             [&] { Convert(1.0, m).to(none); },
             [&] { none * m; },
             [&] { none / m; },
             [&] { none ^ 2; },
             [&] { none * 2.0; },
             [&] { none + 2.0; },
             [&] { CTransformedUnit::getInstance(none, CConverter::identity()); },
         })
        EXPECT_EQ("Empty unit", failureText(f));
}

TEST_F(UnitAlgebra, UnregisteredUnitBypassesTheCaches)
{
    // A unit made by the public constructor has id 0 like the dimensionless
    // unit; its product must not be taken from the dimensionless slot.
    EXPECT_EQ(m, m->multiply(one));
    // A unit made by the public constructor reports id 0. Multiplying m by it must give a real
    // two-element product, and the later m * one must still give m, so the stray product never
    // lands in the cached dimensionless result.
    const auto stray = std::make_shared<CAlternateUnit>("talg_stray", one);
    EXPECT_EQ(0, stray->getId());
    const CUnitPtr product = m->multiply(stray);
    EXPECT_NE(m, product);
    EXPECT_EQ((std::vector<Element>{{m, 1, 1}, {stray, 1, 1}}), elementsOf(product));
    EXPECT_EQ(m, m->multiply(one));
}
