#include "platform/com/Activation.h"

#include "platform/registry/Registry.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <map>

#include <dlfcn.h>

namespace platform {

namespace {

QString readDefault(const QString& subKey, const QString& valueName = QString()) {
    HKEY key = HKEY_NULL;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, subKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return {};
    QString text;
    regQueryString(key, valueName, &text);
    RegCloseKey(key);
    return text;
}

HRESULT failWith(HRESULT hr, const QString& description) {
    SetErrorInfo(QStringLiteral("COM"), description, hr);
    return hr;
}

} // namespace

HRESULT CLSIDFromProgID(const QString& progId, CLSID* pclsid) {
    if (pclsid == nullptr)
        return E_POINTER;
    *pclsid = CLSID();
    const QString text =
        progId.isEmpty() ? QString() : readDefault(progId + QStringLiteral("\\CLSID"));
    const CLSID clsid = QUuid::fromString(text);
    if (clsid.isNull())
        return failWith(CO_E_CLASSSTRING,
                        QStringLiteral("The class \"%1\" is not registered.").arg(progId));
    *pclsid = clsid;
    return S_OK;
}

void* loadServerLibrary(const QString& path, QString* error) {
    static QMutex mutex;
    static std::map<QString, void*> loaded;
    QMutexLocker locker(&mutex);
    if (const auto it = loaded.find(path); it != loaded.end())
        return it->second;
    void* handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        if (error != nullptr) {
            const char* message = dlerror();
            *error = message != nullptr ? QString::fromLocal8Bit(message) : QString();
        }
        return nullptr;
    }
    loaded[path] = handle;
    return handle;
}

HRESULT CoGetClassObject(const CLSID& rclsid, std::uint32_t dwClsContext, const IID& riid,
                         void** ppv) {
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    const QString clsid = guidString(rclsid);
    if ((dwClsContext & CLSCTX_INPROC_SERVER) == 0)
        return failWith(REGDB_E_CLASSNOTREG,
                        QStringLiteral("Class %1 is only offered in process.").arg(clsid));
    const QString path = readDefault(QStringLiteral("CLSID\\%1\\InprocServer32").arg(clsid));
    if (path.isEmpty())
        return failWith(REGDB_E_CLASSNOTREG,
                        QStringLiteral("Class %1 is not registered.").arg(clsid));
    if (!QDir::isAbsolutePath(path))
        return failWith(CO_E_DLLNOTFOUND,
                        QStringLiteral("The library of class %1 is registered without an absolute "
                                       "path (%2).")
                            .arg(clsid, path));
    QString loaderMessage;
    void* library = loadServerLibrary(path, &loaderMessage);
    if (library == nullptr)
        return failWith(
            CO_E_DLLNOTFOUND,
            QStringLiteral("The library %1 could not be loaded: %2").arg(path, loaderMessage));
    const auto getClassObject =
        reinterpret_cast<DllGetClassObjectFn>(dlsym(library, "DllGetClassObject"));
    if (getClassObject == nullptr)
        return failWith(CO_E_ERRORINDLL,
                        QStringLiteral("The library %1 is not a component server (it has no "
                                       "DllGetClassObject).")
                            .arg(path));
    const HRESULT hr = getClassObject(rclsid, riid, ppv);
    if (FAILED(hr))
        return failWith(hr, QStringLiteral("The library %1 does not provide class %2: %3")
                                .arg(path, clsid, errorMessage(hr)));
    return hr;
}

HRESULT CoCreateInstance(const CLSID& rclsid, IUnknown* pUnkOuter, std::uint32_t dwClsContext,
                         const IID& riid, void** ppv) {
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    ComPtr<IClassFactory> factory;
    const HRESULT hr = CoGetClassObject(rclsid, dwClsContext, IID_IClassFactory, factory.put());
    if (FAILED(hr))
        return hr;
    return factory->CreateInstance(pUnkOuter, riid, ppv);
}

} // namespace platform
