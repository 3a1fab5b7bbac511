#pragma once
#include <QString>
#include <QVersionNumber>

namespace QtVorlix {

// Three-part version number that converts to and from the compact decimal
// integer major * 10000 + minor * 100 + micro.
class CVersionNumber : public QVersionNumber
{
public:
    CVersionNumber() = default;
    CVersionNumber(int Major, int Minor, int Micro);

    QString toString() const;
    static CVersionNumber fromString(const QString& string);
};

} // namespace QtVorlix
