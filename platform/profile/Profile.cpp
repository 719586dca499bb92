#include "platform/profile/Profile.h"

#include "platform/drive/Drive.h"
#include "platform/files/PrivateFiles.h"
#include "platform/profile/ProfileDocument.h"

#include <QFile>
#include <QHash>
#include <QRandomGenerator>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

using profile::EditResult;
using profile::ProfileDocument;

// Profile files are a few kilobytes; anything beyond this is not one, and is neither read nor
// rewritten.
constexpr off_t kMaxFileSize = 64 * 1024 * 1024;

// How long a writer waits for another process that holds the file's writers' lock.
constexpr std::chrono::milliseconds kLockPatience{3000};

// What identifies one version of a file on disk. Every replacement is a new inode, and an edit in
// place changes the size or the times.
struct Stamp {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    timespec ctime{};

    static Stamp of(const struct stat& st) {
        return Stamp{true, st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
    }
    bool operator==(const Stamp& other) const {
        if (exists != other.exists)
            return false;
        return !exists ||
               (dev == other.dev && ino == other.ino && size == other.size &&
                mtime.tv_sec == other.mtime.tv_sec && mtime.tv_nsec == other.mtime.tv_nsec &&
                ctime.tv_sec == other.ctime.tv_sec && ctime.tv_nsec == other.ctime.tv_nsec);
    }
};

enum class Probe { Missing, File, Unusable };

Probe probe(const QByteArray& path, Stamp* stamp) {
    struct stat st {};
    if (::stat(path.constData(), &st) != 0) {
        *stamp = Stamp{};
        return errno == ENOENT ? Probe::Missing : Probe::Unusable;
    }
    if (!S_ISREG(st.st_mode) || st.st_size > kMaxFileSize)
        return Probe::Unusable;
    *stamp = Stamp::of(st);
    return Probe::File;
}

Probe readWhole(const QByteArray& path, QByteArray* bytes, Stamp* stamp) {
    // Non-blocking, so that a FIFO in the file's place cannot hang the caller before it is seen.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return errno == ENOENT ? Probe::Missing : Probe::Unusable;
    struct stat st {};
    // The stamp is taken before the bytes: a change during the read then shows on the next call.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxFileSize) {
        ::close(fd);
        return Probe::Unusable;
    }
    QByteArray data;
    data.resize(qsizetype(st.st_size) + 1);
    qsizetype used = 0;
    bool ok = true;
    for (;;) {
        if (used == data.size()) {
            if (used > kMaxFileSize) {
                ok = false;
                break;
            }
            data.resize(qMin<qsizetype>(used * 2 + 4096, kMaxFileSize + 1));
        }
        const ssize_t got = ::read(fd, data.data() + used, size_t(data.size() - used));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            ok = false;
            break;
        }
        if (got == 0)
            break;
        used += got;
    }
    ::close(fd);
    if (!ok)
        return Probe::Unusable;
    data.truncate(used);
    *bytes = std::move(data);
    *stamp = Stamp::of(st);
    return Probe::File;
}

struct Change {
    QString section;
    QString key;
    QString value;
};

// One file as this process knows it: the parsed copy of the version `stamp` names, with the
// changes of the running batch applied on top.
struct Entry {
    QByteArray path;
    bool loaded = false;
    Stamp stamp;
    ProfileDocument doc;
    std::vector<Change> pending;
    // The read batch in which the entry was last compared with the disk.
    quint64 checkedInReadBatch = 0;
    // The running batch started the file over: `doc` is the whole truth until the batch ends, and
    // the disk's content is neither read nor merged.
    bool cleared = false;
    // A pending change that the file as it now is cannot hold (another program saved it in
    // Windows-1252 meanwhile, and the value has letters that code page lacks): the batch can no
    // longer be written as it was made.
    bool unrepresentable = false;
};

class WritersLock;

struct State {
    QHash<QString, std::shared_ptr<Entry>> entries;
    // The name the last call used and its entry: callers build the same path again for every call.
    QString lastName;
    std::shared_ptr<Entry> lastEntry;
    int batchDepth = 0;
    std::vector<std::shared_ptr<Entry>> dirty;
    // A batch asked for everything written since the outermost batch began to be thrown away.
    bool discarded = false;
    int readBatchDepth = 0;
    quint64 readBatch = 0; // numbers the outermost read batches; 0 is none
    // Writers' locks that a ProfileFileLock holds, by lock file: the lock belongs to one opening
    // of the file, so a second opening by this process would wait for itself.
    QHash<QByteArray, std::shared_ptr<WritersLock>> heldLocks;
};

