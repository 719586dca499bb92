// OndrelleStandIn.ocx: the recording stand-in control. The same object model as the real control
// (the dual interface over the same type library, the event connection point, class information
// and a widget face), but each member only records its call.

#include "control/OndrelleInterfaces.h"
#include "tests/support/standin/StandInControl.h"

#include "platform/com/Dispatch.h"
#include "platform/com/Registration.h"
#include "platform/com/TypeLib.h"

#include <QApplication>
#include <QFileInfo>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <dlfcn.h>
#include <memory>

// Gives the entry points unmangled, visible names, so dlsym can find DllGetClassObject,
// DllRegisterServer and ondrelleStandInControl by those strings.
#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

using namespace platform;
using testsupport::StandInControl;

namespace {

const QString kTypeLibResource = QStringLiteral(":/OndrelleStandIn.ocx/prjOndrelle.tlb.json");
constexpr std::uint32_t kMiscStatus = 0x20191;

std::atomic<long> g_serverUsers{0};

std::shared_ptr<const TypeLib> typeLibrary(QString* error = nullptr) {
    static QString loadError;
    static const std::shared_ptr<const TypeLib> library =
        TypeLib::load(kTypeLibResource, &loadError);
    if (!library && error != nullptr)
        *error = loadError;
    return library;
}

class StandInObject;
// Live stand-ins, oldest first.
std::vector<StandInObject*> g_alive;

// One object with one reference count serves the dispatch interface, events, class information,
// the widget and the test-facing recorder. Tests reach it through the StandInControl base, hosts
// through the COM interfaces.
class StandInObject final : public _Ondrelle,
                            public IConnectionPointContainer,
                            public IProvideClassInfo,
                            public IQtControl,
                            public StandInControl {
public:
    // Creation needs a QApplication, because the constructor makes a QWidget. The class comes from
    // the type library's first coclass. The caller's reference comes only from QueryInterface, and
    // the following Release drops the creation reference. An unsupported riid therefore leaves no
    // object behind and returns E_NOINTERFACE.
    static HRESULT create(const IID& riid, void** ppv) {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
            SetErrorInfo(QStringLiteral("prjOndrelle"),
                         QStringLiteral("The control needs a QApplication in its host."),
                         E_UNEXPECTED);
            return E_UNEXPECTED;
        }
        QString error;
        const auto lib = typeLibrary(&error);
        const CoClassDesc* coclass =
            lib && !lib->coclasses.empty() ? lib->coclasses.front().get() : nullptr;
        // QueryInterface and FindConnectionPoint dereference both descriptions, so a class without
        // a default interface or a default event source is refused here.
        if (coclass == nullptr || coclass->defaultInterface == nullptr ||
            coclass->defaultSource == nullptr) {
            SetErrorInfo(QStringLiteral("prjOndrelle"), error, CLASS_E_CLASSNOTAVAILABLE);
            return CLASS_E_CLASSNOTAVAILABLE;
        }
        auto* object = new StandInObject(lib, coclass);
        const HRESULT hr = object->QueryInterface(riid, ppv);
        object->Release();
        return hr;
    }

