// A second process of ours changing the wallpaper while a test's own does, for the tests of the
// lock between processes.
//
//   ondrelle-wallpaper-racer [--gnome] ROUNDS PICTURE...
//       On the X11 root that $DISPLAY names (or GNOME's settings on the session bus): shows each
//       picture in turn, then the user's own wallpaper again, ROUNDS times. Exit status 0 when
//       every change succeeded.
//   ondrelle-wallpaper-racer show PICTURE
//       Shows the picture on the X11 root, says "shown" on standard output, and waits until it
//       is killed or its standard input ends (then ends without a restore).
//   ondrelle-wallpaper-racer hold
//       Takes the wallpaper state lock, says "locked" on standard output, and keeps the lock
//       until it is killed or its standard input ends.

#include "platform/wallpaper/Backends.h"
#include "platform/wallpaper/GnomeWallpaperBackend.h"
#include "platform/wallpaper/UserWallpaperRecord.h"
#include "platform/wallpaper/Wallpaper.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments().mid(1);
    const bool gnome = args.value(0) == QLatin1String("--gnome");
    if (gnome)
        args.removeFirst();
    if (args.value(0) == QLatin1String("hold")) {
        const platform::WallpaperStateLock lock;
        if (!lock.isLocked())
            return 1;
        std::puts("locked");
        std::fflush(stdout);
        while (std::getchar() != EOF) {
        }
        return 0;
    }
    if (args.value(0) == QLatin1String("show") && args.size() == 2) {
        platform::setWallpaperBackend(platform::createX11WallpaperBackend());
        if (!platform::SystemParametersInfoA(platform::SPI_SETDESKWALLPAPER, 0, args.at(1), 0))
            return 1;
        std::puts("shown");
        std::fflush(stdout);
        while (std::getchar() != EOF) {
        }
        return 0;
    }
    bool ok = false;
    const int rounds = args.value(0).toInt(&ok);
    if (!ok || args.size() < 2) {
        std::fputs("usage: ondrelle-wallpaper-racer [--gnome] ROUNDS PICTURE... | hold\n", stderr);
        return 2;
    }
    platform::setWallpaperBackend(
        gnome ? platform::createGSettingsWallpaperBackend(platform::GSettingsDesktop::Gnome)
              : platform::createX11WallpaperBackend());
    int failures = 0;
    for (int round = 0; round < rounds; ++round) {
        for (const QString& picture : args.mid(1)) {
            if (!platform::SystemParametersInfoA(platform::SPI_SETDESKWALLPAPER, 0, picture, 0))
                ++failures;
        }
        if (!platform::SystemParametersInfoA(platform::SPI_SETDESKWALLPAPER, 0, QString(), 0))
            ++failures;
    }
    if (failures > 0)
        std::fprintf(stderr, "%d changes failed\n", failures);
    return failures == 0 ? 0 : 1;
}
