#include "platform/drive/Drive.h"

#include "platform/files/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>

namespace platform {

namespace {

bool isDriveC(const QString& path) {
    return path.size() >= 2 && path.at(1) == QLatin1Char(':') &&
           path.at(0).toLower() == QLatin1Char('c');
}

// Finds the entry of `dir` whose name equals `name` regardless of letter case, preferring an
// exact match; returns `name` itself when there is none (a file about to be created).
QString matchEntry(const QString& dir, const QString& name) {
    if (QFileInfo::exists(dir + QLatin1Char('/') + name))
        return name;
    const QStringList entries =
        QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        if (entry.compare(name, Qt::CaseInsensitive) == 0)
            return entry;
    }
    return name;
}

} // namespace

QString driveRoot() {
    const QString root = userFolder(UserFolder::Data) + QStringLiteral("/ondrelle/drive_c");
    if (!QFileInfo::exists(root + QStringLiteral("/windows/temp")))
        makePrivateDir(root + QStringLiteral("/windows/temp"));
    return root;
}

QString nativePath(const QString& path) {
    QString p = path;
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!isDriveC(p))
        return p;

    // Walk the components below the drive root so that each one matches regardless of case; ".."
    // never climbs above the root.
    QString result = driveRoot();
    QStringList kept;
    const QStringList parts = p.mid(2).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (!kept.isEmpty())
                kept.removeLast();
            continue;
        }
        kept.append(part);
    }
    for (const QString& part : kept)
        result += QLatin1Char('/') + matchEntry(result, part);
    return result;
}

QString GetWindowsDirectoryA() {
    return QStringLiteral("c:\\windows");
}

QString applicationDirectory(const void* address) {
    Dl_info info{};
    QString file;
    if (address != nullptr && dladdr(address, &info) != 0 && info.dli_fname != nullptr)
        file = QString::fromLocal8Bit(info.dli_fname);
    // The main executable may be reported by the name it was started with, which is relative to
    // a working directory that may since have changed; the kernel knows the real file.
    if (!QDir::isAbsolutePath(file))
        file = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    // Started through a link (an installation's bin/ondrelle): the directory of the real file.
    const QString real = QFileInfo(file).canonicalFilePath();
    return QFileInfo(real.isEmpty() ? file : real).absoluteDir().canonicalPath();
}

bool fileExistsAt(const QString& path) {
    QFile file(nativePath(path));
    const bool ok = QFileInfo(file).isFile() && file.open(QIODevice::ReadOnly);
    file.close();
    return ok;
}

bool deleteFileAt(const QString& path) {
    return QFile::remove(nativePath(path));
}

} // namespace platform
