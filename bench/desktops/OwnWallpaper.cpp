#include "bench/desktops/OwnWallpaper.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QUrl>
#include <QtEndian>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace testsupport {

namespace {

constexpr int kCallLimitMs = 10000;

QDBusConnection desktopBus(const Desktop& desktop) {
    return QDBusConnection::connectToBus(
        desktop.clientEnvironment().value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")),
        QStringLiteral("bench-own"));
}

bool callOk(QDBusConnection& bus, const QDBusMessage& call, QString* error) {
    const QDBusMessage reply = bus.call(call, QDBus::Block, kCallLimitMs);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return true;
    *error = call.member() + QStringLiteral(": ") + reply.errorMessage();
    return false;
}

// xfdesktop's settings, on xfconfd over D-Bus: the picture of the first workspace in view, the
// property its settings dialog writes.
class XfconfWallpaper final : public OwnWallpaper {
public:
    explicit XfconfWallpaper(const Desktop& desktop) : m_bus(desktopBus(desktop)) {}

    bool open(QString* error) {
        const QDBusMessage reply =
            m_bus.call(message(QStringLiteral("GetAllProperties"), {kChannel, QStringLiteral("/")}),
                       QDBus::Block, kCallLimitMs);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            *error = QStringLiteral("xfconfd did not list its properties: ") + reply.errorMessage();
            return false;
        }
        const QVariant all = reply.arguments().constFirst();
        QStringList names;
        const QDBusArgument argument = all.value<QDBusArgument>();
        argument.beginMap();
        while (!argument.atEnd()) {
            QString name;
            QDBusVariant value;
            argument.beginMapEntry();
            argument >> name >> value;
            argument.endMapEntry();
            if (name.endsWith(QLatin1String("/workspace0/last-image")))
                names.append(name);
        }
        argument.endMap();
        names.sort();
        m_property = names.value(0);
        if (m_property.isEmpty())
            *error = QStringLiteral("xfdesktop has no picture property");
        return !m_property.isEmpty();
    }

    bool show(const QString& picture, QString* error) override {
        return callOk(m_bus,
                      message(QStringLiteral("SetProperty"),
                              {kChannel, m_property, QVariant::fromValue(QDBusVariant(picture))}),
                      error);
    }

private:
    static QDBusMessage message(const QString& method, const QVariantList& args) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.xfce.Xfconf"), QStringLiteral("/org/xfce/Xfconf"),
            QStringLiteral("org.xfce.Xfconf"), method);
        call.setArguments(args);
        return call;
    }

    inline static const QString kChannel = QStringLiteral("xfce4-desktop");
    QDBusConnection m_bus;
    QString m_property;
};

// Plasma's shell, over D-Bus: the script plasma-apply-wallpaperimage hands it, every desktop's
// picture plug-in set to the picture.
class PlasmaWallpaper final : public OwnWallpaper {
public:
    explicit PlasmaWallpaper(const Desktop& desktop) : m_bus(desktopBus(desktop)) {}

    bool show(const QString& picture, QString* error) override {
        // The address as a script's string literal: JSON's quoting is JavaScript's.
        QByteArray literal = QJsonDocument(QJsonArray{QUrl::fromLocalFile(picture).toString()})
                                 .toJson(QJsonDocument::Compact);
        literal = literal.mid(1, literal.size() - 2);
        const QString script =
            QStringLiteral(
                "var all = desktops();\n"
                "for (var i = 0; i < all.length; i++) {\n"
                "  var d = all[i];\n"
                "  d.wallpaperPlugin = \"org.kde.image\";\n"
                "  d.currentConfigGroup = [\"Wallpaper\", \"org.kde.image\", \"General\"];\n"
                "  d.writeConfig(\"Image\", %1);\n"
                "}\n")
                .arg(QString::fromUtf8(literal));
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.kde.plasmashell"), QStringLiteral("/PlasmaShell"),
            QStringLiteral("org.kde.PlasmaShell"), QStringLiteral("evaluateScript"));
        call.setArguments({script});
        return callOk(m_bus, call, error);
    }

private:
    QDBusConnection m_bus;
};

// pcmanfm-qt's running desktop, over D-Bus: the call its own --set-wallpaper makes to the
// instance that draws the desktop.
class PcmanfmQtWallpaper final : public OwnWallpaper {
public:
    PcmanfmQtWallpaper(const Desktop& desktop, QString mode)
        : m_bus(desktopBus(desktop)), m_mode(std::move(mode)) {}

    bool show(const QString& picture, QString* error) override {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.pcmanfm.PCManFM"), QStringLiteral("/Application"),
            QStringLiteral("org.pcmanfm.Application"), QStringLiteral("setWallpaper"));
        call.setArguments({picture, m_mode});
        return callOk(m_bus, call, error);
    }

