/*
 * Wraps the Ondrelle widget as a COM-style object. create checks for a QApplication and its
 * thread, loads the type library once and builds an object whose dispatch table routes each named
 * member to the vtable methods. Each vtable method checks its pointers and then goes through
 * guarded, which refuses calls once the widget is gone or from another thread, and turns
 * exceptions into E_FAIL with error info. The widget's four signals are forwarded synchronously to
 * the sinks of the one connection point. g_serverUsers counts the library's live objects,
 * including widgets still waiting for deferred deletion.
 */
#include "control/OndrelleObject.h"

#include "control/Ondrelle.h"

#include <QApplication>
#include <QThread>

#include <exception>

using namespace platform;

namespace ondrelle {

// Raised in the constructor; lowered in the destructor, or later when a detached widget is
// actually destroyed.
std::atomic<long> g_serverUsers{0};

// The static initializer runs on the first call only. A failed load is kept in loadError and
// reported to every later caller, because it is never tried again.
std::shared_ptr<const TypeLib> typeLibrary(QString* error) {
    static QString loadError;
    static const std::shared_ptr<const TypeLib> library =
        TypeLib::load(QString::fromLatin1(kTypeLibResource), &loadError);
    if (!library && error != nullptr)
        *error = loadError;
    return library;
}

HRESULT OndrelleObject::create(const IID& riid, void** ppv) {
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    // The face is a widget: it needs the application object and the user-interface thread.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        SetErrorInfo(QStringLiteral("prjOndrelle"),
                     QStringLiteral("The control needs a QApplication in its host."), E_UNEXPECTED);
        return E_UNEXPECTED;
    }
    if (QThread::currentThread() != QCoreApplication::instance()->thread())
        return RPC_E_WRONG_THREAD;
    QString error;
    const auto lib = typeLibrary(&error);
    // The control's class is the first coclass the library lists. Without its default interface
    // and default source, QueryInterface and FindConnectionPoint would have nothing to answer
    // with, so creation fails.
    const CoClassDesc* coclass = lib ? lib->findCoClass(lib->coclasses.front()->clsid) : nullptr;
    if (coclass == nullptr || coclass->defaultInterface == nullptr ||
        coclass->defaultSource == nullptr) {
        SetErrorInfo(QStringLiteral("prjOndrelle"), error, CLASS_E_CLASSNOTAVAILABLE);
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    auto* object = new OndrelleObject(lib, coclass);
    // On success QueryInterface adds the caller's reference. The Release below then gives up the
    // one held since construction.
    const HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
}

OndrelleObject::OndrelleObject(std::shared_ptr<const TypeLib> typeLib, const CoClassDesc* coclass)
    : m_typeLib(std::move(typeLib)), m_class(coclass),
      m_dispatch(coclass->defaultInterface, coclass->library->name),
      m_events(static_cast<_Ondrelle*>(this), coclass->defaultSource), m_control(new Ondrelle) {
    ++g_serverUsers;
    // The members' names, DISPIDs and parameter types are the type library's; these bodies
    // only take the references it declares and hand them to the vtable methods.
    m_dispatch.bind(QStringLiteral("NavigateNew"),
                    [this](const std::vector<VARIANT*>& a, VARIANT*) {
                        return NavigateNew(a[0]->pbstrVal, a[1]->piVal, a[2]->piVal, a[3]->piVal);
                    });
    m_dispatch.bind(QStringLiteral("GetOriginalPaperPath"),
                    [this](const std::vector<VARIANT*>&, VARIANT* result) {
                        QString path;
                        const HRESULT hr = GetOriginalPaperPath(&path);
                        *result = VARIANT::fromBstr(path);
                        return hr;
                    });
    m_dispatch.bind(
        QStringLiteral("AddNewImage"),
        [this](const std::vector<VARIANT*>& a, VARIANT*) { return AddNewImage(a[0]->pbstrVal); });
    m_dispatch.bind(
        QStringLiteral("ForceReload"),
        [this](const std::vector<VARIANT*>& a, VARIANT*) { return ForceReload(a[0]->pbstrVal); });
    connectEvents();
}

OndrelleObject::~OndrelleObject() {
    // Sinks are dropped first, so nothing is fired at them while the object is torn down.
    m_events.unadviseAll();
    if (Ondrelle* control = m_control.data()) {
        // The last reference may go inside one of the control's own signals: let the widget
        // finish what it is doing, but take it off the host's window now.
        // Until the deferred delete runs (inside a modal loop, that may be never) nothing of the
        // control may act any more: no tick, no read, no completion installing a wallpaper.
        QObject::disconnect(control, nullptr, nullptr, nullptr);
        control->Detach();
        control->hide();
        control->setParent(nullptr);
        // The library's code runs until the widget is really gone, so it keeps counting as a
        // user of the library until then.
        QObject::connect(control, &QObject::destroyed, [] { --g_serverUsers; });
        control->deleteLater();
        return;
    }
    // No widget is left to wait for, so the count drops here.
    --g_serverUsers;
}

void OndrelleObject::connectEvents() {
    Ondrelle* control = m_control.data();
    // Each event's argument is a copy held by reference, so a handler that changes it changes
    // nothing in the control.
    QObject::connect(
        control, &Ondrelle::StatusChange, control,
        [this](QString EventName) {
            m_events.fire(QStringLiteral("StatusChange"), {VARIANT::refBstr(&EventName)});
        },
        Qt::DirectConnection);
    QObject::connect(
        control, &Ondrelle::DownloadProgressChange, control,
        [this](qint16 ProgressPercent) {
            std::int16_t copy = ProgressPercent;
            m_events.fire(QStringLiteral("DownloadProgressChange"), {VARIANT::refI2(&copy)});
        },
        Qt::DirectConnection);
    QObject::connect(
        control, &Ondrelle::URLAdded, control,
        [this] { m_events.fire(QStringLiteral("URLAdded"), {}); }, Qt::DirectConnection);
    QObject::connect(
        control, &Ondrelle::ErrorMessage, control,
        [this](QString Message) {
            m_events.fire(QStringLiteral("ErrorMessage"), {VARIANT::refBstr(&Message)});
        },
        Qt::DirectConnection);
}

