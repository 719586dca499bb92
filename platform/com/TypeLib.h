#pragma once
// Type libraries: the description of a server's classes and interfaces (names, identifiers,
// DISPIDs, parameter types), carried by the server library as a JSON resource and read here.
//
// Layout of the resource (one object):
//   "library":    {"name", "guid", "version": "major.minor", "lcid", "helpstring", "importlib"}
//   "interfaces": [{"name", "guid", "flags": ["dual", "hidden", "nonextensible", "oleautomation",
//                   "dispinterface"], "methods": [{"name", "dispid", "params": [{"name", "type"}],
//                   "retval": type}]}]   (methods in vtable order)
//   "coclasses":  [{"name", "guid", "progid", "flags": ["control"], "interfaces":
//                   [{"name", "default": bool, "source": bool}]}]
// Types are "short", "VARIANT_BOOL", "BSTR", with a trailing "*" for by-reference. DISPIDs are
// numbers or "0x..." strings. Beside the resource, a resource named after an interface (same
// folder) holds its identifier as a 4-byte little-endian length 16 and the 16 bytes of the GUID;
// where present it must agree with the description.

#include "platform/com/Com.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace platform {

struct ParamDesc {
    QString name;
    VARTYPE vt = VT_EMPTY; // with VT_BYREF for by-reference parameters
};

struct FuncDesc {
    QString name;
    DISPID memid = DISPID_UNKNOWN;
    std::vector<ParamDesc> params;
    VARTYPE retval = VT_EMPTY; // VT_EMPTY: no result
};

struct InterfaceDesc {
    QString name;
    IID iid;
    bool dual = false;
    bool dispinterface = false; // dispatch-only (event interfaces)
    bool hidden = false;
    bool nonextensible = false;
    bool oleautomation = false;
    std::vector<FuncDesc> funcs; // vtable order

    const FuncDesc* findName(const QString& name) const; // regardless of case
    const FuncDesc* findId(DISPID id) const;
};

struct TypeLib;

struct CoClassDesc {
    QString name;
    CLSID clsid;
    QString progId;
    bool control = false;
    const InterfaceDesc* defaultInterface = nullptr;
    const InterfaceDesc* defaultSource = nullptr;
    const TypeLib* library = nullptr;
};

struct TypeLib {
    QString name;
    GUID libid;
    int majorVersion = 0;
    int minorVersion = 0;
    LCID lcid = 0;
    QString helpString;
    QStringList importLibs;
    std::vector<std::unique_ptr<InterfaceDesc>> interfaces;
    std::vector<std::unique_ptr<CoClassDesc>> coclasses;

    const InterfaceDesc* findInterface(const QString& name) const;
    const InterfaceDesc* findInterface(const IID& iid) const;
    const CoClassDesc* findCoClass(const CLSID& clsid) const;
    QString versionString() const; // "70.0"

    // Reads a type library from `resourcePath` (":/prefix/name.tlb.json" or a file). Returns null
    // with `*error` set when it is missing or malformed.
    static std::shared_ptr<const TypeLib> load(const QString& resourcePath, QString* error);
};

} // namespace platform
