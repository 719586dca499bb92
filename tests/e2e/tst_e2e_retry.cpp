// The program after failed downloads, on a bare X11 desktop with an XEmbed tray (trayer): the
// desktop never keeps the loading picture, the download is tried again until the server answers,
// and a start while NetworkManager (a stand-in on a private bus) says the network is down waits
// for it. A minute of the retry schedule lasts a second here.

#include "tests/support/http/HttpTestServer.h"
#include "tests/support/program/ProgramRun.h"
#include "tests/support/session/SessionBus.h"
#include "tests/support/sysbus/NetworkManagerStandIn.h"
#include "tests/support/xvfb/XvfbServer.h"

#include <QBuffer>
#include <QHostAddress>
#include <QImage>
#include <QNetworkInterface>
#include <QTest>

using namespace testsupport;
using ondrelle::testhttp::HttpRoute;
using ondrelle::testhttp::HttpTestServer;
using NM = test::NetworkManagerStandIn;

namespace {

const QSize kScreen(640, 480);
const QColor kPicture(200, 30, 160);
const QColor kUsersOwn(20, 60, 200);
const QColor kGreen(0x20, 0xF0, 0x40);
constexpr int kWait = 30000;

QByteArray jpeg(const QColor& colour) {
    QImage picture(QSize(320, 240), QImage::Format_RGB32);
    picture.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPEG", 95);
    return bytes;
}

bool rootShows(const QString& display, const QColor& colour) {
    const QImage root = xroot::rootWindowImage(display);
    return !root.isNull() &&
           xroot::sameColour(root.pixel(root.width() / 2, root.height() / 2), colour, 30);
}

bool greenLamp(const QString& display) {
    QRect where;
    if (dockedIcon(display, &where) == 0)
        return false;
    return xroot::countNear(xroot::rootWindowImage(display).copy(where), kGreen) >= 4;
}

// An IPv4 address of this computer that is not a loopback one: a server there is one that
// needs the network, as far as the program can tell.
QHostAddress ownNetworkAddress() {
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
            return address;
    }
    return {};
}

} // namespace

