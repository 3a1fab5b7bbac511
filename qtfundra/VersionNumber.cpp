/*
 * Packs a three-part version into one decimal number and back: 2.5.13 becomes "20513", and "20513"
 * becomes 2.5.13.
 */
#include <qtfundra/VersionNumber.h>

namespace QtVorlix {

CVersionNumber::CVersionNumber(int Major, int Minor, int Micro)
    : QVersionNumber(Major, Minor, Micro)
{
}

QString CVersionNumber::toString() const
{
    // Computing in qint64 keeps a large major version from overflowing int before the
    // multiplication.
    const qint64 Value = static_cast<qint64>(majorVersion()) * 10000 + static_cast<qint64>(minorVersion()) * 100
                         + microVersion();
    return QString::number(Value);
}

CVersionNumber CVersionNumber::fromString(const QString& string)
{
    bool Ok = false;
    // Text that is not a decimal integer counts as 0 and gives version 0.0.0.
    int Value = string.toInt(&Ok, 10);
    if (!Ok)
    {
        Value = 0;
    }
    // Minor and micro are read as two decimal digits each: 20513 / 10000 is 2, 513 / 100 is 5, and
    // 20513 % 100 is 13.
    return CVersionNumber(Value / 10000, (Value % 10000) / 100, Value % 100);
}

} // namespace QtVorlix
