/*
 * Adds to QPluginLoader static helpers mapping a plug-in name to and from its file, and a check
 * that the set file is a library whose embedded meta-data has no true "debug" flag.
 */
#include <qtfundra/PluginLoader.h>

#include <QFileInfo>
#include <QJsonObject>
#include <QLibrary>

namespace QtVorlix {

CPluginLoader::CPluginLoader(QObject* parent)
    : QPluginLoader(parent)
{
}

CPluginLoader::CPluginLoader(const QString& fileName, QObject* parent)
    : QPluginLoader(fileName, parent)
{
}

CPluginLoader::~CPluginLoader() = default;

QString CPluginLoader::pluginFileName(const QString& PluginName)
{
    return PluginName;
}

QString CPluginLoader::pluginNameFromFilePath(const QString& PluginFilePath)
{
    // baseName stops at the first dot, e.g. "/p/libfoo.so.1" gives "libfoo".
    return QFileInfo(PluginFilePath).baseName();
}

bool CPluginLoader::isDebugReleaseCompatible() const
{
    const QString File = fileName();
    if (File.isEmpty())
    {
        return false;
    }
    if (!QLibrary::isLibrary(QFileInfo(File).fileName()))
    {
        return false;
    }
    const QJsonObject MetaData = metaData();
    if (MetaData.isEmpty())
    {
        return false;
    }
    // A missing "debug" key reads as false and so passes.
    return !MetaData.value(QStringLiteral("debug")).toBool();
}

} // namespace QtVorlix
