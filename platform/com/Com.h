#pragma once
// The component object model: the few pieces of it that a hosted control and its hosts need.
//
// GUIDs, HRESULTs, a variant (empty, I2, BOOL, BSTR as text, and by-reference forms of the three),
// reference-counted interfaces with QueryInterface, the dispatch interface (names to DISPIDs, calls
// by DISPID with the arguments in reverse order), event connection points, class factories and the
// class-information interface through which a host finds a class's type description.
//
// Objects live in one thread, the host's user-interface thread; nothing here is locked. Interfaces
// are C++ abstract classes: a server library and its hosts share this header and the platform
// library, so their vtables agree.

#include <QString>
#include <QUuid>

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

class QWidget;

namespace platform {

using GUID = QUuid;
using IID = GUID;
using CLSID = GUID;
using HRESULT = std::int32_t;
using ULONG = std::uint32_t;
using DISPID = std::int32_t;
using VARTYPE = std::uint16_t;
using VARIANT_BOOL = std::int16_t;
using LCID = std::uint32_t;

constexpr bool SUCCEEDED(HRESULT hr) {
    return hr >= 0;
}
constexpr bool FAILED(HRESULT hr) {
    return hr < 0;
}

// HRESULTs.
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = HRESULT(0x80004001);
constexpr HRESULT E_NOINTERFACE = HRESULT(0x80004002);
constexpr HRESULT E_POINTER = HRESULT(0x80004003);
constexpr HRESULT E_FAIL = HRESULT(0x80004005);
constexpr HRESULT E_UNEXPECTED = HRESULT(0x8000FFFF);
constexpr HRESULT E_ACCESSDENIED = HRESULT(0x80070005);
constexpr HRESULT E_OUTOFMEMORY = HRESULT(0x8007000E);
constexpr HRESULT E_INVALIDARG = HRESULT(0x80070057);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = HRESULT(0x80020003);
constexpr HRESULT DISP_E_TYPEMISMATCH = HRESULT(0x80020005);
constexpr HRESULT DISP_E_UNKNOWNNAME = HRESULT(0x80020006);
constexpr HRESULT DISP_E_NONAMEDARGS = HRESULT(0x80020007);
constexpr HRESULT DISP_E_EXCEPTION = HRESULT(0x80020009);
constexpr HRESULT DISP_E_BADPARAMCOUNT = HRESULT(0x8002000E);
constexpr HRESULT CLASS_E_NOAGGREGATION = HRESULT(0x80040110);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = HRESULT(0x80040111);
constexpr HRESULT REGDB_E_CLASSNOTREG = HRESULT(0x80040154);
constexpr HRESULT CONNECT_E_NOCONNECTION = HRESULT(0x80040200);
constexpr HRESULT CONNECT_E_CANNOTCONNECT = HRESULT(0x80040202);
constexpr HRESULT SELFREG_E_TYPELIB = HRESULT(0x80040200);
constexpr HRESULT SELFREG_E_CLASS = HRESULT(0x80040201);
constexpr HRESULT CO_E_CLASSSTRING = HRESULT(0x800401F3);
constexpr HRESULT CO_E_DLLNOTFOUND = HRESULT(0x800401F8);
constexpr HRESULT CO_E_ERRORINDLL = HRESULT(0x800401F9);
constexpr HRESULT RPC_E_WRONG_THREAD = HRESULT(0x8001010E);

// The system's text for an HRESULT ("Class not registered", ...), for hosts' messages.
QString errorMessage(HRESULT hr);

// Variant types and the 16-bit boolean.
constexpr VARTYPE VT_EMPTY = 0;
constexpr VARTYPE VT_I2 = 2;
constexpr VARTYPE VT_BSTR = 8;
constexpr VARTYPE VT_BOOL = 11;
constexpr VARTYPE VT_BYREF = 0x4000;
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// A tagged value. By-reference variants point at storage that the caller keeps alive for the call.
struct VARIANT {
    VARTYPE vt = VT_EMPTY;
    std::int16_t iVal = 0;         // VT_I2, and VT_BOOL (a VARIANT_BOOL, kept as given: 1 stays 1)
    QString bstrVal;               // VT_BSTR
    std::int16_t* piVal = nullptr; // VT_BYREF|VT_I2, VT_BYREF|VT_BOOL
    QString* pbstrVal = nullptr;   // VT_BYREF|VT_BSTR

