#pragma once
// The registry: a small hierarchical store of keys holding REG_SZ and REG_DWORD values, with the
// calls, error codes and access rights of the Windows registry API.
//
// Three hives are provided, each a text file in the emulated Windows directory
// ("c:\windows\classes.reg", "system.reg", "user.reg" for HKEY_CLASSES_ROOT, HKEY_LOCAL_MACHINE and
// HKEY_CURRENT_USER), in the familiar REGEDIT4 layout. Every call reads the hive afresh, so another
// process's change is seen at once; a change replaces the file atomically (temp sibling + rename)
// under a lock file, so concurrent writers never lose each other's keys or leave a torn file.
// Key and value names match regardless of letter case and keep the case they were created with.
//
// A key handle carries the rights it was opened with: a key opened for reading cannot be written
// (ERROR_ACCESS_DENIED). Asking for a write right on a hive whose file the user may not write is
// refused at the open, as an access-controlled key would be.
//
// Hives written on Windows or by hand read as they are: CR LF or LF line ends, blanks around
// lines, comments, text in UTF-8 or (a line that is not UTF-8) Windows-1252, and hex values
// continued over several lines with "\". A change rewrites only the lines of the keys and values
// it touches; every other line keeps its bytes. A hive with lines that cannot be read (UTF-16, a
// broken key line, keys of another root, an unclosed quote) is still read as far as it makes
// sense, but every write to it fails with ERROR_BADDB and the file stays as it is. A hive left
// without keys or values is removed rather than left as an empty file.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace platform {

using LONG = std::int32_t;
using DWORD = std::uint32_t;
using REGSAM = std::uint32_t;

// A key handle. The predefined roots have fixed values; opened keys get fresh ones.
enum class HKEY : std::uint32_t {};
constexpr HKEY HKEY_NULL{0};
constexpr HKEY HKEY_CLASSES_ROOT{0x80000000u};
constexpr HKEY HKEY_CURRENT_USER{0x80000001u};
constexpr HKEY HKEY_LOCAL_MACHINE{0x80000002u};

// Error codes.
constexpr LONG ERROR_SUCCESS = 0;
constexpr LONG ERROR_FILE_NOT_FOUND = 2;
constexpr LONG ERROR_ACCESS_DENIED = 5;
constexpr LONG ERROR_INVALID_HANDLE = 6;
constexpr LONG ERROR_INVALID_PARAMETER = 87;
constexpr LONG ERROR_MORE_DATA = 234;
constexpr LONG ERROR_BADDB = 1009; // a hive file that could not be read whole is never rewritten
constexpr LONG ERROR_CANTWRITE = 1013;
constexpr LONG ERROR_KEY_DELETED = 1018;
constexpr LONG ERROR_DATATYPE_MISMATCH = 1629;

// Access rights.
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_CREATE_LINK = 0x0020;
constexpr REGSAM DELETE = 0x00010000;
constexpr REGSAM READ_CONTROL = 0x00020000;
constexpr REGSAM KEY_READ = 0x00020019;
constexpr REGSAM KEY_WRITE = 0x00020006;
constexpr REGSAM KEY_ALL_ACCESS = 0x000F003F;

// Value types.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_DWORD = 4;

// Dispositions of RegCreateKeyExA.
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Opens `subKey` ("a\b\c"; "" opens `hKey` itself again) with the rights `samDesired`.
// `ulOptions` must be 0. On failure *phkResult is HKEY_NULL.
LONG RegOpenKeyExA(HKEY hKey, const QString& subKey, DWORD ulOptions, REGSAM samDesired,
                   HKEY* phkResult);

// Opens `subKey`, creating it and any missing keys above it (needs KEY_CREATE_SUB_KEY on `hKey`).
// `dwOptions` must be 0. `lpdwDisposition` (may be null) receives REG_CREATED_NEW_KEY or
// REG_OPENED_EXISTING_KEY.
LONG RegCreateKeyExA(HKEY hKey, const QString& subKey, DWORD dwOptions, REGSAM samDesired,
                     HKEY* phkResult, DWORD* lpdwDisposition);

// Closes an opened key; closing a predefined root succeeds and does nothing.
LONG RegCloseKey(HKEY hKey);

// Reads the value `valueName` ("" is the key's default value) as its stored bytes, as through a
// buffer: on entry *lpcbData is the number of bytes the caller accepts, on return the size of the
// value. A value larger than that gives ERROR_MORE_DATA and leaves *lpData alone. With lpData null
// only the type and the size are returned. REG_SZ data are the text's UTF-8 bytes, normally with a
// terminating NUL (a value stored without one comes back without one); REG_DWORD data are four
// little-endian bytes. Needs KEY_QUERY_VALUE.
LONG RegQueryValueExA(HKEY hKey, const QString& valueName, DWORD* lpType,
                      std::vector<std::uint8_t>* lpData, DWORD* lpcbData);

// Stores `data` as the value `valueName` of type `dwType`. Needs KEY_SET_VALUE.
LONG RegSetValueExA(HKEY hKey, const QString& valueName, DWORD dwType,
                    const std::vector<std::uint8_t>& data);

// Removes the value `valueName`. Needs KEY_SET_VALUE.
LONG RegDeleteValueA(HKEY hKey, const QString& valueName);

// Removes `subKey` of `hKey`, which must have no subkeys of its own (ERROR_ACCESS_DENIED).
LONG RegDeleteKeyA(HKEY hKey, const QString& subKey);

// Removes `subKey` ("" = the contents of `hKey`) with all its subkeys and values. Needs DELETE,
// KEY_ENUMERATE_SUB_KEYS and KEY_QUERY_VALUE on `hKey`.
LONG RegDeleteTreeA(HKEY hKey, const QString& subKey);

// The names of the direct subkeys of `hKey`, in the store's order. Needs KEY_ENUMERATE_SUB_KEYS.
LONG RegEnumKeyNames(HKEY hKey, QStringList* names);

// The names of the values of `hKey` ("" for the default value), in the store's order. Needs
// KEY_QUERY_VALUE.
LONG RegEnumValueNames(HKEY hKey, QStringList* names);

// Conveniences over the calls above for the two value types in use.
// REG_SZ: stores the text's UTF-8 bytes with a terminating NUL.
LONG regSetString(HKEY hKey, const QString& valueName, const QString& text);
LONG regSetDword(HKEY hKey, const QString& valueName, DWORD value);
// Reads a REG_SZ value (one trailing NUL dropped); ERROR_DATATYPE_MISMATCH for another type.
LONG regQueryString(HKEY hKey, const QString& valueName, QString* text);
// Reads a REG_DWORD value; ERROR_DATATYPE_MISMATCH for another type.
LONG regQueryDword(HKEY hKey, const QString& valueName, DWORD* value);

// The whole hive of a predefined root as text, in the file's layout (keys in store order, every
// key listed, empty ones too). Two equal registries give equal dumps.
QString regDumpHive(HKEY root);

// The native path of the file that holds the hive of a predefined root.
QString regHiveFile(HKEY root);

// False when the hive file of `root` has lines that cannot be read, so that writes to it fail.
bool regHiveIntact(HKEY root);

} // namespace platform
