#pragma once
#include <QDateTime>
#include <QObject>

namespace QtVorlix {

struct LongTimerData;

// Timer whose interval is counted in 64-bit milliseconds or given as an
// absolute date-time; it runs as a chain of inner periods of at most
// 2147483647 ms.
class CLongTimer : public QObject
{
    Q_OBJECT
public:
    explicit CLongTimer(QObject* parent = nullptr);
    ~CLongTimer() override;
    CLongTimer(const CLongTimer&) = delete;
    CLongTimer& operator=(const CLongTimer&) = delete;

    void setIntervalMsecs(qint64 msecs);
    void setIntervalSecs(int sec);
    int intervalSecs() const;
    void setSingleShot(bool SingleShot);
    bool isSingleShot() const;
    // Makes the timer single-shot with no interval; does not start it.
    void setExpirationTime(const QDateTime& ExpirationTime);
    QDateTime expirationTime() const;
    bool isActive() const;

public slots:
    void start(const QDateTime& ExpirationTime);
    void start(int sec);
    void startMsecs(qint64 msecs);
    void start();
    void stop();

signals:
    void timeout();

private slots:
    void checkLongTimeout();

private:
    LongTimerData* d;
};

} // namespace QtVorlix
