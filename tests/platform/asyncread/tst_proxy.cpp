// Downloads through the proxy that the user set: in the environment, in GNOME's settings and in
// KDE's (by hand, or by an auto-config script that the loopback HTTP server or a file holds), each
// met by the real reader in a process of its own, through a forwarding proxy on loopback to the
// loopback HTTP server. A proxy that asks for a login gets a clear error that shows no password;
// a script that fails, in any way, leaves the download DIRECT with a line in the log.

#include "platform/asyncread/AsyncRead.h"
#include "tests/support/http/HttpTestServer.h"
#include "tests/support/session/SessionBus.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QNetworkProxy>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

using ondrelle::testhttp::HttpRoute;
using ondrelle::testhttp::HttpTestServer;

namespace {

// A host that no resolver knows: only a proxy can reach it.
const QString kHost = QStringLiteral("pictures.test");

// An HTTP proxy on 127.0.0.1 that forwards every request to one upstream port, whatever host it
// names, or answers every request with 407.
class LoopbackProxy : public QObject {
public:
    bool askForLogin = false;
    quint16 upstream = 0;
    QList<QByteArray> requestLines;

    bool listen() {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* client = m_server.nextPendingConnection())
                serve(client);
        });
        return m_server.listen(QHostAddress::LocalHost);
    }
    quint16 port() const { return m_server.serverPort(); }

private:
    void serve(QTcpSocket* client) {
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        auto head = std::make_shared<QByteArray>();
        connect(client, &QTcpSocket::readyRead, this, [this, client, head] {
            if (client->property("forwarding").toBool())
                return;
            head->append(client->readAll());
            const qsizetype end = head->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            QList<QByteArray> lines = head->left(end).split('\n');
            const QList<QByteArray> request = lines.value(0).trimmed().split(' ');
            requestLines << lines.value(0).trimmed();
            if (askForLogin || request.size() != 3) {
                client->write("HTTP/1.1 407 Proxy Authentication Required\r\n"
                              "Proxy-Authenticate: Basic realm=\"loopback\"\r\n"
                              "Content-Length: 0\r\n\r\n");
                head->clear();
                return;
            }
            const QUrl target(QString::fromLatin1(request.at(1)));
            QByteArray forwarded = request.at(0) + ' ' +
                                   target.path(QUrl::FullyEncoded).toLatin1() +
                                   (target.hasQuery() ? '?' + target.query().toLatin1() : "") +
                                   ' ' + request.at(2) + "\r\n";
            for (const QByteArray& line : lines.mid(1)) {
                const QByteArray name = line.toLower();
                if (!name.startsWith("proxy-") && !name.startsWith("connection:"))
                    forwarded += line.trimmed() + "\r\n";
            }
            // One request a connection: the next one comes on a new connection, and is seen.
            forwarded += "Connection: close\r\n\r\n" + head->mid(end + 4);
            client->setProperty("forwarding", true);
            auto* server = new QTcpSocket(client);
            // Straight to the server, whatever proxy this process itself is given.
            server->setProxy(QNetworkProxy::NoProxy);
            connect(server, &QTcpSocket::connected, server,
                    [server, forwarded] { server->write(forwarded); });
            connect(server, &QTcpSocket::readyRead, client,
                    [server, client] { client->write(server->readAll()); });
            connect(server, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
            connect(client, &QTcpSocket::readyRead, server,
                    [server, client] { server->write(client->readAll()); });
            server->connectToHost(QHostAddress::LocalHost, upstream);
        });
    }

    QTcpServer m_server;
};

QByteArray pngPicture() {
    QImage picture(4, 3, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return buffer.data();
}

// A script that sends the test's host through the proxy on loopback and the rest DIRECT.
QByteArray pacScript(quint16 proxyPort) {
    return "function FindProxyForURL(url, host) {\n"
           "    if (dnsDomainIs(host, \".test\") && shExpMatch(url, \"http://*/a.png\"))\n"
           "        return \"HTTPS 127.0.0.1:1; PROXY 127.0.0.1:" +
           QByteArray::number(proxyPort) +
           "; DIRECT\";\n"
           "    return \"DIRECT\";\n"
           "}\n";
}

bool run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

} // namespace

