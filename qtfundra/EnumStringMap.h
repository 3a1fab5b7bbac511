#pragma once
#include <QString>

namespace QtVorlix {

struct EnumStringMapPrivate;

// Two-way map between integer enumeration values and their texts.
class CEnumStringMap
{
public:
    CEnumStringMap();
    ~CEnumStringMap();
    CEnumStringMap(const CEnumStringMap&) = delete;
    CEnumStringMap& operator=(const CEnumStringMap&) = delete;

    void insert(int EnumValue, const QString& StringValue);
    // Throws std::invalid_argument for an unknown text (exact match).
    int toEnum(const QString& StringValue) const;
    int toEnumOrDefault(const QString& StringValue, int Default) const;
    // Unknown value: DefaultString unless that is null, else std::invalid_argument.
    QString toString(int Value, const QString& DefaultString = QString()) const;

private:
    EnumStringMapPrivate* d;
};

} // namespace QtVorlix
