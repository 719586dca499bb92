#include "platform/profile/IniAccess.h"

#include "platform/drive/Drive.h"
#include "platform/profile/Profile.h"

#include <QHash>

#include <dlfcn.h>

namespace platform {

QString ReadIniValue(const QString& Section, const QString& Key, const QString& FileName) {
    return GetPrivateProfileStringA(Section, Key, QStringLiteral(""), 255, FileName);
}

void WriteIniValue(const QString& Section, const QString& Key, const QString& Value,
                   const QString& FileName) {
    WritePrivateProfileStringA(Section, Key, Value, FileName);
}

bool IniValueWritable(const QString& Section, const QString& Key, const QString& Value,
                      const QString& FileName) {
    return ProfileWriteAcceptable(Section, Key, Value, FileName);
}

bool FileExists(const QString& Path) {
    return fileExistsAt(Path);
}

QString settingsFilePath(const void* address) {
    static QHash<QByteArray, QString> directories; // file name of a binary -> its directory
    Dl_info info{};
    const QByteArray binary = address != nullptr && dladdr(address, &info) != 0 && info.dli_fname
                                  ? QByteArray(info.dli_fname)
                                  : QByteArray();
    auto it = directories.constFind(binary);
    if (it == directories.cend())
        it = directories.insert(binary, applicationDirectory(address));
    return it.value() + QStringLiteral("\\Ondrelle.ini");
}

} // namespace platform
