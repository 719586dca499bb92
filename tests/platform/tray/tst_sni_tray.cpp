// The real tray on a StatusNotifierItem host: a stand-in org.kde.StatusNotifierWatcher on a private
// session bus. The test plays the host: it reads the item's properties and calls its methods over
// the bus, as a panel does.
//
// Which tray Qt uses is up to the platform theme: Qt's own Unix themes (those of the xcb platform)
// pick the D-Bus tray when, at the first tray icon of the process, a watcher says a host is
// registered; the offscreen platform's theme has no tray at all. So this test runs on xcb under a
// private Xvfb, with the watcher up before the first icon.

#include "platform/tray/SystemTray.h"
#include "platform/tray/Tray.h"
#include "tests/support/session/SessionBus.h"
#include "tests/support/session/StatusNotifierHost.h"
#include "tests/support/xvfb/XvfbServer.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QMenu>
#include <QProcess>
#include <QTest>

#include <cstring>

using namespace platform;

namespace {

const QColor kRed(0xFF, 0x20, 0x20);
const QColor kAmber(0xFF, 0xB0, 0x00);
const QColor kGreen(0x20, 0xF0, 0x40);

using test::sni::kItemInterface;
using test::sni::kWatcher;

} // namespace

class TestSniTray : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        startWatcher();
        Q_INIT_RESOURCE(TrayPictures);
        m_green = iconHandle(QIcon(QStringLiteral(":/ondrelle/tray-green.ico")));
        m_hWnd = windowHandle(&m_window);
        setWindowMessageHandler(m_hWnd, [this](std::uint32_t msg, std::uint32_t lParam) {
            m_messages.append({msg, lParam});
        });
        m_menu.addAction(QStringLiteral("&Configure"));
        trayService().setHostMenu(m_hWnd, 1, &m_menu);

        m_data.cbSize = sizeof m_data;
        m_data.hWnd = m_hWnd;
        m_data.uID = 1;
        m_data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
        m_data.uCallbackMessage = WM_MOUSEMOVE;
        m_data.hIcon = m_green;
        std::memset(m_data.szTip, ' ', sizeof m_data.szTip);
        std::memcpy(m_data.szTip, "Ondrelle", 9);
        QVERIFY(Shell_NotifyIconA(NIM_ADD, &m_data));

        QTRY_COMPARE_WITH_TIMEOUT(
            watcherProperty(QStringLiteral("RegisteredStatusNotifierItems")).toStringList().size(),
            1, 10000);
        const QString item =
            watcherProperty(QStringLiteral("RegisteredStatusNotifierItems")).toStringList().first();
        const qsizetype slash = item.indexOf(QLatin1Char('/'));
        m_itemService = item.left(slash);
        m_itemPath = item.mid(slash);
        QVERIFY(trayService().available());
    }

    void cleanupTestCase() {
        Shell_NotifyIconA(NIM_DELETE, &m_data);
        SystemTrayService::instance().flush();
    }

    // Remove and add again at once: the item stays registered once and its picture follows.
    void iconFollowsReplace() {
        QVERIFY(showsLamp(kGreen));
        const QList<QPair<QColor, QString>> lamps{
            {kRed, QStringLiteral(":/ondrelle/tray-red.ico")},
            {kAmber, QStringLiteral(":/ondrelle/tray-amber.ico")},
            {kGreen, QStringLiteral(":/ondrelle/tray-green.ico")}};
        for (const auto& [lit, path] : lamps) {
            QVERIFY(Shell_NotifyIconA(NIM_DELETE, &m_data));
            m_data.hIcon = iconHandle(QIcon(path));
            QVERIFY(Shell_NotifyIconA(NIM_ADD, &m_data));
            QTRY_VERIFY_WITH_TIMEOUT(showsLamp(lit), 10000);
        }
        QCOMPARE(watcherProperty(QStringLiteral("RegistrationCount")).toInt(), 1);
    }

    void hostRequests_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<std::uint32_t>("message");
        QTest::newRow("Activate") << QStringLiteral("Activate") << WM_LBUTTONDBLCLK;
        QTest::newRow("ContextMenu") << QStringLiteral("ContextMenu") << WM_RBUTTONUP;
        QTest::newRow("SecondaryActivate") << QStringLiteral("SecondaryActivate") << WM_MBUTTONUP;
    }
    void hostRequests() {
        QFETCH(QString, method);
        QFETCH(std::uint32_t, message);
        m_messages.clear();
        const QDBusMessage reply = callItem(kItemInterface, method, {10, 10});
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        QTRY_COMPARE(m_messages, (QList<QPair<std::uint32_t, std::uint32_t>>{{512, message}}));
        // Qt shows no menu of its own: the host shows the exported one or asks the program.
        QVERIFY(!m_menu.isVisible());
    }

    // The items of the program's menu are exported for hosts that show only such a menu, and the
    // program's own pop-up still shows when it asks for it.
    void hostMenu() {
        const QDBusMessage menu =
            callItem(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                     {kItemInterface, QStringLiteral("Menu")});
        QCOMPARE(menu.type(), QDBusMessage::ReplyMessage);
        const QString path = menu.arguments()
                                 .value(0)
                                 .value<QDBusVariant>()
                                 .variant()
                                 .value<QDBusObjectPath>()
                                 .path();
        QCOMPARE(path, QStringLiteral("/MenuBar"));
        QDBusMessage layout = QDBusMessage::createMethodCall(
            m_itemService, path, QStringLiteral("com.canonical.dbusmenu"),
            QStringLiteral("GetLayout"));
        layout.setArguments({0, -1, QStringList()});
        QCOMPARE(call(layout).type(), QDBusMessage::ReplyMessage);

        m_menu.popup(QPoint(20, 20));
        QTRY_VERIFY(m_menu.isVisible());
        m_menu.hide();
    }

    // The watcher goes away and comes back: the item registers with the new one.
    void watcherRestartRegistersAgain() {
        m_watcher.kill();
        m_watcher.waitForFinished(10000);
        QTRY_VERIFY_WITH_TIMEOUT(!trayService().available(), 10000);
        startWatcher();
        QTRY_COMPARE_WITH_TIMEOUT(
            watcherProperty(QStringLiteral("RegisteredStatusNotifierItems")).toStringList(),
            QStringList{m_itemService + m_itemPath}, 10000);
        QVERIFY(trayService().available());
        QVERIFY(showsLamp(kGreen));
    }

