/*
 * Calls blockSignals(true) on each non-null object given or added, and blockSignals(false) on all
 * of them in the destructor; null pointers are skipped.
 */
#include <qtfundra/SignalBlocker.h>

#include <QObject>

namespace QtVorlix {

CSignalBlocker::CSignalBlocker(std::vector<QObject*> Objects)
    : m_Objects(std::move(Objects))
{
    for (QObject* Object : m_Objects)
    {
        if (Object)
        {
            Object->blockSignals(true);
        }
    }
}

CSignalBlocker::~CSignalBlocker()
{
    for (QObject* Object : m_Objects)
    {
        if (Object)
        {
            Object->blockSignals(false);
        }
    }
}

void CSignalBlocker::blockSignals(QObject* Object)
{
    if (!Object)
    {
        return;
    }
    Object->blockSignals(true);
    // Stored so the destructor unblocks it too.
    m_Objects.push_back(Object);
}

} // namespace QtVorlix
