/*
 * Exercises the converter types: how concatenation picks its result from the static handle type,
 * the arithmetic of compounds and inverses, equality and hashing, symbol texts, and transformed
 * units that scale or shift into a system unit. The local helpers return CMultiplyConverter and
 * CAddConverter through the base CConverterPtr handle, so calls made on them reach the base-class
 * behaviour. Tests that need the merging overloads call them on the derived shared_ptr instead.
 * asCompound yields an empty pointer when a result is not a CCompound, and the ASSERT_TRUE checks
 * rely on that.
 */
#include "UnitTestHelpers.h"

#include <dimora/Converter.h>
#include <dimora/TransformedUnit.h>

#include <cmath>

using namespace dimora;
using dimora_test::base;

namespace
{
CConverterPtr times(double factor)
{
    return std::make_shared<CMultiplyConverter>(factor);
}

CConverterPtr plus(double offset)
{
    return std::make_shared<CAddConverter>(offset);
}

std::shared_ptr<CCompound> asCompound(const CConverterPtr& converter)
{
    return std::dynamic_pointer_cast<CCompound>(converter);
}
} // namespace

TEST(Converters, ConcatenationFollowsTheHandleType)
{
    const CConverterPtr identity = CConverter::identity();
    // The identity is one shared instance: concatenating it with itself and inverting it both hand
    // back that same pointer, so EXPECT_EQ compares object identity here.
    EXPECT_EQ(identity, identity->concatenate(identity));
    EXPECT_EQ(identity, identity->inverse());

    const CConverterPtr x = times(3.0);
    // A converter followed by the identity is returned unchanged, as the same object.
    EXPECT_EQ(x, x->concatenate(identity));

    const CConverterPtr doubling = times(2.0);
    // Through the base handle, identity followed by a doubling is not simplified; the argument
    // becomes first() and the receiver second(), so with CCompound's first-then-second order the
    // argument runs first.
    const auto compound = asCompound(identity->concatenate(doubling));
    ASSERT_TRUE(compound);
    EXPECT_EQ(doubling, compound->first());
    EXPECT_EQ(identity, compound->second());
    const auto identityHandle = std::dynamic_pointer_cast<CIdentity>(identity);
    // Called on the CIdentity handle, the same concatenation simply returns the other converter.
    EXPECT_EQ(doubling, identityHandle->concatenate(doubling));

    const auto five = std::make_shared<CAddConverter>(5.0);
    const auto minusFive = std::make_shared<CAddConverter>(-5.0);
    // On their derived handles two add converters merge into one with the offsets summed, 5 + -5 =
    // 0, and the zero-offset result is a new object rather than the identity.
    const auto merged = std::dynamic_pointer_cast<CAddConverter>(five->concatenate(minusFive));
    ASSERT_TRUE(merged);
    EXPECT_NE(identity, CConverterPtr(merged));
    EXPECT_EQ(0.0, merged->getOffset());
    // The same pair through the base handle stays a compound, so merging depends on the receiver's
    // static type.
    EXPECT_TRUE(asCompound(CConverterPtr(five)->concatenate(minusFive)));

    const auto thousand = std::make_shared<CMultiplyConverter>(1000.0);
    const auto milli = std::make_shared<CMultiplyConverter>(0.001);
    // Multiplies merge by the product of their factors: 1000 * 0.001 is 1 only within rounding,
    // hence EXPECT_DOUBLE_EQ.
    const auto product = std::dynamic_pointer_cast<CMultiplyConverter>(thousand->concatenate(milli));
    ASSERT_TRUE(product);
    EXPECT_DOUBLE_EQ(1.0, product->factor());
    // A multiply followed by an add does not merge, even on the derived handle.
    EXPECT_TRUE(asCompound(thousand->concatenate(five)));
}

