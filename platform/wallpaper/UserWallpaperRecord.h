#pragma once
// What every desktop that only shows its stored wallpaper setting needs: a record of the user's own
// setting kept in a file from before our first change until it is put back, the pictures we hand
// to the desktop, and win.ini [Desktop] wallpaper kept equal to the user's own wallpaper.

#include "platform/wallpaper/Wallpaper.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace platform {

// The user's stored wallpaper setting of one desktop, as it was before this system changed it.
// Lives in $XDG_STATE_HOME/ondrelle/wallpaper-<desktop>.json, so that a record left by a crash is
// found by the next start. Written atomically; replaced only by a newer setting of the user's.
class UserWallpaperRecord {
public:
    explicit UserWallpaperRecord(const QString& desktop);

    QString filePath() const { return m_path; }
    bool exists() const;
    // The recorded setting; nullopt when there is none. A record that cannot be read is moved
    // aside (".broken") and counts as none, so it cannot block the desktop for ever.
    std::optional<QJsonObject> load() const;
    // Writes `setting` unless a record is present; true when the record now holds it.
    bool saveIfAbsent(const QJsonObject& setting);
    // Writes `setting` in place of any record (the user chose a newer setting since).
    bool replace(const QJsonObject& setting);
    bool remove();

    // A private file beside the record, for what a record of text cannot hold (the pixels of a
    // background that lives nowhere else): the record's name with `suffix` in place of ".json".
    QString besidePath(const QString& suffix) const;
    // Replaces that file's content with `bytes`, atomically, readable by the user alone.
    bool writeBeside(const QString& suffix, const QByteArray& bytes) const;

private:
    QString m_path;
};

// Held by one process at a time while it reads and rewrites the wallpaper state that every
// process of this user shares: the records, the shown pictures and the desktop setting they stand
// for (the program and a host of the control may change the wallpaper at the same moment). A file
// lock beside the records: the wait for it is bounded, and it ends with the process that held it,
// however that process ended.
class WallpaperStateLock {
public:
    // Waits up to `waitMs` for the lock; isLocked() tells whether it was had.
    explicit WallpaperStateLock(int waitMs = 10000);
    ~WallpaperStateLock();
    WallpaperStateLock(const WallpaperStateLock&) = delete;
    WallpaperStateLock& operator=(const WallpaperStateLock&) = delete;

    bool isLocked() const { return m_fd >= 0; }
    static QString filePath();

private:
    int m_fd = -1;
};

// True when `pathOrUri` (a native path or a file:// URI) names one of this system's own bitmaps
// (c:\windows\Ondrelle.bmp, c:\windows\temp\~tmpimg.bmp) or a picture made from them.
bool isOwnWallpaperFile(const QString& pathOrUri);

// The native path named by a file:// URI; any other text comes back unchanged.
QString pathFromWallpaperUri(const QString& pathOrUri);
QString wallpaperUriFromPath(const QString& nativePath);

// Desktops ignore a setting rewritten with the value it already has, so every picture is handed
// over under a name of its own: a hard link (or a copy, across file systems) of `nativePath` in
// a folder of its own in this system's folder of shown pictures, both named with a number higher
// than any before it, in this run or an earlier one. Returns the new name, "" when it could not be
// made.
QString stageWallpaperFile(const QString& nativePath);
// Removes the shown pictures except those in `keep`.
void removeStagedWallpaperFiles(const QStringList& keep = {});
QString stagedWallpaperFolder();

// Makes c:\windows\win.ini [Desktop] wallpaper name `pathOrUri` (as a native path when it is a
// file URI), unless it names one of this system's own pictures.
void noteUserWallpaper(const QString& pathOrUri);

// A backend for a desktop that shows only what its stored setting names. It records the user's
// setting before the first change, puts it back when asked for the user's own wallpaper (empty
// path), keeps a record left by a crash, and keeps win.ini equal to the user's setting. A setting
// the user chose in the desktop's own settings since is never undone: it takes the record's place.
class StoredWallpaperBackend : public WallpaperBackend {
public:
    bool setWallpaper(const QString& nativePath, unsigned flags) final;
    bool supportsMonitorWallpapers() const override { return showsMonitorPictures(); }
    bool setMonitorWallpapers(const QList<MonitorPart>& parts, unsigned flags) final;
    // Brings win.ini in line with the user's own setting (the record, or what is stored now).
    void noteUserSetting();

protected:
    explicit StoredWallpaperBackend(const QString& desktop) : m_record(desktop) {}

    struct Stored {
        QJsonObject setting;     // all the desktop needs to put it back, one value per key
        QStringList pictures;    // the pictures it names, the main one first
        QStringList pictureKeys; // the key of `setting` that holds each of `pictures`
    };
    // The desktop's stored setting; nullopt when the desktop did not answer.
    virtual std::optional<Stored> readStored() = 0;
    // Puts a recorded setting back.
    virtual bool writeStored(const QJsonObject& setting) = 0;
    // Stores `nativePath` as the wallpaper.
    virtual bool showPicture(const QString& nativePath) = 0;
    // Whether the desktop stores a picture for each monitor, and stores each part's picture on its
    // monitor (the pictures already under names of their own).
    virtual bool showsMonitorPictures() const { return false; }
    virtual bool showMonitorPictures(const QList<MonitorPart>& parts) {
        (void)parts;
        return false;
    }

private:
    // A picture for all (`parts` null; an empty path puts the user's back), or one for each.
    bool change(const QString& nativePath, const QList<MonitorPart>* parts, unsigned flags);

    UserWallpaperRecord m_record;
};

} // namespace platform