HRESULT OndrelleObject::QueryInterface(const IID& riid, void** ppvObject) {
    if (ppvObject == nullptr)
        return E_POINTER;
    *ppvObject = nullptr;
    // IUnknown, IDispatch and the default interface all share the _Ondrelle pointer. Each
    // successful answer adds one reference for the caller.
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

ULONG OndrelleObject::Release() {
    // The count is kept in a local because after delete this no member may be read.
    const ULONG left = m_refs.release();
    if (left == 0)
        delete this;
    return left;
}

HRESULT OndrelleObject::GetTypeInfo(const InterfaceDesc** ppTInfo) {
    if (ppTInfo == nullptr)
        return E_POINTER;
    *ppTInfo = m_class->defaultInterface;
    return S_OK;
}

HRESULT OndrelleObject::GetIDsOfNames(const std::vector<QString>& rgszNames,
                                      std::vector<DISPID>* rgDispId) {
    return m_dispatch.GetIDsOfNames(rgszNames, rgDispId);
}

HRESULT OndrelleObject::Invoke(DISPID dispIdMember, std::uint16_t wFlags, DISPPARAMS* pDispParams,
                               VARIANT* pVarResult, EXCEPINFO* pExcepInfo, unsigned* puArgErr) {
    // The call may end the host's last reference (through an event handler); finish it first.
    ComPtr<IUnknown> keep(static_cast<_Ondrelle*>(this));
    return m_dispatch.Invoke(dispIdMember, wFlags, pDispParams, pVarResult, pExcepInfo, puArgErr);
}

HRESULT OndrelleObject::guarded(const std::function<void(Ondrelle&)>& call) {
    const QString source = m_class->library->name;
    if (!m_control) {
        SetErrorInfo(source, QStringLiteral("The control's window no longer exists."),
                     E_UNEXPECTED);
        return E_UNEXPECTED;
    }
    // The call is refused without setting error info.
    if (QThread::currentThread() != m_control->thread())
        return RPC_E_WRONG_THREAD;
    // Holding a reference keeps this object, and with it m_control, alive while the control runs.
    // An event handler fired during the call may release the host's last reference.
    ComPtr<IUnknown> keep(static_cast<_Ondrelle*>(this));
    try {
        call(*m_control);
        return S_OK;
    } catch (const std::exception& e) {
        // The exception text is taken as local 8-bit, so AddNewImage's failure reasons reach the
        // caller as the error description.
        SetErrorInfo(source, QString::fromLocal8Bit(e.what()), E_FAIL);
    } catch (...) {
        SetErrorInfo(source, QStringLiteral("Unknown failure"), E_FAIL);
    }
    return E_FAIL;
}

HRESULT OndrelleObject::NavigateNew(QString* vURL, std::int16_t* vUpdateFrequeny,
                                    VARIANT_BOOL* UpdateBackground, VARIANT_BOOL* Cyclic) {
    if (vURL == nullptr || vUpdateFrequeny == nullptr || UpdateBackground == nullptr ||
        Cyclic == nullptr)
        return E_POINTER;
    // The pointers are dereferenced only inside the lambda, after the null checks. Values are
    // copied into the control's parameters at the call.
    return guarded(
        [&](Ondrelle& c) { c.NavigateNew(*vURL, *vUpdateFrequeny, *UpdateBackground, *Cyclic); });
}

HRESULT OndrelleObject::GetOriginalPaperPath(QString* result) {
    if (result == nullptr)
        return E_POINTER;
    return guarded([&](Ondrelle& c) { *result = c.GetOriginalPaperPath(); });
}

HRESULT OndrelleObject::AddNewImage(QString* URL) {
    if (URL == nullptr)
        return E_POINTER;
    return guarded([&](Ondrelle& c) { c.AddNewImage(*URL); });
}

HRESULT OndrelleObject::ForceReload(QString* URL) {
    if (URL == nullptr)
        return E_POINTER;
    return guarded([&](Ondrelle& c) { c.ForceReload(*URL); });
}

HRESULT OndrelleObject::FindConnectionPoint(const IID& riid, IConnectionPoint** ppCP) {
    if (ppCP == nullptr)
        return E_POINTER;
    *ppCP = nullptr;
    // Only the class's default source interface has a connection point. The caller receives its
    // own reference to m_events.
    if (riid != m_class->defaultSource->iid)
        return CONNECT_E_NOCONNECTION;
    *ppCP = &m_events;
    m_events.AddRef();
    return S_OK;
}

HRESULT OndrelleObject::GetClassInfo(const CoClassDesc** ppTI) {
    if (ppTI == nullptr)
        return E_POINTER;
    *ppTI = m_class;
    return S_OK;
}

HRESULT OndrelleObject::GetWidget(QWidget** ppWidget) {
    if (ppWidget == nullptr)
        return E_POINTER;
    *ppWidget = m_control.data();
    // Once the widget is gone, the caller gets a null widget together with E_UNEXPECTED.
    return m_control ? S_OK : E_UNEXPECTED;
}

} // namespace ondrelle
