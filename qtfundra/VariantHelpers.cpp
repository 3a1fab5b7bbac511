/*
 * Converts QVariant values to numbers and text. toString lets QVariant convert built-in types
 * itself. User types are looked up in a process-wide table of converter functions. A read-write
 * lock guards the table, so lookups can run in parallel while registration holds the lock alone.
 */
#include <qtfundra/VariantHelpers.h>

#include <QLocale>
#include <QMetaType>
#include <QReadWriteLock>
#include <QtDebug>

#include <map>

namespace QtVorlix {
namespace Q_Variant {

namespace {
struct ToStringTable
{
    QReadWriteLock Lock;
    std::map<int, VariantToStringFunction> Functions;
};

ToStringTable& toStringTable()
{
    // A function-local static is built on first use, and C++ makes that first construction
    // thread-safe, so registration at start-up cannot find the table unbuilt.
    static ToStringTable Table;
    return Table;
}

// Type ids up to this value are converted by QVariant and never looked up in the table.
constexpr int LastBuiltInType = 1023;
} // namespace

double toDouble(const QVariant& v, bool* ok_ptr)
{
    bool Ok = false;
    double Value = v.toDouble(&Ok);
    if (!Ok)
    {
        // The fallback reads the text with the default locale, so in a locale with a decimal comma
        // "1,5" gives 1.5.
        Value = QLocale().toDouble(v.toString(), &Ok);
    }
    if (ok_ptr)
    {
        *ok_ptr = Ok;
    }
    return Value;
}

unsigned int hexToUInt(const QVariant& v, bool* ok_param)
{
    // The text is read as base 16, so "ff" gives 255; ok_param reports whether parsing worked.
    return v.toString().toUInt(ok_param, 16);
}

QString toString(const QVariant& variant)
{
    const int Type = variant.userType();
    if (Type <= LastBuiltInType)
    {
        return variant.toString();
    }
    {
        ToStringTable& Table = toStringTable();
        QReadLocker Locker(&Table.Lock);
        const auto It = Table.Functions.find(Type);
        // An entry that holds a null function pointer is treated like a missing one.
        if (It != Table.Functions.end() && It->second)
        {
            // The converter runs while the read lock is held. A call to registerToStringFunction
            // from inside it would wait for that lock.
            return It->second(variant);
        }
    }
    const char* TypeName = QMetaType::typeName(Type);
    qDebug("No registered function to convert Variant of type \"%s\" to QString", TypeName ? TypeName : "");
    return QString();
}

void registerToStringFunction(int usertype, VariantToStringFunction function)
{
    ToStringTable& Table = toStringTable();
    QWriteLocker Locker(&Table.Lock);
    // Registering the same type id again replaces the earlier function.
    Table.Functions[usertype] = function;
}

} // namespace Q_Variant
} // namespace QtVorlix
