#pragma once
#include <QChar>
#include <QPointF>
#include <QString>

namespace QtVorlix {
namespace Q_String {

// Removes trailing zeros after the decimal point (and the point itself when
// nothing follows it) in place; returns the result.
QString stripZerosFromDouble(QString& DoubleString, const QChar& DecimalPoint = QLatin1Char('.'));
QString fromDouble(double Value, int precision);
QString strippedLocaleFromDouble(double Value, int precision);
bool isDoubleString(const QString& String);
// Replaces the separator inside numbers in place; returns the count.
int replaceDecimalSeparators(QString& Text, QChar SeparatorBefore, QChar SeparatorAfter);
int forcePointDecimalSeparators(QString& Text);
QString fromQPointF(const QPointF& val, const QString& Separator = QStringLiteral(";"));
// Throws std::invalid_argument when the text has fewer than two parts.
QPointF toQPointF(const QString& val, const QString& Separator = QStringLiteral(";"));

} // namespace Q_String
} // namespace QtVorlix
