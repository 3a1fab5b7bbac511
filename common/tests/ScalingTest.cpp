/*
 * Tests the scaling types that convert raw values to scaled ones and back: the linear scaling,
 * built from a property tree or set directly, the Pt100, Tolvex Pt100 and NTC 10K conversions, and
 * the factory registry that picks a type by name. Configurations come from XML wrapped in a
 * Channel element, and a counter attached to a scaling's change signal checks how many emissions
 * configuration and setters cause. Further tests cover copies, the active flag, clamping of
 * out-of-range inputs and NaN.
 */
#include <common/LinearScaling.h>
#include <common/NTC10KScaling.h>
#include <common/Pt100Scaling.h>

#include <common/Exceptions.h>

#include <testsupport/LogCapture.h>

#include <boost/property_tree/xml_parser.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <sstream>

using namespace Vxl;
using VxlTest::LogCapture;
namespace pt = boost::property_tree;

namespace {

// Wraps the inner XML in a Channel element and returns that element's subtree, the shape
// createScaling and setProperties are given here.
pt::ptree channel(const std::string& Inner)
{
    std::istringstream in("<Channel>" + Inner + "</Channel>");
    pt::ptree tree;
    pt::read_xml(in, tree);
    return tree.get_child("Channel");
}

// Counts emissions of the change signal; the scoped connection disconnects when the counter is
// destroyed, so the scaling may outlive it.
struct SignalCounter {
    explicit SignalCounter(IScalingInterface& s)
        : connection(s.changedSignal().connect([this] { ++count; }))
    {
    }
    int count = 0;
    boost::signals2::scoped_connection connection;
};

} // namespace

TEST(ScalingFactory, LinearConfigurations)
{
    struct Case {
        const char* xml;
        double factor;
        double offset;
        int signals; // emissions while configuring a fresh scaling
    };
    // No data gives factor 1 and offset 0; two points set the slope, (0, 0) to (10, 100) giving
    // 10, and equal x values give factor 1 and offset 3; a missing y2 keeps the defaults;
    // ScalingFactor and ScalingOffset elements apply only together, and Scaling attributes win
    // over them; a non-numeric Factor keeps 1 while Offset still applies. Only the complete point
    // cases emit one signal, the rest emit two.
    const Case cases[] = {
        {"", 1, 0, 2},
        {R"(<Scaling x1="0" y1="0" x2="10" y2="100"/>)", 10, 0, 1},
        {R"(<Scaling x1="2" y1="5" x2="2" y2="9"/>)", 1, 3, 1},
        {R"(<Scaling x1="0" y1="0" x2="10"/>)", 1, 0, 2},
        {"<ScalingFactor>2</ScalingFactor><ScalingOffset>1</ScalingOffset>", 2, 1, 2},
        {R"(<ScalingFactor>2</ScalingFactor><Scaling Factor="3" Offset="4"/>)", 3, 4, 2},
        {"<ScalingFactor>2</ScalingFactor>", 1, 0, 2},
        {R"(<Scaling Factor="x" Offset="4"/>)", 1, 4, 2},
        {R"(<Scaling Type="Vxl::CLinearScaling" Factor="0.5"/>)", 0.5, 0, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xml);
        const pt::ptree properties = channel(c.xml);
        // The result is taken into a unique_ptr; without a Type attribute, or with the linear type
        // name, it must be a CLinearScaling.
        std::unique_ptr<IScalingInterface> created(IScalingInterface::createScaling(properties));
        auto* linear = dynamic_cast<CLinearScaling*>(created.get());
        ASSERT_NE(nullptr, linear);
        EXPECT_DOUBLE_EQ(c.factor, linear->getScalingFactor());
        EXPECT_DOUBLE_EQ(c.offset, linear->getScalingOffset());

        CLinearScaling fresh;
        SignalCounter counter(fresh);
        fresh.setProperties(properties);
        EXPECT_EQ(c.signals, counter.count);
    }
}

TEST(ScalingFactory, UnknownTypeThrowsAfterItsLine)
{
    LogCapture capture({"ExceptionLogger"}, log4cplus::ERROR_LOG_LEVEL);
    // Besides throwing std::invalid_argument, the call logs exactly one ERROR line with the
    // exception type and message.
    try {
        std::unique_ptr<IScalingInterface> s(
            IScalingInterface::createScaling(channel(R"(<Scaling Type="Median"/>)")));
        FAIL() << "created an unknown scaling type";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string("Scaling type Median not supported"), e.what());
    }
    EXPECT_EQ(std::vector<std::string>{"Exception std::invalid_argument thrown: Scaling type "
                                       "Median not supported"},
              capture.texts("ExceptionLogger"));
}

TEST(ScalingFactory, HoldsTheTwoBuiltInTypesAndRefillsWhenEmptied)
{
    auto& registry = IScalingInterface::scalingFactoryRegistry();
    EXPECT_EQ(2u, registry.size());
    EXPECT_EQ(1u, registry.count("Vxl::CLinearScaling"));
    EXPECT_EQ(1u, registry.count("Vxl::CTolvexPt100Scaling"));
    // After clearing, the next createScaling refills the registry with both built-in types and
    // still finds the requested name.
    registry.clear();
    std::unique_ptr<IScalingInterface> tolvex(
        IScalingInterface::createScaling(channel(R"(<Scaling Type="Vxl::CTolvexPt100Scaling"/>)")));
    EXPECT_NE(nullptr, dynamic_cast<CTolvexPt100Scaling*>(tolvex.get()));
    EXPECT_EQ(2u, IScalingInterface::scalingFactoryRegistry().size());
}

