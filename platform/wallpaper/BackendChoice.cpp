#include "platform/wallpaper/Backends.h"

#include "platform/wallpaper/GnomeWallpaperBackend.h"
#include "platform/wallpaper/KdeWallpaperBackend.h"
#include "platform/wallpaper/PcmanfmWallpaperBackend.h"
#include "platform/wallpaper/WlrootsWallpaperBackend.h"
#include "platform/wallpaper/X11Backend.h"
#include "platform/wallpaper/XfceWallpaperBackend.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFileInfo>

namespace platform {

namespace {

class NoWallpaperBackend : public WallpaperBackend {
public:
    QString name() const override { return QStringLiteral("none"); }
    bool setWallpaper(const QString&, unsigned) override { return true; }
};

constexpr int kBusQueryLimitMs = 2000;

QString desktopNamed(const QString& entry) {
    static const struct {
        const char* entry;
        const char* backend;
    } known[] = {
        {"gnome", "gnome"},
        {"gnome-classic", "gnome"},
        {"gnome-flashback", "gnome"},
        {"unity", "gnome"},
        {"budgie", "gnome"},
        {"budgie-desktop", "gnome"},
        {"x-cinnamon", "cinnamon"},
        {"cinnamon", "cinnamon"},
        {"mate", "mate"},
        {"xfce", "xfce"},
        {"lxqt", "lxqt"},
        {"lxde", "lxde"},

        {"kde", "kde"},
        {"sway", "wlroots"},
        {"hyprland", "wlroots"},
        {"river", "wlroots"},
        {"wayfire", "wlroots"},
        {"labwc", "wlroots"},
        {"dwl", "wlroots"},
        {"hikari", "wlroots"},
        {"wlroots", "wlroots"},
    };
    const QString lower = entry.trimmed().toLower();
    for (const auto& k : known) {
        if (lower == QLatin1String(k.entry))
            return QLatin1String(k.backend);
    }
    return {};
}

// The backend for the desktop that the program `owner` draws over the X root.
QString desktopDrawnBy(const QStringList& owner) {
    static const struct {
        const char* program;
        const char* backend;
    } known[] = {
        {"xfdesktop", "xfce"}, {"pcmanfm-qt", "lxqt"},       {"pcmanfm", "lxde"},
        {"caja", "mate"},      {"nemo-desktop", "cinnamon"}, {"plasmashell", "kde"},
        {"nautilus", "gnome"},
    };
    for (const QString& name : owner) {
        for (const auto& k : known) {
            if (name == QLatin1String(k.program))
                return QLatin1String(k.backend);
        }
    }
    return {};
}

bool nameHasOwner(const QString& name) {
    QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    message.setArguments({name});
    const QDBusMessage reply =
        QDBusConnection::sessionBus().call(message, QDBus::Block, kBusQueryLimitMs);
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
           reply.arguments().constFirst().toBool();
}

} // namespace

std::unique_ptr<WallpaperBackend> createNoWallpaperBackend() {
    return std::make_unique<NoWallpaperBackend>();
}

WallpaperSession currentWallpaperSession() {
    WallpaperSession session;
    session.currentDesktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
    session.wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    session.x11 = !qEnvironmentVariableIsEmpty("DISPLAY");
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const bool bus =
        !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") ||
        (QDir::isAbsolutePath(runtime) && QFileInfo::exists(runtime + QStringLiteral("/bus")));
    if (bus)
        session.busNameOwned = nameHasOwner;
    if (session.x11) {
        session.desktopWindowOwner = [] {
            const std::optional<X11DesktopWindow> desktop = findX11DesktopWindow();
            return desktop ? desktop->names() : QStringList();
        };
    }
    return session;
}

QString wallpaperBackendNameFor(const WallpaperSession& session) {
    for (const QString& entry : session.currentDesktop.split(QLatin1Char(':'))) {
        const QString named = desktopNamed(entry);
        if (!named.isEmpty())
            return named;
    }
    if (session.x11 && session.desktopWindowOwner) {
        const QString drawn = desktopDrawnBy(session.desktopWindowOwner());
        if (!drawn.isEmpty())
            return drawn;
    }
    if (session.busNameOwned) {
        static const struct {
            const char* busName;
            const char* backend;
        } shells[] = {
            {"org.kde.plasmashell", "kde"},
            {"org.gnome.Shell", "gnome"},
            {"org.Cinnamon", "cinnamon"},
            {"org.xfce.xfdesktop", "xfce"},
        };
        for (const auto& shell : shells) {
            if (session.busNameOwned(QLatin1String(shell.busName)))
                return QLatin1String(shell.backend);
        }
    }
    if (session.wayland)
        return QStringLiteral("wlroots");
    if (session.x11)
        return QStringLiteral("x11");
    return QStringLiteral("none");
}

std::unique_ptr<WallpaperBackend> createWallpaperBackend(const QString& name) {
    if (name == QLatin1String("gnome"))
        return createGSettingsWallpaperBackend(GSettingsDesktop::Gnome);
    if (name == QLatin1String("cinnamon"))
        return createGSettingsWallpaperBackend(GSettingsDesktop::Cinnamon);
    if (name == QLatin1String("mate"))
        return createGSettingsWallpaperBackend(GSettingsDesktop::Mate);
    if (name == QLatin1String("xfce"))
        return createXfceWallpaperBackend();
    if (name == QLatin1String("kde"))
        return createKdeWallpaperBackend();
    if (name == QLatin1String("lxqt"))
        return createPcmanfmWallpaperBackend(PcmanfmDesktop::Lxqt);
    if (name == QLatin1String("lxde"))
        return createPcmanfmWallpaperBackend(PcmanfmDesktop::Lxde);
    if (name == QLatin1String("wlroots"))
        return createWlrootsWallpaperBackend();
    if (name == QLatin1String("x11"))
        return createX11WallpaperBackend();
    return createNoWallpaperBackend();
}

std::unique_ptr<WallpaperBackend> chooseWallpaperBackend() {
    const QString name = wallpaperBackendNameFor(currentWallpaperSession());
    if (name != QLatin1String("x11"))
        return createWallpaperBackend(name);
    // No desktop yet: one started with the session may map its window a moment after us.
    auto x11 = std::make_unique<X11WallpaperBackend>();
    x11->setHandover([](const X11DesktopWindow& desktop) -> std::unique_ptr<WallpaperBackend> {
        const QString drawn = desktopDrawnBy(desktop.names());
        return drawn.isEmpty() ? nullptr : createWallpaperBackend(drawn);
    });
    return x11;
}

} // namespace platform
