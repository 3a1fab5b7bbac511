/*
 * Assembles a pattern in three parts: prefixes such as "^" and an opening group, source holding
 * each appended piece, and suffixes such as "$" and a closing group. Every builder ends in add,
 * which appends to source and rebuilds pattern from all three, so a later change of prefix or
 * suffix still applies to the whole expression. Case and multiline options are kept apart in
 * modifiers and joined with pattern only in regularExpression.
 */
#include <qtfundra/QVerbalExpressions.h>

QVerbalExpressions& QVerbalExpressions::add(const QString& value)
{
    source += value;
    // Rebuilt on each call so pattern never lags behind a prefix or suffix change.
    pattern = prefixes + source + suffixes;
    return *this;
}

QVerbalExpressions& QVerbalExpressions::startOfLine(bool enable)
{
    prefixes = enable ? QStringLiteral("^") : QString(QLatin1String(""));
    // Adding nothing just rebuilds pattern with the new prefix.
    return add(QString());
}

QVerbalExpressions& QVerbalExpressions::endOfLine(bool enable)
{
    suffixes = enable ? QStringLiteral("$") : QString(QLatin1String(""));
    return add(QString());
}

QVerbalExpressions& QVerbalExpressions::then(const QString& value)
{
    // A non-capturing group, so a quantifier added next applies to the whole value.
    return add(QStringLiteral("(?:") + value + QStringLiteral(")"));
}

QVerbalExpressions& QVerbalExpressions::find(const QString& value)
{
    return then(value);
}

QVerbalExpressions& QVerbalExpressions::maybe(const QString& value)
{
    return add(QStringLiteral("(?:") + value + QStringLiteral(")?"));
}

QVerbalExpressions& QVerbalExpressions::anything()
{
    return add(QStringLiteral("(?:.*)"));
}

QVerbalExpressions& QVerbalExpressions::anythingBut(const QString& value)
{
    // value becomes a negated character class; e.g. "ab" gives "(?:[^ab]*)".
    return add(QStringLiteral("(?:[^") + value + QStringLiteral("]*)"));
}

QVerbalExpressions& QVerbalExpressions::something()
{
    return add(QStringLiteral("(?:.+)"));
}

QVerbalExpressions& QVerbalExpressions::somethingBut(const QString& value)
{
    return add(QStringLiteral("(?:[^") + value + QStringLiteral("]+)"));
}

QVerbalExpressions& QVerbalExpressions::lineBreak()
{
    // Matches "\n" or "\r\n"; a lone "\r" is not matched.
    return add(QStringLiteral("(?:(?:\\n)|(?:\\r\\n))"));
}

QVerbalExpressions& QVerbalExpressions::br()
{
    return lineBreak();
}

QVerbalExpressions& QVerbalExpressions::tab()
{
    return add(QStringLiteral("\\t"));
}

QVerbalExpressions& QVerbalExpressions::word()
{
    return add(QStringLiteral("\\w+"));
}

QVerbalExpressions& QVerbalExpressions::anyOf(const QString& value)
{
    return add(QStringLiteral("[") + value + QStringLiteral("]"));
}

QVerbalExpressions& QVerbalExpressions::any(const QString& value)
{
    return anyOf(value);
}

QVerbalExpressions& QVerbalExpressions::range(const std::initializer_list<QString>&)
{
    return *this;
}

QVerbalExpressions& QVerbalExpressions::multiple(const QString& value)
{
    if (value.startsWith(QLatin1Char('*')))
    {
        return add(value);
    }
    // E.g. "x" gives "+x"; "*x" stays "*x".
    return add(QStringLiteral("+") + value);
}

QVerbalExpressions& QVerbalExpressions::alt(const QString& value)
{
    // The first alt opens a group after the prefixes and closes it before the suffixes; e.g.
    // then("a").alt("b") gives "((?:a))|((?:b))".
    if (!prefixes.contains(QLatin1Char('(')))
    {
        prefixes += QLatin1Char('(');
    }
    if (!suffixes.contains(QLatin1Char(')')))
    {
        suffixes.prepend(QLatin1Char(')'));
    }
    add(QStringLiteral(")|("));
    return then(value);
}

QVerbalExpressions& QVerbalExpressions::addModifier(char modifier)
{
    switch (modifier)
    {
    case 'i':
        modifiers |= QRegularExpression::CaseInsensitiveOption;
        break;
    case 'm':
        modifiers |= QRegularExpression::MultilineOption;
        break;
    // Any other letter, 'g' included, changes nothing.
    default:
        break;
    }
    return *this;
}

QVerbalExpressions& QVerbalExpressions::removeModifier(char modifier)
{
    switch (modifier)
    {
    case 'i':
        modifiers &= ~QRegularExpression::PatternOptions(QRegularExpression::CaseInsensitiveOption);
        break;
    case 'm':
        modifiers &= ~QRegularExpression::PatternOptions(QRegularExpression::MultilineOption);
        break;
    default:
        break;
    }
    return *this;
}

QVerbalExpressions& QVerbalExpressions::withAnyCase(bool enable)
{
    return enable ? addModifier('i') : removeModifier('i');
}

QVerbalExpressions& QVerbalExpressions::searchOneLine(bool enable)
{
    // Inverted: searching one line clears MultilineOption, and false sets it.
    return enable ? removeModifier('m') : addModifier('m');
}

QVerbalExpressions& QVerbalExpressions::searchGlobal(bool enable)
{
    // Global matching is not an option of the expression.
    return enable ? addModifier('g') : removeModifier('g');
}

QRegularExpression QVerbalExpressions::regularExpression() const
{
    return QRegularExpression(pattern, modifiers);
}

bool QVerbalExpressions::test(const QString& value) const
{
    return regularExpression().match(value).hasMatch();
}

QString QVerbalExpressions::replace(QString& Text, const QString& value)
{
    Text.replace(QRegularExpression(pattern), value);
    return Text;
}

QDebug operator<<(QDebug debug, const QVerbalExpressions& expression)
{
    // Prints the assembled pattern only, not the options.
    debug << expression.pattern;
    return debug;
}
