/*
 * Tests value types against their edge cases: the two-way enum/string map with duplicate and
 * unknown entries, double ranges with tolerance, NaN and infinity, exact int ranges that can
 * widen, and the compact version number with unparsable text. It also tests named values read from
 * an XML property tree and the two-component point list with short input.
 */
#include <qtfundra/EnumStringMap.h>
#include <qtfundra/NamedValuesList.h>
#include <qtfundra/PointComponentList.h>
#include <qtfundra/ValueRange.h>
#include <qtfundra/VersionNumber.h>

#include <gtest/gtest.h>
#include <testsupport/LogCapture.h>

#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <limits>
#include <sstream>
#include <stdexcept>

using namespace QtVorlix;

// Re-inserting enum 1 with "B" changes toString to "B", yet "A" still maps back to 1: the earlier
// reverse entry is kept.
TEST(EnumStringMap, LaterInsertsWinInEachDirection)
{
    CEnumStringMap Map;
    Map.insert(1, QStringLiteral("A"));
    Map.insert(1, QStringLiteral("B"));
    EXPECT_EQ(QStringLiteral("B"), Map.toString(1));
    EXPECT_EQ(1, Map.toEnum(QStringLiteral("A")));
    EXPECT_EQ(1, Map.toEnum(QStringLiteral("B")));

    // Two enums share one string: the reverse lookup gives the later one (2), while each enum
    // keeps its own string.
    CEnumStringMap Shared;
    Shared.insert(1, QStringLiteral("A"));
    Shared.insert(2, QStringLiteral("A"));
    EXPECT_EQ(2, Shared.toEnum(QStringLiteral("A")));
    EXPECT_EQ(QStringLiteral("A"), Shared.toString(1));
    EXPECT_EQ(QStringLiteral("A"), Shared.toString(2));
}

TEST(EnumStringMap, UnknownEntriesFailOrGiveTheDefault)
{
    // Captures the ExceptionLogger logger so that the logging of a failed lookup can be checked at
    // ERROR level.
    VxlTest::LogCapture Log({"ExceptionLogger"});
    CEnumStringMap Map;
    Map.insert(1, QStringLiteral("A"));
    try
    {
        // Lookups are case-sensitive: "a" is unknown although "A" exists.
        Map.toEnum(QStringLiteral("a"));
        FAIL() << "no exception";
    }
    catch (const std::invalid_argument& e)
    {
        EXPECT_STREQ("String a does not exist in QtVorlix::CEnumStringMap instance", e.what());
    }
    try
    {
        // A null default string counts as no default, so an unknown enum still throws.
        Map.toString(7, QString());
        FAIL() << "no exception";
    }
    catch (const std::invalid_argument& e)
    {
        EXPECT_STREQ("Enum 7 does not exist in QtVorlix::CEnumStringMap instance", e.what());
    }
    EXPECT_TRUE(Log.contains("ExceptionLogger", log4cplus::ERROR_LOG_LEVEL,
                             "Exception std::invalid_argument thrown: Enum 7 does not exist in "
                             "QtVorlix::CEnumStringMap instance"));
    // An empty but non-null default is returned as is, which sets it apart from the null default
    // above.
    const QString Empty = Map.toString(7, QLatin1String(""));
    EXPECT_TRUE(Empty.isEmpty());
    EXPECT_FALSE(Empty.isNull());
    // toEnumOrDefault falls back to the default only for unknown strings.
    EXPECT_EQ(9, Map.toEnumOrDefault(QStringLiteral("x"), 9));
    EXPECT_EQ(1, Map.toEnumOrDefault(QStringLiteral("A"), 9));
}

TEST(ValueRange, DoubleRangeComparesWithRelativeTolerance)
{
    // With bounds 0 and 10, 10.00001 lies within the tolerance of the max but 10.001 does not.
    // isInBounds excludes the bounds themselves. The > and < operators compare a value with the
    // range like isGreaterThanMax and isLessThanMin.
    const CValueRange<double> Range(0, 10);
    EXPECT_TRUE(Range.includes(10.00001));
    EXPECT_FALSE(Range.includes(10.001));
    EXPECT_TRUE(Range.includes(0));
    EXPECT_FALSE(Range.isInBounds(10));
    EXPECT_TRUE(Range.isInBounds(5));
    EXPECT_TRUE(Range.isGreaterThanMax(10.001));
    EXPECT_FALSE(Range.isGreaterThanMax(10.00001));
    EXPECT_TRUE(Range.isLessThanMin(-0.1));
    EXPECT_TRUE(10.001 > Range);
    EXPECT_TRUE(-0.1 < Range);

    struct Case
    {
        double Value;
        double Expected;
    };
    // forceIntoRange clamps to the nearer bound. 9.99995 is within tolerance of 10 and is expected
    // as exactly 10, and each infinity goes to the bound on its side.
    for (const Case& c : {Case{9.99995, 10}, Case{-1, 0}, Case{5, 5}, Case{11, 10},
                          Case{std::numeric_limits<double>::infinity(), 10},
                          Case{-std::numeric_limits<double>::infinity(), 0}})
    {
        EXPECT_DOUBLE_EQ(c.Expected, Range.forceIntoRange(c.Value)) << c.Value;
    }
    // 3 lies between 1 and 4 and comes back unchanged.
    EXPECT_DOUBLE_EQ(3, CValueRange<double>::forceIntoRange(3, 4, 1));

    EXPECT_TRUE(Range.isValid());
    // Equal bounds make a range invalid. Range equality uses the same tolerance: a max of 10.00001
    // equals 10, but 10.1 does not.
    EXPECT_FALSE(CValueRange<double>(1, 1).isValid());
    EXPECT_TRUE(Range == CValueRange<double>(0, 10.00001));
    EXPECT_TRUE(Range != CValueRange<double>(0, 10.1));
}

