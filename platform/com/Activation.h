#pragma once
// Creating objects of registered classes.
//
// A programmatic identifier names a class identifier (HKEY_CLASSES_ROOT\<ProgID>\CLSID); the class
// names its in-process server (HKEY_CLASSES_ROOT\CLSID\{...}\InprocServer32, an absolute path),
// which is loaded with dlopen(RTLD_NOW | RTLD_LOCAL) and asked for its class factory through its
// exported DllGetClassObject. A loaded server stays loaded for the life of the process: its
// widgets, resources and meta-objects may be in use anywhere in the host.
//
// Each failure leaves error information (GetErrorInfo) describing it in words, with the file and
// the loader's own message where there is one.

#include "platform/com/Com.h"

namespace platform {

constexpr std::uint32_t CLSCTX_INPROC_SERVER = 0x1;

// The signatures of a server library's four exports (extern "C").
using DllGetClassObjectFn = HRESULT (*)(const CLSID& rclsid, const IID& riid, void** ppv);
using DllCanUnloadNowFn = HRESULT (*)();
using DllRegisterServerFn = HRESULT (*)();
using DllUnregisterServerFn = HRESULT (*)();

// HKEY_CLASSES_ROOT\<progId>\CLSID; CO_E_CLASSSTRING when the identifier is not registered.
HRESULT CLSIDFromProgID(const QString& progId, CLSID* pclsid);

// The class factory (or another interface `riid`) of class `rclsid`. REGDB_E_CLASSNOTREG when the
// class or its server path is not registered, CO_E_DLLNOTFOUND when the library cannot be loaded,
// CO_E_ERRORINDLL when it lacks DllGetClassObject.
HRESULT CoGetClassObject(const CLSID& rclsid, std::uint32_t dwClsContext, const IID& riid,
                         void** ppv);

// A new object of class `rclsid`, asked for `riid`; the failures of CoGetClassObject, and the
// factory's own (CLASS_E_NOAGGREGATION when `pUnkOuter` is given, E_NOINTERFACE, ...).
HRESULT CoCreateInstance(const CLSID& rclsid, IUnknown* pUnkOuter, std::uint32_t dwClsContext,
                         const IID& riid, void** ppv);

// Loads a server library (absolute path) as the activation does, keeping it loaded. Returns null
// with `*error` set to the loader's message when it cannot be loaded.
void* loadServerLibrary(const QString& path, QString* error);

} // namespace platform
