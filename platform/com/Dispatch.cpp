/*
 * Implements the dispatch helpers declared in the header: a shared name-to-DISPID lookup, a
 * server-side call table, an event source and a host-side event sink, each resolving members
 * through an InterfaceDesc. DispatchTable::Invoke checks a call against the member's FuncDesc,
 * reads rgvarg in reverse to get declared order, wraps value arguments as references, runs the
 * bound body and folds failures into DISP_E_EXCEPTION. ConnectionPoint::fire builds reversed
 * DISPPARAMS for each advised sink, and DispatchSink::Invoke reverses them back and runs the
 * handler bound to that DISPID. Bodies and handlers must be bound by name before calls arrive.
 */
#include "platform/com/Dispatch.h"

#include <exception>

namespace platform {

// The first name selects the member, and each further name is matched case-insensitively against
// that member's parameter names, with the parameter's index as its DISPID. For example, names
// {"Move", "y"} for a member with parameters (x, y) give {memid, 1}. An unknown member fails at
// once with every entry DISPID_UNKNOWN. An unknown parameter leaves its own entry DISPID_UNKNOWN,
// still fills the others, and makes the result DISP_E_UNKNOWNNAME.
HRESULT idsOfNames(const InterfaceDesc* desc, const std::vector<QString>& rgszNames,
                   std::vector<DISPID>* rgDispId) {
    if (rgDispId == nullptr)
        return E_POINTER;
    if (rgszNames.empty() || desc == nullptr)
        return E_INVALIDARG;
    rgDispId->assign(rgszNames.size(), DISPID_UNKNOWN);
    const FuncDesc* f = desc->findName(rgszNames.front());
    if (f == nullptr)
        return DISP_E_UNKNOWNNAME;
    (*rgDispId)[0] = f->memid;
    HRESULT hr = S_OK;
    for (std::size_t i = 1; i < rgszNames.size(); ++i) {
        (*rgDispId)[i] = DISPID_UNKNOWN;
        for (std::size_t p = 0; p < f->params.size(); ++p) {
            if (f->params[p].name.compare(rgszNames[i], Qt::CaseInsensitive) == 0)
                (*rgDispId)[i] = DISPID(p);
        }
        if ((*rgDispId)[i] == DISPID_UNKNOWN)
            hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

DispatchTable::DispatchTable(const InterfaceDesc* desc, QString source)
    : m_desc(desc), m_source(std::move(source)) {}

// Binding a member again replaces its body. Bodies are keyed by DISPID, not by the spelling of the
// name.
bool DispatchTable::bind(const QString& name, Body body) {
    const FuncDesc* f = m_desc != nullptr ? m_desc->findName(name) : nullptr;
    if (f == nullptr)
        return false;
    m_bodies[f->memid] = std::move(body);
    return true;
}

// A table without a description is never complete.
bool DispatchTable::complete() const {
    if (m_desc == nullptr)
        return false;
    for (const FuncDesc& f : m_desc->funcs) {
        if (m_bodies.find(f.memid) == m_bodies.end())
            return false;
    }
    return true;
}

HRESULT DispatchTable::GetIDsOfNames(const std::vector<QString>& rgszNames,
                                     std::vector<DISPID>* rgDispId) const {
    return idsOfNames(m_desc, rgszNames, rgDispId);
}

// Checks run in a fixed order: member, call kind, named arguments, count, then each argument's
// type. Only after that is the body looked up, so a bad call to an unbound member reports its
// argument error rather than E_NOTIMPL.
HRESULT DispatchTable::Invoke(DISPID dispIdMember, std::uint16_t wFlags, DISPPARAMS* pDispParams,
                              VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                              unsigned* puArgErr) const {
    if (pVarResult != nullptr)
        *pVarResult = VARIANT{}; // whatever happens, no stale result
    if (pDispParams == nullptr)
        return E_POINTER;
    const FuncDesc* f = m_desc != nullptr ? m_desc->findId(dispIdMember) : nullptr;
    if (f == nullptr)
        return DISP_E_MEMBERNOTFOUND;
    // A method may be called as a method, or read as a property when it gives a result.
    const bool asMethod = (wFlags & DISPATCH_METHOD) != 0;
    // Property-get is accepted only for members with a return value. A call carrying both flags
    // passes if either one applies.
    const bool asGet = (wFlags & DISPATCH_PROPERTYGET) != 0 && f->retval != VT_EMPTY;
    if (!asMethod && !asGet)
        return DISP_E_MEMBERNOTFOUND;
    if (!pDispParams->rgdispidNamedArgs.empty())
        return DISP_E_NONAMEDARGS;
    const std::size_t count = f->params.size();
    if (pDispParams->rgvarg.size() != count)
        return DISP_E_BADPARAMCOUNT;

    // Value arguments are copied into storage of the declared type and passed by reference;
    // the storage is sized up front so that the references stay put.
    std::vector<std::int16_t> shorts(count);
    std::vector<QString> texts(count);
    std::vector<VARIANT> refs(count);
    std::vector<VARIANT*> args(count);
    for (std::size_t i = 0; i < count; ++i) {
        // For example, with three parameters, declared parameter 0 is read from rgvarg[2].
        // puArgErr reports this rgvarg index, not the declared position.
        const std::size_t slot = count - 1 - i; // rgvarg holds the arguments reversed
        VARIANT& given = pDispParams->rgvarg[slot];
        const VARTYPE declared = f->params[i].vt;
        const VARTYPE base = VARTYPE(declared & ~VT_BYREF);
        const bool nullRef = given.isByRef() &&
                             (base == VT_BSTR ? given.pbstrVal == nullptr : given.piVal == nullptr);
        if (given.vt == declared && !nullRef) {
            args[i] = &given;
            continue;
        }
        // Only the value form of the declared base type can be converted. For example, a declared
        // VT_BYREF|VT_I2 accepts a VT_I2 value, copied into shorts[i], but rejects a VT_BSTR or a
        // null reference.
        if (given.vt != base || nullRef) {
            if (puArgErr != nullptr)
                *puArgErr = unsigned(slot);
            return DISP_E_TYPEMISMATCH;
        }
        if (base == VT_BSTR) {
            texts[i] = given.bstrVal;
            refs[i] = VARIANT::refBstr(&texts[i]);
        } else {
            shorts[i] = given.iVal;
            refs[i] = base == VT_BOOL ? VARIANT::refBool(&shorts[i]) : VARIANT::refI2(&shorts[i]);
        }
        args[i] = &refs[i];
    }

    const auto body = m_bodies.find(f->memid);
    if (body == m_bodies.end())
        return E_NOTIMPL;

    VARIANT result;
    HRESULT hr = S_OK;
    QString description;
    EXCEPINFO dropped;
    GetErrorInfo(&dropped); // a stale record must not describe this call's failure
    try {
        hr = body->second(args, &result);
    } catch (const std::exception& e) {
        // Both catch handlers record error info under this table's source, which the failure
        // branch below then reads back.
        hr = E_FAIL;
        SetErrorInfo(m_source, QString::fromLocal8Bit(e.what()), E_FAIL);
    } catch (...) {
        hr = E_FAIL;
        SetErrorInfo(m_source, QStringLiteral("Unknown failure"), E_FAIL);
    }
    if (FAILED(hr)) {
        EXCEPINFO info;
        // A failing body that left no error info gets its own HRESULT passed straight back,
        // instead of DISP_E_EXCEPTION.
        if (GetErrorInfo(&info) != S_OK)
            return hr;
        // Only the fields the body left blank are filled, so a body's own source or code wins.
        if (info.bstrSource.isEmpty())
            info.bstrSource = m_source;
        if (info.scode == S_OK)
            info.scode = hr;
        if (pExcepInfo != nullptr)
            *pExcepInfo = info;
        return DISP_E_EXCEPTION;
    }
    if (pVarResult != nullptr)
        *pVarResult = f->retval != VT_EMPTY ? result : VARIANT{};
    return hr;
}

// ---- ConnectionPoint ---------------------------------------------------------------------------

ConnectionPoint::ConnectionPoint(IUnknown* owner, const InterfaceDesc* events)
    : m_owner(owner), m_events(events) {}

ConnectionPoint::~ConnectionPoint() = default;

// Only IUnknown and IConnectionPoint are answered. AddRef goes to the owner, so the reference
// handed out keeps the owner alive.
HRESULT ConnectionPoint::QueryInterface(const IID& riid, void** ppvObject) {
    if (ppvObject == nullptr)
        return E_POINTER;
    *ppvObject = nullptr;
    if (riid != IID_IUnknown && riid != IID_IConnectionPoint)
        return E_NOINTERFACE;
    *ppvObject = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
}

HRESULT ConnectionPoint::GetConnectionInterface(IID* pIID) {
    if (pIID == nullptr)
        return E_POINTER;
    *pIID = m_events->iid;
    return S_OK;
}

// The sink is asked first for the event interface, then for plain IDispatch. Cookies start at 1
// and grow by one per successful Advise. A failed Advise leaves *pdwCookie at 0.
HRESULT ConnectionPoint::Advise(IUnknown* pUnkSink, std::uint32_t* pdwCookie) {
    if (pUnkSink == nullptr || pdwCookie == nullptr)
        return E_POINTER;
    *pdwCookie = 0;
    ComPtr<IDispatch> sink;
    if (FAILED(pUnkSink->QueryInterface(m_events->iid, sink.put())) &&
        FAILED(pUnkSink->QueryInterface(IID_IDispatch, sink.put())))
        return CONNECT_E_CANNOTCONNECT;
    *pdwCookie = m_nextCookie++;
    m_sinks[*pdwCookie] = sink;
    return S_OK;
}

HRESULT ConnectionPoint::Unadvise(std::uint32_t dwCookie) {
    return m_sinks.erase(dwCookie) == 1 ? S_OK : CONNECT_E_NOCONNECTION;
}

void ConnectionPoint::fire(const QString& name, std::vector<VARIANT> args) {
    const FuncDesc* f = m_events->findName(name);
    if (f == nullptr || m_sinks.empty())
        return;
    // Neither the object nor its type library may go away while the event is delivered, even if
    // a handler drops the host's last reference; and the sinks are copied, so that a handler may
    // advise or unadvise meanwhile.
    ComPtr<IUnknown> keepOwner(m_owner);
    std::vector<ComPtr<IDispatch>> sinks;
    for (const auto& [cookie, sink] : m_sinks)
        sinks.push_back(sink);
    for (const ComPtr<IDispatch>& sink : sinks) {
        DISPPARAMS params;
        // DISPPARAMS is rebuilt from args for each sink, in the reversed order Invoke expects. The
        // sink's HRESULT and exception record are not looked at.
        params.rgvarg.assign(args.rbegin(), args.rend());
        EXCEPINFO excep;
        unsigned argErr = 0;
        try {
            sink->Invoke(f->memid, DISPATCH_METHOD, &params, nullptr, &excep, &argErr);
        } catch (...) {
            // A host's handler failure is the host's own; the control carries on.
        }
    }
}

void ConnectionPoint::unadviseAll() {
    // Swapping empties m_sinks before any sink is released. The references go only when dropped
    // leaves scope, so teardown that reaches back into this connection point already finds no
    // sinks.
    std::map<std::uint32_t, ComPtr<IDispatch>> dropped;
    dropped.swap(m_sinks);
}

// ---- DispatchSink ------------------------------------------------------------------------------

DispatchSink* DispatchSink::create(const InterfaceDesc* events) {
    return events != nullptr ? new DispatchSink(events) : nullptr;
}

HRESULT DispatchSink::bind(const QString& name, Handler handler) {
    const FuncDesc* f = m_events->findName(name);
    if (f == nullptr)
        return DISP_E_UNKNOWNNAME;
    m_handlers[f->memid] = std::move(handler);
    return S_OK;
}

HRESULT DispatchSink::QueryInterface(const IID& riid, void** ppvObject) {
    if (ppvObject == nullptr)
        return E_POINTER;
    *ppvObject = nullptr;
    // Besides IUnknown and IDispatch, the sink answers the event interface's own IID, which
    // ConnectionPoint::Advise asks for first.
    if (riid != IID_IUnknown && riid != IID_IDispatch && riid != m_events->iid)
        return E_NOINTERFACE;
    *ppvObject = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
}

ULONG DispatchSink::Release() {
    const ULONG left = m_refs.release();
    if (left == 0)
        delete this;
    return left;
}

HRESULT DispatchSink::GetTypeInfo(const InterfaceDesc** ppTInfo) {
    if (ppTInfo == nullptr)
        return E_POINTER;
    *ppTInfo = m_events;
    return S_OK;
}

HRESULT DispatchSink::GetIDsOfNames(const std::vector<QString>& rgszNames,
                                    std::vector<DISPID>* rgDispId) {
    return idsOfNames(m_events, rgszNames, rgDispId);
}

// Flags, result and exception arguments are ignored. An event with a known DISPID and the right
// argument count but no bound handler is accepted with S_OK.
HRESULT DispatchSink::Invoke(DISPID dispIdMember, std::uint16_t, DISPPARAMS* pDispParams, VARIANT*,
                             EXCEPINFO*, unsigned*) {
    if (pDispParams == nullptr)
        return E_POINTER;
    const FuncDesc* f = m_events->findId(dispIdMember);
    if (f == nullptr)
        return DISP_E_MEMBERNOTFOUND;
    if (pDispParams->rgvarg.size() != f->params.size())
        return DISP_E_BADPARAMCOUNT;
    const auto handler = m_handlers.find(dispIdMember);
    if (handler == m_handlers.end())
        return S_OK;
    // Keep the sink alive even if the handler drops the host's last reference to it.
    ComPtr<DispatchSink> self(this);
    // The handler is copied so that rebinding the same event from inside it cannot destroy the
    // function that is running.
    const Handler run = handler->second;
    run(std::vector<VARIANT>(pDispParams->rgvarg.rbegin(), pDispParams->rgvarg.rend()));
    return S_OK;
}

} // namespace platform
