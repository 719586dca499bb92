/*
 * Decides whether a class must be registered before use and, if so, loads the server library and
 * calls its DllRegisterServer. classNeedsRegistration resolves the ProgID and checks that the
 * InprocServer32 path it points to exists. registerIfNeeded and createRegisteringIfNeeded chain
 * that check, the registration and the control's creation, turning each failure into text for the
 * user.
 */
#include "platform/com/SelfRegistration.h"

#include "platform/com/Activation.h"
#include "platform/com/ControlSite.h"
#include "platform/drive/Drive.h"
#include "platform/registry/Registry.h"

#include <QFileInfo>

#include <dlfcn.h>

namespace platform {

namespace {

// An InprocServer32 key that cannot be opened yields an empty path, which classNeedsRegistration
// treats as needing registration.
QString registeredServerPath(const CLSID& clsid) {
    HKEY key = HKEY_NULL;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT,
                      QStringLiteral("CLSID\\%1\\InprocServer32").arg(guidString(clsid)), 0,
                      KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return {};
    QString path;
    regQueryString(key, QString(), &path);
    RegCloseKey(key);
    return path;
}

} // namespace

bool classNeedsRegistration(const QString& progId) {
    CLSID clsid;
    if (FAILED(CLSIDFromProgID(progId, &clsid))) {
        EXCEPINFO discarded;
        GetErrorInfo(&discarded); // the failure is the answer, not an error of the caller's
        return true;
    }
    const QString path = registeredServerPath(clsid);
    return path.isEmpty() || !QFileInfo::exists(path);
}

HRESULT registerServerLibrary(const QString& path, QString* error) {
    const auto fail = [error](HRESULT hr, const QString& why) {
        if (error != nullptr)
            *error = why;
        return hr;
    };
    // The path is made absolute against the current directory, so the file check, the loader and
    // every message use the same full path.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    if (!QFileInfo(absolute).isFile())
        return fail(CO_E_DLLNOTFOUND, QStringLiteral("%1 was not found.").arg(absolute));
    QString loaderMessage;
    void* library = loadServerLibrary(absolute, &loaderMessage);
    if (library == nullptr)
        return fail(CO_E_DLLNOTFOUND,
                    QStringLiteral("%1 could not be loaded: %2").arg(absolute, loaderMessage));
    const auto entry = reinterpret_cast<DllRegisterServerFn>(dlsym(library, "DllRegisterServer"));
    if (entry == nullptr)
        return fail(CO_E_ERRORINDLL,
                    QStringLiteral("%1 has no DllRegisterServer entry point.").arg(absolute));
    const HRESULT hr = entry();
    if (FAILED(hr)) {
        EXCEPINFO info;
        // The server's own error description is preferred over the generic text for its HRESULT.
        const QString why = GetErrorInfo(&info) == S_OK && !info.bstrDescription.isEmpty()
                                ? info.bstrDescription
                                : errorMessage(hr);
        return fail(hr, QStringLiteral("Registering %1 failed: %2").arg(absolute, why));
    }
    return hr;
}

HRESULT registerIfNeeded(const QString& progId, const QString& serverPath, QString* error) {
    if (!classNeedsRegistration(progId))
        return S_FALSE;
    return registerServerLibrary(serverPath, error);
}

QString besideBinary(const void* address, const QString& fileName) {
    return applicationDirectory(address) + QLatin1Char('/') + fileName;
}

bool createRegisteringIfNeeded(ControlSite& site, const QString& progId, const void* anchor,
                               const QString& serverFileName, QString* failure) {
    QString registrationError;
    // Creation is attempted even when registration failed or was skipped. The registration error
    // only shapes the message if creation then fails.
    const HRESULT registered =
        registerIfNeeded(progId, besideBinary(anchor, serverFileName), &registrationError);
    if (SUCCEEDED(site.create(progId)))
        return true;
    *failure =
        FAILED(registered)
            ? QStringLiteral("The Ondrelle control is not registered (%1), and registering "
                             "it failed: %2")
                  .arg(site.errorText(), registrationError)
            : QStringLiteral("The Ondrelle control could not be started: %1").arg(site.errorText());
    return false;
}

} // namespace platform
