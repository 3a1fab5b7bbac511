/*
 * Keeps two std::map instances, one per direction, filled together by insert, and reports failed
 * strict lookups through throwInvalidArgument.
 */
#include <qtfundra/EnumStringMap.h>

#include <qtfundra/ExceptionLog.h>

#include <map>

namespace QtVorlix {

struct EnumStringMapPrivate
{
    std::map<int, QString> EnumStringMap;
    std::map<QString, int> StringEnumMap;
};

CEnumStringMap::CEnumStringMap()
    : d(new EnumStringMapPrivate)
{
}

CEnumStringMap::~CEnumStringMap()
{
    delete d;
}

void CEnumStringMap::insert(int EnumValue, const QString& StringValue)
{
    // Re-inserting does not remove the old pair: after insert(1,"a") and insert(1,"b"),
    // toString(1) gives "b" but toEnum("a") still gives 1.
    d->EnumStringMap[EnumValue] = StringValue;
    d->StringEnumMap[StringValue] = EnumValue;
}

int CEnumStringMap::toEnum(const QString& StringValue) const
{
    const auto It = d->StringEnumMap.find(StringValue);
    if (It == d->StringEnumMap.end())
    {
        throwInvalidArgument("String " + StringValue.toStdString()
                             + " does not exist in QtVorlix::CEnumStringMap instance");
    }
    return It->second;
}

int CEnumStringMap::toEnumOrDefault(const QString& StringValue, int Default) const
{
    const auto It = d->StringEnumMap.find(StringValue);
    return It == d->StringEnumMap.end() ? Default : It->second;
}

QString CEnumStringMap::toString(int Value, const QString& DefaultString) const
{
    const auto It = d->EnumStringMap.find(Value);
    if (It != d->EnumStringMap.end())
    {
        return It->second;
    }
    // Only a null default throws; an empty but non-null string such as QString("") is returned.
    if (DefaultString.isNull())
    {
        throwInvalidArgument("Enum " + std::to_string(Value) + " does not exist in QtVorlix::CEnumStringMap instance");
    }
    return DefaultString;
}

} // namespace QtVorlix