TEST(Converters, Arithmetic)
{
    const CCompound scaleThenShift(times(2.0), plus(1.0));
    // A compound applies first() and then second(): 3 * 2 = 6, then + 1 = 7. Its slope is 2, and
    // the two multiplies below give 2 * 3 = 6.
    EXPECT_DOUBLE_EQ(7.0, scaleThenShift.convert(3.0));
    EXPECT_DOUBLE_EQ(2.0, scaleThenShift.derivative(3.0));
    // The add stage makes the compound non-linear, while a compound of two multiplies stays
    // linear.
    EXPECT_FALSE(scaleThenShift.isLinear());
    EXPECT_TRUE(CCompound(times(2.0), times(3.0)).isLinear());
    EXPECT_DOUBLE_EQ(6.0, CCompound(times(2.0), times(3.0)).derivative(0.0));

    // The inverse reverses and inverts the stages: first() adds -1, so 7 - 1 = 6, and halving then
    // gives 3.
    const auto inverse = asCompound(std::make_shared<CCompound>(times(2.0), plus(1.0))->inverse());
    ASSERT_TRUE(inverse);
    EXPECT_DOUBLE_EQ(3.0, inverse->convert(7.0));
    EXPECT_DOUBLE_EQ(-1.0, std::dynamic_pointer_cast<CAddConverter>(inverse->first())->getOffset());

    const CConverterPtr add = plus(5.0);
    const CConverterPtr once = add->inverse();
    const CConverterPtr twice = once->inverse();
    // Inverting twice builds a fresh add converter with offset 5, not the original object and not
    // the intermediate one.
    EXPECT_NE(add, twice);
    EXPECT_NE(once, twice);
    EXPECT_EQ(5.0, std::dynamic_pointer_cast<CAddConverter>(twice)->getOffset());

    // Numbers are not checked.
    EXPECT_TRUE(std::isinf(times(0.0)->inverse()->convert(1.0)));
    EXPECT_TRUE(std::isnan(plus(std::nan(""))->convert(1.0)));
    // A compound refuses an empty stage with std::invalid_argument at construction.
    EXPECT_THROW(CCompound(CConverterPtr(), times(1.0)), std::invalid_argument);
}

TEST(Converters, Equality)
{
    // Equality is not plain ==: +0 and -0 differ while 1 and 1 + 1e-12 are equal, as they would be
    // when compared as the float bit patterns used by the hash below.
    EXPECT_FALSE(plus(0.0)->equals(plus(-0.0)));
    EXPECT_TRUE(plus(1.0)->equals(plus(1.0 + 1e-12)));
    // Different converter kinds are unequal, and an empty handle compares unequal rather than
    // throwing.
    EXPECT_FALSE(plus(1.0)->equals(times(1.0)));
    EXPECT_FALSE(plus(1.0)->equals(CConverterPtr()));

    const CConverterPtr identity = CConverter::identity();
    const CConverterPtr compound = std::make_shared<CCompound>(times(1000.0), identity);
    // Equality is asymmetric across kinds: a multiply equals a compound of itself and the
    // identity, but that compound does not equal the bare multiply.
    EXPECT_TRUE(times(1000.0)->equals(compound));
    EXPECT_FALSE(compound->equals(times(1000.0)));
    // Compounds compare stage by stage, and the identity matches a multiply by 1 in either
    // direction.
    EXPECT_TRUE(compound->equals(std::make_shared<CCompound>(times(1000.0), times(1.0))));
    EXPECT_TRUE(identity->equals(times(1.0)));
    EXPECT_TRUE(times(1.0)->equals(identity));
    // A multiply is unequal to a compound ending in an add, even an add of zero.
    EXPECT_FALSE(times(2.0)->equals(std::make_shared<CCompound>(times(2.0), plus(0.0))));
    EXPECT_FALSE(times(2.0)->equals(CConverterPtr()));
    // Slopes beyond single precision compare as infinity.
    EXPECT_TRUE(times(1e300)->equals(times(1e301)));

    // On the derived add handle, hashCode gives the offset's float bits. Through the base handle
    // the same kind of object hashes as 1.0f, so the hash depends on the static type.
    EXPECT_EQ(floatToIntBits(2.5f), std::make_shared<CAddConverter>(2.5)->hashCode());
    EXPECT_EQ(floatToIntBits(1.0f), CConverterPtr(std::make_shared<CAddConverter>(2.5))->hashCode());
}