TEST(LinearScaling, ConversionsSettersAndEquality)
{
    CLinearScaling s(2, 1);
    // 2 × 3 + 1 = 7, and the inverse (7 − 1) / 2 = 3.
    EXPECT_DOUBLE_EQ(7, s.getScaledValue(3));
    EXPECT_DOUBLE_EQ(3, s.getUnscaledValue(7));
    SignalCounter counter(s);
    s.setScalingFactor(4);
    s.setScalingOffset(0);
    EXPECT_EQ(2, counter.count);
    // reset restores factor 1 without a signal, so the count stays at 2 from the two setters.
    s.reset();
    EXPECT_EQ(2, counter.count);
    EXPECT_EQ(1, s.getScalingFactor());

    const CLinearScaling fromPoints(CPoint(0, 0), CPoint(10, 100));
    EXPECT_DOUBLE_EQ(10, fromPoints.getScalingFactor());

    // The pinned comparisons reject 1e-13 on an offset of 0 and 0.001 on a factor of 1, but accept
    // 1e-14 on a factor of 1.
    EXPECT_FALSE(CLinearScaling(0, 1e-13) == CLinearScaling(0, 0));
    EXPECT_TRUE(CLinearScaling(0, 0) == CLinearScaling(0, 0));
    EXPECT_TRUE(CLinearScaling(1, 5) == CLinearScaling(1 + 1e-14, 5));
    EXPECT_TRUE(CLinearScaling(1, 5) != CLinearScaling(1.001, 5));
}

TEST(Scaling, CopiesKeepOnlyTheActiveFlag)
{
    CLinearScaling s(3, 0);
    s.setActive(false);
    SignalCounter counter(s);
    // A copy takes the factor and the active flag but none of the signal's connections, so
    // changing the copy reaches no counter.
    CLinearScaling copy(s);
    EXPECT_FALSE(copy.isActive());
    EXPECT_EQ(3, copy.getScalingFactor());
    copy.setScalingFactor(5);
    EXPECT_EQ(0, counter.count);
    EXPECT_EQ(0u, copy.changedSignal().num_slots());
}

TEST(Scaling, InactiveScalingsPassValuesThrough)
{
    std::unique_ptr<IScalingInterface> scalings[] = {
        std::make_unique<CLinearScaling>(3, 4), std::make_unique<CPt100Scaling>(),
        std::make_unique<CTolvexPt100Scaling>(), std::make_unique<CNTC10KScaling>()};
    for (auto& s : scalings) {
        s->setActive(false);
        // With the active flag off every type returns its input exactly, in both directions.
        EXPECT_EQ(123.25, s->getScaledValue(123.25));
        EXPECT_EQ(-7.5, s->getUnscaledValue(-7.5));
    }
}

TEST(Pt100Scaling, KnownPoints)
{
    CPt100Scaling pt100;
    // A raw 100 maps to 0 degrees and back; -50 degrees gives about 80.3068, and the reverse is
    // only expected within 0.05.
    EXPECT_NEAR(0, pt100.getScaledValue(100), 1e-9);
    EXPECT_DOUBLE_EQ(100, pt100.getUnscaledValue(0));
    EXPECT_NEAR(80.3068, pt100.getUnscaledValue(-50), 1e-4);
    EXPECT_NEAR(-50, pt100.getScaledValue(80.3068), 0.05);
    EXPECT_NEAR(100, pt100.getScaledValue(pt100.getUnscaledValue(100)), 1e-6);

    CTolvexPt100Scaling tolvex;
    // The Tolvex variant returns the exact integers 8274 and 14507 for 0 and 100, and maps 8274
    // back to within 0.01 of 0.
    EXPECT_EQ(8274, tolvex.getUnscaledValue(0));
    EXPECT_EQ(14507, tolvex.getUnscaledValue(100));
    EXPECT_NEAR(0, tolvex.getScaledValue(8274), 0.01);
}

TEST(NTC10KScaling, TableLookupInterpolationAndClamping)
{
    const double inf = std::numeric_limits<double>::infinity();
    CNTC10KScaling ntc;
    struct Case {
        double resistance;
        double temperature;
    };
    // Resistances beyond the table clamp: 205200 and above, including infinity, give -40, and
    // 498.6 and below, including negative values and minus infinity, give 125; between entries,
    // 11055 interpolates to 22.5.
    const Case toTemperature[] = {
        {10000, 25},  {11055, 22.5}, {250000, -40}, {205200, -40}, {400, 125},
        {498.6, 125}, {27640, 0},    {inf, -40},    {-inf, 125},   {-5, 125},
    };
    for (const auto& c : toTemperature)
        EXPECT_NEAR(c.temperature, ntc.getScaledValue(c.resistance), 1e-9) << c.resistance;
    // A table entry gives its temperature exactly, not just within tolerance.
    EXPECT_EQ(25.0, ntc.getScaledValue(10000));

    // Temperatures clamp the other way, below -40 to 205200 and above 125 to 498.6, infinities
    // included; the 124 case expects the linear value 0.8 of the way from 565.0 to 498.6.
    const Case toResistance[] = {
        {11055, 22.5}, {10000, 25},  {205200, -40}, {205200, -100}, {498.6, 125},
        {498.6, 300},  {154800, -35}, {205200, -inf}, {498.6, inf},  {565.0 + (498.6 - 565.0) * 0.8, 124},
    };
    for (const auto& c : toResistance)
        EXPECT_NEAR(c.resistance, ntc.getUnscaledValue(c.temperature), 1e-9) << c.temperature;
}

TEST(NTC10KScaling, NaNGivesNaNBothWays)
{
    CNTC10KScaling ntc;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN is not clamped to either end of the table; it comes back as NaN in both directions.
    EXPECT_TRUE(std::isnan(ntc.getScaledValue(nan)));
    EXPECT_TRUE(std::isnan(ntc.getUnscaledValue(nan)));
}
