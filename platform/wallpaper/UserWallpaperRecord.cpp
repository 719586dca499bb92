#include "platform/wallpaper/UserWallpaperRecord.h"

#include "platform/drive/Drive.h"
#include "platform/files/PrivateFiles.h"
#include "platform/profile/Profile.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSaveFile>
#include <QThread>
#include <QUrl>

#include <algorithm>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

namespace {

const QString kWinIni = QStringLiteral("c:\\windows\\win.ini");

const QRegularExpression& stagedName() {
    static const QRegularExpression re(QStringLiteral("^shown-([0-9]{1,9})(\\.[^/]*)?$"));
    return re;
}

bool isInside(const QString& path, const QString& folder) {
    return path.startsWith(QDir::cleanPath(folder) + QLatin1Char('/'));
}

bool namesOwnFile(const QString& path) {
    if (isInside(path, stagedWallpaperFolder()))
        return true;
    const QString root = QDir::cleanPath(driveRoot());
    if (!isInside(path, root))
        return false;
    // Names inside drive C match regardless of letter case; the bitmaps are replaced through
    // siblings whose names start with theirs.
    const QString inside = path.mid(root.size() + 1).toLower();
    return inside.startsWith(QLatin1String("windows/ondrelle.bmp")) ||
           inside.startsWith(QLatin1String("windows/temp/~tmpimg.bmp"));
}

} // namespace

// ---- the record ----------------------------------------------------------------------------

UserWallpaperRecord::UserWallpaperRecord(const QString& desktop)
    : m_path(userFolder(UserFolder::State) + QStringLiteral("/ondrelle/wallpaper-") + desktop +
             QStringLiteral(".json")) {}

bool UserWallpaperRecord::exists() const {
    return load().has_value();
}

std::optional<QJsonObject> UserWallpaperRecord::load() const {
    QFile file(m_path);
    if (!file.exists())
        return std::nullopt;
    QJsonParseError error{};
    QJsonDocument doc;
    if (file.open(QIODevice::ReadOnly) && file.size() < 1024 * 1024)
        doc = QJsonDocument::fromJson(file.readAll(), &error);
    file.close();
    if (doc.isObject() && doc.object().value(QLatin1String("setting")).isObject())
        return doc.object();
    // Unreadable (hand-edited, truncated by a full disk): keep it for a human, out of the way.
    const QString aside = m_path + QStringLiteral(".broken");
    QFile::remove(aside);
    QFile::rename(m_path, aside);
    return std::nullopt;
}

bool UserWallpaperRecord::saveIfAbsent(const QJsonObject& setting) {
    if (QFileInfo::exists(m_path))
        return false;
    return replace(setting);
}

bool UserWallpaperRecord::replace(const QJsonObject& setting) {
    makePrivateDir(QFileInfo(m_path).path());
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QJsonDocument(setting).toJson());
    return file.commit();
}

bool UserWallpaperRecord::remove() {
    return QFile::remove(m_path) || !QFileInfo::exists(m_path);
}

QString UserWallpaperRecord::besidePath(const QString& suffix) const {
    return m_path.chopped(int(qstrlen(".json"))) + suffix;
}

bool UserWallpaperRecord::writeBeside(const QString& suffix, const QByteArray& bytes) const {
    makePrivateDir(QFileInfo(m_path).path());
    QSaveFile file(besidePath(suffix));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return file.write(bytes) == bytes.size() && file.commit();
}

// ---- the lock -------------------------------------------------------------------------------

WallpaperStateLock::WallpaperStateLock(int waitMs) {
    makePrivateDir(QFileInfo(filePath()).path());
    const QByteArray path = QFile::encodeName(filePath());
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    // Every desktop call has a time limit, so a holder keeps the lock for moments; one that keeps
    // it longer hangs, and waiting on for it would hang us too.
    const QDeadlineTimer deadline(waitMs);
    int pause = 1;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || deadline.hasExpired()) {
            ::close(fd);
            return;
        }
        QThread::msleep(unsigned(std::clamp<qint64>(deadline.remainingTime(), 0, pause)));
        pause = std::min(pause * 2, 20);
    }
    m_fd = fd;
}

WallpaperStateLock::~WallpaperStateLock() {
    if (m_fd >= 0)
        ::close(m_fd); // and with it the lock
}

QString WallpaperStateLock::filePath() {
    return userFolder(UserFolder::State) + QStringLiteral("/ondrelle/wallpaper.lock");
}

// ---- our own pictures ----------------------------------------------------------------------

QString pathFromWallpaperUri(const QString& pathOrUri) {
    if (!pathOrUri.startsWith(QLatin1String("file:"), Qt::CaseInsensitive))
        return pathOrUri;
    const QUrl url(pathOrUri);
    return url.isLocalFile() ? url.toLocalFile() : pathOrUri;
}

QString wallpaperUriFromPath(const QString& nativePath) {
    return QString::fromLatin1(QUrl::fromLocalFile(nativePath).toEncoded());
}

