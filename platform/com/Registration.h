#pragma once
// Registration of an in-process server's class and type library in HKEY_CLASSES_ROOT, for a
// server's DllRegisterServer and DllUnregisterServer.
//
// Registering writes, for the class of `clsid` described in `typeLib`:
//   <ProgID>                         @ = ProgID, CLSID\@ = {clsid}
//   CLSID\{clsid}                    @ = ProgID; ProgID\@; InprocServer32\@ = server path,
//                                    ThreadingModel = threading model; TypeLib\@ = {libid};
//                                    Version\@ = "major.minor"; and for a control: Control,
//                                    MiscStatus\@ = "0", MiscStatus\1\@ = flags (decimal),
//                                    ToolboxBitmap32\@ = "<server path>, <resource number>"
//   TypeLib\{libid}\<major.minor>    @ = helpstring; <lcid hex>\win32\@ = server path; FLAGS\@ =
//   "0";
//                                    HELPDIR\@ = server directory
//   Interface\{iid} (each interface) @ = name; ProxyStubClsid(32)\@ = the dispatch marshaller;
//                                    TypeLib\@ = {libid}, Version = "major.minor"
// Unregistering removes exactly these keys, and the CLSID, TypeLib and Interface folders
// themselves when nothing else is left in them, so that registering and unregistering leaves the
// registry as it found it.

#include "platform/com/TypeLib.h"

namespace platform {

struct ServerRegistration {
    const TypeLib* typeLib = nullptr;
    CLSID clsid;
    QString serverPath; // absolute path of the server library
    QString threadingModel = QStringLiteral("Apartment");
    std::uint32_t miscStatus = 0;
    int toolboxBitmap = 0; // resource number; 0 = none
};

HRESULT RegisterServer(const ServerRegistration& registration);
HRESULT UnregisterServer(const ServerRegistration& registration);

} // namespace platform