class TestE2eRetry : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(m_bus.start(), qPrintable(m_bus.error()));
        QString error;
        QVERIFY2(m_x.start(kScreen, &error), qPrintable(error));
        QVERIFY2(m_trayer.start(m_x.displayName(), &error), qPrintable(error));
    }

    void init() {
        QVERIFY(xroot::setForeignWallpaper(m_x.displayName(), kUsersOwn) != 0);
        m_http = std::make_unique<HttpTestServer>();
        m_http->setRoute(QStringLiteral("/picture.jpg"),
                         HttpRoute::bytes(jpeg(kPicture), "image/jpeg"));
        QString error;
        m_program = std::make_unique<ProgramRun>();
        QVERIFY2(m_program->prepare(&error), qPrintable(error));
    }

    void cleanup() {
        m_program.reset();
        m_http.reset();
    }

    // The server refuses: the error is shown and logged with its reason and next try, the
    // user's wallpaper stays on the desktop, and once the server answers the picture comes on
    // its own.
    void refusedThenAnswering() {
        const QString display = m_x.displayName();
        QVERIFY(m_http->listen());
        const quint16 port = m_http->port();
        const QByteArray url = pictureUrl();
        m_http->close();
        startWith(url, {});
        QTRY_VERIFY_WITH_TIMEOUT(
            m_program->output().contains(QLatin1String("the download failed (refused)")), kWait);
        QVERIFY2(m_program->output().contains(QLatin1String("next try at")),
                 qPrintable(m_program->output()));
        QTRY_VERIFY_WITH_TIMEOUT(rootShows(display, kUsersOwn), kWait);
        QVERIFY(!greenLamp(display));

        QVERIFY(m_http->listen(port));
        QVERIFY2(QTest::qWaitFor([&] { return rootShows(display, kPicture); }, kWait),
                 qPrintable(m_program->output()));
        QTRY_VERIFY_WITH_TIMEOUT(greenLamp(display), kWait);
        QVERIFY(m_program->running());
    }

    // After a picture was shown, a reload that fails puts that picture back, not the loading one.
    void lastPictureComesBack() {
        const QString display = m_x.displayName();
        QVERIFY(m_http->listen());
        startWith(pictureUrl(), {});
        QTRY_VERIFY_WITH_TIMEOUT(rootShows(display, kPicture), kWait);
        m_http->close();
        QVERIFY(openTrayMenu());
        QVERIFY(xdotool(display, {QStringLiteral("key"), QStringLiteral("f")}));
        QTRY_VERIFY_WITH_TIMEOUT(
            m_program->output().contains(QLatin1String("the download failed (refused)")), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(rootShows(display, kPicture), kWait);
    }

    // While NetworkManager says the network is down, or a captive portal holds it, a start asks
    // nothing and leaves the user's wallpaper; once it is online the picture is fetched.
    void startWaitsForTheNetwork_data() {
        QTest::addColumn<uint>("state");
        QTest::addColumn<uint>("connectivity");
        QTest::newRow("disconnected") << NM::kDisconnected << NM::kNoConnectivity;
        QTest::newRow("captive portal") << NM::kConnectedSite << NM::kPortal;
    }
    void startWaitsForTheNetwork() {
        QFETCH(uint, state);
        QFETCH(uint, connectivity);
        const QString display = m_x.displayName();
        const QHostAddress address = ownNetworkAddress();
        if (address.isNull())
            QSKIP("this computer has no network address other than loopback");
        QVERIFY(m_http->listen(address));
        NM manager;
        QString error;
        QVERIFY2(manager.start(m_bus.address(), state, connectivity, &error), qPrintable(error));
        // The wait for the network would end with the period: an hour of real minutes.
        startWith(pictureUrl(), {QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS=") + m_bus.address(),
                                 QStringLiteral("ONDRELLE_RETRY_MINUTE_MS=60000")});
        QTRY_VERIFY_WITH_TIMEOUT(m_program->output().contains(QLatin1String("network is down")),
                                 kWait);
        QVERIFY(m_http->requests().isEmpty());
        QVERIFY(rootShows(display, kUsersOwn));

        QVERIFY(manager.set(NM::kConnectedGlobal, NM::kFullConnectivity));
        QTRY_VERIFY_WITH_TIMEOUT(rootShows(display, kPicture), kWait);
        QCOMPARE(m_http->requests(QStringLiteral("/picture.jpg")).size(), 1);
    }

private:
    QByteArray pictureUrl() const {
        return m_http->url(QStringLiteral("/picture.jpg")).toString().toUtf8();
    }

    // Starts the program showing `url`, refreshed hourly.
    void startWith(const QByteArray& url, QStringList environment) {
        m_program->writeSettings("[RES1]\nFNAME=Picture\nURL=" + url +
                                 "\nUF=60\n[FirstRun]\nValue=No\n");
        if (!std::any_of(environment.begin(), environment.end(), [](const QString& pair) {
                return pair.startsWith(QLatin1String("ONDRELLE_RETRY_MINUTE_MS="));
            }))
            environment << QStringLiteral("ONDRELLE_RETRY_MINUTE_MS=1000");
        QVERIFY(m_program->start(m_x.displayName(), environment));
    }

    // Right-clicks the docked icon and waits for the menu to be up.
    bool openTrayMenu() {
        const QString display = m_x.displayName();
        QRect icon;
        if (!QTest::qWaitFor([&] { return dockedIcon(display, &icon) != 0; }, kWait))
            return false;
        const qsizetype before = programWindows(display, true).size();
        if (!xdotool(display, {QStringLiteral("mousemove"), QString::number(icon.center().x()),
                               QString::number(icon.center().y()), QStringLiteral("click"),
                               QStringLiteral("3")}))
            return false;
        return QTest::qWaitFor([&] { return programWindows(display, true).size() > before; },
                               kWait);
    }

    test::SessionBus m_bus;
    XvfbServer m_x;
    TrayerHost m_trayer;
    std::unique_ptr<HttpTestServer> m_http;
    std::unique_ptr<ProgramRun> m_program;
};

QTEST_MAIN(TestE2eRetry)
#include "tst_e2e_retry.moc"