bool isOwnWallpaperFile(const QString& pathOrUri) {
    const QString path = pathFromWallpaperUri(pathOrUri);
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return false;
    if (namesOwnFile(QDir::cleanPath(path)))
        return true;
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return !canonical.isEmpty() && namesOwnFile(canonical);
}

QString stagedWallpaperFolder() {
    return QFileInfo(driveRoot()).path() + QStringLiteral("/shown");
}

QString stageWallpaperFile(const QString& nativePath) {
    const QFileInfo source(nativePath);
    if (!source.isFile())
        return {};
    const QString folder = stagedWallpaperFolder();
    makePrivateDir(folder);
    int highest = 0;
    for (const QString& entry :
         QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        const QRegularExpressionMatch m = stagedName().match(entry);
        if (m.hasMatch())
            highest = std::max(highest, m.captured(1).toInt());
    }
    // The last number handed out outlives the pictures: desktops cache a picture by its name, and
    // a later run starting again at 1 would have them show an earlier run's picture.
    QFile last(folder + QStringLiteral(".last"));
    if (last.open(QIODevice::ReadOnly))
        highest = std::max(highest, last.read(16).trimmed().toInt());
    last.close();
    if (highest >= 999999999 || highest < 0)
        highest = 0;
    if (last.open(QIODevice::WriteOnly | QIODevice::Truncate))
        last.write(QByteArray::number(highest + 1) + '\n');
    last.close();
    // Each picture in a folder of its own: a desktop that watches the file it shows watches its
    // folder, and one shared by all pictures would report the next picture's arrival as a change
    // of the one shown, which makes the desktop load it a second time.
    const QString name = QStringLiteral("shown-%1").arg(highest + 1);
    const QString own = folder + QLatin1Char('/') + name;
    QDir(own).removeRecursively();
    QFile::remove(own);
    if (!QDir().mkdir(own))
        return {};
    const QString suffix = source.suffix().isEmpty() ? QStringLiteral("bmp") : source.suffix();
    const QString target = own + QLatin1Char('/') + name + QLatin1Char('.') + suffix.toLower();
    const QByteArray from = QFile::encodeName(nativePath);
    const QByteArray to = QFile::encodeName(target);
    if (::linkat(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), AT_SYMLINK_FOLLOW) == 0)
        return target;
    // Another file system: a copy under a temporary name, so no desktop sees half of it.
    const QString part = target + QStringLiteral(".part");
    if (QFile::copy(nativePath, part) && QFile::rename(part, target))
        return target;
    QDir(own).removeRecursively();
    return {};
}

void removeStagedWallpaperFiles(const QStringList& keep) {
    const QString folder = stagedWallpaperFolder();
    // A picture is kept by its entry in the folder: its own folder, or the file itself where an
    // earlier version staged pictures side by side.
    QStringList kept;
    for (const QString& path : keep) {
        if (isInside(QDir::cleanPath(path), folder))
            kept.append(
                QDir::cleanPath(path).mid(folder.size() + 1).section(QLatin1Char('/'), 0, 0));
    }
    const QDir dir(folder);
    for (const QString& entry :
         dir.entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        if (kept.contains(entry) || !entry.startsWith(QLatin1String("shown-")))
            continue;
        const QString path = dir.filePath(entry);
        if (!QFile::remove(path))
            QDir(path).removeRecursively();
    }
}

// ---- win.ini -------------------------------------------------------------------------------

void noteUserWallpaper(const QString& pathOrUri) {
    if (isOwnWallpaperFile(pathOrUri))
        return;
    const QString value = pathFromWallpaperUri(pathOrUri);
    const QString now =
        GetPrivateProfileStringA(QStringLiteral("Desktop"), QStringLiteral("wallpaper"),
                                 QStringLiteral("\n"), 32768, kWinIni);
    if (now != value)
        WritePrivateProfileStringA(QStringLiteral("Desktop"), QStringLiteral("wallpaper"), value,
                                   kWinIni);
}

// ---- the rules of a stored setting ----------------------------------------------------------

void StoredWallpaperBackend::noteUserSetting() {
    // What the desktop stores counts first: a record may be older than the user's latest choice.
    const std::optional<Stored> stored = readStored();
    if (stored && !stored->pictures.isEmpty() && !isOwnWallpaperFile(stored->pictures.first())) {
        noteUserWallpaper(stored->pictures.first());
        return;
    }
    if (const std::optional<QJsonObject> record = m_record.load()) {
        const QJsonArray pictures = record->value(QLatin1String("pictures")).toArray();
        if (!pictures.isEmpty())
            noteUserWallpaper(pictures.first().toString());
    }
}

bool StoredWallpaperBackend::setWallpaper(const QString& nativePath, unsigned flags) {
    return change(nativePath, nullptr, flags);
}

bool StoredWallpaperBackend::setMonitorWallpapers(const QList<MonitorPart>& parts, unsigned flags) {
    if (parts.isEmpty() || !showsMonitorPictures())
        return false;
    return change(QString(), &parts, flags);
}