    HRESULT QueryInterface(const IID& riid, void** ppvObject) override {
        if (ppvObject == nullptr)
            return E_POINTER;
        *ppvObject = nullptr;
        // IUnknown, IDispatch and the class's own interface identifier all answer the _Ondrelle
        // base, so each gives the same pointer. AddRef runs only when an interface was found.
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == m_class->defaultInterface->iid)
            *ppvObject = static_cast<_Ondrelle*>(this);
        else if (riid == IID_IConnectionPointContainer)
            *ppvObject = static_cast<IConnectionPointContainer*>(this);
        else if (riid == IID_IProvideClassInfo)
            *ppvObject = static_cast<IProvideClassInfo*>(this);
        else if (riid == IID_IQtControl)
            *ppvObject = static_cast<IQtControl*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return m_refs.addRef(); }
    // The count is read into a local before delete, so nothing touches members after the object is
    // gone.
    ULONG Release() override {
        const ULONG left = m_refs.release();
        if (left == 0)
            delete this;
        return left;
    }

    HRESULT GetTypeInfo(const InterfaceDesc** ppTInfo) override {
        if (ppTInfo == nullptr)
            return E_POINTER;
        *ppTInfo = m_class->defaultInterface;
        return S_OK;
    }
    HRESULT GetIDsOfNames(const std::vector<QString>& rgszNames,
                          std::vector<DISPID>* rgDispId) override {
        return m_dispatch.GetIDsOfNames(rgszNames, rgDispId);
    }
    HRESULT Invoke(DISPID dispIdMember, std::uint16_t wFlags, DISPPARAMS* pDispParams,
                   VARIANT* pVarResult, EXCEPINFO* pExcepInfo, unsigned* puArgErr) override {
        // Holds a reference for the whole dispatch, so a member whose effects release the host's
        // last reference does not delete the object under Invoke.
        ComPtr<IUnknown> keep(static_cast<_Ondrelle*>(this));
        return m_dispatch.Invoke(dispIdMember, wFlags, pDispParams, pVarResult, pExcepInfo,
                                 puArgErr);
    }

    // Each flag is stored as int of the VARIANT_BOOL, so True arrives as -1 and a caller passing 1
    // is recorded as 1. The recorded QString is a copy of the caller's.
    HRESULT NavigateNew(QString* vURL, std::int16_t* vUpdateFrequeny,
                        VARIANT_BOOL* UpdateBackground, VARIANT_BOOL* Cyclic) override {
        if (vURL == nullptr || vUpdateFrequeny == nullptr || UpdateBackground == nullptr ||
            Cyclic == nullptr)
            return E_POINTER;
        record(QStringLiteral("NavigateNew"),
               {*vURL, int(*vUpdateFrequeny), int(*UpdateBackground), int(*Cyclic)});
        return S_OK;
    }
    // The call is recorded before answering, with no arguments, and the answer is whatever
    // setOriginalPaperPath last stored.
    HRESULT GetOriginalPaperPath(QString* result) override {
        if (result == nullptr)
            return E_POINTER;
        record(QStringLiteral("GetOriginalPaperPath"), {});
        *result = m_originalPaperPath;
        return S_OK;
    }
    HRESULT AddNewImage(QString* URL) override {
        if (URL == nullptr)
            return E_POINTER;
        record(QStringLiteral("AddNewImage"), {*URL});
        return S_OK;
    }
    HRESULT ForceReload(QString* URL) override {
        if (URL == nullptr)
            return E_POINTER;
        record(QStringLiteral("ForceReload"), {*URL});
        return S_OK;
    }

    // Only the coclass's default source interface has a connection point; it is the member
    // m_events, reference-counted through its own AddRef.
    HRESULT FindConnectionPoint(const IID& riid, IConnectionPoint** ppCP) override {
        if (ppCP == nullptr)
            return E_POINTER;
        *ppCP = nullptr;
        if (riid != m_class->defaultSource->iid)
            return CONNECT_E_NOCONNECTION;
        *ppCP = &m_events;
        m_events.AddRef();
        return S_OK;
    }
    HRESULT GetClassInfo(const CoClassDesc** ppTI) override {
        if (ppTI == nullptr)
            return E_POINTER;
        *ppTI = m_class;
        return S_OK;
    }
    // m_face is a QPointer, so a face widget already deleted elsewhere yields null and
    // E_UNEXPECTED.
    HRESULT GetWidget(QWidget** ppWidget) override {
        if (ppWidget == nullptr)
            return E_POINTER;
        *ppWidget = m_face.data();
        return m_face ? S_OK : E_UNEXPECTED;
    }

    // Returns a copy, so later calls do not change a list a test already holds.
    QList<Call> calls() const override { return m_calls; }
    void clearCalls() override { m_calls.clear(); }
    void setOriginalPaperPath(const QString& path) override { m_originalPaperPath = path; }

    // Each event's argument is a copy held by reference, as the real control passes it.
    void raiseStatusChange(const QString& EventName) override {
        // The VARIANT refers to this local, which lives until fire has run every handler.
        QString copy = EventName;
        fire(QStringLiteral("StatusChange"), {VARIANT::refBstr(&copy)});
    }
    void raiseDownloadProgressChange(std::int16_t ProgressPercent) override {
        std::int16_t copy = ProgressPercent;
        fire(QStringLiteral("DownloadProgressChange"), {VARIANT::refI2(&copy)});
    }
    void raiseURLAdded() override { fire(QStringLiteral("URLAdded"), {}); }
    void raiseErrorMessage(const QString& Message) override {
        QString copy = Message;
        fire(QStringLiteral("ErrorMessage"), {VARIANT::refBstr(&copy)});
    }

