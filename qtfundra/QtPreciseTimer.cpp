/*
 * Sets the precise timer type in the constructor, so each instance uses it from its first start.
 */
#include <qtfundra/QtPreciseTimer.h>

namespace QtVorlix {

CQtPreciseTimer::CQtPreciseTimer(QObject* parent)
    : QTimer(parent)
{
    setTimerType(Qt::PreciseTimer);
}

CQtPreciseTimer::~CQtPreciseTimer() = default;

} // namespace QtVorlix