private:
    void startWatcher() {
        m_watcher.setProgram(QCoreApplication::applicationDirPath() +
                             QStringLiteral("/ondrelle-sni-watcher-stand-in"));
        m_watcher.setProcessChannelMode(QProcess::ForwardedChannels);
        m_watcher.start();
        QVERIFY2(m_watcher.waitForStarted(10000), qPrintable(m_watcher.errorString()));
        QVERIFY(QTest::qWaitFor(
            [] { return QDBusConnection::sessionBus().interface()->isServiceRegistered(kWatcher); },
            10000));
    }

    QVariant watcherProperty(const QString& name) { return test::sni::watcherProperty(name); }
    QDBusMessage call(const QDBusMessage& message) { return test::sni::call(message); }
    QDBusMessage callItem(const QString& interface, const QString& method,
                          const QVariantList& arguments) {
        return test::sni::Item{m_itemService, m_itemPath}.call(interface, method, arguments);
    }

    bool showsLamp(const QColor& lit) {
        const QImage image = test::sni::Item{m_itemService, m_itemPath}.iconPixmap();
        if (image.isNull())
            return false;
        for (const QColor& lamp : {kRed, kAmber, kGreen})
            if ((test::sni::countOpaqueNear(image, lamp) >= 4) != (lamp == lit))
                return false;
        return true;
    }

    QProcess m_watcher;
    QWidget m_window;
    QMenu m_menu;
    HWND m_hWnd = 0;
    HICON m_green = 0;
    NOTIFYICONDATAA m_data;
    QString m_itemService;
    QString m_itemPath;
    QList<QPair<std::uint32_t, std::uint32_t>> m_messages;
};

int main(int argc, char** argv) {
    // The X server and the bus come first: the application connects to both.
    testsupport::XvfbServer server;
    QString error;
    if (!server.start(QSize(640, 480), &error)) {
        std::fprintf(stderr, "FAIL: %s\n", qPrintable(error));
        return 1;
    }
    server.exportDisplay();
    test::SessionBus bus;
    if (!bus.start()) {
        std::fprintf(stderr, "FAIL: %s\n", qPrintable(bus.error()));
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    TestSniTray test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sni_tray.moc"