State& state() {
    static State s;
    return s;
}

bool onDriveC(const QString& fileName) {
    return fileName.size() >= 2 && fileName.at(1) == QLatin1Char(':');
}

// A name without any directory means a file in the Windows directory, for reads and writes
// alike, never one in whatever the current directory happens to be.
QString withDirectory(const QString& fileName) {
    if (fileName.isEmpty() || fileName.contains(QLatin1Char('/')) ||
        fileName.contains(QLatin1Char('\\')) || onDriveC(fileName))
        return fileName;
    return QStringLiteral("c:\\windows\\") + fileName;
}

std::shared_ptr<Entry> entryFor(const QString& fileName) {
    State& s = state();
    // A native path maps to the same file every time; a drive-C path is matched against the
    // drive's names again, which may have changed.
    if (s.lastEntry && fileName.size() == s.lastName.size() && fileName == s.lastName)
        return s.lastEntry;
    const QString native = nativePath(withDirectory(fileName));
    auto it = s.entries.constFind(native);
    if (it != s.entries.cend()) {
        if (!onDriveC(fileName)) {
            s.lastName = fileName;
            s.lastEntry = it.value();
        }
        return it.value();
    }
    // A handful of files is all the system uses; an unbounded set of names must not grow memory.
    if (s.entries.size() >= 64 && s.batchDepth == 0)
        s.entries.clear();
    auto entry = std::make_shared<Entry>();
    entry->path = QFile::encodeName(native);
    s.entries.insert(native, entry);
    if (!onDriveC(fileName)) {
        s.lastName = fileName;
        s.lastEntry = entry;
    }
    return entry;
}

enum class Check { Always, OncePerReadBatch };

// Brings the entry up to the file on disk. A file that changed since it was parsed is parsed
// again and the batch's pending changes are replayed onto it. False when the file exists but
// cannot be used (unreadable, not a regular file, too large).
bool refresh(Entry& entry, Check check = Check::Always) {
    if (entry.cleared)
        return true;
    const State& s = state();
    if (check == Check::OncePerReadBatch && s.readBatchDepth > 0) {
        if (entry.loaded && entry.checkedInReadBatch == s.readBatch)
            return true;
        entry.checkedInReadBatch = s.readBatch;
    }
    Stamp now;
    const Probe probed = probe(entry.path, &now);
    if (probed == Probe::Unusable)
        return false;
    if (entry.loaded && now == entry.stamp)
        return true;

    QByteArray bytes;
    Stamp read;
    const Probe got =
        probed == Probe::Missing ? Probe::Missing : readWhole(entry.path, &bytes, &read);
    if (got == Probe::Unusable) {
        entry.loaded = false;
        return false;
    }
    entry.doc = ProfileDocument::parse(bytes);
    entry.stamp = read;
    entry.unrepresentable = false;
    for (const Change& change : entry.pending) {
        if (entry.doc.setAccepted(change.section, change.key, change.value) != EditResult::Done)
            entry.unrepresentable = true;
    }
    entry.loaded = true;
    return true;
}

QString cut(const QString& text, int size) {
    qsizetype n = qMax(0, size - 1);
    if (n >= text.size())
        return text;
    if (n > 0 && text.at(n - 1).isHighSurrogate())
        --n; // never hand back half a character
    return text.left(n);
}

bool writeAll(int fd, const QByteArray& bytes) {
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t done = ::write(fd, p, size_t(left));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        p += done;
        left -= done;
    }
    return true;
}