private:
    QDBusConnection m_bus;
    QString m_mode;
};

// pcmanfm's running desktop, over its single-instance socket: the lines its own --set-wallpaper
// writes there (the folder it runs in, the screen, then its arguments, one a line). The socket
// takes no answer: a picture has been taken when the writing is done.
class PcmanfmWallpaper final : public OwnWallpaper {
public:
    PcmanfmWallpaper(QString socket, QString mode)
        : m_socket(std::move(socket)), m_mode(std::move(mode)) {}

    bool show(const QString& picture, QString* error) override {
        QLocalSocket socket;
        socket.connectToServer(m_socket);
        if (!socket.waitForConnected(kCallLimitMs)) {
            *error = QStringLiteral("pcmanfm's socket: ") + socket.errorString();
            return false;
        }
        const QByteArray lines = QDir::currentPath().toUtf8() + "\n0\n--set-wallpaper\n" +
                                 QFile::encodeName(picture) + "\n--wallpaper-mode\n" +
                                 m_mode.toUtf8() + '\n';
        socket.write(lines);
        while (socket.bytesToWrite() > 0) {
            if (!socket.waitForBytesWritten(kCallLimitMs)) {
                *error = QStringLiteral("pcmanfm's socket: ") + socket.errorString();
                return false;
            }
        }
        socket.disconnectFromServer();
        return true;
    }

    // The socket pcmanfm --desktop listens on, in the user's runtime folder.
    static QString find(const Desktop& desktop) {
        const QString runtime = desktop.clientEnvironment().value(
            QStringLiteral("XDG_RUNTIME_DIR"), qEnvironmentVariable("XDG_RUNTIME_DIR"));
        const QStringList found =
            QDir(runtime).entryList({QStringLiteral("pcmanfm-socket-*")}, QDir::System);
        return found.isEmpty() ? QString() : runtime + QLatin1Char('/') + found.constFirst();
    }

private:
    QString m_socket;
    QString m_mode;
};

// sway's IPC socket: the command `swaymsg output * bg PICTURE fill` sends, and its answer.
class SwayWallpaper final : public OwnWallpaper {
public:
    explicit SwayWallpaper(const Desktop& desktop)
        : m_path(desktop.clientEnvironment().value(QStringLiteral("SWAYSOCK"))) {}

    bool open(QString* error) {
        m_socket.connectToServer(m_path);
        if (m_socket.waitForConnected(kCallLimitMs))
            return true;
        *error = QStringLiteral("sway's IPC socket %1: %2").arg(m_path, m_socket.errorString());
        return false;
    }

    bool show(const QString& picture, QString* error) override {
        QString quoted = picture;
        quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
        quoted.replace(QLatin1Char('"'), QLatin1String("\\\""));
        const QByteArray command = QStringLiteral("output * bg \"%1\" fill").arg(quoted).toUtf8();
        QByteArray message = "i3-ipc";
        message.append(header(quint32(command.size()), 0)).append(command);
        m_socket.write(message);
        QByteArray reply;
        while (reply.size() < 14 || reply.size() < 14 + replyLength(reply)) {
            if (!m_socket.waitForReadyRead(kCallLimitMs)) {
                *error = QStringLiteral("sway did not answer: ") + m_socket.errorString();
                return false;
            }
            reply.append(m_socket.readAll());
        }
        if (!reply.contains("\"success\": true") && !reply.contains("\"success\":true")) {
            *error = QStringLiteral("sway: ") + QString::fromUtf8(reply.mid(14));
            return false;
        }
        return true;
    }

private:
    static QByteArray header(quint32 length, quint32 type) {
        QByteArray bytes(8, '\0');
        qToLittleEndian(length, bytes.data());
        qToLittleEndian(type, bytes.data() + 4);
        return bytes;
    }
    static int replyLength(const QByteArray& reply) {
        return int(qFromLittleEndian<quint32>(reply.constData() + 6));
    }

    QString m_path;
    QLocalSocket m_socket;
};

// Bare X11 has no wallpaper service of its own; its setters (feh, xsetroot) are commands. What
// feh --bg-fill does, done on one X connection kept open: the picture scaled to cover the screen,
// in a pixmap that becomes the root's background and is published as _XROOTPMAP_ID and
// ESETROOT_PMAP_ID for the programs that draw over it. The previous pixmap is freed.
class XRootWallpaper final : public OwnWallpaper {
public:
    ~XRootWallpaper() override {
        if (m_display != nullptr)
            XCloseDisplay(m_display);
    }

