/*
 * Locks the given mutex in the constructor and releases it in setFinished, which the destructor
 * calls, so the QSettings object is used by one proxy at a time. Each accessor checks m_Settings
 * first: after setFinished or with a null settings object, reads return the default and writes do
 * nothing. The grouped forms open and close the group around one access.
 */
#include <qtfundra/SettingsProxy.h>

#include <QMutex>
#include <QSettings>

namespace QtVorlix {

CSettingsProxy::CSettingsProxy(QSettings* Settings, QMutex* SettingsLock)
    : m_Settings(Settings), m_Mutex(SettingsLock)
{
    if (m_Mutex)
    {
        // Blocks until another proxy on the same mutex finishes.
        m_Mutex->lock();
    }
}

CSettingsProxy::~CSettingsProxy()
{
    setFinished();
}

void CSettingsProxy::beginGroup(const QString& prefix)
{
    if (m_Settings)
    {
        m_Settings->beginGroup(prefix);
    }
}

void CSettingsProxy::endGroup()
{
    if (m_Settings)
    {
        m_Settings->endGroup();
    }
}

void CSettingsProxy::setValue(const QString& key, const QVariant& value)
{
    if (m_Settings)
    {
        m_Settings->setValue(key, value);
    }
}

void CSettingsProxy::setValue(const QString& group, const QString& key, const QVariant& value)
{
    if (!m_Settings)
    {
        return;
    }
    m_Settings->beginGroup(group);
    m_Settings->setValue(key, value);
    m_Settings->endGroup();
}

QVariant CSettingsProxy::value(const QString& key, const QVariant& defaultValue) const
{
    return m_Settings ? m_Settings->value(key, defaultValue) : defaultValue;
}

QVariant CSettingsProxy::valueFromGroup(const QString& group, const QString& key, const QVariant& defaultValue)
{
    if (!m_Settings)
    {
        return defaultValue;
    }
    m_Settings->beginGroup(group);
    const QVariant Value = m_Settings->value(key, defaultValue);
    m_Settings->endGroup();
    return Value;
}

QSettings* CSettingsProxy::settingsObject() const
{
    return m_Settings;
}

QSettings* CSettingsProxy::operator->() const
{
    return m_Settings;
}

void CSettingsProxy::setFinished()
{
    if (m_Settings)
    {
        // Closes every group still open, also those opened through operator->, so the next holder
        // starts at the top level.
        while (!m_Settings->group().isEmpty())
        {
            m_Settings->endGroup();
        }
        // Clearing both pointers makes a second call, such as the destructor's after an explicit
        // setFinished, do nothing, so the mutex is unlocked only once.
        m_Settings = nullptr;
    }
    if (m_Mutex)
    {
        m_Mutex->unlock();
        m_Mutex = nullptr;
    }
}

} // namespace QtVorlix
