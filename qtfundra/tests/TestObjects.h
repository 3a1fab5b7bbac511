#pragma once
// Small QObjects that emit and receive signals in the Qt tests.
#include <QObject>

#include <atomic>

namespace QtVorlixTest {

class CEmitter : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    void fire() { emit fired(); }
    void force() { emit forced(); }

signals:
    void fired();
    void forced();
    void valueChanged(int Value);
};

class CReceiver : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    std::atomic<int> FiredCount{0};
    int LastValue = 0;

public slots:
    void onFired() { ++FiredCount; }
    void slotA(int Value) { LastValue = Value; }
};

} // namespace QtVorlixTest
