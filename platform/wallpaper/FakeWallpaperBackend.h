#pragma once
// A wallpaper backend that records what it is asked, for unit tests.

#include "platform/wallpaper/Wallpaper.h"

#include <QList>

namespace platform {

class FakeWallpaperBackend : public WallpaperBackend {
public:
    struct Call {
        QString nativePath;
        unsigned flags = 0;
    };

    QString name() const override { return QStringLiteral("fake"); }
    bool setWallpaper(const QString& nativePath, unsigned flags) override;

    // Shared with the test that installed the backend, which no longer owns it.
    QList<Call>* calls = nullptr;
};

// Installs a fake backend recording into `calls`.
void installFakeWallpaperBackend(QList<FakeWallpaperBackend::Call>* calls);

} // namespace platform
