#pragma once
// KDE Plasma: the org.kde.image wallpaper of every desktop, set by a script the Plasma shell
// evaluates (org.kde.PlasmaShell.evaluateScript on the session bus).

#include "platform/wallpaper/Wallpaper.h"

#include <memory>

namespace platform {

// Name "kde". win.ini is brought in line with the user's setting at once.
std::unique_ptr<WallpaperBackend> createKdeWallpaperBackend();

// The script that shows each part's picture on the Plasma desktop of its monitor. Every value
// from outside (connectors, paths) goes in as a literal of javaScriptStringLiteral.
QString kdeMonitorPicturesScript(const QList<WallpaperBackend::MonitorPart>& parts);

// `text` as a double-quoted JavaScript string literal that stands for exactly `text`, whatever it
// holds: quotes, backslashes, line breaks and every character outside printable ASCII are escaped.
QString javaScriptStringLiteral(const QString& text);

} // namespace platform
