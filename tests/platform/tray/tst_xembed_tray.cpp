// The real tray on an XEmbed host: trayer under a private Xvfb, the pointer driven by xdotool.
// The icon is added through Shell_NotifyIconA, as the program does, and looked at where a user
// sees it: the docked window's pixels on the screen.

#include "platform/tray/SystemTray.h"
#include "platform/tray/Tray.h"
#include "tests/support/xvfb/XvfbServer.h"

#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QWidget>

#include <cstring>

// Xlib last: its macros collide with Qt's names.

using namespace platform;
using testsupport::XvfbServer;

namespace {

const QColor kRed(0xFF, 0x20, 0x20);
const QColor kAmber(0xFF, 0xB0, 0x00);
const QColor kGreen(0x20, 0xF0, 0x40);

QString installLine(const QString& package) {
    return QStringLiteral("missing tool: apt-get install -y %1").arg(package);
}

} // namespace

class TestXEmbedTray : public QObject {
    Q_OBJECT
public:
    explicit TestXEmbedTray(XvfbServer& server) : m_server(server) {}

private slots:
    void initTestCase() {
        for (const char* tool : {"trayer", "xdotool"})
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                QFAIL(qPrintable(installLine(QLatin1String(tool))));
        Q_INIT_RESOURCE(TrayPictures);
        m_lamps = {{kGreen, iconHandle(QIcon(QStringLiteral(":/ondrelle/tray-green.ico")))},
                   {kRed, iconHandle(QIcon(QStringLiteral(":/ondrelle/tray-red.ico")))},
                   {kAmber, iconHandle(QIcon(QStringLiteral(":/ondrelle/tray-amber.ico")))}};
        m_hWnd = windowHandle(&m_window);
        setWindowMessageHandler(m_hWnd, [this](std::uint32_t msg, std::uint32_t lParam) {
            QCOMPARE(msg, WM_MOUSEMOVE);
            m_messages.append(lParam);
        });
        QVERIFY(!trayService().available());
        startTrayer();
        QTRY_VERIFY_WITH_TIMEOUT(trayService().available(), 10000);

        m_data.cbSize = sizeof m_data;
        m_data.hWnd = m_hWnd;
        m_data.uID = 1;
        m_data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
        m_data.uCallbackMessage = WM_MOUSEMOVE;
        m_data.hIcon = m_lamps[0].second;
        std::memset(m_data.szTip, ' ', sizeof m_data.szTip);
        std::memcpy(m_data.szTip, "Ondrelle", 9);
        // Handed over as for a D-Bus host; an XEmbed tray must not pop it by itself.
        m_menu.addAction(QStringLiteral("&Configure"));
        trayService().setHostMenu(m_hWnd, 1, &m_menu);
        QVERIFY(Shell_NotifyIconA(NIM_ADD, &m_data));
        QVERIFY(waitForLamp(kGreen));
    }

    void cleanupTestCase() {
        Shell_NotifyIconA(NIM_DELETE, &m_data);
        SystemTrayService::instance().flush();
        stopTrayer();
    }

    // The program's way of changing the picture: remove, add again at once. The docked window
    // stays (no re-dock, no flicker) and shows the new lamp.
    void replaceChangesTheDockedPixels() {
        const unsigned long docked = trayWindow();
        QVERIFY(docked != 0);
        for (const auto& [lit, hIcon] : {m_lamps[1], m_lamps[2], m_lamps[0]}) {
            QVERIFY(Shell_NotifyIconA(NIM_DELETE, &m_data));
            m_data.hIcon = hIcon;
            QVERIFY(Shell_NotifyIconA(NIM_ADD, &m_data));
            QVERIFY(waitForLamp(lit));
            QCOMPARE(trayWindow(), docked);
        }
    }

