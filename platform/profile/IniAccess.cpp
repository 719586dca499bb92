#include "platform/profile/IniAccess.h"

#include "platform/drive/Drive.h"
#include "platform/files/PrivateFiles.h"
#include "platform/profile/Profile.h"
#include "platform/profile/ProfileDocument.h"

#include <QFile>
#include <QHash>

#include <dlfcn.h>
#include <unistd.h>

namespace platform {

QString ReadIniValue(const QString& Section, const QString& Key, const QString& FileName) {
    return GetPrivateProfileStringA(Section, Key, QStringLiteral(""), 255, FileName);
}

namespace {

bool isQuote(QChar c) {
    return c == QLatin1Char('"') || c == QLatin1Char('\'');
}

// The text to put after "Key=" so that reading gives `value` back: reading trims blanks and then
// drops one pair of quotation marks, so a value that either would change goes inside a pair.
QString storedForm(const QString& value) {
    if (value.isEmpty())
        return value;
    const bool changedByReading =
        profile::isBlank(value.front()) || profile::isBlank(value.back()) ||
        (value.size() >= 2 && isQuote(value.front()) && value.back() == value.front());
    return changedByReading ? QLatin1Char('"') + value + QLatin1Char('"') : value;
}

} // namespace

bool WriteIniValue(const QString& Section, const QString& Key, const QString& Value,
                   const QString& FileName) {
    return WritePrivateProfileStringA(Section, Key, storedForm(Value), FileName);
}

bool IniValueWritable(const QString& Section, const QString& Key, const QString& Value,
                      const QString& FileName) {
    return ProfileWriteAcceptable(Section, Key, storedForm(Value), FileName);
}

bool FileExists(const QString& Path) {
    return fileExistsAt(Path);
}

QString settingsDirectoryFor(const QString& applicationDirectory) {
    if (!applicationDirectory.isEmpty() &&
        ::access(QFile::encodeName(applicationDirectory).constData(), W_OK | X_OK) == 0)
        return applicationDirectory;
    // A directory the user cannot write (a package installed for the whole machine): the user's
    // own configuration folder, the same for every binary of the installation. The catalogue's
    // locations may carry passwords: other users are kept out of the folder.
    const QString directory = userFolder(UserFolder::Config) + QStringLiteral("/ondrelle");
    makePrivateDir(directory);
    return directory;
}

QString settingsFilePath(const void* address) {
    // Callers rebuild the path for every value they read or write, always from the same address:
    // the last answer is kept, so that a catalogue of 30000 entries does not look its binary up
    // 90000 times.
    static const void* lastAddress = nullptr;
    static QString lastPath;
    if (address != nullptr && address == lastAddress)
        return lastPath;
    // file name of a binary -> where its settings live; decided once, as the directory's
    // permissions do not change under a running program
    static QHash<QByteArray, QString> directories;
    Dl_info info{};
    const QByteArray binary = address != nullptr && dladdr(address, &info) != 0 && info.dli_fname
                                  ? QByteArray(info.dli_fname)
                                  : QByteArray();
    auto it = directories.constFind(binary);
    if (it == directories.cend())
        it = directories.insert(binary, settingsDirectoryFor(applicationDirectory(address)));
    lastAddress = address;
    lastPath = it.value() + QStringLiteral("\\Ondrelle.ini");
    return lastPath;
}

} // namespace platform
