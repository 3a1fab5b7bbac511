/*
 * Writes Qt value types to a std::ostream in fixed, readable forms, and each operator returns the
 * stream so calls can be chained. QString goes out as raw UTF-8 bytes. The QVariant, QModelIndex
 * and QList<QString> writers pass their text through that same QString operator. A QModelIndex
 * also writes its display data through the QVariant operator.
 */
#include <qtfundra/StreamOperators.h>

std::ostream& operator<<(std::ostream& os, const QString& s)
{
    const QByteArray Utf8 = s.toUtf8();
    // Writing with an explicit byte count needs no terminating zero and also passes embedded NUL
    // characters.
    return os.write(Utf8.constData(), Utf8.size());
}

std::ostream& operator<<(std::ostream& os, const QPointF& p)
{
    return os << "(" << p.x() << ", " << p.y() << ")";
}

std::ostream& operator<<(std::ostream& os, const QPoint& p)
{
    return os << "(" << p.x() << ", " << p.y() << ")";
}

std::ostream& operator<<(std::ostream& os, const QSizeF& s)
{
    return os << "(" << s.width() << ", " << s.height() << ")";
}

std::ostream& operator<<(std::ostream& os, const QSize& s)
{
    return os << "(" << s.width() << ", " << s.height() << ")";
}

std::ostream& operator<<(std::ostream& os, const QDateTime& t)
{
    return os << t.toString(QStringLiteral("dd.MM.yy  hh:mm:ss"));
}

std::ostream& operator<<(std::ostream& os, const QRectF& r)
{
    // Right and bottom are x + width and y + height, so QRectF(0, 0, 10, 10) prints R:10 B:10.
    return os << "QRectF " << r.width() << "x" << r.height() << "+" << r.x() << "+" << r.y() << "   L:" << r.x()
              << " T:" << r.y() << " R:" << r.x() + r.width() << " B:" << r.y() + r.height();
}

std::ostream& operator<<(std::ostream& os, const QRect& r)
{
    // QRect::right() and bottom() are the last pixel inside the rectangle, so QRect(0, 0, 10, 10)
    // prints R:9 B:9, unlike the QRectF writer.
    return os << "QRect " << r.width() << "x" << r.height() << "+" << r.left() << "+" << r.top() << "   L:" << r.left()
              << " T:" << r.top() << " R:" << r.right() << " B:" << r.bottom();
}

std::ostream& operator<<(std::ostream& os, const QMargins& m)
{
    return os << "QMargins(" << m.left() << ", " << m.top() << ", " << m.right() << ", " << m.bottom() << ")";
}

std::ostream& operator<<(std::ostream& os, const QVariant& v)
{
    // Any variant QVariant can turn into a QString is printed as that text; all others get the
    // fixed placeholder.
    if (v.canConvert<QString>())
    {
        return os << v.toString();
    }
    return os << "unknown variant value";
}

std::ostream& operator<<(std::ostream& os, const QModelIndex& i)
{
    // Negative row or column, or no model, counts as invalid; only then is data() not queried.
    if (i.row() < 0 || i.column() < 0 || !i.model())
    {
        return os << "invalid";
    }
    // The display data goes through the QVariant writer, so values that cannot become text show
    // the placeholder.
    os << "row: " << i.row() << " column: " << i.column() << " DisplayRole[" << i.data(Qt::DisplayRole) << "]";
    const QModelIndex Parent = i.parent();
    if (Parent.isValid())
    {
        os << " parent[" << Parent.row() << " " << Parent.column() << "]";
    }
    return os;
}

std::ostream& operator<<(std::ostream& os, const QList<QString>& l)
{
    for (int Index = 0; Index < l.size(); ++Index)
    {
        // Each entry gets its own line, and std::endl flushes after each one; an empty list writes
        // nothing.
        os << "[" << Index << "] " << l.at(Index) << std::endl;
    }
    return os;
}

std::ostream& operator<<(std::ostream& os, const QtVorlix::CValueRange<double>& r)
{
    return os << "[" << r.min() << " - " << r.max() << "]";
}
