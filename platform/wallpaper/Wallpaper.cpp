#include "platform/wallpaper/Wallpaper.h"

#include "platform/drive/Drive.h"
#include "platform/wallpaper/Backends.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

namespace platform {

namespace {

std::unique_ptr<WallpaperBackend>& current() {
    static std::unique_ptr<WallpaperBackend> backend;
    return backend;
}

// What is shown on the monitors: the installed picture everywhere, except on the monitors that
// have pictures of their own.
struct Shown {
    QString installed; // native path; empty while the user's own wallpaper is up
    unsigned flags = 0;
    QHash<QString, QString> own; // monitor key (case-folded, as the settings file's names match)
                                 // -> native path
    // Set once something follows the monitors: the layout's changes are then shown again, after
    // a burst of them has settled.
    std::unique_ptr<QTimer> settle;
    QMetaObject::Connection followed;
    QPointer<MonitorService> service;
};

Shown& shown() {
    static Shown state;
    return state;
}

bool install() {
    Shown& s = shown();
    WallpaperBackend& backend = wallpaperBackend();
    if (s.installed.isEmpty())
        return backend.setWallpaper(QString(), s.flags);
    if (!s.own.isEmpty() && backend.supportsMonitorWallpapers()) {
        QList<WallpaperBackend::MonitorPart> parts;
        bool anyOwn = false;
        for (const MonitorInfo& monitor : monitorService().monitors()) {
            const QString path = s.own.value(monitor.key.toCaseFolded(), s.installed);
            anyOwn = anyOwn || path != s.installed;
            parts.append({monitor, path});
        }
        if (anyOwn) {
            if (backend.setMonitorWallpapers(parts, s.flags))
                return true;
            // A desktop that took over the screen since may not show a picture per monitor:
            // it shows the installed picture on every one, as it would have anyway.
            if (backend.supportsMonitorWallpapers())
                return false;
        }
    }
    return backend.setWallpaper(s.installed, s.flags);
}

void followMonitors() {
    Shown& s = shown();
    if (QCoreApplication::instance() == nullptr)
        return;
    if (s.settle != nullptr) {
        if (s.service != nullptr && s.service == &monitorService())
            return;
        QObject::disconnect(s.followed); // a service replaced since
    } else {
        s.settle = std::make_unique<QTimer>();
        s.settle->setSingleShot(true);
        s.settle->setInterval(300);
        QObject::connect(s.settle.get(), &QTimer::timeout, [] {
            // Only pictures of our own need drawing again: a desktop fits one picture for all to
            // its new layout itself, and so does the X11 backend.
            if (!shown().installed.isEmpty() && !shown().own.isEmpty())
                install();
        });
    }
    s.service = &monitorService();
    s.followed = QObject::connect(s.service, &MonitorService::monitorsChanged, s.settle.get(),
                                  qOverload<>(&QTimer::start));
}

} // namespace

WallpaperBackend& wallpaperBackend() {
    if (!current())
        current() = chooseWallpaperBackend();
    return *current();
}

void setWallpaperBackend(std::unique_ptr<WallpaperBackend> backend) {
    current() = std::move(backend);
}

bool SystemParametersInfoA(unsigned action, unsigned, const QString& path, unsigned flags) {
    if (action != SPI_SETDESKWALLPAPER)
        return false;
    shown().installed = path.isEmpty() ? QString() : nativePath(path);
    shown().flags = flags;
    return install();
}

bool setMonitorPictures(const QHash<QString, QString>& picturesByMonitor, bool show) {
    Shown& s = shown();
    QHash<QString, QString> own;
    for (auto it = picturesByMonitor.begin(); it != picturesByMonitor.end(); ++it) {
        if (!it.value().isEmpty())
            own.insert(it.key().toCaseFolded(), nativePath(it.value()));
    }
    const bool wasEmpty = s.own.isEmpty();
    s.own = own;
    if (!own.isEmpty())
        followMonitors();
    if (!show || s.installed.isEmpty() || (wasEmpty && own.isEmpty()))
        return true;
    return install();
}

QHash<QString, QString> monitorPictures() {
    return shown().own;
}

} // namespace platform
