/*
 * Numeric and text helpers that choose decimal counts, expand ${NAME} placeholders from the
 * environment and read the user name.
 */
#include <qtfundra/GeneralHelpers.h>

#include <QRegularExpression>
#include <QtGlobal>

#include <cmath>

namespace QtVorlix {

namespace {
// log10 truncated toward zero; values without a finite logarithm count 0.
int truncatedLog10(double Value)
{
    const double Log = std::log10(Value);
    return std::isfinite(Log) ? static_cast<int>(Log) : 0;
}

constexpr int MaxEnvironmentReplacements = 100;
} // namespace

int qOptimalDecimalsInValueRange(double Min, double Max, int Resolution, int MaxPrecision)
{
    // A resolution of 0 or less has no finite logarithm and counts as 0.
    const int ResolutionPrecision = truncatedLog10(Resolution);
    const double ValueRange = Max - Min;
    int Precision = ResolutionPrecision;
    if (ValueRange != 0.0)
    {
        Precision = ResolutionPrecision - truncatedLog10(std::abs(ValueRange));
    }
    // Rounds up to a multiple of 3, with integer division truncating toward zero: Resolution 1000
    // over 0..10 gives 3 - 1 = 2, which is raised to 3, while -1 and -2 become 0.
    if (Precision % 3 != 0)
    {
        Precision = ((Precision + 2) / 3) * 3;
    }
    if (Precision >= MaxPrecision)
    {
        return MaxPrecision;
    }
    return Precision < 0 ? 0 : Precision;
}

QString expandEnvironmentVariables(const QString& s)
{
    static const QRegularExpression Placeholder(QStringLiteral("\\$\\{([A-Za-z0-9_]+)\\}"));
    QString Text = s;
    // The cap stops a value that contains its own placeholder from expanding forever.
    for (int Replacements = 0; Replacements < MaxEnvironmentReplacements; ++Replacements)
    {
        const QRegularExpressionMatch Match = Placeholder.match(Text);
        if (!Match.hasMatch())
        {
            return Text;
        }
        const QByteArray Value = qgetenv(Match.captured(1).toLatin1().constData());
        // An unset or empty variable ends the expansion, leaving it and any later placeholders in
        // the text.
        if (Value.isEmpty())
        {
            return Text;
        }
        Text.replace(Match.capturedStart(), Match.capturedLength(), QString::fromUtf8(Value));
    }
    return Text;
}

QString getUserName()
{
    const QByteArray Value = qgetenv("USER");
    // Empty when USER is unset.
    return QString::fromUtf8(Value.constData());
}

} // namespace QtVorlix
