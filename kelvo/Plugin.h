#pragma once
// Handle of a loaded driver plug-in library. Copies share the library; it is
// unloaded when the last handle goes. Header-only; needs Qt Core.
#include <QLibrary>
#include <QString>

#include <memory>
#include <stdexcept>
#include <string>

namespace Kelvo {

template <class Registry>
class CPluginPrivate {
public:
    typedef int (*tGetEngineVersion)();
    typedef void (*tRegisterPlugin)(Registry&);

    std::shared_ptr<QLibrary> Library;
    tGetEngineVersion pfnGetEngineVersion = nullptr;
    tRegisterPlugin pfnRegisterPlugin = nullptr;
};

template <class Registry>
class CPlugin {
public:
    // Loads the library and resolves getEngineVersion and registerPlugin;
    // throws std::runtime_error when it cannot be loaded ("Could not load
    // shared library <file>: <the dynamic loader's reason>") or lacks either.
    explicit CPlugin(const std::string& Filename) : d(new CPluginPrivate<Registry>)
    {
        d->Library = std::shared_ptr<QLibrary>(new QLibrary(QString::fromUtf8(Filename.c_str())), unloadLibrary);
        if (!d->Library->load()) {
            const std::string Reason = loaderReason(*d->Library);
            delete d;
            throw std::runtime_error("Could not load shared library " + Filename +
                                     (Reason.empty() ? std::string() : ": " + Reason));
        }
        d->pfnGetEngineVersion = reinterpret_cast<typename CPluginPrivate<Registry>::tGetEngineVersion>(
            d->Library->resolve("getEngineVersion"));
        d->pfnRegisterPlugin = reinterpret_cast<typename CPluginPrivate<Registry>::tRegisterPlugin>(
            d->Library->resolve("registerPlugin"));
        if (!d->pfnGetEngineVersion || !d->pfnRegisterPlugin) {
            delete d;
            throw std::runtime_error("The file " + Filename + " is not a valid plugin");
        }
    }

    CPlugin(const CPlugin& Other) : d(new CPluginPrivate<Registry>(*Other.d)) {}

    CPlugin& operator=(const CPlugin& Other)
    {
        if (this != &Other) {
            *d = *Other.d;
        }
        return *this;
    }

    virtual ~CPlugin() { delete d; }

    int getEngineVersion() const { return d->pfnGetEngineVersion(); }
    void registerPlugin(Registry& PluginRegistry) const { d->pfnRegisterPlugin(PluginRegistry); }
    std::string fileName() const { return d->Library->fileName().toStdString(); }

private:
    // The dynamic loader's own text of a failed load. QLibrary wraps it as
    // "Cannot load library <file>: (<loader's text>)"; any other form is
    // taken whole.
    static std::string loaderReason(const QLibrary& Library)
    {
        const QString Text = Library.errorString();
        const QString Wrapper = QStringLiteral("Cannot load library %1: (").arg(Library.fileName());
        if (Text.startsWith(Wrapper) && Text.endsWith(QLatin1Char(')'))) {
            return Text.mid(Wrapper.size(), Text.size() - Wrapper.size() - 1).toStdString();
        }
        return Text.toStdString();
    }

    static void unloadLibrary(QLibrary* Library)
    {
        Library->unload();
        delete Library;
    }

    CPluginPrivate<Registry>* d;
};

} // namespace Kelvo
