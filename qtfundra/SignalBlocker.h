#pragma once
#include <vector>

class QObject;

namespace QtVorlix {

// Blocks the signals of a set of objects for as long as it lives. On
// destruction every object ends unblocked, whatever its state was before.
class CSignalBlocker
{
public:
    CSignalBlocker() = default;
    explicit CSignalBlocker(std::vector<QObject*> Objects);
    ~CSignalBlocker();
    CSignalBlocker(const CSignalBlocker&) = delete;
    CSignalBlocker& operator=(const CSignalBlocker&) = delete;

    void blockSignals(QObject* Object);

private:
    std::vector<QObject*> m_Objects;
};

} // namespace QtVorlix