// The exclusive lock that writers of one profile file take around reading, changing and replacing
// it: a record lock on a lock file beside it, which outlives the renames that replace the file.
// A record lock on a file open for writing is what NFS can lock; the lock is the opening's own
// (not the process's), so another opening in this process is kept out like another process, and
// closing some other descriptor of the file cannot drop it.
class WritersLock {
public:
    explicit WritersLock(const QByteArray& lockFile) {
        m_fd = openLockFile(lockFile);
        if (m_fd < 0)
            return;
        const auto deadline = std::chrono::steady_clock::now() + kLockPatience;
        long pauseNs = 1'000'000;
        for (;;) {
            if (tryLockForWriting(m_fd)) {
                m_locked = true;
                return;
            }
            if (errno != EAGAIN && errno != EACCES && errno != EINTR)
                break;
            if (std::chrono::steady_clock::now() >= deadline)
                break;
            const timespec pause{0, pauseNs};
            ::nanosleep(&pause, nullptr);
            pauseNs = qMin(pauseNs * 2, 20'000'000L);
        }
        ::close(m_fd);
        m_fd = -1;
    }
    ~WritersLock() {
        if (m_fd >= 0)
            ::close(m_fd); // closing releases the lock
    }
    WritersLock(const WritersLock&) = delete;
    WritersLock& operator=(const WritersLock&) = delete;

    bool locked() const { return m_locked; }

private:
    int m_fd = -1;
    bool m_locked = false;
};

QByteArray directoryOf(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    return slash > 0 ? path.left(slash) : QByteArray(slash == 0 ? "/" : ".");
}

QByteArray tempPrefix(const QByteArray& base) {
    return '.' + base + ".~";
}

// The lock file of the profile file `target`: hidden beside it, and never removed, since a writer
// may be waiting on the one it opened.
QByteArray lockFileOf(const QByteArray& target) {
    const qsizetype slash = target.lastIndexOf('/');
    return directoryOf(target) + "/." + target.mid(slash + 1) + ".lock";
}

constexpr int kTempSuffixLength = 8;

// Removes temp files that a writer killed between creating and renaming one left behind. Only
// called under the file's writers' lock, so no temp file found here is still being written.
void sweepStaleTemps(const QByteArray& directory, const QByteArray& base) {
    DIR* dir = ::opendir(directory.constData());
    if (dir == nullptr)
        return;
    const QByteArray prefix = tempPrefix(base);
    std::vector<QByteArray> stale;
    while (const dirent* item = ::readdir(dir)) {
        const QByteArray name(item->d_name);
        if (name.size() == prefix.size() + kTempSuffixLength && name.startsWith(prefix))
            stale.push_back(directory + '/' + name);
    }
    ::closedir(dir);
    for (const QByteArray& path : stale)
        ::unlink(path.constData());
}