class TestProxy : public QObject {
    Q_OBJECT
    test::SessionBus m_bus;
    HttpTestServer m_server;
    LoopbackProxy m_proxy;
    QTemporaryDir m_files;
    QString m_log;

    QString pacUrl(const char* path) const {
        return m_server.url(QString::fromLatin1(path)).toString();
    }
    bool automaticGnome(const QString& script) {
        return gsettings({QStringLiteral("org.gnome.system.proxy autoconfig-url ") + script,
                          QStringLiteral("org.gnome.system.proxy mode auto")});
    }

    QString url() const {
        return QStringLiteral("http://%1:%2/a.png").arg(kHost).arg(m_server.port());
    }
    QString kioslaverc() const {
        return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
               QStringLiteral("/kioslaverc");
    }

    // The real reader's answer for `location` (`url()` when empty), in a process with
    // `environment` added to this one's without any proxy or desktop variables of its own. What
    // it logs is kept in m_log.
    QString fetch(const QStringList& environment, const QString& location = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name :
             {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
              "no_proxy", "NO_PROXY", "DESKTOP_SESSION", "GNOME_DESKTOP_SESSION_ID",
              "KDE_FULL_SESSION", "XDG_CURRENT_DESKTOP"})
            env.remove(QString::fromLatin1(name));
        for (const QString& pair : environment)
            env.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(ONDRELLE_PROXY_FETCH),
                      {location.isEmpty() ? url() : location});
        // The proxy and the server answer from this thread's event loop.
        QDeadlineTimer deadline(60000);
        while (process.state() != QProcess::NotRunning && !deadline.hasExpired())
            QTest::qWait(20);
        QString answer = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
        m_log = QString::fromUtf8(process.readAllStandardError());
        if (!m_log.isEmpty())
            qInfo("the reader's log: %s", qPrintable(m_log));
        // A proxy module that brings the reader down as it ends (one did) is a failure too.
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            answer += QStringLiteral(" (the reader ended abnormally)");
        return answer;
    }

    bool gsettings(const QStringList& settings) {
        for (const QString& setting : settings) {
            if (!run(QStringLiteral("gsettings"),
                     QStringList{QStringLiteral("set")} + setting.split(QLatin1Char(' '))))
                return false;
        }
        return true;
    }

    void writeKioslaverc(const QByteArray& text) {
        QDir().mkpath(QFileInfo(kioslaverc()).path());
        QFile file(kioslaverc());
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write("[Proxy Settings]\n" + text);
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(m_bus.start(), qPrintable(m_bus.error()));
        QVERIFY(m_server.listen());
        m_server.setRoute(QStringLiteral("/a.png"), HttpRoute::bytes(pngPicture(), "image/png"));
        m_proxy.upstream = m_server.port();
        QVERIFY(m_proxy.listen());
        m_server.setRoute(
            QStringLiteral("/proxy.pac"),
            HttpRoute::bytes(pacScript(m_proxy.port()), "application/x-ns-proxy-autoconfig"));
        QVERIFY(m_files.isValid());
        if (QStandardPaths::findExecutable(QStringLiteral("gsettings")).isEmpty())
            QSKIP(qPrintable(test::installLine(QStringLiteral("libglib2.0-bin"))));
    }
    void init() {
        m_proxy.askForLogin = false;
        m_proxy.requestLines.clear();
        m_server.clearRequests();
        QFile::remove(kioslaverc());
        QVERIFY(gsettings({QStringLiteral("org.gnome.system.proxy mode none")}));
    }

    void followsTheUsersProxy_data() {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QStringList>("environment");
        QTest::newRow("environment") << "" << QStringList{"http_proxy=http://127.0.0.1:PORT/"};
        QTest::newRow("GNOME, manual") << "gnome manual" << QStringList{"DESKTOP_SESSION=gnome"};
        QTest::newRow("KDE, manual") << "kde manual" << QStringList{"KDE_FULL_SESSION=true"};
        QTest::newRow("GNOME, automatic, script on a server")
            << "gnome auto" << QStringList{"XDG_CURRENT_DESKTOP=ubuntu:GNOME"};
        QTest::newRow("GNOME, automatic, script in a file")
            << "gnome auto file" << QStringList{"DESKTOP_SESSION=gnome"};
        QTest::newRow("KDE, automatic, script on a server")
            << "kde auto" << QStringList{"KDE_FULL_SESSION=true"};
    }
    void followsTheUsersProxy() {
        QFETCH(QString, setting);
        QFETCH(QStringList, environment);
        const QString port = QString::number(m_proxy.port());
        environment.replaceInStrings(QStringLiteral("PORT"), port);
        if (setting == QLatin1String("gnome manual")) {
            QVERIFY(gsettings({QStringLiteral("org.gnome.system.proxy.http host '127.0.0.1'"),
                               QStringLiteral("org.gnome.system.proxy.http port ") + port,
                               QStringLiteral("org.gnome.system.proxy mode manual")}));
        } else if (setting == QLatin1String("kde manual")) {
            writeKioslaverc("ProxyType=1\nhttpProxy=http://127.0.0.1 " + port.toLatin1() + "\n");
        } else if (setting == QLatin1String("gnome auto")) {
            QVERIFY(automaticGnome(QStringLiteral("'%1'").arg(pacUrl("/proxy.pac"))));
        } else if (setting == QLatin1String("gnome auto file")) {
            const QString path = m_files.filePath(QStringLiteral("proxy settings é/proxy.pac"));
            QVERIFY(QDir().mkpath(QFileInfo(path).path()));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(pacScript(m_proxy.port()));
            file.close();
            QVERIFY(automaticGnome(QStringLiteral("'%1'").arg(
                QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded))));
        } else if (setting == QLatin1String("kde auto")) {
            writeKioslaverc("ProxyType=2\nProxy Config Script=" + pacUrl("/proxy.pac").toLatin1() +
                            "\n");
        }
        QCOMPARE(fetch(environment), QStringLiteral("ok 4x3"));
        QVERIFY(!m_proxy.requestLines.isEmpty());
        QCOMPARE(m_proxy.requestLines.first(), "GET " + url().toLatin1() + " HTTP/1.1");
    }

    // The proxy wants a login that it was not given, or not one that it accepts; the user is told
    // what to do, and a password in the setting is not shown.
    void proxyAsksForALogin_data() {
        QTest::addColumn<QString>("login");
        QTest::newRow("none given") << "";
        QTest::newRow("one given and refused") << "ondrelle:s3cret-word@";
    }
    void proxyAsksForALogin() {
        QFETCH(QString, login);
        m_proxy.askForLogin = true;
        const QString answer =
            fetch({QStringLiteral("http_proxy=http://") + login + QStringLiteral("127.0.0.1:") +
                   QString::number(m_proxy.port())});
        QVERIFY2(answer.startsWith(QLatin1String("error The proxy server asks for a login")),
                 qPrintable(answer + QLatin1Char(' ') + m_proxy.requestLines.join(" | ")));
        QVERIFY2(!answer.contains(QLatin1String("s3cret")), qPrintable(answer));
        QVERIFY(!m_proxy.requestLines.isEmpty());
    }
    // A script that cannot be had, does not run, runs too long, answers nothing usable or tries
    // to reach out: the download goes DIRECT, as browsers do, and the log says why.
    void failingScriptGoesDirect_data() {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("logged");
        const QByteArray reachOut = "function FindProxyForURL(url, host) {\n"
                                    "    var x = new XMLHttpRequest();\n"
                                    "    x.open(\"GET\", \"REACHED\", false);\n"
                                    "    x.send();\n"
                                    "    return \"PROXY 127.0.0.1:1\";\n"
                                    "}\n";
        QTest::newRow("endless loop")
            << QByteArray("function FindProxyForURL(url, host) { for (;;) {} }") << 200
            << "ran longer than";
        QTest::newRow("endless loop at the top")
            << QByteArray("for (;;) {}\nfunction FindProxyForURL(url, host) { return \"X\"; }")
            << 200 << "ran longer than";
        QTest::newRow("huge") << QByteArray("// " + QByteArray(2 * 1024 * 1024, 'x') + "\n") << 200
                              << "larger than 1048576 bytes";
        QTest::newRow("syntax error")
            << QByteArray("function FindProxyForURL(url, host) { return \"DIRECT\"; ") << 200
            << "SyntaxError";
        QTest::newRow("tries to reach out") << reachOut << 200 << "XMLHttpRequest is not defined";
        QTest::newRow("not found") << QByteArray("nothing here") << 404 << "Not Found";
    }
    void failingScriptGoesDirect() {
        QFETCH(QByteArray, script);
        QFETCH(int, status);
        QFETCH(QString, logged);
        script.replace("REACHED", pacUrl("/reached").toLatin1());
        HttpRoute route = HttpRoute::bytes(script, "application/x-ns-proxy-autoconfig");
        route.status = status;
        m_server.setRoute(QStringLiteral("/bad.pac"), route);
        QVERIFY(automaticGnome(QStringLiteral("'%1'").arg(pacUrl("/bad.pac"))));
        const QString direct = m_server.url(QStringLiteral("/a.png")).toString();
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(fetch({QStringLiteral("DESKTOP_SESSION=gnome")}, direct),
                 QStringLiteral("ok 4x3"));
        QVERIFY2(clock.elapsed() < 20000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY2(m_proxy.requestLines.isEmpty(), m_proxy.requestLines.join(" | ").constData());
        QVERIFY2(m_server.requests(QStringLiteral("/reached")).isEmpty(), "the script reached out");
        QVERIFY2(m_log.contains(logged) && m_log.contains(QLatin1String("DIRECT")),
                 qPrintable(m_log));
    }

    // In one program: the script is fetched once and kept, and fetched anew when the setting
    // names another one.
    void scriptKeptUntilTheSettingChanges() {
        m_server.setRoute(QStringLiteral("/direct.pac"),
                          HttpRoute::bytes("function FindProxyForURL(u, h) { return \"DIRECT\"; }",
                                           "application/x-ns-proxy-autoconfig"));
        QVERIFY(automaticGnome(QStringLiteral("'%1'").arg(pacUrl("/proxy.pac"))));
        qputenv("DESKTOP_SESSION", "gnome");
        const auto restore = qScopeGuard([] { qunsetenv("DESKTOP_SESSION"); });
        const std::unique_ptr<platform::AsyncReader> reader = platform::createAsyncReader();
        QString answer;
        connect(reader.get(), &platform::AsyncReader::AsyncReadComplete, this,
                [&answer](const QString&, const platform::AsyncReadResult& result) {
                    answer = result.ok() ? QStringLiteral("ok %1x%2")
                                               .arg(result.picture.width())
                                               .arg(result.picture.height())
                                         : QStringLiteral("error ") + result.error;
                });
        const auto read = [&](const QString& location) {
            answer.clear();
            reader->AsyncRead(location, QStringLiteral("picture"),
                              platform::BINDF_GETNEWESTVERSION);
            QTRY_VERIFY_WITH_TIMEOUT(!answer.isEmpty(), 30000);
        };
        read(url());
        QCOMPARE(answer, QStringLiteral("ok 4x3"));
        read(url());
        QCOMPARE(answer, QStringLiteral("ok 4x3"));
        QCOMPARE(m_proxy.requestLines.size(), 2);
        QCOMPARE(m_server.requests(QStringLiteral("/proxy.pac")).size(), 1);

        QVERIFY(automaticGnome(QStringLiteral("'%1'").arg(pacUrl("/direct.pac"))));
        read(m_server.url(QStringLiteral("/a.png")).toString());
        QCOMPARE(answer, QStringLiteral("ok 4x3"));
        QCOMPARE(m_proxy.requestLines.size(), 2);
        QCOMPARE(m_server.requests(QStringLiteral("/direct.pac")).size(), 1);
        QCOMPARE(m_server.requests(QStringLiteral("/proxy.pac")).size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestProxy)
#include "tst_proxy.moc"
