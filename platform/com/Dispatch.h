#pragma once
// Building blocks for dispatch servers and their hosts, driven by a type library's descriptions.
//
// DispatchTable: a server's IDispatch over an interface description. It answers GetIDsOfNames from
// the description, and Invoke checks the call (member, flags, count, argument types), turns value
// arguments into references of the declared types, runs the member's body and turns a body's
// failure (an error result with error information, or a thrown std::exception) into
// DISP_E_EXCEPTION with its description. A wrong call gets its error code, never a crash.
//
// ConnectionPoint: an event source that hosts advise with a sink; raising an event calls every
// advised sink's Invoke synchronously, one after another.
//
// DispatchSink: a host's ready-made sink for an event interface: handlers bound by event name.

#include "platform/com/Com.h"
#include "platform/com/TypeLib.h"

#include <functional>
#include <map>

namespace platform {

class DispatchTable {
public:
    // A member's body: the arguments in declared order, each a by-reference variant of the
    // declared type (never null); `result` receives the return value, if the member has one.
    using Body = std::function<HRESULT(const std::vector<VARIANT*>& args, VARIANT* result)>;

    // `source` names the server in exception records (its library name).
    DispatchTable(const InterfaceDesc* desc, QString source);

    // Binds `body` to the member `name`; false when the interface has no such member.
    bool bind(const QString& name, Body body);
    // True when every member of the interface has a body.
    bool complete() const;

    const InterfaceDesc* desc() const { return m_desc; }
    HRESULT GetIDsOfNames(const std::vector<QString>& rgszNames,
                          std::vector<DISPID>* rgDispId) const;
    HRESULT Invoke(DISPID dispIdMember, std::uint16_t wFlags, DISPPARAMS* pDispParams,
                   VARIANT* pVarResult, EXCEPINFO* pExcepInfo, unsigned* puArgErr) const;

private:
    const InterfaceDesc* m_desc;
    QString m_source;
    std::map<DISPID, Body> m_bodies;
};

// GetIDsOfNames over any interface description (shared by servers and sinks).
HRESULT idsOfNames(const InterfaceDesc* desc, const std::vector<QString>& rgszNames,
                   std::vector<DISPID>* rgDispId);

// An event source. Its reference count is its owner's (`owner` is the object whose event
// interface this is), so a host holding the connection point keeps the object alive.
class ConnectionPoint final : public IConnectionPoint {
public:
    ConnectionPoint(IUnknown* owner, const InterfaceDesc* events);
    ~ConnectionPoint();

    HRESULT QueryInterface(const IID& riid, void** ppvObject) override;
    ULONG AddRef() override { return m_owner->AddRef(); }
    ULONG Release() override { return m_owner->Release(); }
    HRESULT GetConnectionInterface(IID* pIID) override;
    HRESULT Advise(IUnknown* pUnkSink, std::uint32_t* pdwCookie) override;
    HRESULT Unadvise(std::uint32_t dwCookie) override;

    const InterfaceDesc* desc() const { return m_events; }
    // Raises the event `name` with `args` in declared order (the sinks receive them reversed).
    // Each sink's handler runs to completion before the next one; a sink that unadvises during
    // the event is still called for it, one advised during it is not.
    void fire(const QString& name, std::vector<VARIANT> args);
    // Drops every sink (the owner is going away).
    void unadviseAll();

private:
    IUnknown* m_owner;
    const InterfaceDesc* m_events;
    std::map<std::uint32_t, ComPtr<IDispatch>> m_sinks;
    std::uint32_t m_nextCookie = 1;
};

// A host's sink for one event interface.
class DispatchSink final : public IDispatch {
public:
    // The arguments of an event in declared order (by-reference variants holding copies).
    using Handler = std::function<void(const std::vector<VARIANT>& args)>;

    // A new sink with one reference, which the caller owns.
    static DispatchSink* create(const InterfaceDesc* events);

    // Binds `handler` to the event `name`: DISP_E_UNKNOWNNAME when the interface has none.
    HRESULT bind(const QString& name, Handler handler);

    HRESULT QueryInterface(const IID& riid, void** ppvObject) override;
    ULONG AddRef() override { return m_refs.addRef(); }
    ULONG Release() override;
    HRESULT GetTypeInfo(const InterfaceDesc** ppTInfo) override;
    HRESULT GetIDsOfNames(const std::vector<QString>& rgszNames,
                          std::vector<DISPID>* rgDispId) override;
    HRESULT Invoke(DISPID dispIdMember, std::uint16_t wFlags, DISPPARAMS* pDispParams,
                   VARIANT* pVarResult, EXCEPINFO* pExcepInfo, unsigned* puArgErr) override;

private:
    explicit DispatchSink(const InterfaceDesc* events) : m_events(events) {}
    ~DispatchSink() = default;

    RefCount m_refs;
    const InterfaceDesc* m_events;
    std::map<DISPID, Handler> m_handlers;
};

} // namespace platform
