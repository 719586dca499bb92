/*
 * Writes and removes the HKEY_CLASSES_ROOT entries for one in-process class and its type library,
 * driven by the TypeLib's coclass and interface descriptions. RegisterServer and UnregisterServer
 * first resolve the coclass from the registration's clsid. They refuse to touch a classes hive
 * that regHiveIntact reports as unreadable. Writes go through setKey and removals through
 * removeTree, and removeIfEmpty prunes shared parent keys afterwards.
 */
#include "platform/com/Registration.h"

#include "platform/registry/Registry.h"

#include <QFileInfo>

namespace platform {

namespace {

// The dispatch interfaces' marshaller, which every automation interface names.
const QString kPSOAInterface = QStringLiteral("{00020424-0000-0000-C000-000000000046}");

// Creates HKEY_CLASSES_ROOT\<path> and sets its default value (unless `value` is null) and the
// named values given.
bool setKey(const QString& path, const QString& value,
            const std::vector<std::pair<QString, QString>>& named = {}) {
    // A null value leaves the default value unset, while an empty one writes an empty string. Once
    // a write fails the remaining values are skipped, and the key is closed either way.
    HKEY key = HKEY_NULL;
    if (RegCreateKeyExA(HKEY_CLASSES_ROOT, path, 0, KEY_WRITE, &key, nullptr) != ERROR_SUCCESS)
        return false;
    bool ok = value.isNull() || regSetString(key, QString(), value) == ERROR_SUCCESS;
    for (const auto& [name, text] : named)
        ok = ok && regSetString(key, name, text) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

// Registration rewrites the classes hive; one with lines it cannot read is left alone, with a
// message that says where.
bool classesHiveIntact(const ServerRegistration& r) {
    if (regHiveIntact(HKEY_CLASSES_ROOT))
        return true;
    SetErrorInfo(r.typeLib->name,
                 QStringLiteral("The registry file %1 has lines that cannot be read; it was left "
                                "unchanged. Repair or remove those lines and try again.")
                     .arg(regHiveFile(HKEY_CLASSES_ROOT)),
                 SELFREG_E_CLASS);
    return false;
}

LONG removeTree(const QString& path) {
    const LONG rc = RegDeleteTreeA(HKEY_CLASSES_ROOT, path);
    // A key that is already gone counts as removed, so unregistering twice, or after a partial
    // registration, still succeeds.
    return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
}

// Removes HKEY_CLASSES_ROOT\<path> when it has neither subkeys nor values.
void removeIfEmpty(const QString& path) {
    HKEY key = HKEY_NULL;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    QStringList children;
    QStringList values;
    // An enumeration failure counts as not empty, so the key is kept.
    const bool empty = RegEnumKeyNames(key, &children) == ERROR_SUCCESS && children.isEmpty() &&
                       RegEnumValueNames(key, &values) == ERROR_SUCCESS && values.isEmpty();
    RegCloseKey(key);
    if (empty)
        RegDeleteKeyA(HKEY_CLASSES_ROOT, path);
}

const CoClassDesc* coclassOf(const ServerRegistration& r) {
    return r.typeLib != nullptr ? r.typeLib->findCoClass(r.clsid) : nullptr;
}

} // namespace

HRESULT RegisterServer(const ServerRegistration& r) {
    const CoClassDesc* coclass = coclassOf(r);
    // The path is written into InprocServer32, win32 and HELPDIR as given, so a relative one is
    // refused with E_INVALIDARG. The same happens to a clsid the type library has no coclass for.
    if (coclass == nullptr || !QFileInfo(r.serverPath).isAbsolute())
        return E_INVALIDARG;
    if (!classesHiveIntact(r))
        return SELFREG_E_CLASS;
    const TypeLib& lib = *r.typeLib;
    const QString clsid = guidString(r.clsid);
    const QString libid = guidString(lib.libid);
    const QString version = lib.versionString();
    const QString classKey = QStringLiteral("CLSID\\") + clsid;

    // Class keys are written first. Any failure here returns SELFREG_E_CLASS before the type
    // library keys are touched, and leaves whatever was already written.
    bool ok = setKey(coclass->progId, coclass->progId) &&
              setKey(coclass->progId + QStringLiteral("\\CLSID"), clsid) &&
              setKey(classKey, coclass->progId) &&
              setKey(classKey + QStringLiteral("\\ProgID"), coclass->progId) &&
              setKey(classKey + QStringLiteral("\\InprocServer32"), r.serverPath,
                     {{QStringLiteral("ThreadingModel"), r.threadingModel}}) &&
              setKey(classKey + QStringLiteral("\\TypeLib"), libid) &&
              setKey(classKey + QStringLiteral("\\Version"), version);
    if (ok && coclass->control) {
        // The Control key is created with no default value.
        ok = setKey(classKey + QStringLiteral("\\Control"), QString()) &&
             setKey(classKey + QStringLiteral("\\MiscStatus"), QStringLiteral("0")) &&
             setKey(classKey + QStringLiteral("\\MiscStatus\\1"), QString::number(r.miscStatus));
        if (ok && r.toolboxBitmap != 0)
            ok = setKey(classKey + QStringLiteral("\\ToolboxBitmap32"),
                        QStringLiteral("%1, %2").arg(r.serverPath).arg(r.toolboxBitmap));
    }
    if (!ok)
        return SELFREG_E_CLASS;

    const QString libKey = QStringLiteral("TypeLib\\%1\\%2").arg(libid, version);
    // The description falls back to the library name when there is no help string. The locale
    // subkey is the lcid in lowercase hexadecimal, so for example 0x1a gives "1a\win32".
    ok = setKey(libKey, lib.helpString.isEmpty() ? lib.name : lib.helpString) &&
         setKey(libKey + QStringLiteral("\\%1\\win32").arg(lib.lcid, 0, 16), r.serverPath) &&
         setKey(libKey + QStringLiteral("\\FLAGS"), QStringLiteral("0")) &&
         setKey(libKey + QStringLiteral("\\HELPDIR"), QFileInfo(r.serverPath).absolutePath());
    for (const auto& i : lib.interfaces) {
        const QString key = QStringLiteral("Interface\\") + guidString(i->iid);
        // The ok && chain stops writing at the first failed interface, and the result is then
        // SELFREG_E_TYPELIB.
        ok = ok && setKey(key, i->name) &&
             setKey(key + QStringLiteral("\\ProxyStubClsid"), kPSOAInterface) &&
             setKey(key + QStringLiteral("\\ProxyStubClsid32"), kPSOAInterface) &&
             setKey(key + QStringLiteral("\\TypeLib"), libid,
                    {{QStringLiteral("Version"), version}});
    }
    return ok ? S_OK : SELFREG_E_TYPELIB;
}

HRESULT UnregisterServer(const ServerRegistration& r) {
    const CoClassDesc* coclass = coclassOf(r);
    if (coclass == nullptr)
        return E_INVALIDARG;
    if (!classesHiveIntact(r))
        return SELFREG_E_CLASS;
    const TypeLib& lib = *r.typeLib;
    const QString libid = guidString(lib.libid);
    // The ProgID tree goes first, and the CLSID tree only if that worked. Either failure returns
    // SELFREG_E_CLASS without touching the type library keys.
    LONG rc = removeTree(coclass->progId);
    if (rc == ERROR_SUCCESS)
        rc = removeTree(QStringLiteral("CLSID\\") + guidString(r.clsid));
    if (rc != ERROR_SUCCESS)
        return SELFREG_E_CLASS;
    rc = removeTree(QStringLiteral("TypeLib\\%1\\%2").arg(libid, lib.versionString()));
    // After the first failed removal the remaining interfaces are skipped, and that failure
    // becomes SELFREG_E_TYPELIB.
    for (const auto& i : lib.interfaces) {
        if (rc == ERROR_SUCCESS)
            rc = removeTree(QStringLiteral("Interface\\") + guidString(i->iid));
    }
    // Another version of the library may still be registered under the same identifier.
    removeIfEmpty(QStringLiteral("TypeLib\\") + libid);
    // Pruning runs whatever rc is, and removes only folders left with no subkeys and no values.
    for (const char* folder : {"CLSID", "TypeLib", "Interface"})
        removeIfEmpty(QLatin1String(folder));
    return rc == ERROR_SUCCESS ? S_OK : SELFREG_E_TYPELIB;
}

} // namespace platform
