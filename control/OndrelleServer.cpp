// The control library's four exports: class factory, unload test and self-registration.

#include "control/OndrelleObject.h"

#include "platform/com/Activation.h"
#include "platform/com/Registration.h"

#include <QFileInfo>

#include <atomic>
#include <new>

#include <dlfcn.h>

using namespace platform;
using ondrelle::g_serverUsers;

namespace {

std::atomic<void (*)()> g_entryPointProbe{nullptr};

// No exception may leave through a C entry point: the host is not C++, or not ours.
template <typename Call> HRESULT withoutExceptions(Call call) noexcept {
    try {
        if (const auto probe = g_entryPointProbe.load())
            probe();
        return call();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

// Miscellaneous status: recompose on resize, cannot link inside, inside-out, activate when
// visible, set client site first.
constexpr std::uint32_t kMiscStatus = 0x20191;
constexpr int kToolboxBitmap = 30000;

class ClassFactory final : public IClassFactory {
public:
    HRESULT QueryInterface(const IID& riid, void** ppvObject) override {
        if (ppvObject == nullptr)
            return E_POINTER;
        *ppvObject = nullptr;
        if (riid != IID_IUnknown && riid != IID_IClassFactory)
            return E_NOINTERFACE;
        *ppvObject = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    // One factory for the life of the library; its references count as server users.
    ULONG AddRef() override { return ULONG(++g_serverUsers); }
    ULONG Release() override { return ULONG(--g_serverUsers); }
    HRESULT CreateInstance(IUnknown* pUnkOuter, const IID& riid, void** ppvObject) override {
        if (ppvObject != nullptr)
            *ppvObject = nullptr;
        if (pUnkOuter != nullptr)
            return CLASS_E_NOAGGREGATION;
        return withoutExceptions([&] { return ondrelle::OndrelleObject::create(riid, ppvObject); });
    }
    HRESULT LockServer(bool fLock) override {
        fLock ? ++g_serverUsers : --g_serverUsers;
        return S_OK;
    }
};

ClassFactory g_factory;

// The absolute path of this library, as the registry must name it.
QString libraryPath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&libraryPath), &info) == 0 ||
        info.dli_fname == nullptr)
        return {};
    return QFileInfo(QFile::decodeName(info.dli_fname)).absoluteFilePath();
}

HRESULT registration(bool registering) {
    QString error;
    const auto lib = ondrelle::typeLibrary(&error);
    if (!lib || lib->coclasses.empty()) {
        SetErrorInfo(QStringLiteral("prjOndrelle"), error, SELFREG_E_TYPELIB);
        return SELFREG_E_TYPELIB;
    }
    ServerRegistration r;
    r.typeLib = lib.get();
    r.clsid = lib->coclasses.front()->clsid;
    r.serverPath = libraryPath();
    r.threadingModel = QStringLiteral("Apartment");
    r.miscStatus = kMiscStatus;
    r.toolboxBitmap = kToolboxBitmap;
    return registering ? RegisterServer(r) : UnregisterServer(r);
}

} // namespace

void ondrelle::setEntryPointProbeForTesting(void (*probe)()) {
    g_entryPointProbe = probe;
}

extern "C" {

__attribute__((visibility("default"))) HRESULT DllGetClassObject(const CLSID& rclsid,
                                                                 const IID& riid, void** ppv) {
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    return withoutExceptions([&] {
        const auto lib = ondrelle::typeLibrary();
        if (!lib || lib->findCoClass(rclsid) == nullptr)
            return CLASS_E_CLASSNOTAVAILABLE;
        return g_factory.QueryInterface(riid, ppv);
    });
}

__attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
    return withoutExceptions([] { return g_serverUsers == 0 ? S_OK : S_FALSE; });
}

__attribute__((visibility("default"))) HRESULT DllRegisterServer() {
    return withoutExceptions([] { return registration(true); });
}

__attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
    return withoutExceptions([] { return registration(false); });
}

} // extern "C"
