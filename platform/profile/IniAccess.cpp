#include "platform/profile/IniAccess.h"

#include "platform/drive/Drive.h"
#include "platform/profile/Profile.h"

namespace platform {

QString ReadIniValue(const QString& Section, const QString& Key, const QString& FileName) {
    return GetPrivateProfileStringA(Section, Key, QStringLiteral(""), 255, FileName);
}

void WriteIniValue(const QString& Section, const QString& Key, const QString& Value,
                   const QString& FileName) {
    WritePrivateProfileStringA(Section, Key, Value, FileName);
}

bool FileExists(const QString& Path) {
    return fileExistsAt(Path);
}

} // namespace platform
