#pragma once
// LXQt and LXDE: their file managers draw the desktop (pcmanfm-qt, pcmanfm) in a window of their
// own over the X root, and show the picture that their per-profile settings file names. A picture
// goes to the running desktop through the file manager's own --set-wallpaper, which stores it.

#include "platform/wallpaper/Wallpaper.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

namespace platform {

enum class PcmanfmDesktop { Lxqt, Lxde };

// Name "lxqt" or "lxde". win.ini is brought in line with the user's setting at once.
std::unique_ptr<WallpaperBackend> createPcmanfmWallpaperBackend(PcmanfmDesktop desktop);

// The settings profile named on a file manager's command line (--profile=NAME, --profile NAME,
// -p NAME, -pNAME); "" when none is named.
QString pcmanfmProfileFrom(const QStringList& arguments);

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

} // namespace platform
