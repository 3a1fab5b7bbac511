/*
 * Tests QVerbalExpressions, a builder whose chained calls append regular-expression fragments to
 * one pattern. The pattern is exposed as a QRegularExpression through regularExpression(). test()
 * matches against that pattern and replace() substitutes in place. Modifier calls map onto
 * QRegularExpression pattern options, and the expected patterns are pinned as exact text, so any
 * change to a builder's output shows up here.
 */
#include <qtfundra/QVerbalExpressions.h>

#include <gtest/gtest.h>

TEST(QVerbalExpressions, NewExpressionIsEmptyAndMatchesEverything)
{
    const QVerbalExpressions Expression;
    // An empty pattern matches every subject.
    EXPECT_TRUE(Expression.regularExpression().pattern().isEmpty());
    EXPECT_EQ(QRegularExpression::NoPatternOption, Expression.regularExpression().patternOptions());
    EXPECT_TRUE(Expression.test(QStringLiteral("anything")));
}

TEST(QVerbalExpressions, BuildersProduceTheirPatterns)
{
    struct Case
    {
        QVerbalExpressions Expression;
        const char* Pattern;
    };
    // Each case pairs a chain with its exact pattern. then wraps text in a non-capturing group,
    // multiple with an empty argument adds a possessive "++", "*" is used as the quantifier, other
    // text follows "+", startOfLine(false) removes the caret, alt groups both sides, and range
    // adds nothing to the pattern shown.
    const Case Cases[] = {
        {QVerbalExpressions().startOfLine().then(QStringLiteral("abc")).endOfLine(), "^(?:abc)$"},
        {QVerbalExpressions().startOfLine().endOfLine().then(QStringLiteral("a")).alt(QStringLiteral("b")),
         "^((?:a))|((?:b))$"},
        // A later endOfLine() replaces the bracket that alt() put there.
        {QVerbalExpressions().startOfLine().then(QStringLiteral("a")).alt(QStringLiteral("b")).endOfLine(),
         "^((?:a))|((?:b)$"},
        {QVerbalExpressions().word().multiple(QString()), "\\w++"},
        {QVerbalExpressions().then(QStringLiteral("a")).multiple(QStringLiteral("*")), "(?:a)*"},
        {QVerbalExpressions().then(QStringLiteral("a")).multiple(QStringLiteral("b")), "(?:a)+b"},
        {QVerbalExpressions().startOfLine().startOfLine(false).find(QStringLiteral("x")), "(?:x)"},
        {QVerbalExpressions().maybe(QStringLiteral("s")).anything().something(), "(?:s)?(?:.*)(?:.+)"},
        {QVerbalExpressions().anythingBut(QStringLiteral("a")).somethingBut(QStringLiteral("b")),
         "(?:[^a]*)(?:[^b]+)"},
        {QVerbalExpressions().lineBreak().br().tab(), "(?:(?:\\n)|(?:\\r\\n))(?:(?:\\n)|(?:\\r\\n))\\t"},
        {QVerbalExpressions().anyOf(QStringLiteral("xy")).any(QStringLiteral("z")).add(QStringLiteral("!")),
         "[xy][z]!"},
        {QVerbalExpressions().then(QStringLiteral("a")).range({QStringLiteral("0"), QStringLiteral("9")}),
         "(?:a)"},
    };
    // Streams the expected pattern with a failure so the failing case can be identified.
    for (const Case& c : Cases)
    {
        EXPECT_EQ(QString::fromLatin1(c.Pattern), c.Expression.regularExpression().pattern()) << c.Pattern;
    }
}

TEST(QVerbalExpressions, MatchingKeepsRegularExpressionMeaning)
{
    // The anchors make the whole line match, so "xabc" fails.
    const QVerbalExpressions Anchored = QVerbalExpressions().startOfLine().then(QStringLiteral("abc")).endOfLine();
    EXPECT_TRUE(Anchored.test(QStringLiteral("abc")));
    EXPECT_FALSE(Anchored.test(QStringLiteral("xabc")));
    // then inserts its text unescaped, so the dot keeps its meaning and matches the 'b'.
    EXPECT_TRUE(QVerbalExpressions().then(QStringLiteral("a.c")).test(QStringLiteral("abc")));
}

TEST(QVerbalExpressions, ModifiersSetPatternOptions)
{
    QVerbalExpressions Expression;
    // Turning case-insensitivity off on a new expression leaves no option set.
    Expression.withAnyCase(false);
    EXPECT_EQ(QRegularExpression::NoPatternOption, Expression.regularExpression().patternOptions());
    // withAnyCase(true) makes the match case-insensitive, and withAnyCase(false) removes that
    // again.
    Expression.withAnyCase(true).then(QStringLiteral("abc"));
    EXPECT_TRUE(Expression.test(QStringLiteral("ABC")));
    Expression.withAnyCase(false);
    EXPECT_FALSE(Expression.test(QStringLiteral("ABC")));

    // searchOneLine(false) sets MultilineOption, and searchOneLine(true) clears it.
    Expression.searchOneLine(false);
    EXPECT_EQ(QRegularExpression::MultilineOption, Expression.regularExpression().patternOptions());
    Expression.searchOneLine(true);
    EXPECT_EQ(QRegularExpression::NoPatternOption, Expression.regularExpression().patternOptions());

    // Neither searchGlobal nor the unknown modifier 'x' changes the options or the pattern.
    Expression.searchGlobal(true).addModifier('x');
    EXPECT_EQ(QRegularExpression::NoPatternOption, Expression.regularExpression().patternOptions());
    EXPECT_EQ(QStringLiteral("(?:abc)"), Expression.regularExpression().pattern());
}

TEST(QVerbalExpressions, ReplaceIgnoresTheModifiers)
{
    QVerbalExpressions Expression;
    // The unescaped "(a)" forms group 1 for "\1"; despite withAnyCase, replace matches
    // case-sensitively, so only lowercase a is replaced.
    Expression.then(QStringLiteral("(a)")).withAnyCase(true);
    QString Text = QStringLiteral("aA a");
    const QString Result = Expression.replace(Text, QStringLiteral("[\\1]"));
    EXPECT_EQ(QStringLiteral("[a]A [a]"), Result);
    // replace writes its result back into Text as well as returning it.
    EXPECT_EQ(Result, Text);
}

TEST(QVerbalExpressions, CopiesAreIndependent)
{
    QVerbalExpressions Original;
    Original.then(QStringLiteral("a"));
    // A copy is independent: appending to it leaves the original pattern unchanged.
    QVerbalExpressions Copy = Original;
    Copy.then(QStringLiteral("b"));
    EXPECT_EQ(QStringLiteral("(?:a)"), Original.regularExpression().pattern());
    EXPECT_EQ(QStringLiteral("(?:a)(?:b)"), Copy.regularExpression().pattern());

    QString Debug;
    // The QDebug output includes the pattern text.
    QDebug(&Debug) << Copy;
    EXPECT_TRUE(Debug.contains(QStringLiteral("(?:a)(?:b)")));
}
