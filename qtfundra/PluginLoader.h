#pragma once
#include <QPluginLoader>
#include <QString>

namespace QtVorlix {

// QPluginLoader with the plug-in file naming rules and a release-build check.
class CPluginLoader : public QPluginLoader
{
    Q_OBJECT
public:
    explicit CPluginLoader(QObject* parent = nullptr);
    explicit CPluginLoader(const QString& fileName, QObject* parent = nullptr);
    ~CPluginLoader() override;

    static QString pluginFileName(const QString& PluginName);
    // The file name up to its first ".".
    static QString pluginNameFromFilePath(const QString& PluginFilePath);
    // True for a shared-library plug-in whose meta-data says it was built in
    // release mode. Reads the meta-data only; the library is not loaded.
    bool isDebugReleaseCompatible() const;
};

} // namespace QtVorlix