bool StoredWallpaperBackend::change(const QString& nativePath, const QList<MonitorPart>* parts,
                                    unsigned flags) {
    const bool restoring = nativePath.isEmpty() && parts == nullptr;
    // The record, the desktop's setting and the shown pictures are read and rewritten as one.
    const WallpaperStateLock lock;
    if (!lock.isLocked())
        return false;
    const std::optional<QJsonObject> record = m_record.load();
    if (restoring && !record)
        return true; // nothing of ours is stored: the desktop holds the user's own setting

    // A key whose stored picture is none of ours holds the user's choice, newer than any record:
    // chosen in the desktop's own settings while we ran, or left when a change of ours failed.
    // Such a choice often changes one key of several (a settings panel sets the main picture but
    // not the dark one, xfdesktop the workspace in view), so the decision is made key by key.
    const std::optional<Stored> stored = readStored();
    QJsonObject users;
    QJsonArray usersPictures;
    if (record) {
        users = record->value(QLatin1String("setting")).toObject();
        usersPictures = record->value(QLatin1String("pictures")).toArray();
    }
    qsizetype usersKeys = 0;
    if (stored) {
        for (qsizetype i = 0; i < stored->pictures.size(); ++i) {
            const QString& picture = stored->pictures.at(i);
            if (isOwnWallpaperFile(picture))
                continue;
            ++usersKeys;
            const QString key = stored->pictureKeys.value(i);
            users.insert(key, stored->setting.value(key));
            while (usersPictures.size() <= i)
                usersPictures.append(QString());
            usersPictures.replace(i, picture);
        }
        // What goes with the pictures (how they are scaled) follows the user's latest choice.
        if (usersKeys > 0) {
            for (auto it = stored->setting.begin(); it != stored->setting.end(); ++it) {
                if (!stored->pictureKeys.contains(it.key()))
                    users.insert(it.key(), it.value());
            }
        }
    }
    const bool storedIsUsers = stored && usersKeys == stored->pictures.size();
    if (stored && !stored->pictures.isEmpty() && !isOwnWallpaperFile(stored->pictures.first()))
        noteUserWallpaper(stored->pictures.first());

    if (restoring) {
        if (storedIsUsers) {
            // Putting the record back would undo the user's newer choice.
            m_record.remove();
            removeStagedWallpaperFiles();
            return true;
        }
        // The record stays until the desktop has taken the setting back, so a failed restore is
        // tried again by the next one, in this run or the next.
        if (!writeStored(users))
            return false;
        m_record.remove();
        removeStagedWallpaperFiles();
        if (!usersPictures.isEmpty())
            noteUserWallpaper(usersPictures.first().toString());
        return true;
    }

    // Nothing is changed unless the user's setting is safe first.
    if (!record && !stored)
        return false;
    // Pictures of monitors are never the user's own: they go when the program ends.
    const bool makeUsersOwn = (flags & SPIF_UPDATEINIFILE) != 0 && parts == nullptr;
    // Without a record, a setting that still names one of ours in some key is one whose record
    // was lost: only a setting wholly the user's is recorded then.
    if ((record ? usersKeys > 0 : storedIsUsers) && !makeUsersOwn) {
        QJsonObject newer;
        newer.insert(QLatin1String("setting"), users);
        newer.insert(QLatin1String("pictures"), usersPictures);
        if (!m_record.replace(newer))
            return false;
    }

    if (makeUsersOwn) {
        // The caller makes this picture the user's own: stored as it is, nothing to put back.
        if (!showPicture(nativePath))
            return false;
        m_record.remove();
        removeStagedWallpaperFiles();
        noteUserWallpaper(nativePath);
        return true;
    }

    QStringList keep;
    const auto unstage = [&keep] {
        for (const QString& picture : keep)
            QDir(QFileInfo(picture).path()).removeRecursively(); // the picture's own folder
        return false;
    };
    if (parts != nullptr) {
        // Each picture under a name of its own once, however many monitors show it.
        QHash<QString, QString> stagedAs;
        QList<MonitorPart> staged;
        for (const MonitorPart& part : *parts) {
            if (!stagedAs.contains(part.nativePath)) {
                const QString name = stageWallpaperFile(part.nativePath);
                if (name.isEmpty())
                    return unstage();
                stagedAs.insert(part.nativePath, name);
                keep.append(name);
            }
            staged.append({part.monitor, stagedAs.value(part.nativePath)});
        }
        if (!showMonitorPictures(staged))
            return unstage();
    } else {
        const QString staged = stageWallpaperFile(nativePath);
        if (staged.isEmpty())
            return false;
        keep.append(staged);
        if (!showPicture(staged))
            return unstage();
    }
    // The picture shown until now stays until the next change: the desktop may still be reading
    // it, or not have seen the new setting yet, and a desktop that finds its picture gone falls
    // back to its plain default for a moment.
    if (stored) {
        for (const QString& picture : stored->pictures)
            keep.append(pathFromWallpaperUri(picture));
    }
    removeStagedWallpaperFiles(keep);
    return true;
}

} // namespace platform
