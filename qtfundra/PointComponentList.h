#pragma once
#include <QList>
#include <QPointF>
#include <QVariant>

namespace QtVorlix {

// A point as a list of two variants (x, y).
class CPointComponentList : public QList<QVariant>
{
public:
    CPointComponentList() = default;
    CPointComponentList(const QList<QVariant>& List);
    CPointComponentList(const QPointF& Point);

    // Each component at float precision; a missing component counts 0.
    QPointF toPointF() const;
};

} // namespace QtVorlix
