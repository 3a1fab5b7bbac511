/*
 * Builds and queries products of rational powers of units. Every factory reduces its input to a
 * list of (unit, pow, root) elements and passes it to getInstance. getInstance merges powers of
 * the same unit, reduces fractions and drops zero powers, and returns one() or a single bare unit
 * where it can. Exponent arithmetic is checked and throws std::invalid_argument on int32 overflow.
 * The system unit, dimension and base-unit queries fold the elements back together; the system
 * unit is cached under the units mutex until releaseReferences clears it.
 */
#include <dimora/ProductUnit.h>

#include <dimora/Converter.h>

#include <cmath>
#include <stdexcept>

namespace dimora
{

namespace
{
[[noreturn]] void exponentOutOfRange()
{
    throw std::invalid_argument("Exponent out of range");
}

std::int32_t checkedAdd(std::int32_t a, std::int32_t b)
{
    std::int32_t result = 0;
    // The compiler builtin reports overflow instead of wrapping.
    if (__builtin_add_overflow(a, b, &result))
        exponentOutOfRange();
    return result;
}

std::int32_t checkedMul(std::int32_t a, std::int32_t b)
{
    std::int32_t result = 0;
    if (__builtin_mul_overflow(a, b, &result))
        exponentOutOfRange();
    return result;
}

std::int32_t checkedNeg(std::int32_t a)
{
    // Negating INT32_MIN overflows, so it throws here.
    return checkedMul(a, -1);
}

std::int32_t checkedAbs(std::int32_t a)
{
    return a < 0 ? checkedNeg(a) : a;
}

// An element as the factories use it: a unit, a root that is not zero and
// carries no sign (a negative root moves its sign into the power).
CUnitRationalPower checkedElement(const CUnitRationalPower& element)
{
    if (!element.getUnit())
        throw std::invalid_argument("Empty unit");
    if (element.getRoot() == 0)
        throw std::invalid_argument("Root's order of zero");
    if (element.getRoot() > 0)
        return element;
    // Example: (u, 2, -3) becomes (u, -2, 3); the value stays -2/3 and the root is now positive.
    return CUnitRationalPower(element.getUnit(), checkedNeg(element.getPow()), checkedNeg(element.getRoot()));
}

std::uint32_t hashWeight(const CUnitRationalPower& element)
{
    // Unsigned arithmetic wraps instead of overflowing; an element with pow 1 and root 1 weighs 1.
    return 3u * static_cast<std::uint32_t>(element.getPow()) - 2u * static_cast<std::uint32_t>(element.getRoot());
}
} // namespace

CProductUnit::CProductUnit() : CDerivedUnit("One") {}

CProductUnit::CProductUnit(const Elements& elements) : CDerivedUnit(string_t()), m_Elements(elements) {}

CUnitPtr CProductUnit::one()
{
    // Built with new because the constructor is protected, which make_shared cannot reach.
    static const CUnitPtr One(new CProductUnit());
    return One;
}

CUnitPtr CProductUnit::getInstance(const Elements& left, const Elements& right)
{
    // Two empty lists return one() before any element is checked.
    if (left.empty() && right.empty())
        return one();

    Elements checkedRight;
    checkedRight.reserve(right.size());
    for (const auto& element : right)
        checkedRight.push_back(checkedElement(element));

    Elements result;
    result.reserve(left.size() + right.size());
    for (const auto& rawElement : left)
    {
        const CUnitRationalPower element = checkedElement(rawElement);
        std::int32_t pow = element.getPow();
        std::int32_t root = element.getRoot();
        for (const auto& other : checkedRight)
        {
            // Units match by pointer identity, and only the first match is merged.
            if (other.getUnit() == element.getUnit())
            {
                // p/r + p'/r' = (p*r' + p'*r)/(r*r'): m^1 with m^(-1/2) gives pow 2 - 1 = 1 and
                // root 2, which is m^(1/2).
                pow = checkedAdd(checkedMul(pow, other.getRoot()), checkedMul(other.getPow(), root));
                root = checkedMul(root, other.getRoot());
                break;
            }
        }
        // A zero power cancels the unit, so m times m^-1 leaves no element.
        if (pow != 0)
        {
            // The root is positive here, so the gcd is positive: pow 4 with root 6 reduces to 2/3.
            const std::int32_t gcd = greatestCommonDivisor(checkedAbs(pow), root);
            result.emplace_back(element.getUnit(), pow / gcd, root / gcd);
        }
    }
    for (const auto& other : checkedRight)
    {
        bool merged = false;
        // Compares against the raw left list; checkedElement keeps the unit, so the raw and
        // checked forms match the same units.
        for (const auto& element : left)
            merged = merged || element.getUnit() == other.getUnit();
        // Right elements with no match are appended after all the left ones, in their checked
        // form.
        if (!merged)
            result.push_back(other);
    }

    if (result.empty())
        return one();
    // After reduction, pow equal to root means an exponent of 1, so m^1 returns m itself rather
    // than a product.
    if (result.size() == 1 && result.front().getPow() == result.front().getRoot())
        return result.front().getUnit();
    return CUnit::getInstance(CUnitPtr(new CProductUnit(result)));
}

CUnitPtr CProductUnit::getProductInstance(CUnitPtr left, CUnitPtr right)
{
    if (!left || !right)
        throw std::invalid_argument("Empty unit");
    return getInstance(left->elements(), right->elements());
}

CUnitPtr CProductUnit::getQuotientInstance(CUnitPtr left, CUnitPtr right)
{
    if (!left || !right)
        throw std::invalid_argument("Empty unit");
    // Division is multiplication by right with each pow negated; roots stay as they are.
    Elements inverted = right->elements();
    for (auto& element : inverted)
        element.setPow(checkedNeg(element.getPow()));
    return getInstance(left->elements(), inverted);
}

CUnitPtr CProductUnit::getPowInstance(CUnitPtr unit, int n)
{
    if (!unit)
        throw std::invalid_argument("Empty unit");
    Elements raised = unit->elements();
    for (auto& element : raised)
    {
        const std::int32_t pow = checkedMul(n, element.getPow());
        // The gcd is 0 only when pow and root are both 0. Example: m^(1/2) to the 4th gives 4/2,
        // which reduces to m^2.
        const std::int32_t gcd = greatestCommonDivisor(checkedAbs(pow), element.getRoot());
        if (gcd == 0)
            throw std::invalid_argument("Root's order of zero");
        element = CUnitRationalPower(element.getUnit(), pow / gcd, element.getRoot() / gcd);
    }
    return getInstance(raised, Elements());
}

CUnitPtr CProductUnit::getRootInstance(CUnitPtr unit, int n)
{
    if (!unit)
        throw std::invalid_argument("Empty unit");
    if (n == 0)
        throw std::invalid_argument("Root's order of zero");
    Elements rooted = unit->elements();
    for (auto& element : rooted)
    {
        // n multiplies the root: m^2 with n = 2 gives 2/2, which reduces to 1/1, so getInstance
        // returns m.
        const std::int32_t root = checkedMul(n, element.getRoot());
        const std::int32_t gcd = greatestCommonDivisor(checkedAbs(element.getPow()), root);
        if (gcd == 0)
            throw std::invalid_argument("Root's order of zero");
        element = CUnitRationalPower(element.getUnit(), element.getPow() / gcd, root / gcd);
    }
    return getInstance(rooted, Elements());
}

CUnitRationalPower CProductUnit::get(int index) const
{
    // Negative indexes are rejected before the cast to size_t; at() bounds the rest.
    if (index < 0)
        throw std::out_of_range("Element index out of range");
    return m_Elements.at(static_cast<std::size_t>(index));
}

CProductUnit::Elements CProductUnit::elements()
{
    return m_Elements;
}

bool CProductUnit::elementsContains(const Elements& other) const
{
    for (const auto& element : other)
        if (!elementsContainsOtherSingle(element))
            return false;
    // An empty list counts as contained in any product.
    return true;
}

bool CProductUnit::elementsContainsOtherSingle(const CUnitRationalPower& element) const
{
    for (const auto& mine : m_Elements)
        if (mine == element)
            return true;
    return false;
}

void CProductUnit::calculateHashCode()
{
    // Weighted sum that wraps around; independent of the element order.
    std::uint32_t sum = 0;
    for (const auto& element : m_Elements)
        sum += static_cast<std::uint32_t>(element.getUnit()->getHashCode()) * hashWeight(element);
    m_HashCode = static_cast<std::int32_t>(sum);
}

template <typename Derive>
CUnitPtr CProductUnit::fold(Derive derive) const
{
    // Starts from one(), so an empty product folds to the dimensionless unit.
    CUnitPtr result = one();
    for (const auto& element : m_Elements)
    {
        CUnitPtr factor = derive(element.getUnit());
        // Power first, then root: element (m, 2, 3) becomes the cube root of m squared.
        factor = factor->pow(element.getPow());
        factor = factor->root(element.getRoot());
        result = result->multiply(factor);
    }
    return result;
}

CUnitPtr CProductUnit::getSystemUnit()
{
    // The lock guards the cache and the flag, which releaseReferences also resets.
    std::lock_guard<UnitsMutex> lock(mutex());
    if (m_SystemUnitIsSelf)
        return shared_from_this();
    if (!m_SystemUnitCach)
    {
        CUnitPtr systemUnit = fold([](const CUnitPtr& unit) { return unit->getSystemUnit(); });
        // A product of system units is its own system unit; holding itself
        // would keep it alive for ever.
        if (systemUnit.get() == this)
        {
            m_SystemUnitIsSelf = true;
            return systemUnit;
        }
        // The result is cached only when the system unit is a different object.
        m_SystemUnitCach = std::move(systemUnit);
    }
    return m_SystemUnitCach;
}

CUnitPtr CProductUnit::getCtxDimension()
{
    return fold([](const CUnitPtr& unit) { return unit->getCtxDimension(); });
}

CUnitPtr CProductUnit::baseUnits()
{
    return fold([](const CUnitPtr& unit) { return unit->baseUnits(); });
}

CConverterPtr CProductUnit::getCtxToDimension()
{
    double factor = 1.0;
    for (const auto& element : m_Elements)
    {
        const CConverterPtr converter = element.getUnit()->getCtxToDimension();
        if (!converter->isLinear())
            throw std::logic_error("Unit element " + dimora::toStdString(element.getUnit()->getSymbol()) +
                                   " is non-linear, cannot convert");
        const double exponent = static_cast<double>(element.getPow()) / static_cast<double>(element.getRoot());
        // A linear converter's slope is its factor: km squared gives 1000^(2/1) = 1e6.
        factor *= std::pow(converter->derivative(0.0), exponent);
    }
    // Products close to 1 collapse to the shared identity, which concatenate recognises by
    // address.
    if (std::fabs(factor - 1.0) < 1e-9)
        return CConverter::identity();
    return std::make_shared<CMultiplyConverter>(factor);
}

bool CProductUnit::equals(CUnitPtr that)
{
    if (!that)
        throw std::invalid_argument("Empty unit");
    // The same object is equal without comparing elements.
    if (that.get() == this)
        return true;
    const Elements others = that->elements();
    // Equal sizes plus containment of every element of that.
    if (others.size() != m_Elements.size())
        return false;
    return elementsContains(others);
}

void CProductUnit::releaseReferences()
{
    // Base references are released first, then this class's cache is cleared under the lock.
    CUnit::releaseReferences();
    std::lock_guard<UnitsMutex> lock(mutex());
    m_SystemUnitCach.reset();
    m_SystemUnitIsSelf = false;
}

} // namespace dimora