    bool open(const QString& display, QString* error) {
        m_display = XOpenDisplay(display.toLocal8Bit().constData());
        if (m_display == nullptr) {
            *error = QStringLiteral("cannot open display ") + display;
            return false;
        }
        return true;
    }

    bool show(const QString& picture, QString* error) override {
        const int screen = DefaultScreen(m_display);
        const Window root = RootWindow(m_display, screen);
        const QSize size(DisplayWidth(m_display, screen), DisplayHeight(m_display, screen));
        QImage image(picture);
        if (image.isNull() || DefaultDepth(m_display, screen) < 24) {
            *error = QStringLiteral("cannot read ") + picture;
            return false;
        }
        image = image.scaled(size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        image = image
                    .copy((image.width() - size.width()) / 2, (image.height() - size.height()) / 2,
                          size.width(), size.height())
                    .convertToFormat(QImage::Format_RGB32);
        const Pixmap pixmap =
            XCreatePixmap(m_display, root, unsigned(size.width()), unsigned(size.height()),
                          unsigned(DefaultDepth(m_display, screen)));
        XImage* frame = XCreateImage(m_display, DefaultVisual(m_display, screen),
                                     unsigned(DefaultDepth(m_display, screen)), ZPixmap, 0,
                                     reinterpret_cast<char*>(image.bits()), unsigned(size.width()),
                                     unsigned(size.height()), 32, int(image.bytesPerLine()));
        const GC gc = XCreateGC(m_display, pixmap, 0, nullptr);
        XPutImage(m_display, pixmap, gc, frame, 0, 0, 0, 0, unsigned(size.width()),
                  unsigned(size.height()));
        XFreeGC(m_display, gc);
        frame->data = nullptr; // the QImage's
        XDestroyImage(frame);
        for (const char* name : {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"}) {
            XChangeProperty(m_display, root, XInternAtom(m_display, name, False), XA_PIXMAP, 32,
                            PropModeReplace, reinterpret_cast<const unsigned char*>(&pixmap), 1);
        }
        XSetWindowBackgroundPixmap(m_display, root, pixmap);
        XClearWindow(m_display, root);
        if (m_previous != 0)
            XFreePixmap(m_display, m_previous);
        m_previous = pixmap;
        XSync(m_display, False);
        return true;
    }

private:
    Display* m_display = nullptr;
    Pixmap m_previous = 0;
};

} // namespace

std::unique_ptr<OwnWallpaper> createOwnWallpaper(Desktop& desktop, QString* error) {
    const QString name = desktop.name();
    if (name == QLatin1String("xfce")) {
        auto own = std::make_unique<XfconfWallpaper>(desktop);
        return own->open(error) ? std::move(own) : nullptr;
    }
    if (name == QLatin1String("openbox")) {
        auto own = std::make_unique<XRootWallpaper>();
        return own->open(desktop.clientEnvironment().value(QStringLiteral("DISPLAY")), error)
                   ? std::move(own)
                   : nullptr;
    }
    if (name == QLatin1String("sway")) {
        auto own = std::make_unique<SwayWallpaper>(desktop);
        return own->open(error) ? std::move(own) : nullptr;
    }
    if (name == QLatin1String("kde"))
        return std::make_unique<PlasmaWallpaper>(desktop);
    // The modes are the ones the user's own picture is set with in the desktop tests.
    if (name == QLatin1String("lxqt"))
        return std::make_unique<PcmanfmQtWallpaper>(desktop, QStringLiteral("stretch"));
    if (name == QLatin1String("lxde")) {
        const QString socket = PcmanfmWallpaper::find(desktop);
        if (socket.isEmpty()) {
            *error = QStringLiteral("pcmanfm --desktop has no socket");
            return nullptr;
        }
        return std::make_unique<PcmanfmWallpaper>(socket, QStringLiteral("crop"));
    }
    // GSettings's client finds its bus when first used: it is the desktop's from here on.
    const QByteArray bus =
        desktop.clientEnvironment().value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")).toUtf8();
    if (name == QLatin1String("gnome")) {
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
        return createGSettingsWallpaper("org.gnome.desktop.background", "picture-uri", true, error);
    }
    if (name == QLatin1String("mate")) {
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
        return createGSettingsWallpaper("org.mate.background", "picture-filename", false, error);
    }
    if (name == QLatin1String("budgie")) {
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
        return createGSettingsWallpaper("org.gnome.desktop.background", "picture-uri", true, error);
    }
    if (name == QLatin1String("cinnamon")) {
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
        return createGSettingsWallpaper("org.cinnamon.desktop.background", "picture-uri", true,
                                        error);
    }
    *error = QStringLiteral("no client of %1's own wallpaper here").arg(name);
    return nullptr;
}

} // namespace testsupport