TEST(Converters, Texts)
{
    const CUnitPtr kelvin = base("K");
    const CUnitPtr m = base("m");
    // Symbols are built as [unit op value]; a negative offset keeps the plus sign, giving
    // +-273.15.
    EXPECT_EQ(string_t("[K+273.15]"), std::make_shared<CAddConverter>(273.15)->getSymbol(kelvin));
    EXPECT_EQ(string_t("[K+-273.15]"), std::make_shared<CAddConverter>(-273.15)->getSymbol(kelvin));
    EXPECT_EQ(string_t("[m*0.001]"), std::make_shared<CMultiplyConverter>(0.001)->getSymbol(m));
    // Very small and very large factors print in exponent form, such as 1e-06 and 1e+24.
    EXPECT_EQ(string_t("[m*1e-06]"), std::make_shared<CMultiplyConverter>(1e-6)->getSymbol(m));
    EXPECT_EQ(string_t("[m*1e+24]"), std::make_shared<CMultiplyConverter>(1e24)->getSymbol(m));
    // Through the base handle the symbol is empty, so only the derived overloads produce text.
    EXPECT_EQ(string_t(), CConverterPtr(std::make_shared<CMultiplyConverter>(1e-6))->getSymbol(m));
    EXPECT_THROW(std::make_shared<CAddConverter>(1.0)->getSymbol(CUnitPtr()), std::invalid_argument);
}

TEST(TransformedUnits, ScaleAndShiftIntoTheSystemUnit)
{
    const CUnitPtr m = base("m");
    const CUnitPtr kelvin = base("K");
    const CUnitPtr km = m->multiply(1000.0);
    // multiply(1000) makes a scaled unit whose system unit is m, so 2 km is 2 * 1000 = 2000 m. The
    // scaled unit has no symbol of its own.
    EXPECT_DOUBLE_EQ(2000.0, Convert(2.0, km).to(m));
    EXPECT_EQ(m, km->getSystemUnit());
    EXPECT_EQ(string_t(), km->getSymbol());
    // A scaled unit and its base are unequal in both directions, and equals on an empty unit
    // returns false rather than throwing.
    EXPECT_FALSE(km->equals(m));
    EXPECT_FALSE(m->equals(km));
    EXPECT_FALSE(km->equals(CUnitPtr()));
    EXPECT_TRUE(km->equals(km));
    // Scaling m by the same factor again hands back the same object, while another factor gives a
    // different one.
    EXPECT_EQ(km, m->multiply(1000.0));
    EXPECT_NE(km, m->multiply(100.0));

    const CUnitPtr celsius = kelvin->add(273.15);
    // add(273.15) shifts into kelvin: 0 becomes 0 + 273.15, and 273.15 K comes back as 273.15 -
    // 273.15 = 0.
    EXPECT_DOUBLE_EQ(273.15, Convert(0.0, celsius).to(kelvin));
    EXPECT_DOUBLE_EQ(0.0, Convert(273.15, kelvin).to(celsius));
    const auto toSystem = std::dynamic_pointer_cast<CTransformedUnit>(celsius)->toSystem();
    // The inverse of toSystem is a compound whose first stage is the shared identity and whose
    // second stage adds -273.15.
    const auto inverse = asCompound(toSystem->inverse());
    ASSERT_TRUE(inverse);
    EXPECT_EQ(CConverter::identity(), inverse->first());
    const auto shift = std::dynamic_pointer_cast<CAddConverter>(inverse->second());
    ASSERT_TRUE(shift);
    EXPECT_EQ(-273.15, shift->getOffset());

    // Never stacked: a scaled scaled unit refers to the system unit directly.
    const CUnitPtr mm = km->multiply(1e-6);
    // mm is 1000 * 1e-6 = 0.001 m, so 1 mm is 0.001 m and 0.001 / 1000 = 1e-6 km. Its dimension is
    // m.
    EXPECT_EQ(m, mm->getSystemUnit());
    EXPECT_DOUBLE_EQ(0.001, mm->convertValueToUnit(1.0, m));
    EXPECT_DOUBLE_EQ(1e-6, mm->convertValueToUnit(1.0, km));
    EXPECT_EQ(m, mm->getDimension());
}
