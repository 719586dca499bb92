// KDE Plasma as the desktop tests start it: Xvfb, kwin without compositing and plasmashell on a
// private session bus, the user's wallpaper set with Plasma's own plasma-apply-wallpaperimage; the
// screen is read from the X root.

#include "tests/support/desktops/Desktops.h"
#include "tests/support/xvfb/XvfbServer.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QTest>
#include <QUrl>

namespace testsupport {

namespace {

class KdeDesktop final : public Desktop {
public:
    QString name() const override { return QStringLiteral("kde"); }

    bool start(ProcessSet& processes, const QString& workDir, QString* error) override {
        m_processes = &processes;
        if (!m_x.start(QSize(1024, 768), error))
            return false;
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert(QStringLiteral("DISPLAY"), m_x.displayName());
        m_env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("KDE"));
        m_env.insert(QStringLiteral("KDE_FULL_SESSION"), QStringLiteral("true"));
        m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        m_bus = startPrivateBus(processes, workDir + QStringLiteral("/bus"), false, m_env, error);
        if (m_bus.isEmpty())
            return false;
        m_env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus);
        QProcessEnvironment kwinEnv = m_env;
        kwinEnv.insert(QStringLiteral("KWIN_COMPOSE"), QStringLiteral("N"));
        if (processes.start(QStringLiteral("kwin_x11"), QStringLiteral("kwin_x11"),
                            {QStringLiteral("--replace")}, kwinEnv, QStringLiteral("kwin-x11"),
                            error) == nullptr ||
            !waitForBusName(m_bus, QStringLiteral("org.kde.KWin"), 60000))
            return failed(error, QStringLiteral("kwin_x11"));
        if (processes.start(QStringLiteral("plasmashell"), QStringLiteral("plasmashell"),
                            {QStringLiteral("--no-respawn")}, m_env,
                            QStringLiteral("plasma-workspace"), error) == nullptr ||
            !waitForBusName(m_bus, QStringLiteral("org.kde.plasmashell"), 60000))
            return failed(error, QStringLiteral("plasmashell"));
        // The tray's watcher is a module of kded, which a session loads at its start; the panel's
        // tray registers with it as the host. Programs choose the D-Bus tray when both are there.
        if (!loadTrayWatcher(error))
            return false;
        // Up once its desktop has a wallpaper plugin to script.
        if (!QTest::qWaitFor([&] { return !storedWallpaper().startsWith(QLatin1Char('<')); },
                             60000))
            return failed(error, QStringLiteral("plasmashell"));
        return true;
    }

    QProcessEnvironment clientEnvironment() const override { return m_env; }

    bool setUsersWallpaper(const QString& picture, QString* error) override {
        QString output;
        if (!m_processes->run(QStringLiteral("plasma-apply-wallpaperimage"), {picture}, m_env,
                              &output)) {
            *error = QStringLiteral("plasma-apply-wallpaperimage failed: ") + output;
            return false;
        }
        return true;
    }

    // The first desktop's picture, as Plasma stores it.
    QString storedWallpaper() override {
        const QString printed = evaluate(QStringLiteral(
            "var d = desktops()[0];\n"
            "d.currentConfigGroup = [\"Wallpaper\", \"org.kde.image\", \"General\"];\n"
            "print(String(d.readConfig(\"Image\", \"\")));\n"));
        if (printed.isNull())
            return QStringLiteral("<no answer>");
        const QString value = printed.trimmed();
        return value.startsWith(QLatin1String("file:")) ? QUrl(value).toLocalFile() : value;
    }

    QImage grabScreen() override { return xroot::rootWindowImage(m_x.displayName()); }

    QRect trayArea() const override { return QRect(0, 768 - 64, 1024, 64); }

    bool click(const QPoint& at, int button, QString* error) override {
        return xClick(*m_processes, m_env, at, button, error);
    }

    bool pressKey(const QString& key, QString* error) override {
        return xPressKey(*m_processes, m_env, key, error);
    }

private:
    bool failed(QString* error, const QString& what) {
        if (error->isEmpty())
            *error =
                what + QStringLiteral(" did not come up; its log: ") + m_processes->logOf(what);
        return false;
    }

    bool loadTrayWatcher(QString* error) {
        QDBusConnection bus = QDBusConnection::connectToBus(m_bus, QStringLiteral("kde-test"));
        QDBusMessage load = QDBusMessage::createMethodCall(
            QStringLiteral("org.kde.kded5"), QStringLiteral("/kded"),
            QStringLiteral("org.kde.kded5"), QStringLiteral("loadModule"));
        load.setArguments({QStringLiteral("statusnotifierwatcher")});
        const QDBusMessage loaded = bus.call(load, QDBus::Block, 30000);
        if (loaded.type() != QDBusMessage::ReplyMessage || loaded.arguments().isEmpty() ||
            !loaded.arguments().constFirst().toBool()) {
            *error = QStringLiteral("kded5 did not load statusnotifierwatcher: ") +
                     loaded.errorMessage();
            return false;
        }
        const auto hostRegistered = [&] {
            QDBusMessage get = QDBusMessage::createMethodCall(
                QStringLiteral("org.kde.StatusNotifierWatcher"),
                QStringLiteral("/StatusNotifierWatcher"),
                QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
            get.setArguments({QStringLiteral("org.kde.StatusNotifierWatcher"),
                              QStringLiteral("IsStatusNotifierHostRegistered")});
            const QDBusMessage reply = bus.call(get, QDBus::Block, 5000);
            return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
                   reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
        };
        if (!QTest::qWaitFor(hostRegistered, 30000)) {
            *error = QStringLiteral("the panel's tray did not register as the tray's host");
            return false;
        }
        return true;
    }

    QString evaluate(const QString& script) {
        QDBusConnection bus = QDBusConnection::connectToBus(m_bus, QStringLiteral("kde-test"));
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.kde.plasmashell"), QStringLiteral("/PlasmaShell"),
            QStringLiteral("org.kde.PlasmaShell"), QStringLiteral("evaluateScript"));
        call.setArguments({script});
        const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        const QString text = reply.arguments().constFirst().toString();
        return text.isNull() ? QStringLiteral("") : text;
    }

    XvfbServer m_x;
    ProcessSet* m_processes = nullptr;
    QString m_bus;
    QProcessEnvironment m_env;
};

} // namespace

std::unique_ptr<Desktop> createKdeDesktop() {
    return std::make_unique<KdeDesktop>();
}

} // namespace testsupport
