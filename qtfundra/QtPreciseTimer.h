#pragma once
#include <QTimer>

namespace QtVorlix {

// A QTimer whose timer type is Qt::PreciseTimer from construction.
class CQtPreciseTimer : public QTimer
{
    Q_OBJECT
public:
    explicit CQtPreciseTimer(QObject* parent = nullptr);
    ~CQtPreciseTimer() override;
};

} // namespace QtVorlix
