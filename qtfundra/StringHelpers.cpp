/*
 * Converts between numbers, points and text. The double formatters print in fixed notation and
 * then trim trailing fractional zeros through stripZerosFromDouble. One uses the C decimal point
 * and the other the default locale's separator. The separator replacer walks number matches from
 * left to right and rewrites one separator in each match.
 */
#include <qtfundra/StringHelpers.h>

#include <qtfundra/ExceptionLog.h>

#include <QLocale>
#include <QRegularExpression>
#include <QStringList>

namespace QtVorlix {
namespace Q_String {

QString stripZerosFromDouble(QString& DoubleString, const QChar& DecimalPoint)
{
    const int PointPos = DoubleString.indexOf(DecimalPoint);
    // Text without a decimal point is returned unchanged, so the zeros of "100" are kept.
    if (PointPos < 0 || !DoubleString.endsWith(QLatin1Char('0')))
    {
        return DoubleString;
    }
    int Last = DoubleString.size() - 1;
    // With "1.500", Last steps from 4 past two zeros and stops at '5', leaving "1.5". With "2.000"
    // it also passes the point, leaving "2". The PointPos bound keeps zeros before the point.
    while (Last >= PointPos && (DoubleString.at(Last) == QLatin1Char('0') || DoubleString.at(Last) == DecimalPoint))
    {
        --Last;
    }
    DoubleString.truncate(Last + 1);
    return DoubleString;
}

QString fromDouble(double Value, int precision)
{
    // Precision is the number of digits after the point: fromDouble(2.5, 3) gives "2.500", which
    // becomes "2.5".
    QString Text = QString::number(Value, 'f', precision);
    return stripZerosFromDouble(Text, QLatin1Char('.'));
}

QString strippedLocaleFromDouble(double Value, int precision)
{
    const QLocale Locale;
    QString Text = Locale.toString(Value, 'f', precision);
    return stripZerosFromDouble(Text, Locale.decimalPoint());
}

bool isDoubleString(const QString& String)
{
    bool Ok = false;
    String.toDouble(&Ok);
    return Ok;
}

int replaceDecimalSeparators(QString& Text, QChar SeparatorBefore, QChar SeparatorAfter)
{
    // The pattern needs at least one digit after the separator, so ",5" and "1,5" match but a
    // comma followed by a space does not.
    const QRegularExpression Number(QStringLiteral("\\d*") + QRegularExpression::escape(QString(SeparatorBefore))
                                    + QStringLiteral("\\d+"));
    int Count = 0;
    int Pos = 0;
    while (Pos <= Text.size())
    {
        const QRegularExpressionMatch Match = Number.match(Text, Pos);
        if (!Match.hasMatch())
        {
            break;
        }
        // Inside a match the separator occurs only once, so the first one found from the match
        // start is the one to replace.
        const int SeparatorPos = Text.indexOf(SeparatorBefore, Match.capturedStart());
        if (SeparatorPos >= 0)
        {
            Text[SeparatorPos] = SeparatorAfter;
            ++Count;
        }
        // The search resumes after the match. For example "1,5;2,25" becomes "1.5;2.25" and the
        // function returns 2.
        Pos = Match.capturedEnd();
    }
    return Count;
}

int forcePointDecimalSeparators(QString& Text)
{
    return replaceDecimalSeparators(Text, QLatin1Char(','), QLatin1Char('.'));
}

QString fromQPointF(const QPointF& val, const QString& Separator)
{
    // Precision -1 with 'g' gives the shortest text that reads back to the same double.
    return QString::number(val.x(), 'g', -1) + Separator + QString::number(val.y(), 'g', -1);
}

QPointF toQPointF(const QString& val, const QString& Separator)
{
    // Empty parts are kept, so ";3" gives x 0 (an empty part reads as 0) and y 3. Parts after the
    // second are ignored.
    const QStringList Parts = val.split(Separator, Qt::KeepEmptyParts, Qt::CaseSensitive);
    if (Parts.size() < 2)
    {
        throwInvalidArgument("Cannot convert string " + val.toStdString() + " to QPointF.");
    }
    return QPointF(Parts.at(0).toDouble(), Parts.at(1).toDouble());
}

} // namespace Q_String
} // namespace QtVorlix