TEST(ValueRange, NanAndInfinityAreNeverInside)
{
    // Even a range this wide excludes NaN and both infinities, while the infinities still count as
    // above the max or below the min.
    const CValueRange<double> Range(-1e300, 1e300);
    for (double v : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()})
    {
        EXPECT_FALSE(Range.includes(v)) << v;
        EXPECT_FALSE(Range.isInBounds(v)) << v;
    }
    EXPECT_TRUE(Range.isGreaterThanMax(std::numeric_limits<double>::infinity()));
    EXPECT_TRUE(Range.isLessThanMin(-std::numeric_limits<double>::infinity()));
}

TEST(ValueRange, IntRangeIsExactAndCanWiden)
{
    // Integer ranges compare exactly: 10 is included and 11 is not, and range() gives max minus
    // min (10). adjustToValue moves whichever bound the value passes, so the range becomes -5 to
    // 15.
    CIntRange Range(0, 10);
    EXPECT_TRUE(Range.includes(10));
    EXPECT_FALSE(Range.includes(11));
    EXPECT_FALSE(Range.isInBounds(10));
    EXPECT_EQ(10, Range.forceIntoRange(12));
    EXPECT_EQ(0, Range.forceIntoRange(-3));
    EXPECT_EQ(10, Range.range());
    Range.adjustToValue(15);
    Range.adjustToValue(-5);
    EXPECT_EQ(-5, Range.min());
    EXPECT_EQ(15, Range.max());
    EXPECT_FALSE(CIntRange(1, 1).isValid());
}

TEST(VersionNumber, ConvertsToAndFromTheCompactInteger)
{
    // Versions are packed as one decimal integer: 1, 2, 3 gives "10203", and a default version
    // gives "0".
    EXPECT_EQ(QStringLiteral("10203"), CVersionNumber(1, 2, 3).toString());
    EXPECT_EQ(QStringLiteral("0"), CVersionNumber().toString());
    struct Case
    {
        const char* Text;
        int Major, Minor, Micro;
    };
    // A short number fills only the micro part. Unparsable or empty text gives 0.0.0, and every
    // result reports three segments.
    for (const Case& c : {Case{"10203", 1, 2, 3}, Case{"5", 0, 0, 5}, Case{"x", 0, 0, 0}, Case{"", 0, 0, 0}})
    {
        const CVersionNumber Version = CVersionNumber::fromString(QString::fromLatin1(c.Text));
        EXPECT_EQ(3, Version.segmentCount()) << c.Text;
        EXPECT_EQ(c.Major, Version.majorVersion()) << c.Text;
        EXPECT_EQ(c.Minor, Version.minorVersion()) << c.Text;
        EXPECT_EQ(c.Micro, Version.microVersion()) << c.Text;
    }
}

TEST(NamedValuesList, ReadsValueAttributesOfNamedElements)
{
    // Each element's value attribute is read as a double, and nested elements are addressed by a
    // dotted path such as "Pump.Rate".
    std::istringstream Xml("<Values><Flow value=\"2.5\"/><Bad value=\"abc\"/>"
                           "<Pump><Rate value=\"1.5\"/></Pump></Values>");
    boost::property_tree::ptree Tree;
    boost::property_tree::read_xml(Xml, Tree);
    const CNamedValuesList List(Tree.get_child("Values"));
    EXPECT_DOUBLE_EQ(2.5, List.value(QStringLiteral("Flow")));
    EXPECT_DOUBLE_EQ(1.5, List.value(QStringLiteral("Pump.Rate")));
    // The Boost property tree exceptions pass through: ptree_bad_path for a missing name and
    // ptree_bad_data for a non-numeric value.
    EXPECT_THROW(List.value(QStringLiteral("Missing")), boost::property_tree::ptree_bad_path);
    EXPECT_THROW(List.value(QStringLiteral("Bad")), boost::property_tree::ptree_bad_data);
}

TEST(PointComponentList, HoldsTwoDoublesAndGivesFloatPrecision)
{
    // The components are stored as double QVariants, yet toPointF gives x as 0.1 rounded to float
    // precision.
    const CPointComponentList List(QPointF(0.1, 2));
    ASSERT_EQ(2, List.size());
    EXPECT_EQ(QMetaType::Double, List.at(0).userType());
    EXPECT_EQ(static_cast<double>(0.1f), List.toPointF().x());
    EXPECT_EQ(2.0, List.toPointF().y());

    // A list with one element gives a point whose y is 0.
    const CPointComponentList Short(QVariantList{QVariant(3.0)});
    EXPECT_EQ(QPointF(3, 0), Short.toPointF());
}
