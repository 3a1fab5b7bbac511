/*
 * Tests the conversion helpers: Q_String number and point text, Q_Variant conversions with its
 * registry of to-string functions, the std::ostream operators for Qt types,
 * qOptimalDecimalsInValueRange and environment placeholder expansion. The default locale and the
 * environment are process-wide. The QVariantLocale and EnvironmentTest fixtures therefore save
 * that state and restore it in TearDown, so tests cannot affect each other.
 */
#include <qtfundra/GeneralHelpers.h>
#include <qtfundra/StreamOperators.h>
#include <qtfundra/StringHelpers.h>
#include <qtfundra/VariantHelpers.h>

#include <gtest/gtest.h>
#include <testsupport/LogCapture.h>

#include <QLocale>
#include <QStringListModel>

#include <sstream>
#include <stdexcept>

using namespace QtVorlix;

namespace {
// Q_DECLARE_METATYPE below lets QVariant hold both types; only CUserValue gets a to-string
// function, so CUnregisteredValue exercises the fallback.
struct CUserValue
{
    int Number = 0;
};
struct CUnregisteredValue
{
    int Number = 0;
};
} // namespace
Q_DECLARE_METATYPE(CUserValue)
Q_DECLARE_METATYPE(CUnregisteredValue)

TEST(QString, NumbersLoseTrailingZeros)
{
    // Formats with the given number of decimals, then drops trailing zeros and a bare point, so
    // 2.0 becomes "2"; the zeros of "100" come before any point and are kept.
    EXPECT_EQ(QStringLiteral("1.5"), Q_String::fromDouble(1.5, 3));
    EXPECT_EQ(QStringLiteral("2"), Q_String::fromDouble(2.0, 3));
    EXPECT_EQ(QStringLiteral("100"), Q_String::fromDouble(100, 0));

    struct Case
    {
        const char* Text;
        const char* Expected;
    };
    // Only zeros after the separator are stripped, which is why "1000" stays unchanged and "10.0"
    // becomes "10".
    for (const Case& c : {Case{"1.050", "1.05"}, Case{"2.000", "2"}, Case{"1000", "1000"}, Case{"10.0", "10"},
                          Case{"1.5", "1.5"}})
    {
        QString Text = QString::fromLatin1(c.Text);
        EXPECT_EQ(QString::fromLatin1(c.Expected), Q_String::stripZerosFromDouble(Text)) << c.Text;
        // The argument is modified in place and also returned.
        EXPECT_EQ(QString::fromLatin1(c.Expected), Text) << c.Text;
    }
    QString Comma = QStringLiteral("3,500");
    // The separator parameter lets a comma take the place of the point.
    EXPECT_EQ(QStringLiteral("3,5"), Q_String::stripZerosFromDouble(Comma, QLatin1Char(',')));
    EXPECT_TRUE(Q_String::isDoubleString(QStringLiteral("1.5e3")));
    // An exponent is accepted, but a comma as the separator is not.
    EXPECT_FALSE(Q_String::isDoubleString(QStringLiteral("1,5")));
}

TEST(QString, DecimalSeparatorsAreReplacedInsideNumbersOnly)
{
    struct Case
    {
        const char* Text;
        char Before, After;
        const char* Expected;
        int Count;
    };
    // In these cases a separator is replaced when a digit follows it, even at the start as in
    // ",5", but not when a space follows, even after a digit; the return value counts the
    // replacements.
    for (const Case& c : {Case{"1,234,567", ',', '.', "1.234.567", 2},
                          Case{"Fluss 3,5 und 4,25 ml, fertig", ',', '.', "Fluss 3.5 und 4.25 ml, fertig", 2},
                          Case{"a, b 3, c", ',', '.', "a, b 3, c", 0}, Case{"3.5", '.', ',', "3,5", 1},
                          Case{",5", ',', '.', ".5", 1}})
    {
        QString Text = QString::fromLatin1(c.Text);
        EXPECT_EQ(c.Count, Q_String::replaceDecimalSeparators(Text, QLatin1Char(c.Before), QLatin1Char(c.After)))
            << c.Text;
        EXPECT_EQ(QString::fromLatin1(c.Expected), Text) << c.Text;
    }
    QString Text = QStringLiteral("3,5 und 4,25");
    // Changes each comma decimal to a point and returns the count, 2 here.
    EXPECT_EQ(2, Q_String::forcePointDecimalSeparators(Text));
    EXPECT_EQ(QStringLiteral("3.5 und 4.25"), Text);
}

