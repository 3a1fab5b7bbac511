#pragma once
#include <QString>
#include <QVariant>

class QMutex;
class QSettings;

namespace QtVorlix {

// Exclusive, scoped access to a QSettings object shared between threads: the
// proxy holds the mutex from construction until setFinished() or its
// destruction and leaves no group open. A thread must not hold two proxies
// on one mutex at a time.
class CSettingsProxy
{
public:
    CSettingsProxy(QSettings* Settings, QMutex* SettingsLock);
    ~CSettingsProxy();
    CSettingsProxy(const CSettingsProxy&) = delete;
    CSettingsProxy& operator=(const CSettingsProxy&) = delete;

    void beginGroup(const QString& prefix);
    void endGroup();
    void setValue(const QString& key, const QVariant& value);
    void setValue(const QString& group, const QString& key, const QVariant& value);
    QVariant value(const QString& key, const QVariant& defaultValue = QVariant()) const;
    QVariant valueFromGroup(const QString& group, const QString& key, const QVariant& defaultValue = QVariant());
    // Null after setFinished().
    QSettings* settingsObject() const;
    QSettings* operator->() const;
    void setFinished();

private:
    QSettings* m_Settings;
    QMutex* m_Mutex;
};

} // namespace QtVorlix
