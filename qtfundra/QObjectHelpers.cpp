/*
 * Implements name-based meta-object look-ups that throw with the object's name and class when a
 * method or property is missing, and builds connect and disconnect on them so a receiver slot is
 * named by its signature string. IQObjectDerivative recovers the QObject of an implementing class
 * by dynamic_cast, which yields an object only when the concrete type also derives from QObject.
 */
#include <qtfundra/QObjectHelpers.h>

#include <qtfundra/ExceptionLog.h>

#include <QMetaObject>

namespace QtVorlix {
namespace Q_Object {

namespace {
// Both branches throw; the null case is worded apart because the message needs the object's name
// and class.
[[noreturn]] void throwNotFound(const QObject* Object, const char* What, const QString& name)
{
    if (!Object)
    {
        throwInvalidArgument(std::string("Null object has no ") + What + " " + name.toStdString());
    }
    throwInvalidArgument("The object " + Object->objectName().toStdString() + " of type "
                         + Object->metaObject()->className() + " has no " + What + " " + name.toStdString());
}
} // namespace

QVariant readDynamicProperty(const QObject* Object, const char* Name, const QVariant& Default)
{
    if (!Object || !Name)
    {
        return Default;
    }
    const QVariant Value = Object->property(Name);
    // An unset dynamic property gives an invalid QVariant, which falls back to Default.
    return Value.isValid() ? Value : Default;
}

QMetaMethod metaMethodByName(const QObject* Object, const QString& name)
{
    // A null object takes index -1 so it reaches the same throw. indexOfMethod needs the
    // normalized signature; a name without its argument list is not found.
    const int Index = Object ? Object->metaObject()->indexOfMethod(name.toLatin1().constData()) : -1;
    if (Index < 0)
    {
        throwNotFound(Object, "method", name);
    }
    return Object->metaObject()->method(Index);
}

QMetaProperty metaPropertyByName(const QObject* Object, const QString& name)
{
    const int Index = Object ? Object->metaObject()->indexOfProperty(name.toLatin1().constData()) : -1;
    if (Index < 0)
    {
        throwNotFound(Object, "property", name);
    }
    return Object->metaObject()->property(Index);
}

bool connect(const QObject* sender, const QMetaMethod& signal, const QObject* receiver, const char* method,
             Qt::ConnectionType type)
{
    // A null method becomes an empty name, which no method has, so it throws instead of
    // dereferencing null.
    const QMetaMethod Method = metaMethodByName(receiver, QString::fromLatin1(method ? method : ""));
    return static_cast<bool>(QObject::connect(sender, signal, receiver, Method, type));
}

bool disconnect(const QObject* sender, const QMetaMethod& signal, const QObject* receiver, const char* method)
{
    const QMetaMethod Method = metaMethodByName(receiver, QString::fromLatin1(method ? method : ""));
    return QObject::disconnect(sender, signal, receiver, Method);
}

} // namespace Q_Object

IQObjectDerivative::~IQObjectDerivative() = default;

QObject* IQObjectDerivative::qObject()
{
    // A cross-cast that yields null when the concrete type is no QObject.
    return dynamic_cast<QObject*>(this);
}

const QObject* IQObjectDerivative::constQObject() const
{
    return dynamic_cast<const QObject*>(this);
}

QString IQObjectDerivative::qObjectName() const
{
    // qObject is virtual and non-const, hence the const_cast; an override decides the result.
    const QObject* Object = const_cast<IQObjectDerivative*>(this)->qObject();
    return Object ? Object->objectName() : QString();
}

} // namespace QtVorlix