    void clicks_data() {
        QTest::addColumn<QStringList>("xdotool");
        QTest::addColumn<QList<std::uint32_t>>("expected");
        // Right between the left clicks, so the single click cannot pair with the double-click.
        QTest::newRow("left click") << QStringList{QStringLiteral("click"), QStringLiteral("1")}
                                    << QList<std::uint32_t>{WM_LBUTTONDOWN, WM_LBUTTONUP};
        QTest::newRow("right click") << QStringList{QStringLiteral("click"), QStringLiteral("3")}
                                     << QList<std::uint32_t>{WM_RBUTTONDOWN, WM_RBUTTONUP};
        QTest::newRow("left double-click")
            << QStringList{QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
                           QStringLiteral("1")}
            << QList<std::uint32_t>{WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP};
    }
    void clicks() {
        QFETCH(QStringList, xdotool);
        QFETCH(QList<std::uint32_t>, expected);
        const QRect icon = testsupport::xroot::dockedRect(m_server.displayName(), trayWindow());
        QVERIFY(!icon.isEmpty());
        QVERIFY(runXdotool({QStringLiteral("mousemove"), QString::number(icon.center().x()),
                            QString::number(icon.center().y())}));
        m_messages.clear();
        QVERIFY(runXdotool(xdotool));
        // Hovering adds WM_MOUSEMOVE; the buttons' messages come in the shell's order.
        const auto buttons = [this] {
            QList<std::uint32_t> list;
            for (std::uint32_t m : std::as_const(m_messages))
                if (m != WM_MOUSEMOVE)
                    list.append(m);
            return list;
        };
        QTRY_COMPARE(buttons().size(), expected.size());
        QCOMPARE(buttons(), expected);
        // No popup of Qt's own: only the program decides what a click shows.
        QCOMPARE(QApplication::activePopupWidget(), nullptr);
        QVERIFY(!m_menu.isVisible());
    }

    // The tray host restarts: the icon leaves with it and docks again in the new one.
    void hostRestartRedocks() {
        const unsigned long before = trayWindow();
        QVERIFY(before != 0);
        stopTrayer();
        QTRY_VERIFY_WITH_TIMEOUT(
            testsupport::xroot::dockedRect(m_server.displayName(), before).isEmpty(), 10000);
        QTRY_VERIFY(!trayService().available());
        startTrayer();
        QTRY_VERIFY_WITH_TIMEOUT(trayService().available(), 10000);
        QVERIFY(waitForLamp(kGreen));
    }

private:
    void startTrayer() {
        m_trayer.setProgram(QStringLiteral("trayer"));
        m_trayer.setArguments(
            {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
             QStringLiteral("left"), QStringLiteral("--widthtype"), QStringLiteral("pixel"),
             QStringLiteral("--width"), QStringLiteral("120"), QStringLiteral("--height"),
             QStringLiteral("32"), QStringLiteral("--SetDockType"), QStringLiteral("false"),
             QStringLiteral("--SetPartialStrut"), QStringLiteral("false")});
        m_trayer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_trayer.start();
        QVERIFY2(m_trayer.waitForStarted(10000), qPrintable(m_trayer.errorString()));
    }
    void stopTrayer() {
        if (m_trayer.state() == QProcess::NotRunning)
            return;
        m_trayer.kill();
        m_trayer.waitForFinished(10000);
    }

    bool runXdotool(const QStringList& arguments) {
        QProcess xdotool;
        xdotool.start(QStringLiteral("xdotool"), arguments);
        return xdotool.waitForFinished(10000) && xdotool.exitCode() == 0;
    }

    // The X window that Qt docked for our icon; 0 when there is none.
    unsigned long trayWindow() const {
        QSystemTrayIcon* icon = SystemTrayService::instance().qtIcon(m_hWnd, 1);
        if (icon == nullptr)
            return 0;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->objectName() == QLatin1String("QSystemTrayIconSys") && widget->isVisible())
                return widget->winId();
        return 0;
    }

    // Waits until the icon is docked and the screen shows `lit` as the only bright lamp in it.
    bool waitForLamp(const QColor& lit) {
        const auto shows = [&] {
            const QRect rect = testsupport::xroot::dockedRect(m_server.displayName(), trayWindow());
            if (rect.isEmpty())
                return false;
            const QImage shown =
                testsupport::xroot::rootWindowImage(m_server.displayName()).copy(rect);
            for (const QColor& lamp : {kRed, kAmber, kGreen})
                if ((testsupport::xroot::countNear(shown, lamp) >= 4) != (lamp == lit))
                    return false;
            return true;
        };
        return QTest::qWaitFor(shows, 10000);
    }

    XvfbServer& m_server;
    QProcess m_trayer;
    QWidget m_window;
    QMenu m_menu;
    HWND m_hWnd = 0;
    NOTIFYICONDATAA m_data;
    QList<QPair<QColor, HICON>> m_lamps;
    QList<std::uint32_t> m_messages;
};

int main(int argc, char** argv) {
    // The X server comes first: the application connects to it when it is created.
    XvfbServer server;
    QString error;
    if (!server.start(QSize(640, 480), &error)) {
        std::fprintf(stderr, "FAIL: %s\n", qPrintable(error));
        return 1;
    }
    server.exportDisplay();
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    TestXEmbedTray test(server);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_xembed_tray.moc"