private:
    StandInObject(std::shared_ptr<const TypeLib> typeLib, const CoClassDesc* coclass)
        : m_typeLib(std::move(typeLib)), m_class(coclass),
          m_dispatch(coclass->defaultInterface, coclass->library->name),
          m_events(static_cast<_Ondrelle*>(this), coclass->defaultSource), m_face(new QWidget) {
        ++g_serverUsers;
        g_alive.push_back(this);
        // The control's design size, 1680 x 1260 twips.
        m_face->setObjectName(QStringLiteral("OndrelleStandIn"));
        m_face->resize(112, 84);
        m_dispatch.bind(
            QStringLiteral("NavigateNew"), [this](const std::vector<VARIANT*>& a, VARIANT*) {
                return NavigateNew(a[0]->pbstrVal, a[1]->piVal, a[2]->piVal, a[3]->piVal);
            });
        m_dispatch.bind(QStringLiteral("GetOriginalPaperPath"),
                        [this](const std::vector<VARIANT*>&, VARIANT* result) {
                            QString path;
                            const HRESULT hr = GetOriginalPaperPath(&path);
                            // A caller that asks for no result still gets the call recorded.
                            if (result != nullptr)
                                *result = VARIANT::fromBstr(path);
                            return hr;
                        });
        m_dispatch.bind(QStringLiteral("AddNewImage"),
                        [this](const std::vector<VARIANT*>& a, VARIANT*) {
                            return AddNewImage(a[0]->pbstrVal);
                        });
        m_dispatch.bind(QStringLiteral("ForceReload"),
                        [this](const std::vector<VARIANT*>& a, VARIANT*) {
                            return ForceReload(a[0]->pbstrVal);
                        });
    }
    // Removal from g_alive comes first, so standInControl never answers an object being torn down.
    // Handlers are unadvised before the face goes. The face is detached from any host parent and
    // left to deleteLater, which defers its deletion to the event loop.
    ~StandInObject() {
        g_alive.erase(std::remove(g_alive.begin(), g_alive.end(), this), g_alive.end());
        m_events.unadviseAll();
        if (QWidget* face = m_face.data()) {
            face->hide();
            face->setParent(nullptr);
            face->deleteLater();
        }
        --g_serverUsers;
    }

    void record(const QString& method, const QVariantList& args) {
        m_calls.append(Call{method, args});
    }
    // The reference held here lets a handler close its site inside the event while fire still
    // runs, as handlerMayReleaseTheControl exercises.
    void fire(const QString& name, std::vector<VARIANT> args) {
        // A handler may release the host's last reference; finish the event first.
        ComPtr<IUnknown> keep(static_cast<_Ondrelle*>(this));
        m_events.fire(name, std::move(args));
    }

    RefCount m_refs;
    std::shared_ptr<const TypeLib> m_typeLib;
    const CoClassDesc* m_class;
    DispatchTable m_dispatch;
    ConnectionPoint m_events;
    QPointer<QWidget> m_face;
    QList<Call> m_calls;
    QString m_originalPaperPath;
};

// A single static factory that is never deleted. Its AddRef and Release only move the server-user
// count, so DllCanUnloadNow sees outstanding factory references.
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
    ULONG AddRef() override { return ULONG(++g_serverUsers); }
    ULONG Release() override { return ULONG(--g_serverUsers); }
    HRESULT CreateInstance(IUnknown* pUnkOuter, const IID& riid, void** ppvObject) override {
        if (ppvObject != nullptr)
            *ppvObject = nullptr;
        if (pUnkOuter != nullptr)
            return CLASS_E_NOAGGREGATION;
        return StandInObject::create(riid, ppvObject);
    }
    HRESULT LockServer(bool fLock) override {
        // Each lock adds one server user, and each unlock removes one.
        fLock ? ++g_serverUsers : --g_serverUsers;
        return S_OK;
    }
};

ClassFactory g_factory;

QString libraryPath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&libraryPath), &info) == 0 ||
        info.dli_fname == nullptr)
        return {};
    return QFileInfo(QFile::decodeName(info.dli_fname)).absoluteFilePath();
}

// Register and unregister share one description: the first coclass's class identifier, this
// library's path, apartment threading and the fixed misc-status bits. A type library without a
// coclass fails with SELFREG_E_TYPELIB.
HRESULT registration(bool registering) {
    QString error;
    const auto lib = typeLibrary(&error);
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
    return registering ? RegisterServer(r) : UnregisterServer(r);
}

} // namespace

// Any class identifier that is not a coclass of the type library is refused. Every accepted one
// gets the same factory.
STANDIN_EXPORT HRESULT DllGetClassObject(const CLSID& rclsid, const IID& riid, void** ppv) {
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    const auto lib = typeLibrary();
    if (!lib || lib->findCoClass(rclsid) == nullptr)
        return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(riid, ppv);
}

STANDIN_EXPORT HRESULT DllCanUnloadNow() {
    return g_serverUsers == 0 ? S_OK : S_FALSE;
}

STANDIN_EXPORT HRESULT DllRegisterServer() {
    return registration(true);
}

STANDIN_EXPORT HRESULT DllUnregisterServer() {
    return registration(false);
}

// The stand-in created most recently that is still alive (what testsupport::standInControl()
// answers).
STANDIN_EXPORT StandInControl* ondrelleStandInControl() {
    return g_alive.empty() ? nullptr : static_cast<StandInControl*>(g_alive.back());
}
