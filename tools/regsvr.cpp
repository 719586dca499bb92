// ondrelle-regsvr [/u] <library>: registers a component server library (or, with /u, removes its
// registration) by calling its DllRegisterServer or DllUnregisterServer.
//
// Exit codes: 0 done, 1 usage, 3 the file cannot be loaded, 4 it has no such entry point,
// 5 the entry point failed.

#include "platform/com/Activation.h"

#include <QFileInfo>
#include <QTextStream>

#include <dlfcn.h>

using namespace platform;

namespace {

int report(int code, const QString& message) {
    QTextStream(code == 0 ? stdout : stderr) << message << Qt::endl;
    return code;
}

} // namespace

int main(int argc, char** argv) {
    bool unregister = false;
    QStringList paths;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg.compare(QLatin1String("/u"), Qt::CaseInsensitive) == 0 ||
            arg == QLatin1String("-u"))
            unregister = true;
        else
            paths.append(arg);
    }
    const QString path = paths.size() == 1 ? paths.front() : QString();
    if (path.isEmpty())
        return report(1, QStringLiteral("Usage: ondrelle-regsvr [/u] <library>\n"
                                        "Registers a control library, or with /u unregisters it."));

    // The registration records the library's absolute path, so load it by that path.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    if (!QFileInfo(absolute).isFile())
        return report(3, QStringLiteral("%1 was not found.").arg(path));
    QString loaderMessage;
    void* library = loadServerLibrary(absolute, &loaderMessage);
    if (library == nullptr)
        return report(
            3, QStringLiteral("%1 is not a loadable control library: %2").arg(path, loaderMessage));

    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    const auto call = reinterpret_cast<DllRegisterServerFn>(dlsym(library, entry));
    if (call == nullptr)
        return report(4, QStringLiteral("%1 is not a control library: it has no %2 entry point.")
                             .arg(path, QLatin1String(entry)));
    const HRESULT hr = call();
    if (FAILED(hr)) {
        EXCEPINFO info;
        const QString why = GetErrorInfo(&info) == S_OK && !info.bstrDescription.isEmpty()
                                ? info.bstrDescription
                                : errorMessage(hr);
        return report(5, QStringLiteral("%1 in %2 failed (0x%3): %4")
                             .arg(QLatin1String(entry), path)
                             .arg(quint32(hr), 8, 16, QLatin1Char('0'))
                             .arg(why));
    }
    return report(0, QStringLiteral("%1 in %2 succeeded.").arg(QLatin1String(entry), path));
}
