/*
 * Declares the global stream operators that let Qt geometry, date, model and variant types be
 * written with <<. Points, sizes and margins print as bracketed lists. Rectangles print both
 * size-plus-origin and their edges. A CValueRange<double> prints as "[min - max]".
 */
#pragma once
// Output of Qt value types to standard streams; QString is written as UTF-8.
#include <qtfundra/ValueRange.h>

#include <QDateTime>
#include <QList>
#include <QMargins>
#include <QModelIndex>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QVariant>

#include <ostream>

std::ostream& operator<<(std::ostream& os, const QString& s);
std::ostream& operator<<(std::ostream& os, const QPointF& p);
std::ostream& operator<<(std::ostream& os, const QPoint& p);
std::ostream& operator<<(std::ostream& os, const QSizeF& s);
std::ostream& operator<<(std::ostream& os, const QSize& s);
// The date is written as two-digit day, month and year, then two spaces, then hours, minutes and
// seconds.
std::ostream& operator<<(std::ostream& os, const QDateTime& t);
std::ostream& operator<<(std::ostream& os, const QRectF& r);
std::ostream& operator<<(std::ostream& os, const QRect& r);
std::ostream& operator<<(std::ostream& os, const QMargins& m);
std::ostream& operator<<(std::ostream& os, const QVariant& v);
// Writes "invalid" for indexes without a model or with a negative row or column; otherwise writes
// the position, the display data and the parent's position if there is one.
std::ostream& operator<<(std::ostream& os, const QModelIndex& i);
std::ostream& operator<<(std::ostream& os, const QList<QString>& l);
std::ostream& operator<<(std::ostream& os, const QtVorlix::CValueRange<double>& r);
