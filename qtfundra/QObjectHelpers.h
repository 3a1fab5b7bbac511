#pragma once
#include <QMetaMethod>
#include <QMetaProperty>
#include <QObject>
#include <QString>
#include <QVariant>

namespace QtVorlix {

// Meta-object helpers; the look-ups log on "ExceptionLogger" and throw
// std::invalid_argument when the name is unknown.
namespace Q_Object {

QVariant readDynamicProperty(const QObject* Object, const char* Name, const QVariant& Default = QVariant());
// Name: the full signature with argument types, e.g. "valueChanged(int)".
QMetaMethod metaMethodByName(const QObject* Object, const QString& name);
QMetaProperty metaPropertyByName(const QObject* Object, const QString& name);
bool connect(const QObject* sender, const QMetaMethod& signal, const QObject* receiver, const char* method,
             Qt::ConnectionType type = Qt::AutoConnection);
bool disconnect(const QObject* sender, const QMetaMethod& signal, const QObject* receiver, const char* method);

} // namespace Q_Object

// Interface of classes that are also QObjects.
class IQObjectDerivative
{
public:
    virtual ~IQObjectDerivative();
    virtual QObject* qObject();
    const QObject* constQObject() const;
    // Null string when the object is no QObject.
    QString qObjectName() const;
};

} // namespace QtVorlix