// Replaces `target` with `bytes`: a sibling temp file is written and flushed, then renamed over
// the target, so readers see the old file or the new one and never a part. The caller holds the
// target's writers' lock.
bool replaceFile(const QByteArray& target, const QByteArray& bytes) {
    const QByteArray directory = directoryOf(target);
    const QByteArray base = target.mid(target.lastIndexOf('/') + 1);
    sweepStaleTemps(directory, base);

    struct stat existing {};
    const bool exists = ::stat(target.constData(), &existing) == 0;
    // A file its owner made read-only stays as it is, although the directory would allow
    // replacing it.
    if (exists && ::faccessat(AT_FDCWD, target.constData(), W_OK, AT_EACCESS) != 0)
        return false;

    static const char kAlphabet[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QByteArray temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        QByteArray suffix(kTempSuffixLength, 'x');
        for (char& c : suffix)
            c = kAlphabet[QRandomGenerator::global()->bounded(int(sizeof(kAlphabet) - 1))];
        temp = directory + '/' + tempPrefix(base) + suffix;
        fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;

    bool ok = writeAll(fd, bytes);
    if (ok && exists) {
        // A replaced file keeps its permissions and owner.
        ok = ::fchmod(fd, existing.st_mode & 07777) == 0;
        if (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid())
            (void)!::fchown(fd, existing.st_uid, existing.st_gid);
    } else if (ok) {
        // A new one is the user's alone, whatever the umask: settings files hold the catalogue's
        // locations, and some carry passwords. A file system without modes (FAT) keeps its own.
        (void)!::fchmod(fd, 0600);
    }
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(temp.constData(), target.constData()) == 0;
    if (!ok) {
        ::unlink(temp.constData());
        return false;
    }
    // The rename itself survives a power cut.
    const int folder = ::open(directory.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

// The file that a write really replaces: a symbolic link is followed, so the link survives.
bool writeTarget(const QByteArray& path, QByteArray* target) {
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0 || !S_ISLNK(st.st_mode)) {
        *target = path;
        return true;
    }
    char* resolved = ::realpath(path.constData(), nullptr);
    if (resolved == nullptr)
        return false;
    *target = QByteArray(resolved);
    std::free(resolved);
    return true;
}

// Whether the file at `path` may be replaced by a batch that started it over: the same files a
// merging write would replace (missing, or a readable regular file of a sane size).
bool replaceable(const QByteArray& path) {
    Stamp stamp;
    const Probe probed = probe(path, &stamp);
    if (probed == Probe::Missing)
        return true;
    return probed == Probe::File && ::faccessat(AT_FDCWD, path.constData(), R_OK, AT_EACCESS) == 0;
}

// Writes the entry's document to disk under the writers' lock, first merging it with whatever
// another process wrote meanwhile (unless the batch started the file over). On failure the cached
// copy is dropped, so the next call sees the file as it is.
bool commitEntry(Entry& entry, const Change* change) {
    bool ok = false;
    QByteArray target;
    if (writeTarget(entry.path, &target)) {
        const QByteArray lockFile = lockFileOf(target);
        std::shared_ptr<WritersLock> lock = state().heldLocks.value(lockFile);
        if (!lock)
            lock = std::make_shared<WritersLock>(lockFile);
        const bool ready = entry.cleared ? replaceable(entry.path) : refresh(entry);
        // A change that can no longer be made fails the whole commit, rather than the rest being
        // written as if it had been.
        if (lock->locked() && ready && !entry.unrepresentable) {
            const bool applied =
                change == nullptr || entry.doc.setAccepted(change->section, change->key,
                                                           change->value) == EditResult::Done;
            ok = applied && replaceFile(target, entry.doc.serialize());
            Stamp now;
            if (ok && probe(entry.path, &now) == Probe::File)
                entry.stamp = now;
            else
                ok = false;
        }
    }
    entry.pending.clear();
    entry.cleared = false;
    entry.unrepresentable = false;
    if (!ok)
        entry.loaded = false;
    return ok;
}

} // namespace

QString GetPrivateProfileStringA(const QString& section, const QString& key,
                                 const QString& defaultValue, int size, const QString& fileName) {
    if (size <= 0)
        return QString();
    // The default comes back without its trailing blanks, as a value read from the file would.
    qsizetype defaultEnd = defaultValue.size();
    while (defaultEnd > 0 && (defaultValue.at(defaultEnd - 1) == QLatin1Char(' ') ||
                              defaultValue.at(defaultEnd - 1) == QLatin1Char('\t')))
        --defaultEnd;
    const QString fallback = defaultValue.left(defaultEnd);
    const std::shared_ptr<Entry> entry = entryFor(fileName);
    if (!refresh(*entry, Check::OncePerReadBatch))
        return cut(fallback, size);
    QString value;
    if (!entry->doc.find(section, key, &value))
        return cut(fallback, size);
    return cut(value, size);
}

QList<QPair<QString, QString>> GetPrivateProfileSectionA(const QString& section,
                                                         const QString& fileName) {
    const std::shared_ptr<Entry> entry = entryFor(fileName);
    if (!refresh(*entry, Check::OncePerReadBatch))
        return {};
    return entry->doc.entries(section);
}

ProfileKeysReader::ProfileKeysReader(const QString& fileName, const QStringList& keys)
    : m_fileName(fileName) {
    m_keys.reserve(keys.size());
    for (const QString& key : keys)
        m_keys.append(profile::foldName(key));
}

void ProfileKeysReader::read(const QString& section, QString* values) const {
    const std::shared_ptr<Entry> entry = entryFor(m_fileName);
    if (!refresh(*entry, Check::OncePerReadBatch)) {
        for (qsizetype i = 0; i < m_keys.size(); ++i)
            values[i] = QString();
        return;
    }
    entry->doc.findAll(section, m_keys.constData(), m_keys.size(), values);
}

bool WritePrivateProfileStringA(const QString& section, const QString& key, const QString& value,
                                const QString& fileName) {
    if (!ProfileDocument::acceptable(section, key, value))
        return false;
    const std::shared_ptr<Entry> entry = entryFor(fileName);
    State& s = state();
    if (s.batchDepth == 0) {
        const Change change{section, key, value};
        return commitEntry(*entry, &change);
    }
    // The first write of a batch starts from the file as it is now; later ones build on that, and
    // whatever another process writes meanwhile is merged when the batch ends.
    if ((entry->pending.empty() || !entry->loaded) && !refresh(*entry))
        return false;
    if (entry->unrepresentable || entry->doc.setAccepted(section, key, value) != EditResult::Done)
        return false;
    entry->pending.push_back(Change{section, key, value});
    if (entry->pending.size() == 1 && !entry->cleared)
        s.dirty.push_back(entry);
    return true;
}

bool ClearPrivateProfileFile(const QString& fileName) {
    State& s = state();
    if (s.batchDepth == 0)
        return false;
    const std::shared_ptr<Entry> entry = entryFor(fileName);
    // Already on the dirty list when the batch wrote to it, or started it over, before.
    if (entry->pending.empty() && !entry->cleared)
        s.dirty.push_back(entry);
    entry->pending.clear();
    entry->unrepresentable = false;
    entry->doc = ProfileDocument::parse(QByteArray());
    entry->loaded = true;
    entry->cleared = true;
    return true;
}

bool ProfileWriteAcceptable(const QString& section, const QString& key, const QString& value,
                            const QString& fileName) {
    if (!ProfileDocument::acceptable(section, key, value))
        return false;
    const std::shared_ptr<Entry> entry = entryFor(fileName);
    return refresh(*entry) && entry->doc.writable(section, key, value);
}

ProfileWriteBatch::ProfileWriteBatch() {
    ++state().batchDepth;
}

ProfileWriteBatch::~ProfileWriteBatch() {
    if (m_open)
        commit();
}

bool ProfileWriteBatch::commit() {
    if (!m_open)
        return true;
    m_open = false;
    State& s = state();
    if (--s.batchDepth > 0)
        return true;
    std::vector<std::shared_ptr<Entry>> dirty;
    dirty.swap(s.dirty);
    const bool discarded = std::exchange(s.discarded, false);
    bool ok = !discarded;
    for (const std::shared_ptr<Entry>& entry : dirty) {
        if (discarded) {
            entry->pending.clear();
            entry->cleared = false;
            entry->unrepresentable = false;
            entry->loaded = false; // the next call reads the file as it is
        } else if (!entry->pending.empty() || entry->cleared) {
            ok = commitEntry(*entry, nullptr) && ok;
        }
    }
    return ok;
}

void ProfileWriteBatch::discard() {
    if (!m_open)
        return;
    state().discarded = true;
    commit();
}

ProfileFileLock::ProfileFileLock(const QString& fileName) {
    QByteArray target;
    if (!writeTarget(entryFor(fileName)->path, &target))
        return;
    m_lockFile = lockFileOf(target);
    State& s = state();
    std::shared_ptr<WritersLock> held = s.heldLocks.value(m_lockFile);
    if (held) {
        // Already held by an outer scope of this process, which releases it.
        m_lockFile.clear();
        m_locked = held->locked();
        return;
    }
    held = std::make_shared<WritersLock>(m_lockFile);
    m_locked = held->locked();
    if (m_locked)
        s.heldLocks.insert(m_lockFile, held);
    else
        m_lockFile.clear();
}

ProfileFileLock::~ProfileFileLock() {
    if (!m_lockFile.isEmpty())
        state().heldLocks.remove(m_lockFile);
}

bool ProfileFileLock::locked() const {
    return m_locked;
}

ForeignProfileLock::ForeignProfileLock(const QString& fileName) {
    QByteArray target;
    if (!writeTarget(entryFor(fileName)->path, &target))
        return;
    m_fd = openLockFile(lockFileOf(target));
    if (m_fd >= 0 && !tryLockForWriting(m_fd)) {
        ::close(m_fd);
        m_fd = -1;
    }
}

ForeignProfileLock::~ForeignProfileLock() {
    if (m_fd >= 0)
        ::close(m_fd);
}

bool ForeignProfileLock::locked() const {
    return m_fd >= 0;
}

ProfileReadBatch::ProfileReadBatch() {
    State& s = state();
    if (s.readBatchDepth++ == 0)
        ++s.readBatch;
}

ProfileReadBatch::~ProfileReadBatch() {
    --state().readBatchDepth;
}

} // namespace platform