TEST(QString, PointsConvertToAndFromText)
{
    VxlTest::LogCapture Log({"ExceptionLogger"});
    EXPECT_EQ(QPointF(1.5, 2), Q_String::toQPointF(QStringLiteral("1.5;2")));
    // A part that cannot be parsed becomes 0, so "a;2" gives (0, 2) and "1;" gives (1, 0); only
    // text with no separator throws.
    EXPECT_EQ(QPointF(0, 2), Q_String::toQPointF(QStringLiteral("a;2")));
    EXPECT_EQ(QPointF(1, 0), Q_String::toQPointF(QStringLiteral("1;")));
    try
    {
        Q_String::toQPointF(QStringLiteral("1.5"));
        FAIL() << "no exception";
    }
    catch (const std::invalid_argument& e)
    {
        EXPECT_STREQ("Cannot convert string 1.5 to QPointF.", e.what());
    }
    EXPECT_TRUE(Log.contains("ExceptionLogger", log4cplus::ERROR_LOG_LEVEL,
                             "Exception std::invalid_argument thrown: Cannot convert string 1.5 to QPointF."));
    // The separator is passed in explicitly, and 0.5 is written with its leading zero.
    EXPECT_EQ(QStringLiteral("0.5;2"), Q_String::fromQPointF(QPointF(0.5, 2), QStringLiteral(";")));
}

class QVariantLocale : public testing::Test
{
protected:
    // The default locale is global, so each test here must restore it.
    void TearDown() override { QLocale::setDefault(m_Saved); }

private:
    // Default-constructed, so it holds whatever locale was the default when the fixture was
    // created.
    QLocale m_Saved;
};

TEST_F(QVariantLocale, CommaDecimalsConvertUnderAGermanLocaleOnly)
{
    bool Ok = false;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // Under a German default locale the comma decimal parses and Ok is set to true.
    EXPECT_DOUBLE_EQ(1.5, Q_Variant::toDouble(QVariant(QStringLiteral("1,5")), &Ok));
    EXPECT_TRUE(Ok);
    // Uses the locale's comma and strips zeros, so 1.25 with 3 decimals becomes "1,25".
    EXPECT_EQ(QStringLiteral("1,25"), Q_String::strippedLocaleFromDouble(1.25, 3));

    QLocale::setDefault(QLocale::c());
    // Under the C locale the comma text fails, giving 0 with Ok false, while a variant that
    // already holds a double converts regardless of locale.
    EXPECT_EQ(0.0, Q_Variant::toDouble(QVariant(QStringLiteral("1,5")), &Ok));
    EXPECT_FALSE(Ok);
    EXPECT_DOUBLE_EQ(2.5, Q_Variant::toDouble(QVariant(2.5), &Ok));
    EXPECT_TRUE(Ok);
}

TEST(QVariant, HexTextAndUserTypeConversions)
{
    bool Ok = false;
    // Hex text needs no prefix, so "ff" gives 255; text that is not hex sets Ok to false.
    EXPECT_EQ(255u, Q_Variant::hexToUInt(QVariant(QStringLiteral("ff")), &Ok));
    EXPECT_TRUE(Ok);
    Q_Variant::hexToUInt(QVariant(QStringLiteral("zz")), &Ok);
    EXPECT_FALSE(Ok);

    EXPECT_EQ(QStringLiteral("42"), Q_Variant::toString(QVariant(42)));
    // The function is keyed by metatype id, so toString dispatches to it for CUserValue only;
    // unregistered user types give a null QString.
    Q_Variant::registerToStringFunction(qMetaTypeId<CUserValue>(), [](const QVariant& v) {
        return QStringLiteral("user ") + QString::number(v.value<CUserValue>().Number);
    });
    EXPECT_EQ(QStringLiteral("user 7"), Q_Variant::toString(QVariant::fromValue(CUserValue{7})));
    EXPECT_TRUE(Q_Variant::toString(QVariant::fromValue(CUnregisteredValue{1})).isNull());
}

