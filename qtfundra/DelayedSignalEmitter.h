#pragma once
#include <QObject>

namespace QtVorlix {

struct DelayedSignalEmitterPrivate;

// Turns a stream of requests into at most one emission of signalEmitted()
// per inhibit time (throttle), with a forced and a postponed (debounced) form.
class CDelayedSignalEmitter : public QObject
{
    Q_OBJECT
public:
    CDelayedSignalEmitter(QObject* parent, int InhibitTimeMs);
    // Child of Sender: Signal requests an emission, ForceSignal forces one;
    // signalEmitted() is connected queued to Activity of ActivityObject.
    CDelayedSignalEmitter(QObject* Sender, const char* Signal, int InhibitTimeMs,
                          const char* ForceSignal = nullptr, QObject* ActivityObject = nullptr,
                          const char* Activity = nullptr);
    ~CDelayedSignalEmitter() override;
    CDelayedSignalEmitter(const CDelayedSignalEmitter&) = delete;
    CDelayedSignalEmitter& operator=(const CDelayedSignalEmitter&) = delete;

    bool isEnabled() const;
    void setInhibitTimeMsec(int Msecs);
    int inhibitTimeMsec() const;
    bool isInhibitTimeExpired() const;

public slots:
    // May be called from any thread.
    void emitSignal();
    void emitDelayedSignal();
    void forceSignal();
    void enable(bool Enable);
    void restartInhibtTime();

signals:
    void signalEmitted();

private:
    Q_INVOKABLE void startTimer();
    void init(int InhibitTimeMs);
    void armOrEmit();
    void stopPending();
    void emitIfEnabled();

    DelayedSignalEmitterPrivate* d;
};

} // namespace QtVorlix