    static VARIANT fromI2(std::int16_t v) { return {VT_I2, v, {}, nullptr, nullptr}; }
    static VARIANT fromBool(VARIANT_BOOL v) { return {VT_BOOL, v, {}, nullptr, nullptr}; }
    static VARIANT fromBstr(const QString& v) { return {VT_BSTR, 0, v, nullptr, nullptr}; }
    static VARIANT refI2(std::int16_t* p) { return {VARTYPE(VT_BYREF | VT_I2), 0, {}, p, nullptr}; }
    static VARIANT refBool(VARIANT_BOOL* p) {
        return {VARTYPE(VT_BYREF | VT_BOOL), 0, {}, p, nullptr};
    }
    static VARIANT refBstr(QString* p) { return {VARTYPE(VT_BYREF | VT_BSTR), 0, {}, nullptr, p}; }

    bool isByRef() const { return (vt & VT_BYREF) != 0; }
    VARTYPE baseType() const { return VARTYPE(vt & ~VT_BYREF); }
    // The value, read through the reference for by-reference variants (0 / "" when the type
    // differs or the reference is null).
    std::int16_t toI2() const;
    QString toBstr() const;
};

// Arguments of a dispatch call: rgvarg holds them in REVERSE order (the last argument first).
// Named arguments are not supported by the servers here (DISP_E_NONAMEDARGS).
struct DISPPARAMS {
    std::vector<VARIANT> rgvarg;
    std::vector<DISPID> rgdispidNamedArgs;
};

// What a failing member reports through DISP_E_EXCEPTION.
struct EXCEPINFO {
    std::uint16_t wCode = 0;
    QString bstrSource;
    QString bstrDescription;
    HRESULT scode = S_OK;
};

constexpr DISPID DISPID_UNKNOWN = -1;
constexpr std::uint16_t DISPATCH_METHOD = 1;
constexpr std::uint16_t DISPATCH_PROPERTYGET = 2;
constexpr std::uint16_t DISPATCH_PROPERTYPUT = 4;

// The calling thread's error information, as a failing vtable call leaves it for its caller.
// GetErrorInfo hands it over once (S_FALSE and an empty record when there is none).
void SetErrorInfo(const QString& source, const QString& description, HRESULT scode);
HRESULT GetErrorInfo(EXCEPINFO* info);

struct InterfaceDesc;
struct CoClassDesc;

// ---- Interfaces
// ----------------------------------------------------------------------------------

class IUnknown {
public:
    virtual HRESULT QueryInterface(const IID& riid, void** ppvObject) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

class IDispatch : public IUnknown {
public:
    // The description of the interface this object dispatches (valid while the object lives);
    // E_NOTIMPL where there is none.
    virtual HRESULT GetTypeInfo(const InterfaceDesc** ppTInfo) = 0;
    // rgszNames[0] is a member name, the rest names of its parameters; names match regardless of
    // case. Unknown names get DISPID_UNKNOWN and the call DISP_E_UNKNOWNNAME.
    virtual HRESULT GetIDsOfNames(const std::vector<QString>& rgszNames,
                                  std::vector<DISPID>* rgDispId) = 0;
    // Calls member `dispIdMember`. A failing member answers DISP_E_EXCEPTION with *pExcepInfo
    // filled; a wrong argument answers DISP_E_TYPEMISMATCH with its rgvarg index in *puArgErr.
    virtual HRESULT Invoke(DISPID dispIdMember, std::uint16_t wFlags, DISPPARAMS* pDispParams,
                           VARIANT* pVarResult, EXCEPINFO* pExcepInfo, unsigned* puArgErr) = 0;

protected:
    ~IDispatch() = default;
};

class IClassFactory : public IUnknown {
public:
    virtual HRESULT CreateInstance(IUnknown* pUnkOuter, const IID& riid, void** ppvObject) = 0;
    virtual HRESULT LockServer(bool fLock) = 0;

protected:
    ~IClassFactory() = default;
};

class IConnectionPoint : public IUnknown {
public:
    virtual HRESULT GetConnectionInterface(IID* pIID) = 0;
    // `pUnkSink` must answer QueryInterface for the event interface or IDispatch.
    virtual HRESULT Advise(IUnknown* pUnkSink, std::uint32_t* pdwCookie) = 0;
    virtual HRESULT Unadvise(std::uint32_t dwCookie) = 0;

protected:
    ~IConnectionPoint() = default;
};

class IConnectionPointContainer : public IUnknown {
public:
    virtual HRESULT FindConnectionPoint(const IID& riid, IConnectionPoint** ppCP) = 0;

protected:
    ~IConnectionPointContainer() = default;
};

class IProvideClassInfo : public IUnknown {
public:
    // The type description of the object's class (valid while the object lives).
    virtual HRESULT GetClassInfo(const CoClassDesc** ppTI) = 0;

protected:
    ~IProvideClassInfo() = default;
};

// A control's face: the Qt widget that a host embeds. The object owns it until a host gives it a
// parent; a host that destroys the parent first leaves the object without a face (later calls
// fail with E_UNEXPECTED instead of touching it).
class IQtControl : public IUnknown {
public:
    virtual HRESULT GetWidget(QWidget** ppWidget) = 0;

protected:
    ~IQtControl() = default;
};

constexpr IID IID_NULL{};
constexpr IID IID_IUnknown{0x00000000, 0x0000, 0x0000, 0xC0, 0x00, 0x00,
                           0x00,       0x00,   0x00,   0x00, 0x46};
constexpr IID IID_IDispatch{0x00020400, 0x0000, 0x0000, 0xC0, 0x00, 0x00,
                            0x00,       0x00,   0x00,   0x00, 0x46};
constexpr IID IID_IClassFactory{0x00000001, 0x0000, 0x0000, 0xC0, 0x00, 0x00,
                                0x00,       0x00,   0x00,   0x00, 0x46};
constexpr IID IID_IProvideClassInfo{0xB196B283, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00,
                                    0xAA,       0x00,   0x34,   0x1D, 0x07};
constexpr IID IID_IConnectionPointContainer{0xB196B284, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00,
                                            0xAA,       0x00,   0x34,   0x1D, 0x07};
constexpr IID IID_IConnectionPoint{0xB196B286, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00,
                                   0xAA,       0x00,   0x34,   0x1D, 0x07};
constexpr IID IID_IQtControl{0x80302502, 0x2EFC, 0x427B, 0x81, 0xDA, 0x2B,
                             0x92,       0xC9,   0x56,   0xCE, 0x05};

// The 16 bytes of a GUID in memory order (Data1-3 little-endian), as identifier resources hold.
QByteArray guidBytes(const GUID& guid);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case, as the registry spells it.
QString guidString(const GUID& guid);

// ---- Smart pointer
// -------------------------------------------------------------------------------

// Holds one reference. ComPtr(raw) adds a reference; attach() takes over one the caller owns.
template <typename T> class ComPtr {
public:
    ComPtr() = default;
    ComPtr(T* p) : m_p(p) {
        if (m_p)
            m_p->AddRef();
    }
    ComPtr(const ComPtr& o) : ComPtr(o.m_p) {}
    ComPtr(ComPtr&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
    ComPtr& operator=(ComPtr o) noexcept {
        std::swap(m_p, o.m_p);
        return *this;
    }
    ~ComPtr() { reset(); }

    void reset() {
        if (T* p = std::exchange(m_p, nullptr))
            p->Release();
    }
    void attach(T* p) {
        reset();
        m_p = p;
    }
    T* detach() { return std::exchange(m_p, nullptr); }
    // For out-parameters: drops the current reference and lends the slot.
    void** put() {
        reset();
        return reinterpret_cast<void**>(&m_p);
    }
    // For typed out-parameters (FindConnectionPoint): as put().
    T** addressOf() {
        reset();
        return &m_p;
    }
    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

    // Asks for another interface of the same object.
    template <typename U> HRESULT query(const IID& riid, ComPtr<U>* out) const {
        if (!m_p || !out)
            return E_POINTER;
        return m_p->QueryInterface(riid, out->put());
    }

private:
    T* m_p = nullptr;
};

// A reference count for objects that implement IUnknown: starts at one, deletes at zero.
class RefCount {
public:
    ULONG addRef() { return ++m_count; }
    ULONG release() { return --m_count; }

private:
    std::atomic<ULONG> m_count{1};
};

} // namespace platform