TEST(StreamOperators, WriteQtValueTypes)
{
    // A generic lambda, so each value goes through its matching stream operator.
    const auto text = [](const auto& Value) {
        std::ostringstream Stream;
        Stream << Value;
        return Stream.str();
    };
    // Following Qt's conventions, QRect's right and bottom are left plus width minus 1 (9), while
    // QRectF's are left plus width (3) and top plus height (4).
    EXPECT_EQ("QRect 10x10+0+0   L:0 T:0 R:9 B:9", text(QRect(0, 0, 10, 10)));
    EXPECT_EQ("QRectF 2x3+1+1   L:1 T:1 R:3 B:4", text(QRectF(1, 1, 2, 3)));
    EXPECT_EQ("Gr\xc3\xbc\xc3\x9f" "e", text(QString::fromUtf8("Grüße")));
    EXPECT_EQ("(1.5, 2)", text(QPointF(1.5, 2)));
    EXPECT_EQ("(3, 4)", text(QSize(3, 4)));
    EXPECT_EQ("QMargins(1, 2, 3, 4)", text(QMargins(1, 2, 3, 4)));
    // Written as day.month.two-digit year, two spaces, then the time.
    EXPECT_EQ("05.03.26  07:08:09", text(QDateTime(QDate(2026, 3, 5), QTime(7, 8, 9))));
    EXPECT_EQ("12", text(QVariant(12)));
    // A type with no known conversion prints the fixed fallback text.
    EXPECT_EQ("unknown variant value", text(QVariant::fromValue(CUnregisteredValue{})));
    // Each list element goes on its own line with its index in brackets.
    EXPECT_EQ("[0] a\n[1] b\n", text(QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ("[0 - 10]", text(CValueRange<double>(0, 10)));
    // An invalid index prints "invalid"; a valid one prints its row, its column and its
    // DisplayRole data.
    EXPECT_EQ("invalid", text(QModelIndex()));
    QStringListModel Model(QStringList{QStringLiteral("a"), QStringLiteral("b")});
    EXPECT_EQ("row: 1 column: 0 DisplayRole[b]", text(Model.index(1, 0)));
}

TEST(GeneralHelpers, OptimalDecimals)
{
    struct Case
    {
        double Min, Max;
        int Resolution, MaxPrecision, Expected;
    };
    // Shown cases: MaxPrecision caps the result (2 instead of 3), a zero resolution gives 0, a
    // reversed range gives the same result as the forward one, and 0 to 1000 at resolution 10
    // needs no decimals.
    for (const Case& c : {Case{0, 0, 100, 6, 3}, Case{0, 0, 100, 2, 2}, Case{0, 10, 10000, 6, 3},
                          Case{0, 1000, 10, 6, 0}, Case{0, 10, 0, 6, 0}, Case{10, 0, 10000, 6, 3}})
    {
        EXPECT_EQ(c.Expected, qOptimalDecimalsInValueRange(c.Min, c.Max, c.Resolution, c.MaxPrecision))
            << c.Min << " " << c.Max << " " << c.Resolution;
    }
}

class EnvironmentTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // qgetenv returns empty both when USER is unset and when it is set to empty, so isSet is
        // recorded separately to restore the exact state.
        m_User = qgetenv("USER");
        m_HadUser = qEnvironmentVariableIsSet("USER");
    }
    void TearDown() override
    {
        // The test variables are removed after every test so that one test cannot leak into the
        // next.
        for (const char* Name : {"VXL_TEST_A", "VXL_TEST_B"})
        {
            qunsetenv(Name);
        }
        if (m_HadUser)
        {
            qputenv("USER", m_User);
        }
        else
        {
            qunsetenv("USER");
        }
    }

private:
    QByteArray m_User;
    bool m_HadUser = false;
};

TEST_F(EnvironmentTest, PlaceholdersExpandUntilAnUnsetVariable)
{
    const QString Home = QString::fromUtf8(qgetenv("HOME"));
    ASSERT_FALSE(Home.isEmpty());
    // Only the braced form expands; "$HOME" stays literal.
    EXPECT_EQ(Home + QStringLiteral("/x"), expandEnvironmentVariables(QStringLiteral("${HOME}/x")));
    EXPECT_EQ(QStringLiteral("$HOME/x"), expandEnvironmentVariables(QStringLiteral("$HOME/x")));
    // An unset variable stops expansion, so even the later ${HOME} is left as it was.
    EXPECT_EQ(QStringLiteral("${VXL_TEST_A}/${HOME}"),
              expandEnvironmentVariables(QStringLiteral("${VXL_TEST_A}/${HOME}")));

    // A value that contains a placeholder is expanded again, so B resolves through HOME.
    qputenv("VXL_TEST_B", "${HOME}");
    EXPECT_EQ(Home + QStringLiteral("/y"), expandEnvironmentVariables(QStringLiteral("${VXL_TEST_B}/y")));
}

TEST_F(EnvironmentTest, SelfReferencingValueStopsAfterAHundredReplacements)
{
    // Each replacement reinserts the placeholder and adds one x, so expansion stops after 100
    // replacements, leaving the placeholder followed by 100 x's.
    qputenv("VXL_TEST_A", "${VXL_TEST_A}x");
    EXPECT_EQ(QStringLiteral("${VXL_TEST_A}") + QString(100, QLatin1Char('x')),
              expandEnvironmentVariables(QStringLiteral("${VXL_TEST_A}")));
}

TEST_F(EnvironmentTest, UserNameComesFromTheEnvironment)
{
    // getUserName reads USER and returns empty when it is unset.
    qputenv("USER", "tester");
    EXPECT_EQ(QStringLiteral("tester"), getUserName());
    qunsetenv("USER");
    EXPECT_TRUE(getUserName().isEmpty());
}
