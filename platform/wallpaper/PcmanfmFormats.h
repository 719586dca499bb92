#pragma once
// What pcmanfm and pcmanfm-qt read and write, as they do: the request pcmanfm's own client writes
// to the running instance's socket, pcmanfm's GLib key file, and pcmanfm-qt's settings as its
// Qt 5 settings code writes them.

#include <QByteArray>
#include <QList>
#include <QString>

#include <utility>

namespace platform {

// A string as pcmanfm-qt's own settings code (Qt 5's QSettings, INI format, no text codec) writes
// it after "Key=": every character outside printable ASCII as a \x escape, quoted where it holds
// a separator or blanks at an end. Qt 6's QSettings writes such letters as raw UTF-8 instead,
// which Qt 5 does not read back as the same text.
QByteArray pcmanfmQtSettingsValue(const QString& text);

// One line of a request to a running pcmanfm, escaped as pcmanfm's own client escapes each line
// (backslash forms for \b \f \n \r \t \v \\ and ", three octal digits for every other byte below
// a space or from 0x7f up): pcmanfm reads the line's bytes back unescaped, and ends itself on
// any raw byte below a space, which every byte of a multi-byte UTF-8 letter is, read as signed.
QByteArray pcmanfmEscapedLine(const QByteArray& text);

// The socket a running pcmanfm listens on for X display `display` ("host:D.S"): named by the
// host and display number only, in `runtimeDir`; "" for a display name without a display.
QString pcmanfmSocketPath(const QString& display, const QString& runtimeDir);

// The X screen a display name selects ("host:D.S"), 0 where it names none.
int pcmanfmScreenOf(const QString& display);

// The request pcmanfm's own client writes to the running instance for
// `pcmanfm --set-wallpaper=PICTURE [--wallpaper-mode=MODE]` started in `folder` (its bytes) on
// X screen `screen`: one line each for the folder, the screen and every option and value.
QByteArray pcmanfmWallpaperRequest(const QByteArray& folder, int screen, const QString& picture,
                                   const QString& mode);

// Where GLib programs such as pcmanfm keep their sockets: the runtime folder, else the cache.
QString pcmanfmRuntimeFolder();

// The folder this process runs in, byte for byte ("/" where it cannot be named, as GLib answers).
QByteArray currentFolderBytes();

// A string value of pcmanfm's key file `file`, as pcmanfm means it; "" where the file, the group
// or the key is missing.
QString pcmanfmKeyFileValue(const QString& file, const char* group, const QString& key);

// Sets string values of pcmanfm's key file so that pcmanfm reads them back as they are; an empty
// value removes the key. False, the file untouched, where GLib cannot read it.
bool setPcmanfmKeyFileValues(const QString& file, const char* group,
                             const QList<std::pair<QString, QString>>& values);

// Replaces, adds or (for a null value) removes `key=value` lines of `section` in an INI file as
// QSettings reads it, every other line of the file kept; written to a sibling and renamed.
bool replaceIniValues(const QString& file, const char* section,
                      const QList<std::pair<QByteArray, QByteArray>>& values);

} // namespace platform
