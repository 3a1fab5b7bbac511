#pragma once
#include <QString>
#include <QVariant>

namespace QtVorlix {
namespace Q_Variant {

using VariantToStringFunction = QString (*)(const QVariant&);

// The variant's own conversion, failing that its text read with the default
// QLocale.
double toDouble(const QVariant& v, bool* ok_ptr = nullptr);
unsigned int hexToUInt(const QVariant& v, bool* ok_param = nullptr);
// Built-in types convert themselves; user types through the registered
// function, else a null string.
QString toString(const QVariant& variant);
// Thread-safe. A converter must not register converters itself.
void registerToStringFunction(int usertype, VariantToStringFunction function);

} // namespace Q_Variant
} // namespace QtVorlix
