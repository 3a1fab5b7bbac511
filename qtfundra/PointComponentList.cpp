/*
 * Converts between a QPointF and a two-variant list of its coordinates.
 */
#include <qtfundra/PointComponentList.h>

namespace QtVorlix {

CPointComponentList::CPointComponentList(const QList<QVariant>& List)
    : QList<QVariant>(List)
{
}

CPointComponentList::CPointComponentList(const QPointF& Point)
{
    append(QVariant(Point.x()));
    append(QVariant(Point.y()));
}

QPointF CPointComponentList::toPointF() const
{
    // toFloat narrows each double, so e.g. 0.1 comes back as 0.10000000149011612.
    return QPointF(static_cast<double>(value(0).toFloat()), static_cast<double>(value(1).toFloat()));
}

} // namespace QtVorlix
