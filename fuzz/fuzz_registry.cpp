// The registry hive parser: any file in the hive's place is read without a fault, a hive that
// did not parse whole is never rewritten, and one that did takes a new key, keeps it, and gives
// back its own bytes when the key goes again.

#include "platform/drive/Drive.h"
#include "platform/registry/Registry.h"

#include <QDir>
#include <QFile>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace platform;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A private drive C, so the fuzzer never touches a real user's hives.
    char home[] = "/tmp/ondrelle-fuzz-registry-XXXXXX";
    if (::mkdtemp(home) == nullptr)
        std::abort();
    ::setenv("HOME", home, 1);
    ::setenv("XDG_DATA_HOME", (QByteArray(home) + "/data").constData(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString hive = regHiveFile(HKEY_CURRENT_USER);
    {
        QFile file(hive);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(bytes);
    }
    regDumpHive(HKEY_CURRENT_USER);
    QStringList names;
    RegEnumKeyNames(HKEY_CURRENT_USER, &names);
    const bool intact = regHiveIntact(HKEY_CURRENT_USER);

    HKEY key = HKEY_NULL;
    const LONG rc = RegCreateKeyExA(HKEY_CURRENT_USER, QStringLiteral("Fuzz\\Probe"), 0,
                                    KEY_ALL_ACCESS, &key, nullptr);
    if (!intact) {
        QFile file(hive);
        if (rc != ERROR_BADDB || !file.open(QIODevice::ReadOnly) || file.readAll() != bytes)
            __builtin_trap();
        return 0;
    }
    if (rc != ERROR_SUCCESS ||
        regSetString(key, QStringLiteral("v"), QStringLiteral("x")) != ERROR_SUCCESS)
        __builtin_trap();
    RegCloseKey(key);
    QString text;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, QStringLiteral("fuzz\\probe"), 0, KEY_READ, &key) !=
            ERROR_SUCCESS ||
        regQueryString(key, QStringLiteral("V"), &text) != ERROR_SUCCESS || text != "x")
        __builtin_trap();
    RegCloseKey(key);

    // Taking the key away again gives the file back as it was, byte for byte (or no file, when
    // it held no key and no value). A file whose last line had no line end gets one, and a file
    // that named the key already keeps it changed, so neither is held to this.
    if (!bytes.isEmpty() && (!bytes.endsWith('\n') || bytes.toLower().contains("fuzz")))
        return 0;
    QStringList values;
    RegEnumValueNames(HKEY_CURRENT_USER, &values);
    if (RegDeleteTreeA(HKEY_CURRENT_USER, QStringLiteral("Fuzz")) != ERROR_SUCCESS)
        __builtin_trap();
    QFile file(hive);
    if (file.open(QIODevice::ReadOnly) ? file.readAll() != bytes
                                       : !(names.isEmpty() && values.isEmpty()))
        __builtin_trap();
    return 0;
}
