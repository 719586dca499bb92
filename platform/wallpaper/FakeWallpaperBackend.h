#pragma once
// A wallpaper backend that records what it is asked, for unit tests.

#include "platform/wallpaper/Wallpaper.h"

#include <QHash>
#include <QList>

namespace platform {

class FakeWallpaperBackend : public WallpaperBackend {
public:
    struct Call {
        QString nativePath;
        unsigned flags = 0;
        // For a picture per monitor: each monitor's key and picture (nativePath is empty).
        QHash<QString, QString> parts;
    };
    QString name() const override { return QStringLiteral("fake"); }
    bool setWallpaper(const QString& nativePath, unsigned flags) override;
    bool supportsMonitorWallpapers() const override { return monitorWallpapers; }
    bool setMonitorWallpapers(const QList<MonitorPart>& parts, unsigned flags) override;

    // Shared with the test that installed the backend, which no longer owns it.
    QList<Call>* calls = nullptr;
    bool monitorWallpapers = false;
};

// Installs a fake backend recording into `calls`; with `monitorWallpapers`, one that shows a
// picture per monitor.
void installFakeWallpaperBackend(QList<FakeWallpaperBackend::Call>* calls,
                                 bool monitorWallpapers = false);

} // namespace platform
