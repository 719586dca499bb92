#include "tests/support/standin/StandInControl.h"

#include "platform/com/Activation.h"

#include <QFile>

#include <dlfcn.h>

namespace testsupport {

// The path is fixed when the tests are built, from the ONDRELLE_STANDIN_LIBRARY definition.
QString standInLibraryPath() {
    return QStringLiteral(ONDRELLE_STANDIN_LIBRARY);
}

bool registerStandInControl(QString* error) {
    using namespace platform;
    QString message;
    void* library = loadServerLibrary(standInLibraryPath(), &message);
    const auto registerServer =
        library == nullptr
            ? nullptr
            : reinterpret_cast<DllRegisterServerFn>(dlsym(library, "DllRegisterServer"));
    if (registerServer == nullptr) {
        if (error != nullptr)
            *error = QStringLiteral("The stand-in control %1 cannot be loaded: %2")
                         .arg(standInLibraryPath(), message);
        return false;
    }
    const HRESULT hr = registerServer();
    // The message prefers the description the server left through SetErrorInfo, and falls back to
    // the text for the HRESULT.
    if (FAILED(hr)) {
        EXCEPINFO info;
        if (error != nullptr)
            *error =
                QStringLiteral("Registering the stand-in control failed: %1")
                    .arg(GetErrorInfo(&info) == S_OK ? info.bstrDescription : errorMessage(hr));
        return false;
    }
    return true;
}

StandInControl* standInControl() {
    // A library that is not loaded has no stand-in alive; asking must not load it.
    void* library = dlopen(QFile::encodeName(standInLibraryPath()).constData(),
                           RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (library == nullptr)
        return nullptr;
    using Lookup = StandInControl* (*)();
    const auto lookup = reinterpret_cast<Lookup>(dlsym(library, "ondrelleStandInControl"));
    StandInControl* control = lookup != nullptr ? lookup() : nullptr;
    // This only drops the reference the NOLOAD dlopen added; the host's own load keeps the
    // library, and so the returned object, in place.
    dlclose(library);
    return control;
}

} // namespace testsupport
