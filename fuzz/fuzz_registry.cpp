// The registry hive parser: any file in the hive's place is read without a fault, a hive that
// did not parse whole is never rewritten, and one that did takes a new key and keeps it.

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
    if (rc != ERROR_SUCCESS || regSetString(key, QStringLiteral("v"), QStringLiteral("x")) !=
                                   ERROR_SUCCESS)
        __builtin_trap();
    RegCloseKey(key);
    QString text;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, QStringLiteral("fuzz\\probe"), 0, KEY_READ, &key) !=
            ERROR_SUCCESS ||
        regQueryString(key, QStringLiteral("V"), &text) != ERROR_SUCCESS || text != "x")
        __builtin_trap();
    RegCloseKey(key);
    return 0;
}
