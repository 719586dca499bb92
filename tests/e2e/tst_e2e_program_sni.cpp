// The program on a StatusNotifierItem tray (the D-Bus tray of KDE, wlroots bars and GNOME's
// extension), played by a stand-in watcher on a private session bus: its item registers, the
// host's Activate and ContextMenu do what a double-click and a right-click do on an XEmbed tray,
// and the item's icon follows the download's lamps.

#include "tests/support/http/HttpTestServer.h"
#include "tests/support/program/ProgramRun.h"
#include "tests/support/session/SessionBus.h"
#include "tests/support/session/StatusNotifierHost.h"
#include "tests/support/xvfb/XvfbServer.h"

#include <QBuffer>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QTest>

using namespace testsupport;
using ondrelle::testhttp::HttpRoute;
using ondrelle::testhttp::HttpTestServer;

namespace {

const QColor kRed(0xFF, 0x20, 0x20);
const QColor kAmber(0xFF, 0xB0, 0x00);
const QColor kGreen(0x20, 0xF0, 0x40);
constexpr int kWait = 20000;

QByteArray slowPicture() {
    QImage picture(1600, 1200, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb((x * 7) % 256, (y * 3) % 256, (x ^ y) % 256));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPEG", 90);
    return bytes;
}

} // namespace

class TestE2eProgramSni : public QObject {
    Q_OBJECT
public:
    explicit TestE2eProgramSni(XvfbServer& x) : m_x(x) {}

private Q_SLOTS:
    void initTestCase() {
        m_watcher.setProgram(QCoreApplication::applicationDirPath() +
                             QStringLiteral("/ondrelle-sni-watcher-stand-in"));
        m_watcher.setProcessChannelMode(QProcess::ForwardedChannels);
        m_watcher.start();
        QVERIFY2(m_watcher.waitForStarted(10000), qPrintable(m_watcher.errorString()));
        QTRY_VERIFY_WITH_TIMEOUT(
            QDBusConnection::sessionBus().interface()->isServiceRegistered(test::sni::kWatcher),
            10000);
        QVERIFY(m_http.listen());
        m_http.setRoute(QStringLiteral("/slow.jpg"),
                        HttpRoute::bytes(slowPicture(), "image/jpeg").withSlowBody(8192, 40));
        QString error;
        QVERIFY2(m_program.prepare(&error), qPrintable(error));
        m_program.writeSettings("[RES1]\nFNAME=Slow\nURL=" +
                                m_http.url(QStringLiteral("/slow.jpg")).toString().toUtf8() +
                                "\nUF=5\n[FirstRun]\nValue=No\n");
    }

    void cleanupTestCase() {
        m_program.terminate();
        m_program.waitForExit();
        m_watcher.kill();
        m_watcher.waitForFinished(10000);
    }

    // The item registers and shows the red lamp while the picture arrives, the green one after.
    void itemRegistersAndFollowsTheLamps() {
        QVERIFY(m_program.start(m_x.displayName()));
        QTRY_COMPARE_WITH_TIMEOUT(
            test::sni::watcherProperty(QStringLiteral("RegisteredStatusNotifierItems"))
                .toStringList()
                .size(),
            1, kWait);
        m_item = test::sni::Item::fromRegistration(
            test::sni::watcherProperty(QStringLiteral("RegisteredStatusNotifierItems"))
                .toStringList()
                .first());
        QStringList seen;
        const bool green = QTest::qWaitFor(
            [&] {
                const QString lamp = lit();
                if (!lamp.isEmpty() && (seen.isEmpty() || seen.last() != lamp))
                    seen << lamp;
                return lamp == QLatin1String("green") && seen.contains(QLatin1String("red"));
            },
            60000);
        QVERIFY2(green, qPrintable(seen.join(QLatin1Char(' ')) + m_program.output()));
    }

    // Activate stands for the double-click: the window shows. ContextMenu stands for the
    // right-click: the program's own menu pops up.
    void hostRequests() {
        QVERIFY(!m_item.service.isEmpty());
        QVERIFY(!windowShown(m_x.displayName(), QStringLiteral("Ondrelle Configuration")));
        m_item.call(test::sni::kItemInterface, QStringLiteral("Activate"), {10, 10});
        QTRY_VERIFY_WITH_TIMEOUT(
            windowShown(m_x.displayName(), QStringLiteral("Ondrelle Configuration")), kWait);
        const qsizetype before = programWindows(m_x.displayName(), true).size();
        m_item.call(test::sni::kItemInterface, QStringLiteral("ContextMenu"), {10, 10});
        QTRY_VERIFY_WITH_TIMEOUT(programWindows(m_x.displayName(), true).size() > before, kWait);
        QVERIFY(xdotool(m_x.displayName(), {QStringLiteral("key"), QStringLiteral("Escape")}));
        QTRY_COMPARE_WITH_TIMEOUT(programWindows(m_x.displayName(), true).size(), before, kWait);
    }

private:
    QString lit() const {
        const QImage icon = m_item.iconPixmap();
        QString lamp;
        for (const auto& [name, colour] :
             {std::pair{"red", kRed}, std::pair{"amber", kAmber}, std::pair{"green", kGreen}}) {
            if (test::sni::countOpaqueNear(icon, colour) < 4)
                continue;
            if (!lamp.isEmpty())
                return {};
            lamp = QLatin1String(name);
        }
        return lamp;
    }

    XvfbServer& m_x;
    QProcess m_watcher;
    HttpTestServer m_http;
    ProgramRun m_program;
    test::sni::Item m_item;
};

int main(int argc, char** argv) {
    // The display and the bus come first: the program and this test both connect to them.
    XvfbServer x;
    QString error;
    if (!x.start(QSize(640, 480), &error)) {
        std::fprintf(stderr, "FAIL: %s\n", qPrintable(error));
        return 1;
    }
    x.exportDisplay();
    test::SessionBus bus;
    if (!bus.start()) {
        std::fprintf(stderr, "FAIL: %s\n", qPrintable(bus.error()));
        return 1;
    }
    QGuiApplication app(argc, argv);
    TestE2eProgramSni test(x);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_e2e_program_sni.moc"
